#pragma once

// Tag entry: ties one token field to the tag cloud and to a delegate that
// knows the account's tags. Completes typed prefixes (case- and
// accent-insensitive), keeps the cloud's highlighting in step with the
// field, turns clicks in the cloud into edits of the field and reports tags
// the account did not know. The dialog controller re-targets it to
// whichever tag field is about to be shown.
//
// HVQBTokenFieldCell makes every token of the plug-in's tag fields an
// HVQBTokenAttachmentCell (the green pill; drawn by the drawing layer).

#include "M3TokenCloud.h"

#include "appkit/Views.h"
#include "foundation/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class M3TokenController : public objc::Object {
public:
    static constexpr const char* kClassName = "M3TokenController";
    explicit M3TokenController(objc::Class* isa);
    ~M3TokenController() override;
    static std::shared_ptr<M3TokenController> make();

    std::shared_ptr<M3TokenCloud> tokenCloud;
    std::weak_ptr<objc::Object>
        delegate; // "tagsForTokenController:", "tokenController:didAddNewToken:"

    [[nodiscard]] std::shared_ptr<appkit::NSTokenField> tokenField() const { return tokenField_; }
    void setTokenField(const std::shared_ptr<appkit::NSTokenField>& field);

    void reloadTokens();
    void tokenFieldChanged();
    void controlTextDidEndEditing();
    std::vector<std::string> shouldAddObjects(const std::vector<std::string>& tokens);
    [[nodiscard]] std::vector<std::string> completionsForSubstring(const std::string& prefix) const;
    void didClickToken(const std::string& token, bool enabled);

    static void registerClass();

private:
    [[nodiscard]] std::vector<std::string> fieldTokens() const;
    void highlightFieldTokens();

    std::shared_ptr<appkit::NSTokenField> tokenField_;
    std::optional<foundation::NotificationCenter::Token> observation_;
};

class HVQBTokenAttachmentCell : public appkit::NSTokenAttachmentCell {
public:
    static constexpr const char* kClassName = "HVQBTokenAttachmentCell";
    using NSTokenAttachmentCell::NSTokenAttachmentCell;
    // A green pill with a small pull-down arrow.
    void drawToken(appkit::GraphicsContext& context, const appkit::NSRect& rect) override;
    [[nodiscard]] double tokenWidth() const override;
};

class HVQBTokenFieldCell : public appkit::NSTokenFieldCell {
public:
    static constexpr const char* kClassName = "HVQBTokenFieldCell";
    using NSTokenFieldCell::NSTokenFieldCell;
    // A pill cell carrying the proposed cell's text, attachment and size,
    // black text and this cell's font.
    std::shared_ptr<HVQBTokenAttachmentCell>
    setUpTokenAttachmentCell(const std::shared_ptr<appkit::NSTokenAttachmentCell>& proposed,
                             const objc::Value& representedObject) const;
};
