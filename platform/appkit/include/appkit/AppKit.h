#pragma once

// The headless toolkit: windows with toolbars, views and controls, menus.
// Each class is a C++ type bridged to the runtime class of the same name
// (objc/Bridge.h), so host and plug-in reach the objects by name and key and
// C++ code uses their fields directly. Make them with appkit::make<T>() or
// through the runtime: both give the same type.

#include "appkit/Controls.h"
#include "appkit/Views.h"
#include "objc/Bridge.h"

#include <string>
#include <vector>

namespace appkit {

// Registers the toolkit's classes once.
void registerClasses();

// A new instance of the toolkit class T.
template <class T> std::shared_ptr<T> make() {
    registerClasses();
    return objc::make<T>(T::kClassName);
}

class NSToolbarItem : public objc::Object {
public:
    static constexpr const char* kClassName = "NSToolbarItem";
    using Object::Object;
    std::string itemIdentifier;
    std::string label;
    std::string paletteLabel;
    std::string toolTip;
    std::weak_ptr<objc::Object> target;
    objc::Selector action;
    std::shared_ptr<NSView> view;
    std::shared_ptr<NSImage> image;
    std::shared_ptr<NSMenuItem> menuFormRepresentation;
    bool enabled = true;
};

class NSToolbar : public objc::Object {
public:
    static constexpr const char* kClassName = "NSToolbar";
    using Object::Object;
    std::string identifier;
    std::vector<std::shared_ptr<NSToolbarItem>> items;
    // Inserts a new item with the identifier; an index past the end appends.
    void insertItemWithItemIdentifier(const std::string& identifier, std::int64_t index);
};

class NSWindow : public objc::Object {
public:
    static constexpr const char* kClassName = "NSWindow";
    explicit NSWindow(objc::Class* cls);
    std::string title;
    std::shared_ptr<NSToolbar> toolbar;
    std::shared_ptr<NSView> contentView;
    bool visible = false;
};

// A window with the title and an empty toolbar of that identifier.
[[nodiscard]] std::shared_ptr<NSWindow> makeWindow(const std::string& title,
                                                   const std::string& toolbarIdentifier);
// A toolbar item.
[[nodiscard]] std::shared_ptr<NSToolbarItem> makeToolbarItem(const std::string& identifier);

} // namespace appkit
