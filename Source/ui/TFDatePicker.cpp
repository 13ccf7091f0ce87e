/*
 * Adds a calendar button to a date picker that opens a popover holding a larger clock-and-calendar
 * picker. TFDatePicker creates the button and its constraints in awakeFromNib and reserves 22
 * points for it beyond the standard width. On performClick it copies its date and elements into a
 * controller created on first use. The controller sizes its picker to those elements, shows the
 * popover, and reports the date through a completion on each change and again on close. The
 * completion writes to the model bound under "value" if there is one, otherwise to the picker.
 * Validation requests from the popover's picker are relayed to this picker's delegate.
 */
#include "TFDatePicker.h"

#include "HVQuillboxLocalization.h"

#include <algorithm>
#include <mutex>

namespace {

using appkit::NSLayoutConstraint;

// The popover's picker shows the date part when year, month and day are all
// there, and the time part when hour and minute are.
bool hasDate(std::int64_t elements) {
    // Every bit of the flag must be present, not just some of them.
    return (elements & appkit::NSYearMonthDayDatePickerElementFlag) ==
           appkit::NSYearMonthDayDatePickerElementFlag;
}

bool hasTime(std::int64_t elements) {
    return (elements & appkit::NSHourMinuteDatePickerElementFlag) ==
           appkit::NSHourMinuteDatePickerElementFlag;
}

NSLayoutConstraint sizeConstraint(const std::string& view, const std::string& attribute,
                                  double constant) {
    // Builds a constraint with no second item, fixing the named attribute to a constant.
    return NSLayoutConstraint{.first = view, .firstAttribute = attribute, .constant = constant};
}

// Sets the value at an object's key path ("a.b.c").
void setAtKeyPath(const objc::Id& object, const std::string& keyPath, const objc::Value& value) {
    // Resolves each dotted component with valueForKey and sets the last one; if any step yields no
    // object, nothing is set. For example, "content.selection.date" reads content, then selection,
    // then sets date.
    objc::Id holder = object;
    std::string rest = keyPath;
    for (std::size_t dot; holder && (dot = rest.find('.')) != std::string::npos;) {
        holder = objc::valueForKey(holder, rest.substr(0, dot)).object();
        rest.erase(0, dot + 1);
    }
    if (holder) {
        objc::setValueForKey(holder, value, rest);
    }
}

} // namespace

TFDatePickerPopoverController::TFDatePickerPopoverController(objc::Class* cls)
    : Object(cls) {}

std::shared_ptr<TFDatePickerPopoverController> TFDatePickerPopoverController::make() {
    registerClass();
    auto controller = objc::make<TFDatePickerPopoverController>(kClassName);
    // The 400×180 view and 400×150 picker last only until setPickerSize below replaces both.
    controller->view = appkit::make<appkit::NSView>();
    controller->view->frame = {0, 0, 400, 180};
    auto picker = appkit::make<appkit::NSDatePicker>();
    picker->frame = {0, 0, 400, 150};
    picker->datePickerStyle = appkit::NSDatePicker::ClockAndCalendar;
    picker->bezeled = false;
    picker->target = controller;
    // Each change in the picker calls dateChanged:, which passes the date to the current
    // completion handler.
    picker->action = objc::Selector{"dateChanged:"};
    controller->datePicker = picker;
    controller->view->addSubview(picker);
    // A 5-point margin all round.
    for (const char* edge : {"leading", "trailing", "top", "bottom"}) {
        controller->view->constraints.push_back(NSLayoutConstraint{.first = "_datePicker",
                                                                   .firstAttribute = edge,
                                                                   .second = "superview",
                                                                   .secondAttribute = edge,
                                                                   .constant = 5});
    }
    // Starts at the date-and-time size, the largest of the three.
    controller->setPickerSize({278, 148});
    return controller;
}

appkit::NSSize TFDatePickerPopoverController::sizeForElements(std::int64_t elements) {
    const bool date = hasDate(elements);
    const bool time = hasTime(elements);
    // For example, elements with only the date bits yield 139×148, which setPickerSize turns into
    // a 149×158 view; elements with neither part yield 0×0.
    if (date && time) {
        return {278, 148};
    }
    if (time) {
        return {122, 123};
    }
    if (date) {
        return {139, 148};
    }
    return {0, 0};
}

void TFDatePickerPopoverController::setPickerSize(appkit::NSSize size) {
    // Old size constraints are removed before new ones are added, so the view holds at most one
    // width and one height constraint from here.
    if (widthConstraint) {
        view->removeConstraint(*widthConstraint);
    }
    if (heightConstraint) {
        view->removeConstraint(*heightConstraint);
    }
    widthConstraint = sizeConstraint("_datePicker", "width", size.width);
    heightConstraint = sizeConstraint("_datePicker", "height", size.height);
    view->constraints.push_back(*widthConstraint);
    view->constraints.push_back(*heightConstraint);
    // What the constraints resolve to: the picker plus the margins.
    datePicker->frame = {5, 5, size.width, size.height};
    // The view adds the 5-point margin on each side; for example, 278×148 gives a 288×158 view.
    view->frame.width = size.width + 10;
    view->frame.height = size.height + 10;
}

void TFDatePickerPopoverController::showDatePickerRelativeToRect(
    const appkit::NSRect& rect, const std::shared_ptr<appkit::NSView>& positioningView,
    std::function<void(const objc::Value&)> completion) {
    // The handler is replaced on every show, and the popover is recreated each time with this
    // controller as its delegate.
    completionHandler = std::move(completion);
    // Sizing reads the elements that performClick has just copied into this picker.
    setPickerSize(sizeForElements(datePicker->datePickerElements));
    popover = appkit::make<appkit::NSPopover>();
    popover->delegate = weak_from_this();
    popover->transient = true;
    popover->contentView = view;
    // Anchored to the given rect on its maximum-x edge; a transient popover closes when the user
    // clicks elsewhere.
    popover->showRelativeToRect(rect, positioningView, appkit::NSPopover::NSMaxXEdge);
}

void TFDatePickerPopoverController::dateChanged() {
    // With no handler, changes are dropped.
    if (completionHandler) {
        completionHandler(datePicker->dateValue);
    }
}

void TFDatePickerPopoverController::popoverWillClose() {
    // Closing sends the current date once more, so the last value shown reaches the owner even
    // without a further change.
    dateChanged();
}

void TFDatePickerPopoverController::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        appkit::registerClasses();
        using Self = TFDatePickerPopoverController;
        objc::bridge<Self>(kClassName)
            .property("view", &Self::view)
            .readonly("datePicker", &Self::datePicker)
            .property("popover", &Self::popover)
            .method("dateChanged:", [](Self& self, const objc::Value&) { self.dateChanged(); })
            .method("popoverWillClose:",
                    [](Self& self, const objc::Value&) { self.popoverWillClose(); });
    });
}

void TFDatePicker::sizeToFit() {
    NSDatePicker::sizeToFit();
    // The 22 extra points form the button's column, and draw removes them again before the
    // standard drawing.
    frame.width += 22;
    // For example, a standard width of 98 becomes 120, and the button sits at x 101.
    if (showPopoverButton) {
        // Where the button's constraints put it: 3 from the right, flush with the top.
        showPopoverButton->frame = {frame.width - 3 - 16, 0, 16, 16};
    }
}

void TFDatePicker::awakeFromNib() {
    // Drops any fixed width the picker was loaded with; setDatePickerElements later installs one
    // based on the fitted width.
    std::erase_if(constraints, [](const NSLayoutConstraint& c) {
        return c.first == "self" && c.firstAttribute == "width" && c.relation == "==";
    });
    auto button = appkit::make<appkit::NSButton>();
    button->frame = {};
    button->imageOnly = true;
    button->enabled = enabled; // follows the picker
    // Without the plug-in bundle, the button has no image.
    if (const auto bundle = HVQBPluginBundle()) {
        button->image = appkit::NSImage::imageNamed("calendar", *bundle);
    }
    // The button sends performClick: to this picker, which anchors the popover to the sender's
    // bounds.
    button->target = weak_from_this();
    button->action = objc::Selector{"performClick:"};
    button->identifier = "showPopoverButton";
    showPopoverButton = button;
    addSubview(button);
    const std::string name = "showPopoverButton";
    // These constraints keep the button 16×16, at least 130 from the leading edge, 3 in from the
    // trailing edge, flush with the top and 2 above the bottom.
    constraints.push_back(NSLayoutConstraint{.first = name,
                                             .firstAttribute = "leading",
                                             .second = "superview",
                                             .secondAttribute = "leading",
                                             .constant = 130,
                                             .relation = ">="});
    constraints.push_back(sizeConstraint(name, "width", 16));
    constraints.push_back(NSLayoutConstraint{.first = "superview",
                                             .firstAttribute = "trailing",
                                             .second = name,
                                             .secondAttribute = "trailing",
                                             .constant = 3});
    constraints.push_back(NSLayoutConstraint{
        .first = name, .firstAttribute = "top", .second = "superview", .secondAttribute = "top"});
    constraints.push_back(sizeConstraint(name, "height", 16));
    constraints.push_back(NSLayoutConstraint{.first = "superview",
                                             .firstAttribute = "bottom",
                                             .second = name,
                                             .secondAttribute = "bottom",
                                             .constant = 2});
    // Sizing last puts the button where these constraints place it.
    sizeToFit();
}

void TFDatePicker::setDatePickerElements(std::int64_t elements) {
    // The width constraint is rebuilt from the new fitted width, so changing the elements resizes
    // the control. For example, a fitted width of 120 gives a "self" width constraint of 120.
    datePickerElements = elements;
    sizeToFit();
    if (widthConstraint) {
        removeConstraint(*widthConstraint);
    }
    widthConstraint = sizeConstraint("self", "width", frame.width);
    constraints.push_back(*widthConstraint);
}

void TFDatePicker::setEnabled(bool flag) {
    // Before awakeFromNib there is no button, so only the picker's flag changes.
    if (showPopoverButton) {
        showPopoverButton->enabled = flag;
    }
    enabled = flag;
}

void TFDatePicker::performClick(const std::shared_ptr<appkit::NSView>& sender) {
    // The controller is created on the first click, even on a disabled picker, and reused
    // afterwards.
    if (!datePickerViewController) {
        datePickerViewController = TFDatePickerPopoverController::make();
    }
    if (!enabled) {
        return;
    }
    auto& picker = *datePickerViewController->datePicker;
    picker.dateValue = dateValue;
    picker.datePickerElements = datePickerElements;
    // The popover's picker uses this picker as its delegate, so its validation requests reach the
    // relay registered below.
    picker.delegate = weak_from_this();
    // Captured weakly because the completion is stored in a controller this picker keeps; a strong
    // capture would tie the picker's lifetime to its own controller.
    std::weak_ptr<objc::Object> weak = weak_from_this();
    datePickerViewController->showDatePickerRelativeToRect(
        sender ? sender->bounds() : appkit::NSRect{}, sender, [weak](const objc::Value& date) {
            const auto self = std::dynamic_pointer_cast<TFDatePicker>(weak.lock());
            if (!self) {
                return;
            }
            // With a live "value" binding, the date goes to the model's key path and dateValue is
            // not touched here. With no binding, or a model that has gone, the date is set
            // directly.
            if (const auto binding = self->bindings.find("value");
                binding != self->bindings.end()) {
                if (const auto model = binding->second.observedObject.lock()) {
                    setAtKeyPath(model, binding->second.observedKeyPath, date);
                    return;
                }
            }
            self->dateValue = date;
        });
}

void TFDatePicker::draw(appkit::GraphicsContext& context) {
    // The standard drawing sees the width without the 22-point button column, and then the real
    // width is restored. For example, 120 draws as 98, and widths under 22 draw as 0.
    const double width = frame.width;
    frame.width = std::max(0.0, width - 22);
    NSDatePicker::draw(context);
    frame.width = width;
}

void TFDatePicker::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registering the picker also registers the popover controller, whose make looks its class
        // up by name.
        TFDatePickerPopoverController::registerClass();
        using Self = TFDatePicker;
        objc::bridge<Self>(kClassName, appkit::NSDatePicker::kClassName)
            .property("showPopoverButton", &Self::showPopoverButton)
            .property("datePickerViewController", &Self::datePickerViewController)
            .method("awakeFromNib", [](Self& self) { self.awakeFromNib(); })
            .method("setDatePickerElements:",
                    [](Self& self, std::int64_t elements) { self.setDatePickerElements(elements); })
            .method("sizeToFit", [](Self& self) { self.sizeToFit(); })
            .method("setEnabled:", [](Self& self, bool flag) { self.setEnabled(flag); })
            .method("performClick:",
                    [](Self& self, const objc::Value& sender) {
                        self.performClick(sender.objectAs<appkit::NSView>());
                    })
            // Validation asked by the popover's picker goes on to this picker's delegate.
            .method(
                "datePickerCell:validateProposedDateValue:timeInterval:",
                [](Self& self, const objc::Value& cell, const objc::Value& date,
                   const objc::Value& interval) {
                    // The request is forwarded only when a delegate exists and implements the
                    // selector. The cell, date and interval are passed through unchanged.
                    if (const auto delegate = self.delegate.lock();
                        delegate &&
                        objc::respondsToSelector(
                            delegate, "datePickerCell:validateProposedDateValue:timeInterval:")) {
                        objc::send(delegate,
                                   "datePickerCell:validateProposedDateValue:timeInterval:", cell,
                                   date, interval);
                    }
                });
    });
}
