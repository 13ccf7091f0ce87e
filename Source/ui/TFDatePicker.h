#pragma once

// The reminder date picker: a compact picker with a calendar button at its
// right end that opens a popover with a clock-and-calendar picker. Every
// change made there is written back at once, into the compact picker or
// into the model its "value" is bound to.

#include "appkit/AppKit.h"
#include "appkit/Drawing.h"

#include <functional>
#include <memory>
#include <optional>

class TFDatePickerPopoverController : public objc::Object {
public:
    static constexpr const char* kClassName = "TFDatePickerPopoverController";
    explicit TFDatePickerPopoverController(objc::Class* cls);

    // What "init" builds: a 400 × 180 view holding the graphical picker.
    static std::shared_ptr<TFDatePickerPopoverController> make();

    std::shared_ptr<appkit::NSView> view;
    std::shared_ptr<appkit::NSDatePicker> datePicker;
    std::shared_ptr<appkit::NSPopover> popover; // a new one for each showing
    std::function<void(const objc::Value& date)> completionHandler;
    std::optional<appkit::NSLayoutConstraint> widthConstraint;
    std::optional<appkit::NSLayoutConstraint> heightConstraint;

    // The graphical picker's size for the element flags.
    [[nodiscard]] static appkit::NSSize sizeForElements(std::int64_t elements);

    void showDatePickerRelativeToRect(const appkit::NSRect& rect,
                                      const std::shared_ptr<appkit::NSView>& view,
                                      std::function<void(const objc::Value&)> completion);
    void dateChanged();
    void popoverWillClose();

    static void registerClass();

private:
    void setPickerSize(appkit::NSSize size);
};

class TFDatePicker : public appkit::NSDatePicker {
public:
    static constexpr const char* kClassName = "TFDatePicker";
    using NSDatePicker::NSDatePicker;

    std::shared_ptr<appkit::NSButton> showPopoverButton;
    std::shared_ptr<TFDatePickerPopoverController> datePickerViewController;
    std::optional<appkit::NSLayoutConstraint> widthConstraint;

    // Set-up after the interface file: the fitted width and the button.
    void awakeFromNib();
    void setDatePickerElements(std::int64_t elements);
    // The fitting width plus 22 points for the button.
    void sizeToFit() override;
    // Opens the calendar popover under the sender (the button).
    void performClick(const std::shared_ptr<appkit::NSView>& sender);
    void setEnabled(bool flag);
    // The picker in its width less the button's 22 points; the button draws itself.
    void draw(appkit::GraphicsContext& context) override;

    static void registerClass();
};
