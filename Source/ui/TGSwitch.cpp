/*
 * Keeps the switch's look in four layer records that draw paints: setUp and setFrame size them
 * through reloadLayerSize, and every state change (value, enabled, tint, pointer and key events)
 * recomputes colours, opacity and the knob's place through reloadLayer. Pointer handling keeps
 * three flags: active widens the knob while pressed, dragged with draggingTowardsOn overrides the
 * stored value for display, and mouseUp turns them into the new value, sending the action only on
 * a real change.
 */
#include "TGSwitch.h"

#include "appkit/AppKit.h"
#include "foundation/NotificationCenter.h"
#include "objc/Bridge.h"

#include <mutex>

namespace {

constexpr TGColor kDefaultTint{0.27, 0.86, 0.36, 1};
constexpr TGColor kWhite{1, 1, 1, 1};
constexpr TGColor kOffBorder{0, 0, 0, 0.2};
constexpr TGColor kClear{0, 0, 0, 0};

} // namespace

// Created through the runtime by class name, so the constructor has already run setUp; setFrame
// then sizes the layers to the frame.
std::shared_ptr<TGSwitch> TGSwitch::make(const appkit::NSRect& frame) {
    auto control = objc::make<TGSwitch>(kClassName);
    control->setFrame(frame);
    return control;
}

// reloadLayerSize gives the layers their frames and corner radii first; reloadLayer then sets
// colours and opacity from the state.
void TGSwitch::setUp() {
    enabled = true;
    backgroundLayer.borderWidth = 1;
    knobLayer.backgroundColor = kWhite;
    knobInsideLayer.backgroundColor = kWhite;
    reloadLayerSize();
    reloadLayer();
}

TGColor TGSwitch::tintColor() const {
    return tint_.value_or(kDefaultTint);
}

void TGSwitch::setTintColor(const std::optional<TGColor>& color) {
    tint_ = color;
    reloadLayer();
}

// Observers of "isOn" hear only of real changes; the layers are reloaded either way.
void TGSwitch::setOn(bool on) {
    if (on != on_) {
        on_ = on;
        if (auto self = std::dynamic_pointer_cast<TGSwitch>(shared_from_this())) {
            foundation::KeyValueObserving::shared().didChangeValueForKey(self, "isOn");
        }
    }
    reloadLayer();
}

void TGSwitch::setEnabled(bool isEnabled) {
    enabled = isEnabled;
    reloadLayer();
}

void TGSwitch::setFrame(const appkit::NSRect& newFrame) {
    frame = newFrame;
    reloadLayerSize();
}

// For a 51 × 31 switch the knob is 49 / 1.618 ≈ 30.3 wide at rest and 49 / 1.38 ≈ 35.5 while
// pressed; at the off end x is 1, at the on end 51 − 30.3 − 1 ≈ 19.7, leaving a 1-point gap at
// either end, and the height is 29.
appkit::NSRect TGSwitch::rectForKnob() const {
    const double width = frame.width;
    const double height = frame.height;
    const double knobWidth = (width - 2) / (active ? kActiveKnobRatio : kKnobRatio);
    const bool atOffEnd = (!dragged && !on_) || (dragged && !draggingTowardsOn);
    return appkit::NSRect{atOffEnd ? 1 : width - knobWidth - 1, 1, knobWidth,
                          knobHeightForSize({width, height})};
}

// The track takes the tint when the switch looks on (the drag side while dragging, else the value)
// and is clear with a faint border when off; the animation recorded overshoots only when not
// following the pointer.
void TGSwitch::reloadLayer() {
    lastAnimationDuration = kAnimationDuration;
    lastAnimationOvershoots = !dragged;
    const bool looksOn = (dragged && draggingTowardsOn) || (!dragged && on_);
    backgroundLayer.borderColor = looksOn ? tintColor() : kOffBorder;
    backgroundLayer.backgroundColor = looksOn ? tintColor() : kClear;
    rootLayer.opacity = enabled ? 1.0 : 0.5;
    knobLayer.frame = rectForKnob();
    knobInsideLayer.frame = {0, 0, knobLayer.frame.width, knobLayer.frame.height};
}

void TGSwitch::draw(appkit::GraphicsContext& context) {
    // An interface file sets the size without going through setFrame.
    if (rootLayer.frame.width != frame.width || rootLayer.frame.height != frame.height) {
        reloadLayerSize();
    }
    const auto color = [](const TGColor& c) {
        return appkit::NSColor{c.red, c.green, c.blue, c.alpha};
    };
    // Everything up to endOpacity is composited at the root opacity, so a disabled switch fades as
    // a whole to 0.5.
    context.beginOpacity();
    const TGLayer& track = backgroundLayer;
    // Insetting by half a point keeps the 1-point border wholly inside the frame; the radius
    // shrinks by the same half point.
    const appkit::NSRect trackShape{track.frame.x + 0.5, track.frame.y + 0.5, track.frame.width - 1,
                                    track.frame.height - 1};
    context.roundedRect(trackShape, track.cornerRadius - 0.5);
    context.setColor(color(track.backgroundColor));
    context.fillPreserve();
    context.setColor(color(track.borderColor));
    context.stroke(track.borderWidth);
    // The knob's shadow falls 2 below it (offset (0, -2) with y upward), the
    // inner knob's all round; both of radius 1.
    const appkit::NSRect knob = knobLayer.frame;
    context.shadow(knob, knobLayer.cornerRadius, appkit::NSColor::white(0, 0.3), 2, 1);
    context.shadow(knob, knobInsideLayer.cornerRadius, appkit::NSColor::white(0, 0.35), 0, 1);
    context.roundedRect(knob, knobLayer.cornerRadius);
    context.setColor(appkit::NSColor::white(1));
    context.fill();
    context.endOpacity(rootLayer.opacity);
}

// Radii of half the height round the track and knob fully at their ends.
void TGSwitch::reloadLayerSize() {
    rootLayer.frame = {0, 0, frame.width, frame.height};
    backgroundLayer.frame = rootLayer.frame;
    knobLayer.frame = rectForKnob();
    knobInsideLayer.frame = {0, 0, knobLayer.frame.width, knobLayer.frame.height};
    backgroundLayer.cornerRadius = backgroundLayer.frame.height / 2;
    knobLayer.cornerRadius = knobLayer.frame.height / 2;
    knobInsideLayer.cornerRadius = knobLayer.frame.height / 2;
}

// A press only marks active so the knob widens; the value waits for mouseUp. A disabled switch
// ignores pointer events.
void TGSwitch::mouseDown() {
    if (!enabled) {
        return;
    }
    active = true;
    reloadLayer();
}

// In a 51-point switch, x of 25.5 or more drags toward on, 25 toward off.
void TGSwitch::mouseDragged(double x) {
    if (!enabled) {
        return;
    }
    dragged = true;
    draggingTowardsOn = x >= frame.width / 2;
    reloadLayer();
}

void TGSwitch::mouseUp() {
    if (!enabled) {
        return;
    }
    active = false;
    // A plain click toggles; a drag takes the side last dragged to. changed is read before setOn
    // updates the value, so the action goes out only when the value moved; the drag flags are
    // cleared after setOn, then a last reload shows the settled value.
    const bool value = dragged ? draggingTowardsOn : !on_;
    const bool changed = value != on_;
    setOn(value);
    if (changed) {
        invokeTargetAction();
    }
    dragged = false;
    draggingTowardsOn = false;
    reloadLayer();
}

void TGSwitch::keyUp(const std::string& characters) {
    // A lone space takes the click path, so it also sends the action.
    if (characters == " ") {
        mouseUp();
    }
}

// Nothing is sent without a live target or an action name; the action gets the switch as its one
// argument.
void TGSwitch::invokeTargetAction() {
    const auto receiver = target.lock();
    if (!receiver || action.name.empty()) {
        return;
    }
    objc::sendFromHost(receiver, action.name, std::array{objc::Value(shared_from_this())});
}

std::vector<std::string> TGSwitch::accessibilityAttributeNames() const {
    return {"AXRole", "AXRoleDescription", "AXEnabled", "AXValue", "AXTitle"};
}

objc::Value TGSwitch::accessibilityAttributeValue(const std::string& attribute) const {
    if (attribute == "AXRole") {
        return "AXCheckBox";
    }
    if (attribute == "AXRoleDescription") {
        return "check box";
    }
    if (attribute == "AXValue") {
        return on_ ? 1 : 0;
    }
    if (attribute == "AXTitle") {
        return title;
    }
    if (attribute == "AXEnabled") {
        return enabled;
    }
    return {};
}

std::vector<std::string> TGSwitch::accessibilityActionNames() const {
    return {"AXPress"};
}

std::string TGSwitch::accessibilityActionDescription(const std::string& action) const {
    return action == "AXPress" ? "press" : std::string();
}

// AXPress acts as a click: it toggles and sends the action when enabled.
void TGSwitch::accessibilityPerformAction(const std::string& name) {
    if (name == "AXPress") {
        mouseUp();
    }
}

// Runs once per process; appkit's classes are registered first because the switch is bridged as an
// NSControl subclass. The event wrappers hand on only the drag's x and the key's characters
// without modifiers.
void TGSwitch::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        appkit::registerClasses();
        objc::bridge<TGSwitch>(kClassName, appkit::NSControl::kClassName)
            .method("isOn", &TGSwitch::isOn)
            .method("setOn:", &TGSwitch::setOn)
            .method("setEnabled:", &TGSwitch::setEnabled)
            .method("isEnabled", &TGSwitch::isEnabled)
            .property("title", &TGSwitch::title)
            .method("setUp", &TGSwitch::setUp)
            .method("acceptsFirstResponder", [](TGSwitch&) { return true; })
            .method("acceptsFirstMouse:", [](TGSwitch&, const objc::Value&) { return true; })
            .method("mouseDown:", [](TGSwitch& self, const objc::Value&) { self.mouseDown(); })
            .method("mouseDragged:",
                    [](TGSwitch& self, const objc::Value& event) {
                        self.mouseDragged(event["locationX"].doubleValue());
                    })
            .method("mouseUp:", [](TGSwitch& self, const objc::Value&) { self.mouseUp(); })
            .method("keyUp:",
                    [](TGSwitch& self, const objc::Value& event) {
                        self.keyUp(event["charactersIgnoringModifiers"].stringValue());
                    })
            .method("_invokeTargetAction", &TGSwitch::invokeTargetAction)
            .method("accessibilityPerformAction:", &TGSwitch::accessibilityPerformAction)
            .method("accessibilityAttributeValue:", &TGSwitch::accessibilityAttributeValue);
    });
}
