#pragma once

// An on/off slider control: a rounded track that fills with a tint colour
// when on and a white knob that slides from end to end. Clicked, dragged or
// toggled with the space bar; reports a change through target and action;
// accessibility clients see a check box. Headless: the layers are records
// of what would be drawn.

#include "appkit/Drawing.h"
#include "appkit/Views.h"

#include <string>
#include <vector>

struct TGColor {
    double red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const TGColor&, const TGColor&) = default;
};

struct TGLayer {
    appkit::NSRect frame;
    double cornerRadius = 0;
    double borderWidth = 0;
    TGColor borderColor;
    TGColor backgroundColor;
    double opacity = 1;
};

class TGSwitch : public appkit::NSControl {
public:
    static constexpr const char* kClassName = "TGSwitch";
    // Made set up, however it is made (code, runtime, interface file).
    explicit TGSwitch(objc::Class* isa)
        : NSControl(isa) {
        setUp();
    }
    static std::shared_ptr<TGSwitch> make(const appkit::NSRect& frame);

    // The width ratios of the knob to the track (less the 2-point inset).
    static constexpr double kActiveKnobRatio = 1.38;
    static constexpr double kKnobRatio = static_cast<double>(1.6180340051651f);
    static constexpr double kAnimationDuration = 0.4;

    std::string title; // the accessibility title
    bool active = false;
    bool dragged = false;
    bool draggingTowardsOn = false;
    TGLayer rootLayer, backgroundLayer, knobLayer, knobInsideLayer;
    // The last appearance change: its duration and whether it overshot
    // (the settling curve used when not dragging).
    double lastAnimationDuration = 0;
    bool lastAnimationOvershoots = false;

    void setUp();
    // The layers as they stand (animations end at once headlessly).
    void draw(appkit::GraphicsContext& context) override;
    [[nodiscard]] bool isOn() const { return on_; }
    // Announces "isOn" to observers when the value changes; never sends the action.
    void setOn(bool on);
    void setEnabled(bool enabled);
    [[nodiscard]] bool isEnabled() const { return enabled; }
    [[nodiscard]] TGColor tintColor() const;
    void setTintColor(const std::optional<TGColor>& color);
    void setFrame(const appkit::NSRect& frame);

    [[nodiscard]] static double knobHeightForSize(const appkit::NSSize& size) {
        return size.height - 2;
    }
    [[nodiscard]] appkit::NSRect rectForKnob() const;
    void reloadLayer();
    void reloadLayerSize();

    // Pointer positions are in the control's coordinates.
    void mouseDown();
    void mouseDragged(double x);
    void mouseUp();
    // The characters of a released key; the space toggles.
    void keyUp(const std::string& characters);
    void invokeTargetAction();

    // The cell's accessibility answers.
    [[nodiscard]] std::vector<std::string> accessibilityAttributeNames() const;
    [[nodiscard]] objc::Value accessibilityAttributeValue(const std::string& attribute) const;
    [[nodiscard]] std::vector<std::string> accessibilityActionNames() const;
    [[nodiscard]] std::string accessibilityActionDescription(const std::string& action) const;
    void accessibilityPerformAction(const std::string& action);

    static void registerClass();

private:
    bool on_ = false;
    std::optional<TGColor> tint_;
};
