#pragma once

// The tag cloud: every known tag as a small on/off button, sorted, flowed
// into rows and justified across the view. A button is on while its tag is
// in the tag field; a click flips it and tells the controller, which edits
// the field. Button widths come from the title set in the interface font.

#include "appkit/Drawing.h"
#include "appkit/Views.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class M3TokenButton : public appkit::NSButton {
public:
    static constexpr const char* kClassName = "M3TokenButton";
    explicit M3TokenButton(objc::Class* isa);
    // Origin and height of the frame; the width fits the title plus 20.
    [[nodiscard]] appkit::NSRect boundingRect() const;
    // Drawing sizes the frame to boundingRect first.
    void drawRect();
    // A green pill, highlighted (white title) when on.
    void draw(appkit::GraphicsContext& context) override;
    static constexpr double kTitleFontSize = 12;
};

class M3TokenCloud : public appkit::NSView {
public:
    static constexpr const char* kClassName = "M3TokenCloud";
    explicit M3TokenCloud(objc::Class* isa);
    static std::shared_ptr<M3TokenCloud> make(const appkit::NSRect& frame);

    std::weak_ptr<objc::Object> controller; // hears "tokenCloud:didClickToken:enabled:"
    std::weak_ptr<objc::Object> delegate;   // hears "tokenCloud:didChangePreferredHeightTo:"

    [[nodiscard]] std::set<std::string> tokens() const { return tokens_; }
    void setTokens(const std::set<std::string>& tokens);
    // True only when the tag was new and not empty (a button was made).
    bool addTokenWithString(const std::string& token);
    void removeTokenWithString(const std::string& token);
    void tokensToHighlight(const std::vector<std::string>& tokens);
    void recalculateButtonLocations();
    // Runs the layout; the cloud draws nothing itself.
    void drawRect();
    // Lays the buttons out; they draw themselves, the cloud draws nothing.
    void draw(appkit::GraphicsContext& context) override;
    // Its rows are laid out from the top with y growing upward.
    [[nodiscard]] bool isFlipped() const override { return false; }
    void buttonClicked(const std::shared_ptr<M3TokenButton>& button);

    [[nodiscard]] float preferredHeight() const { return preferredHeight_; }
    [[nodiscard]] bool isSetUp() const { return setup_; }
    [[nodiscard]] std::shared_ptr<M3TokenButton> buttonForToken(const std::string& token) const;

    static void registerClass();

private:
    std::shared_ptr<M3TokenButton> makeButton(const std::string& token);
    void dropButton(const std::string& token);

    std::set<std::string> tokens_;
    std::map<std::string, std::shared_ptr<M3TokenButton>> tokenButtons_;
    float preferredHeight_ = -1;
    bool setup_ = false;
};
