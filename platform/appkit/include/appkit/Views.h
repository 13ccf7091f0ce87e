#pragma once

// Views with frames, subviews, tags and recorded layout constraints, and the
// controls built on them. Every view is a runtime object of the class its
// kClassName names, so C++ code, the plug-in and interface files all reach
// the same objects (see AppKit.h for how they are made).

#include "appkit/Controls.h"
#include "foundation/Bundle.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

class GraphicsContext;

struct NSRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const NSRect&, const NSRect&) = default;
};

struct NSSize {
    double width = 0, height = 0;
    friend bool operator==(const NSSize&, const NSSize&) = default;
};

// A named image: the resource "name" (png, then tiff) of a bundle.
class NSImage : public objc::Object {
public:
    static constexpr const char* kClassName = "NSImage";
    using Object::Object;
    // Nothing when the bundle has no image of that name.
    static std::shared_ptr<NSImage> imageNamed(const std::string& name,
                                               const foundation::Bundle& bundle);
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const foundation::fs::path& path() const { return path_; }
    NSSize size{16, 16};

private:
    std::string name_;
    foundation::fs::path path_;
};

// A layout constraint as recorded: "first.attribute = second.attribute * multiplier + constant".
struct NSLayoutConstraint {
    std::string first{};
    std::string firstAttribute{};
    std::string second{};
    std::string secondAttribute{};
    double multiplier = 1;
    double constant = 0;
    std::string relation = "=="; // or "<=", ">="
    friend bool operator==(const NSLayoutConstraint&, const NSLayoutConstraint&) = default;
};

class NSView : public objc::Object {
public:
    static constexpr const char* kClassName = "NSView";
    using Object::Object;

    NSRect frame;
    [[nodiscard]] NSRect bounds() const { return {0, 0, frame.width, frame.height}; }
    std::int64_t tag = 0;
    bool hidden = false;
    std::string identifier;
    std::string toolTip;
    std::vector<NSLayoutConstraint> constraints;
    void removeConstraint(const NSLayoutConstraint& constraint) {
        std::erase(constraints, constraint);
    }

    // A value bound to an object's key path ("value" → model.reminderDate).
    struct Binding {
        std::weak_ptr<objc::Object> observedObject;
        std::string observedKeyPath;
    };
    std::map<std::string, Binding> bindings;
    void bind(const std::string& name, const objc::Id& object, const std::string& keyPath) {
        bindings[name] = Binding{object, keyPath};
    }

    void addSubview(const std::shared_ptr<NSView>& view);
    void removeFromSuperview();
    [[nodiscard]] const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    // Replaces the subviews (each leaves its old superview).
    void setSubviews(const std::vector<std::shared_ptr<NSView>>& views);
    [[nodiscard]] std::shared_ptr<NSView> superview() const { return superview_.lock(); }
    // This view or the first descendant (depth first) with the tag, the
    // identifier, or for which the test holds.
    [[nodiscard]] std::shared_ptr<NSView> viewWithTag(std::int64_t tag);
    [[nodiscard]] std::shared_ptr<NSView> viewWithIdentifier(const std::string& identifier);
    [[nodiscard]] std::shared_ptr<NSView>
    firstView(const std::function<bool(const NSView&)>& matches);

    // Draws the view itself in its own coordinates (appkit/Drawing.h); its
    // subviews draw after it. A plain view draws nothing.
    virtual void draw(GraphicsContext& context);
    // Whether the view's y grows downward (the toolkit's default here); the
    // frames of a view that is not flipped count y upward from its bottom.
    [[nodiscard]] virtual bool isFlipped() const { return true; }

private:
    std::vector<std::shared_ptr<NSView>> subviews_;
    std::weak_ptr<NSView> superview_;
};

// A view that sends its action to its target.
class NSControl : public NSView {
public:
    static constexpr const char* kClassName = "NSControl";
    using NSView::NSView;
    bool enabled = true;
    std::weak_ptr<objc::Object> target; // not owned: a dialog's controller owns its controls
    objc::Selector action;
    std::string stringValue;
    objc::Value objectValue;
    // Sends the action to the target from the host side, as a click does.
    // False when the control is disabled or has no action or target.
    bool sendAction();
};

class NSButton : public NSControl {
public:
    static constexpr const char* kClassName = "NSButton";
    void draw(GraphicsContext& context) override;
    using NSControl::NSControl;
    std::string title;
    std::string alternateTitle;
    std::int64_t state = 0;
    std::shared_ptr<NSImage> image;
    bool imageOnly = false; // shows its image and no title
    std::string keyEquivalent;
    bool toggles = false; // an on/off button: a click flips its state
    // A click from the host side: flips a toggling button, then sends the
    // action. False when disabled.
    bool click();
};

class NSTextField : public NSControl {
public:
    static constexpr const char* kClassName = "NSTextField";
    void draw(GraphicsContext& context) override;
    using NSControl::NSControl;
    bool editable = true;
    std::string placeholderString;
};

// What the toolkit draws one token of a token field with.
class NSTokenAttachmentCell : public objc::Object {
public:
    static constexpr const char* kClassName = "NSTokenAttachmentCell";
    using Object::Object;
    std::string stringValue;
    objc::Value representedObject;
    objc::Value attachment;
    std::int64_t controlSize = 0;
    std::string textColor;
    std::string fontName;
    double fontSize = 13;
    bool highlighted = false;
    virtual ~NSTokenAttachmentCell() = default;
    // Draws the token's pill and text in the rectangle (the toolkit's own: a
    // light blue pill).
    virtual void drawToken(GraphicsContext& context, const NSRect& rect);
    // The token's width for its text.
    [[nodiscard]] virtual double tokenWidth() const;
};

// A token field's cell: makes the attachment cell of each token. A subclass
// answers "setUpTokenAttachmentCell:forRepresentedObject:" to draw tokens
// its own way.
class NSTokenFieldCell : public objc::Object {
public:
    static constexpr const char* kClassName = "NSTokenFieldCell";
    using Object::Object;
    std::int64_t controlSize = 0;
    std::string fontName = "DejaVu Sans";
    double fontSize = 13;
};

// A text field that shows each piece between tokenizing characters as a
// token. Its delegate hears "controlTextDidEndEditing:" and is asked for
// completions; every text change posts "NSControlTextDidChangeNotification".
class NSTokenField : public NSTextField {
public:
    static constexpr const char* kClassName = "NSTokenField";
    void draw(GraphicsContext& context) override;
    explicit NSTokenField(objc::Class* cls);
    std::string tokenizingCharacter = ",";
    std::weak_ptr<objc::Object> delegate;
    std::shared_ptr<NSTokenFieldCell> cell;

    // Makes the cell an instance of that class (an interface file's custom
    // cell class); an unknown class or one that is no token field cell is
    // refused (logged) and the cell stays.
    void setCellClass(const std::string& className);
    [[nodiscard]] std::string cellClass() const;

    // The text split at every tokenizing character, without trimming; an
    // empty text has no tokens.
    [[nodiscard]] std::vector<std::string> tokens() const;
    // What typing does: the new text, then the change notification.
    void typeText(const std::string& text);
    // What leaving the field does: the delegate's "controlTextDidEndEditing:".
    void endEditing();
    // The delegate's completions for the token being typed (none without one).
    [[nodiscard]] std::vector<std::string> completionsForSubstring(const std::string& prefix,
                                                                   std::int64_t tokenIndex);
    // The attachment cell of each token, as the field's cell sets it up.
    [[nodiscard]] std::vector<std::shared_ptr<objc::Object>> tokenAttachmentCells();
};

// A popover: a view shown next to a rectangle of another view.
class NSPopover : public objc::Object {
public:
    static constexpr const char* kClassName = "NSPopover";
    using Object::Object;
    enum Edge : std::int64_t { NSMinXEdge = 0, NSMinYEdge = 1, NSMaxXEdge = 2, NSMaxYEdge = 3 };
    std::shared_ptr<NSView> contentView;
    std::weak_ptr<objc::Object> delegate; // hears "popoverWillClose:"
    bool transient = false;               // closes on a click outside it
    bool shown = false;
    NSRect positioningRect;
    std::weak_ptr<NSView> positioningView;
    std::int64_t preferredEdge = NSMaxYEdge;
    void showRelativeToRect(const NSRect& rect, const std::shared_ptr<NSView>& view,
                            std::int64_t edge);
    // Tells the delegate "popoverWillClose:" when it was shown.
    void close();
};

class NSImageView : public NSControl {
public:
    static constexpr const char* kClassName = "NSImageView";
    void draw(GraphicsContext& context) override;
    using NSControl::NSControl;
    std::shared_ptr<NSImage> image;
};

class NSBox : public NSView {
public:
    static constexpr const char* kClassName = "NSBox";
    void draw(GraphicsContext& context) override;
    using NSView::NSView;
    std::string title;
};

// A pop-up button; a pull-down one shows its first item as its title.
class NSPopUpButton : public NSControl {
public:
    static constexpr const char* kClassName = "NSPopUpButton";
    void draw(GraphicsContext& context) override;
    explicit NSPopUpButton(objc::Class* cls);
    bool pullsDown = false;
    std::shared_ptr<NSMenu> menu;
    std::optional<std::size_t> selectedIndex;
    void selectItemWithTitle(const std::string& title);
    [[nodiscard]] std::shared_ptr<NSMenuItem> selectedItem() const;
    // -1 when nothing is selected.
    [[nodiscard]] std::int64_t indexOfSelectedItem() const;
    void selectItemAtIndex(std::int64_t index);
};

// Element flags of a date picker.
enum NSDatePickerElementFlags : std::int64_t {
    NSHourMinuteDatePickerElementFlag = 0x000c,
    NSHourMinuteSecondDatePickerElementFlag = 0x000e,
    NSTimeZoneDatePickerElementFlag = 0x0010,
    NSYearMonthDatePickerElementFlag = 0x00c0,
    NSYearMonthDayDatePickerElementFlag = 0x00e0,
    NSEraDatePickerElementFlag = 0x0100,
};

class NSDatePicker : public NSControl {
public:
    static constexpr const char* kClassName = "NSDatePicker";
    void draw(GraphicsContext& context) override;
    using NSControl::NSControl;
    enum Style : std::int64_t { TextFieldAndStepper = 0, ClockAndCalendar = 1, TextField = 2 };
    objc::Value dateValue; // seconds since 1970 as a number, or nil
    objc::Value minDate;
    objc::Value maxDate;
    std::int64_t datePickerElements =
        NSYearMonthDayDatePickerElementFlag | NSHourMinuteDatePickerElementFlag;
    std::int64_t datePickerStyle = TextFieldAndStepper;
    bool bezeled = true;
    std::weak_ptr<objc::Object> delegate;
    // Sets the date as a user's pick does: kept within the minimum and
    // maximum, then the action is sent.
    void pickDate(double secondsSince1970);
    // The size the picker needs for its elements and style.
    [[nodiscard]] NSSize fittingSize() const;

private:
    // The graphical style: the month's days and a clock face.
    void drawCalendarAndClock(GraphicsContext& context) const;

public:
    virtual void sizeToFit();
};

class NSSegmentedControl : public NSControl {
public:
    static constexpr const char* kClassName = "NSSegmentedControl";
    using NSControl::NSControl;
    struct Segment {
        std::shared_ptr<NSImage> image;
        std::string label;
        double width = 0;
        bool enabled = true;
        std::int64_t tag = 0;
        std::shared_ptr<NSMenu> menu;
    };
    std::vector<Segment> segments;
    std::int64_t selectedSegment = -1;
    void setSegmentCount(std::size_t count) { segments.resize(count); }
    [[nodiscard]] std::size_t segmentCount() const { return segments.size(); }
    // The segment at index, or null past the end.
    [[nodiscard]] Segment* segment(std::int64_t index);
};

} // namespace appkit
