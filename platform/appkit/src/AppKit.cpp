/*
 * Registers the toolkit's C++ classes with the runtime bridge, so each field and method is
 * reachable by class name and key, and builds windows, toolbars and their items. registerClasses
 * runs the menu, view and window registrations together under a single call_once, and make<T>()
 * calls it before every creation, so an object's class is registered before the runtime makes it.
 * Per-segment methods of a segmented control go through segmentAt, which throws when the control
 * has no segment at the index. A window's subview methods forward to its content view, which its
 * constructor always creates.
 */
#include "appkit/AppKit.h"

#include <algorithm>
#include <mutex>

namespace appkit {

using objc::Id;
using objc::Value;

namespace {

// Throws the runtime exception named NSRangeException; for index 5 the reason is "segment 5 is out
// of range". Being noreturn lets segmentAt use the segment after the call without a separate
// return path.
[[noreturn]] void segmentOutOfRange(std::int64_t index) {
    throw objc::Exception("NSRangeException",
                          "segment " + std::to_string(index) + " is out of range");
}

// Turns the null that segment() gives for an index it has no segment for into that exception, so
// every bridged "...forSegment:" method, getter or setter, fails by throwing instead of
// dereferencing null.
NSSegmentedControl::Segment& segmentAt(NSSegmentedControl& control, std::int64_t index) {
    auto* segment = control.segment(index);
    if (!segment) {
        segmentOutOfRange(index);
    }
    return *segment;
}

// Bridges menu items and menus. An item's target is bridged as weak, matching the item's weak_ptr,
// so setting it through the runtime does not keep the target alive; isSeparatorItem is read-only,
// so the runtime can read the separator flag but never set it.
void registerMenus() {
    objc::bridge<NSMenuItem>(NSMenuItem::kClassName)
        .property("title", &NSMenuItem::title)
        .property("toolTip", &NSMenuItem::toolTip)
        .property("tag", &NSMenuItem::tag)
        .property("action", &NSMenuItem::action)
        .weak("target", &NSMenuItem::target)
        .property("keyEquivalent", &NSMenuItem::keyEquivalent)
        .property("keyEquivalentModifierMask", &NSMenuItem::keyEquivalentModifierMask)
        .property("representedObject", &NSMenuItem::representedObject)
        .property("indentationLevel", &NSMenuItem::indentationLevel)
        .property("enabled", &NSMenuItem::enabled, "isEnabled")
        .readonly("isSeparatorItem", &NSMenuItem::separator)
        .property("submenu", &NSMenuItem::submenu)
        .method("hasSubmenu", [](NSMenuItem& self) { return self.submenu != nullptr; });

    // itemArray is read-only, so the runtime changes a menu's items only through the add, insert
    // and remove methods bridged below.
    objc::bridge<NSMenu>(NSMenu::kClassName)
        .property("title", &NSMenu::title)
        .property("autoenablesItems", &NSMenu::autoenablesItems)
        .readonly("itemArray", &NSMenu::items)
        .method("numberOfItems",
                [](NSMenu& self) { return static_cast<std::int64_t>(self.items.size()); })
        .method("addItem:",
                [](NSMenu& self, const std::shared_ptr<NSMenuItem>& item) {
                    // A nil item coming through the runtime is dropped, so items added this way
                    // never put a null entry in the menu.
                    if (item) {
                        self.addItem(item);
                    }
                })
        .method("insertItem:atIndex:",
                [](NSMenu& self, const std::shared_ptr<NSMenuItem>& item, std::int64_t index) {
                    // A negative index is clamped to 0 before the unsigned cast; index -3 inserts
                    // at the front. Indexes past the end are passed on to insertItem as they are.
                    if (item) {
                        self.insertItem(item,
                                        static_cast<std::size_t>(std::max<std::int64_t>(index, 0)));
                    }
                })
        .method("itemAtIndex:",
                [](NSMenu& self, std::int64_t index) -> std::shared_ptr<NSMenuItem> {
                    // Checks both ends so a bad index gives nil rather than reading out of range;
                    // with 3 items, index 3 or -1 gives nil.
                    if (index < 0 || static_cast<std::size_t>(index) >= self.items.size()) {
                        return nullptr;
                    }
                    return self.items[static_cast<std::size_t>(index)];
                })
        .method("itemWithTag:", &NSMenu::itemWithTag)
        .method("itemWithTitle:", &NSMenu::itemWithTitle)
        .method("removeAllItems", &NSMenu::removeAllItems)
        .method("update", &NSMenu::update);
}

// Bridges images, views and every control class. Each class after NSView passes its C++ base's
// class name as the second argument, naming the bridged parent.
void registerViews() {
    objc::bridge<NSImage>(NSImage::kClassName).method("name", [](NSImage& self) {
        return self.name();
    });

    // The frame is bridged as four separate numbers (x, y, width, height), each getter and setter
    // working on one field of frame, so an interface file can set each one as a plain double
    // property.
    objc::bridge<NSView>(NSView::kClassName)
        .property("tag", &NSView::tag)
        .property("hidden", &NSView::hidden, "isHidden")
        .property("identifier", &NSView::identifier)
        .property("toolTip", &NSView::toolTip)
        // The frame, which interface files set by number (x and y from the
        // superview's top left).
        .method("x", [](NSView& self) { return self.frame.x; })
        .method("setX:", [](NSView& self, double x) { self.frame.x = x; })
        .method("y", [](NSView& self) { return self.frame.y; })
        .method("setY:", [](NSView& self, double y) { self.frame.y = y; })
        .method("width", [](NSView& self) { return self.frame.width; })
        .method("setWidth:", [](NSView& self, double width) { self.frame.width = width; })
        .method("height", [](NSView& self) { return self.frame.height; })
        .method("setHeight:", [](NSView& self, double height) { self.frame.height = height; })
        .method("subviews", [](NSView& self) { return self.subviews(); })
        .method("setSubviews:", &NSView::setSubviews)
        .method("addSubview:", &NSView::addSubview)
        .method("removeFromSuperview", &NSView::removeFromSuperview)
        .method("superview", &NSView::superview)
        .method("viewWithTag:", &NSView::viewWithTag);

    // target is bridged as weak, as the C++ field is, because a dialog's controller owns its
    // controls and not the reverse.
    objc::bridge<NSControl>(NSControl::kClassName, NSView::kClassName)
        .property("enabled", &NSControl::enabled, "isEnabled")
        .weak("target", &NSControl::target)
        .property("action", &NSControl::action)
        .property("stringValue", &NSControl::stringValue)
        .property("objectValue", &NSControl::objectValue)
        .method("sendAction", &NSControl::sendAction);

    // performClick: ignores its sender argument and drops click's result, so a click on a disabled
    // button does nothing and reports nothing to the caller.
    objc::bridge<NSButton>(NSButton::kClassName, NSControl::kClassName)
        .property("title", &NSButton::title)
        .property("alternateTitle", &NSButton::alternateTitle)
        .property("imageOnly", &NSButton::imageOnly)
        .property("state", &NSButton::state)
        .property("toggles", &NSButton::toggles)
        .property("image", &NSButton::image)
        .property("keyEquivalent", &NSButton::keyEquivalent)
        .method("performClick:", [](NSButton& self, const Value&) { self.click(); });

    objc::bridge<NSTextField>(NSTextField::kClassName, NSControl::kClassName)
        .property("editable", &NSTextField::editable, "isEditable")
        .property("placeholderString", &NSTextField::placeholderString);
    // The token attachment cell and token field cell are bridged with no parent name, as they
    // derive from objc::Object and not from a view.
    objc::bridge<NSTokenAttachmentCell>(NSTokenAttachmentCell::kClassName)
        .property("stringValue", &NSTokenAttachmentCell::stringValue)
        .property("representedObject", &NSTokenAttachmentCell::representedObject)
        .property("attachment", &NSTokenAttachmentCell::attachment)
        .property("controlSize", &NSTokenAttachmentCell::controlSize)
        .property("textColor", &NSTokenAttachmentCell::textColor)
        .property("fontName", &NSTokenAttachmentCell::fontName)
        .property("fontSize", &NSTokenAttachmentCell::fontSize)
        .property("highlighted", &NSTokenAttachmentCell::highlighted, "isHighlighted");
    objc::bridge<NSTokenFieldCell>(NSTokenFieldCell::kClassName)
        .property("controlSize", &NSTokenFieldCell::controlSize)
        .property("fontName", &NSTokenFieldCell::fontName)
        .property("fontSize", &NSTokenFieldCell::fontSize);
    // cell can be set directly as an object, or replaced through setCellClass: by naming a class,
    // which the field checks before it swaps the cell.
    objc::bridge<NSTokenField>(NSTokenField::kClassName, NSTextField::kClassName)
        .property("tokenizingCharacter", &NSTokenField::tokenizingCharacter)
        .weak("delegate", &NSTokenField::delegate)
        .property("cell", &NSTokenField::cell)
        .method("cellClass", &NSTokenField::cellClass)
        .method("setCellClass:", &NSTokenField::setCellClass);
    // isShown is read-only; only showRelativeToRect and close change it on the C++ side.
    objc::bridge<NSPopover>(NSPopover::kClassName)
        .property("contentView", &NSPopover::contentView)
        .readonly("isShown", &NSPopover::shown)
        .weak("delegate", &NSPopover::delegate)
        .property("transient", &NSPopover::transient)
        .property("preferredEdge", &NSPopover::preferredEdge)
        .method("close", &NSPopover::close)
        // Interface files nest the popover's view in it.
        .method("addSubview:", [](NSPopover& self, const std::shared_ptr<NSView>& view) {
            // Nesting a view in a popover replaces its content view, so of several nested views
            // only the last one is kept.
            self.contentView = view;
        });
    objc::bridge<NSImageView>(NSImageView::kClassName, NSControl::kClassName)
        .property("image", &NSImageView::image);
    objc::bridge<NSBox>(NSBox::kClassName, NSView::kClassName).property("title", &NSBox::title);
    // sizeToFit is a virtual method, so calling it through the reference here runs a subclass's
    // override when the object's class overrides it.
    objc::bridge<NSDatePicker>(NSDatePicker::kClassName, NSControl::kClassName)
        .property("dateValue", &NSDatePicker::dateValue)
        .property("minDate", &NSDatePicker::minDate)
        .property("maxDate", &NSDatePicker::maxDate)
        .property("datePickerElements", &NSDatePicker::datePickerElements)
        .property("datePickerStyle", &NSDatePicker::datePickerStyle)
        .property("bezeled", &NSDatePicker::bezeled, "isBezeled")
        .weak("delegate", &NSDatePicker::delegate)
        .method("sizeToFit", [](NSDatePicker& self) { self.sizeToFit(); });

    // Selection is bridged as methods only, so indexes pass through indexOfSelectedItem and
    // selectItemAtIndex instead of the optional selectedIndex field.
    objc::bridge<NSPopUpButton>(NSPopUpButton::kClassName, NSControl::kClassName)
        .property("pullsDown", &NSPopUpButton::pullsDown)
        .property("menu", &NSPopUpButton::menu)
        .method("indexOfSelectedItem", &NSPopUpButton::indexOfSelectedItem)
        .method("selectItemAtIndex:", &NSPopUpButton::selectItemAtIndex)
        .method("selectItemWithTitle:", &NSPopUpButton::selectItemWithTitle)
        .method("selectedItem", &NSPopUpButton::selectedItem)
        .method("titleOfSelectedItem", [](NSPopUpButton& self) {
            // With nothing selected the title is an empty string rather than nil.
            const auto item = self.selectedItem();
            return item ? item->title : std::string();
        });

    using Segmented = NSSegmentedControl;
    // The segment accessors pair each value with an index, every one checked by segmentAt;
    // setSegmentCount: and segmentCount convert between the runtime's signed integers and the size
    // type.
    objc::bridge<Segmented>(Segmented::kClassName, NSControl::kClassName)
        .property("selectedSegment", &Segmented::selectedSegment)
        .method("segmentCount",
                [](Segmented& self) { return static_cast<std::int64_t>(self.segmentCount()); })
        .method("setSegmentCount:",
                [](Segmented& self, std::int64_t count) {
                    // A negative count is clamped to 0 before the unsigned cast, so -1 removes
                    // every segment instead of becoming a huge size.
                    self.setSegmentCount(
                        static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
                })
        .method("labelForSegment:",
                [](Segmented& self, std::int64_t i) { return segmentAt(self, i).label; })
        .method("setLabel:forSegment:", [](Segmented& self, const std::string& label,
                                           std::int64_t i) { segmentAt(self, i).label = label; })
        .method("isEnabledForSegment:",
                [](Segmented& self, std::int64_t i) { return segmentAt(self, i).enabled; })
        .method("setEnabled:forSegment:",
                [](Segmented& self, bool enabled, std::int64_t i) {
                    segmentAt(self, i).enabled = enabled;
                })
        .method("tagForSegment:",
                [](Segmented& self, std::int64_t i) { return segmentAt(self, i).tag; })
        .method("setTag:forSegment:", [](Segmented& self, std::int64_t tag,
                                         std::int64_t i) { segmentAt(self, i).tag = tag; })
        .method("widthForSegment:",
                [](Segmented& self, std::int64_t i) { return segmentAt(self, i).width; })
        .method("setWidth:forSegment:", [](Segmented& self, double width,
                                           std::int64_t i) { segmentAt(self, i).width = width; })
        .method("menuForSegment:",
                [](Segmented& self, std::int64_t i) { return segmentAt(self, i).menu; })
        .method("setMenu:forSegment:", [](Segmented& self, const std::shared_ptr<NSMenu>& menu,
                                          std::int64_t i) { segmentAt(self, i).menu = menu; })
        .method("imageForSegment:",
                [](Segmented& self, std::int64_t i) { return segmentAt(self, i).image; })
        .method("setImage:forSegment:", [](Segmented& self, const std::shared_ptr<NSImage>& image,
                                           std::int64_t i) { segmentAt(self, i).image = image; });
}

// Bridges toolbar items, toolbars and windows. isVisible is read-only; the window's visibility
// changes only through makeKeyAndOrderFront:, orderOut: and close.
void registerWindows() {
    objc::bridge<NSToolbarItem>(NSToolbarItem::kClassName)
        .property("itemIdentifier", &NSToolbarItem::itemIdentifier)
        .method("initWithItemIdentifier:",
                [](NSToolbarItem& self, const std::string& identifier) {
                    // An init-style method: it sets the identifier and hands back the same object,
                    // so the runtime's alloc-then-init chain yields the configured item.
                    self.itemIdentifier = identifier;
                    // shared_from_this needs the object to be owned by a shared_ptr already, which
                    // holds for items made through make.
                    return std::static_pointer_cast<NSToolbarItem>(self.shared_from_this());
                })
        .property("label", &NSToolbarItem::label)
        .property("paletteLabel", &NSToolbarItem::paletteLabel)
        .weak("target", &NSToolbarItem::target)
        .property("action", &NSToolbarItem::action)
        .property("toolTip", &NSToolbarItem::toolTip)
        .property("view", &NSToolbarItem::view)
        .property("image", &NSToolbarItem::image)
        .property("menuFormRepresentation", &NSToolbarItem::menuFormRepresentation)
        .property("enabled", &NSToolbarItem::enabled, "isEnabled");

    // items is read-only; new items enter only through insertItemWithItemIdentifier:atIndex:,
    // which makes each one itself.
    objc::bridge<NSToolbar>(NSToolbar::kClassName)
        .property("identifier", &NSToolbar::identifier)
        .readonly("items", &NSToolbar::items)
        .method("insertItemWithItemIdentifier:atIndex:", &NSToolbar::insertItemWithItemIdentifier);

    // A window's subviews are its content view's, so interface files can
    // nest views in a window as in any view.
    objc::bridge<NSWindow>(NSWindow::kClassName)
        .property("title", &NSWindow::title)
        .property("toolbar", &NSWindow::toolbar)
        .property("contentView", &NSWindow::contentView)
        .readonly("isVisible", &NSWindow::visible)
        .method("makeKeyAndOrderFront:", [](NSWindow& self, const Value&) { self.visible = true; })
        .method("orderOut:", [](NSWindow& self, const Value&) { self.visible = false; })
        .method("close", [](NSWindow& self) { self.visible = false; })
        // The content's size, which interface files set by number.
        .method("setWidth:",
                [](NSWindow& self, double width) { self.contentView->frame.width = width; })
        .method("setHeight:",
                [](NSWindow& self, double height) { self.contentView->frame.height = height; })
        .method("subviews",
                [](NSWindow& self) {
                    // A window whose content view was set to nil reports no subviews instead of
                    // failing.
                    return self.contentView ? self.contentView->subviews()
                                            : std::vector<std::shared_ptr<NSView>>{};
                })
        .method("setSubviews:",
                [](NSWindow& self, const std::vector<std::shared_ptr<NSView>>& views) {
                    // Without a content view the new subviews are dropped; nothing is stored on
                    // the window itself.
                    if (self.contentView) {
                        self.contentView->setSubviews(views);
                    }
                })
        .method("addSubview:", [](NSWindow& self, const std::shared_ptr<NSView>& view) {
            if (self.contentView) {
                self.contentView->addSubview(view);
            }
        });
}

} // namespace

// call_once makes concurrent first callers wait until registration finishes, and later calls
// return at once. Menus come first, then views (NSControl and below name NSView as parent), then
// windows.
void registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerMenus();
        registerViews();
        registerWindows();
    });
}

// The index is clamped into 0..size before insertion: with 3 items, -2 inserts at the front and 10
// appends at position 3.
void NSToolbar::insertItemWithItemIdentifier(const std::string& itemIdentifier,
                                             std::int64_t index) {
    const auto at = static_cast<std::size_t>(
        std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(items.size())));
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), makeToolbarItem(itemIdentifier));
}

// Each window gets its own content view from the start, so the forwarded subview methods work on a
// new window without further setup.
NSWindow::NSWindow(objc::Class* cls)
    : Object(cls)
    , contentView(make<NSView>()) {}

// Made through make, so the item is a registered runtime object like one the runtime creates.
std::shared_ptr<NSToolbarItem> makeToolbarItem(const std::string& identifier) {
    auto item = make<NSToolbarItem>();
    item->itemIdentifier = identifier;
    return item;
}

// The window starts hidden (visible defaults to false), with an empty toolbar carrying the
// identifier and the content view its constructor made.
std::shared_ptr<NSWindow> makeWindow(const std::string& title,
                                     const std::string& toolbarIdentifier) {
    auto toolbar = make<NSToolbar>();
    toolbar->identifier = toolbarIdentifier;
    auto window = make<NSWindow>();
    window->title = title;
    window->toolbar = std::move(toolbar);
    return window;
}

} // namespace appkit
