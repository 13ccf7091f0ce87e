/*
 * Translates the texts of freshly loaded interface objects through the plug-in bundle's string
 * tables. HVQBLoadInterface loads a file, asks HVQBTranslationTableForInterface whether a
 * non-English table exists for it, and if one does, passes every loaded object to
 * HVQBLocalizeStringsInObject. That function picks localizeMenu, localizeItem or localizeView by
 * the object's class. Those three walk menus, submenus and subviews recursively and rewrite each
 * text in place through translate. Every lookup ends in HVQBLocalizedStringForString, which passes
 * the sentinel as the default so that a missing entry can be told from a real one.
 */
#include "HVQuillboxNibLocalization.h"

#include "HVQuillboxLocalization.h"

#include "appkit/AppKit.h"
#include "appkit/InterfaceLoader.h"
#include "foundation/Log.h"

namespace {

using objc::Id;
using objc::Value;

// The text is overwritten only when the lookup yields a value. An empty text yields none and stays
// as it is, and a missing entry yields the text itself, so the assignment then changes nothing.
void translate(std::string& text, const std::string& table) {
    if (const auto translated = HVQBLocalizedStringForString(text, table)) {
        text = *translated;
    }
}

// Declared ahead because menus and items recurse into each other: an item's submenu is localized
// as a menu, and that menu's items are localized as items again.
void localizeMenu(appkit::NSMenu& menu, const std::string& table);

void localizeItem(appkit::NSMenuItem& item, const std::string& table) {
    translate(item.title, table);
    translate(item.toolTip, table);
    if (item.submenu) {
        localizeMenu(*item.submenu, table);
    }
}

void localizeMenu(appkit::NSMenu& menu, const std::string& table) {
    translate(menu.title, table);
    for (const auto& item : menu.items) {
        if (item) {
            localizeItem(*item, table);
        }
    }
}

void localizeView(appkit::NSView& view, const std::string& table) {
    translate(view.toolTip, table);
    // Only the first matching branch runs, so a class tested earlier wins over one tested later.
    // The token field is tested before the plain text field, and the pop-up before the button.
    if (auto* box = dynamic_cast<appkit::NSBox*>(&view)) {
        translate(box->title, table);
    } else if (auto* tokens = dynamic_cast<appkit::NSTokenField*>(&view)) {
        // A token field's cell has only its placeholder to translate: the
        // tokens are the user's.
        translate(tokens->placeholderString, table);
    } else if (auto* field = dynamic_cast<appkit::NSTextField*>(&view)) {
        translate(field->stringValue, table);
        translate(field->placeholderString, table);
    } else if (auto* popUp = dynamic_cast<appkit::NSPopUpButton*>(&view)) {
        // Only the pop-up's items, with their submenus, are translated; the menu's own title is
        // not.
        if (popUp->menu) {
            for (const auto& item : popUp->menu->items) {
                if (item) {
                    localizeItem(*item, table);
                }
            }
        }
    } else if (auto* button = dynamic_cast<appkit::NSButton*>(&view)) {
        // An image-only button keeps its texts; only the tool tip above is translated for it.
        if (!button->imageOnly) {
            translate(button->title, table);
            translate(button->stringValue, table);
            translate(button->alternateTitle, table);
        }
    } else if (auto* segments = dynamic_cast<appkit::NSSegmentedControl*>(&view)) {
        for (auto& segment : segments->segments) {
            translate(segment.label, table);
            if (segment.menu) {
                localizeMenu(*segment.menu, table);
            }
        }
    }
    // Subviews are walked after every branch, including when no class matched, so texts nested
    // anywhere below are reached.
    for (const auto& subview : view.subviews()) {
        if (subview) {
            localizeView(*subview, table);
        }
    }
}

} // namespace

std::optional<std::string> HVQBLocalizedStringForString(const std::string& text,
                                                        const std::string& table) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Without a bundle there is no table, so the text comes back unchanged rather than as none.
    const auto bundle = HVQBPluginBundle();
    if (!bundle) {
        return text;
    }
    // When the entry is missing, the lookup hands back the sentinel, and the original text is
    // returned in its place.
    std::string found = bundle->localizedString(text, kHVQBLocalizationSentinel, table);
    return found == kHVQBLocalizationSentinel ? text : found;
}

void HVQBLocalizeStringsInObject(const Value& object, const std::string& table) {
    // A list has no texts of its own; each element is handled recursively, so lists nested inside
    // lists also work.
    if (const objc::Array* list = object.array()) {
        for (const Value& element : *list) {
            HVQBLocalizeStringsInObject(element, table);
        }
        return;
    }
    const Id target = object.object();
    // An object that matches none of the four classes is left untouched.
    if (const auto menu = std::dynamic_pointer_cast<appkit::NSMenu>(target)) {
        localizeMenu(*menu, table);
    } else if (const auto item = std::dynamic_pointer_cast<appkit::NSMenuItem>(target)) {
        localizeItem(*item, table);
    } else if (const auto view = std::dynamic_pointer_cast<appkit::NSView>(target)) {
        localizeView(*view, table);
    } else if (const auto window = std::dynamic_pointer_cast<appkit::NSWindow>(target)) {
        translate(window->title, table);
        if (window->contentView) {
            localizeView(*window->contentView, table);
        }
    }
}

std::optional<std::string> HVQBTranslationTableForInterface(const std::string& name) {
    const auto bundle = HVQBPluginBundle();
    // Without an interface file of that name there is nothing to translate. The table, when there
    // is one, is named after the interface.
    if (!bundle || !bundle->pathForResource(name, "interface")) {
        return std::nullopt;
    }
    const auto table = bundle->pathForResource(name, "strings");
    // The table's folder gives its language. For example, .../de.lproj/Prefs.strings yields the
    // table "Prefs", while .../en.lproj/Prefs.strings yields none.
    if (!table || table->parent_path().filename() == "en.lproj") {
        return std::nullopt;
    }
    return name;
}

std::optional<std::vector<Id>> HVQBLoadInterface(const std::string& name, const Id& owner) {
    const auto bundle = HVQBPluginBundle();
    if (!bundle) {
        foundation::NSLog("Quillbox: no plug-in bundle to load \"" + name + "\" from");
        return std::nullopt;
    }
    auto objects = appkit::InterfaceLoader::loadInterface(name, *bundle, owner);
    if (objects) {
        // Translation runs only after a successful load. The objects are wrapped in one list so
        // that a single call walks them all, and they are returned whether or not a table was
        // found.
        if (const auto table = HVQBTranslationTableForInterface(name)) {
            HVQBLocalizeStringsInObject(Value(objc::Array(objects->begin(), objects->end())),
                                        *table);
        }
    }
    return objects;
}
