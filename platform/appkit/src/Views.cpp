/*
 * Implements the behaviour of the view tree and several controls. NSView keeps strong subview
 * lists and a weak superview link: addSubview, removeFromSuperview and setSubviews keep each view
 * in at most one parent's list without cycles, and firstView searches the tree. Controls forward
 * to weakly held targets and delegates through objc::sendFromHost or objc::send and skip the call
 * when the receiver is gone or lacks the selector. The token field splits its text into tokens and
 * asks its cell and delegate to shape them. Date picker, popover, pop-up button and segmented
 * control keep their state in plain fields, with clamping and range checks.
 */
#include "appkit/Views.h"

#include "appkit/AppKit.h"
#include "appkit/Text.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <algorithm>
#include <cmath>

namespace appkit {

std::shared_ptr<NSImage> NSImage::imageNamed(const std::string& name,
                                             const foundation::Bundle& bundle) {
    // Extensions are tried in order. The final "" matches a resource with no extension. The image
    // records only its name and path.
    for (const char* type : {"png", "tiff", "tif", ""}) {
        if (auto path = bundle.pathForResource(name, type)) {
            auto image = make<NSImage>();
            image->name_ = name;
            image->path_ = *path;
            return image;
        }
    }
    return nullptr;
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
    if (!view || view.get() == this) {
        return;
    }
    // A view never becomes a subview of its own descendant.
    for (auto up = superview(); up; up = up->superview()) {
        if (up == view) {
            return;
        }
    }
    // Detaching first keeps a view in only one parent's list.
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = std::static_pointer_cast<NSView>(shared_from_this());
}

void NSView::setSubviews(const std::vector<std::shared_ptr<NSView>>& views) {
    // Iterates over a copy, because each removeFromSuperview erases from subviews_.
    for (const auto& old : std::vector(subviews_)) {
        old->removeFromSuperview();
    }
    for (const auto& view : views) {
        addSubview(view);
    }
}

void NSView::removeFromSuperview() {
    // The parent's list may hold the last reference: keep this view alive to the end.
    const auto self = shared_from_this();
    if (const auto parent = superview_.lock()) {
        std::erase_if(parent->subviews_, [this](const auto& v) { return v.get() == this; });
    }
    superview_.reset();
}

std::shared_ptr<NSView> NSView::firstView(const std::function<bool(const NSView&)>& matches) {
    if (matches(*this)) {
        return std::static_pointer_cast<NSView>(shared_from_this());
    }
    // Depth first without recursion.
    std::vector<std::shared_ptr<NSView>> stack(subviews_.rbegin(), subviews_.rend());
    while (!stack.empty()) {
        auto view = stack.back();
        stack.pop_back();
        if (view && matches(*view)) {
            return view;
        }
        if (view) {
            stack.insert(stack.end(), view->subviews_.rbegin(), view->subviews_.rend());
        }
    }
    return nullptr;
}

std::shared_ptr<NSView> NSView::viewWithTag(std::int64_t wanted) {
    return firstView([wanted](const NSView& view) { return view.tag == wanted; });
}

std::shared_ptr<NSView> NSView::viewWithIdentifier(const std::string& wanted) {
    return firstView([&wanted](const NSView& view) { return view.identifier == wanted; });
}

// Sends only when the control is enabled, has a selector name and its target still exists. The
// control itself is the single argument.
bool NSControl::sendAction() {
    const objc::Id receiver = target.lock();
    if (!enabled || action.name.empty() || !receiver) {
        return false;
    }
    const objc::Value args[] = {objc::Value(shared_from_this())};
    objc::sendFromHost(receiver, action.name, args);
    return true;
}

bool NSButton::click() {
    if (!enabled) {
        return false;
    }
    if (toggles) {
        // Any nonzero state becomes 0, so a state of 2 also toggles to 0.
        state = state == 0 ? 1 : 0;
    }
    // Returns true even when sendAction sent nothing, because of a missing target or action.
    sendAction();
    return true;
}

NSTokenField::NSTokenField(objc::Class* cls)
    : NSTextField(cls)
    , cell(make<NSTokenFieldCell>()) {}

// On an unknown class or one that is not a token field cell, the call logs and keeps the current
// cell. On success, the size and font settings carry over to the new cell.
void NSTokenField::setCellClass(const std::string& className) {
    objc::Class* cls = objc::lookUpClass(className);
    auto made = objc::makeIfKindOf<NSTokenFieldCell>(cls);
    if (!made) {
        foundation::NSLog("token field: \"" + className + "\" is no token field cell class");
        return;
    }
    made->controlSize = cell->controlSize;
    made->fontName = cell->fontName;
    made->fontSize = cell->fontSize;
    cell = std::move(made);
}

std::string NSTokenField::cellClass() const {
    return cell ? cell->isa()->name() : std::string();
}

// Splits on any character of tokenizingCharacter, or on "," when it is empty. Pieces are not
// trimmed, and empty ones are kept: "a,,b" gives "a", "", "b", and "a," gives "a", "". Empty text
// gives no tokens.
std::vector<std::string> NSTokenField::tokens() const {
    std::vector<std::string> pieces;
    if (stringValue.empty()) {
        return pieces;
    }
    const std::string_view separators =
        tokenizingCharacter.empty() ? std::string_view(",") : tokenizingCharacter;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = stringValue.find_first_of(separators, start);
        pieces.push_back(stringValue.substr(start, at - start));
        if (at == std::string::npos) {
            return pieces;
        }
        start = at + 1;
    }
}

void NSTokenField::typeText(const std::string& text) {
    stringValue = text;
    // Posts with the field as the notification's object, after the new text is in place.
    foundation::NotificationCenter::defaultCenter().post("NSControlTextDidChangeNotification",
                                                         shared_from_this());
}

void NSTokenField::endEditing() {
    const objc::Id receiver = delegate.lock();
    if (receiver && objc::respondsToSelector(receiver, "controlTextDidEndEditing:")) {
        // The argument is an empty Value, not a notification object.
        const objc::Value args[] = {objc::Value()};
        objc::sendFromHost(receiver, "controlTextDidEndEditing:", args);
    }
}

std::vector<std::string> NSTokenField::completionsForSubstring(const std::string& prefix,
                                                               std::int64_t tokenIndex) {
    static constexpr const char* kSelector =
        "tokenField:completionsForSubstring:indexOfToken:indexOfSelectedItem:";
    const objc::Id receiver = delegate.lock();
    if (!receiver || !objc::respondsToSelector(receiver, kSelector)) {
        return {};
    }
    const objc::Value args[] = {objc::Value(shared_from_this()), objc::Value(prefix),
                                objc::Value(tokenIndex), objc::Value()};
    // A non-array answer gives no completions, and entries that are not strings are dropped.
    const objc::Value answer = objc::sendFromHost(receiver, kSelector, args);
    std::vector<std::string> completions;
    if (answer.array()) {
        for (const auto& entry : *answer.array()) {
            if (entry.string()) {
                completions.push_back(*entry.string());
            }
        }
    }
    return completions;
}

std::vector<std::shared_ptr<objc::Object>> NSTokenField::tokenAttachmentCells() {
    std::vector<std::shared_ptr<objc::Object>> cells;
    for (const auto& token : tokens()) {
        auto proposed = make<NSTokenAttachmentCell>();
        proposed->stringValue = token;
        proposed->representedObject = objc::Value(token);
        proposed->controlSize = cell->controlSize;
        proposed->fontName = cell->fontName;
        proposed->fontSize = cell->fontSize;
        std::shared_ptr<objc::Object> chosen = proposed;
        // The cell may replace the proposed attachment cell by returning an object. Otherwise the
        // proposed one is kept.
        if (objc::respondsToSelector(cell, "setUpTokenAttachmentCell:forRepresentedObject:")) {
            const objc::Value args[] = {objc::Value(proposed), objc::Value(token)};
            const objc::Value answer =
                objc::sendFromHost(cell, "setUpTokenAttachmentCell:forRepresentedObject:", args);
            if (answer.object()) {
                chosen = answer.object();
            }
        }
        cells.push_back(chosen);
    }
    return cells;
}

void NSPopover::showRelativeToRect(const NSRect& rect, const std::shared_ptr<NSView>& view,
                                   std::int64_t edge) {
    positioningRect = rect;
    positioningView = view;
    preferredEdge = edge;
    // Showing only records where and how to show. No delegate is told.
    shown = true;
}

void NSPopover::close() {
    if (!shown) {
        return;
    }
    // shown is cleared before the delegate call, so a close made from popoverWillClose: returns at
    // once and the delegate hears once.
    shown = false;
    if (const auto listener = delegate.lock();
        listener && objc::respondsToSelector(listener, "popoverWillClose:")) {
        objc::send(listener, "popoverWillClose:", objc::Value());
    }
}

void NSDatePicker::pickDate(double secondsSince1970) {
    double date = secondsSince1970;
    // The minimum is applied before the maximum. If minDate is 100 and maxDate is 50, a pick of 10
    // ends at 50.
    if (minDate.isNumber() && date < minDate.doubleValue()) {
        date = minDate.doubleValue();
    }
    if (maxDate.isNumber() && date > maxDate.doubleValue()) {
        date = maxDate.doubleValue();
    }
    dateValue = objc::Value(date);
    sendAction();
}

NSSize NSDatePicker::fittingSize() const {
    if (datePickerStyle == ClockAndCalendar) {
        // The clock-and-calendar style has a fixed size that does not depend on the elements
        // shown.
        return {278, 148};
    }
    // The widest text of the shown elements, a stepper and the bezel.
    std::string sample;
    if ((datePickerElements & NSYearMonthDayDatePickerElementFlag) != 0) {
        sample = "88/88/8888";
    }
    if ((datePickerElements & NSHourMinuteDatePickerElementFlag) != 0) {
        sample += sample.empty() ? "88:88" : ", 88:88";
    }
    const NSSize text = boundingSize(sample, NSFont::systemFontOfSize(13));
    const double stepper = datePickerStyle == TextFieldAndStepper ? 19 : 0;
    // Adds 12 for the bezel and 19 for a stepper. With no date or time element the sample is
    // empty, giving 12 plus the stepper.
    return {std::ceil(text.width) + 12 + stepper, 22};
}

void NSDatePicker::sizeToFit() {
    const NSSize size = fittingSize();
    // Only the size changes. The frame origin stays where it was.
    frame.width = size.width;
    frame.height = size.height;
}

NSPopUpButton::NSPopUpButton(objc::Class* cls)
    : NSControl(cls)
    , menu(NSMenu::make()) {}

void NSPopUpButton::selectItemWithTitle(const std::string& title) {
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        if (menu->items[i]->title == title) {
            selectedIndex = i;
            return;
        }
    }
    // No matching title clears the selection. When titles repeat, the first match wins.
    selectedIndex.reset();
}

std::shared_ptr<NSMenuItem> NSPopUpButton::selectedItem() const {
    // The stored index is rechecked because menu items may have been removed since it was set.
    if (!menu || !selectedIndex || *selectedIndex >= menu->items.size()) {
        return nullptr;
    }
    return menu->items[*selectedIndex];
}

std::int64_t NSPopUpButton::indexOfSelectedItem() const {
    return selectedItem() ? static_cast<std::int64_t>(*selectedIndex) : -1;
}

void NSPopUpButton::selectItemAtIndex(std::int64_t index) {
    if (menu && index >= 0 && static_cast<std::size_t>(index) < menu->items.size()) {
        selectedIndex = static_cast<std::size_t>(index);
    } else {
        selectedIndex.reset();
    }
}

NSSegmentedControl::Segment* NSSegmentedControl::segment(std::int64_t index) {
    // The pointer refers into segments and is valid only until that vector is resized.
    if (index < 0 || static_cast<std::size_t>(index) >= segments.size()) {
        return nullptr;
    }
    return &segments[static_cast<std::size_t>(index)];
}

} // namespace appkit
