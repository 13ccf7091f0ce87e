#include "appkit/AppKit.h"

#include <algorithm>
#include <mutex>

namespace appkit {

using objc::Id;
using objc::Value;

namespace {

objc::Value* ivar(const Id& self, const char* name) {
    return objc::ivarStorage(self.get(), objc::instanceVariable(self->isa(), name));
}

// A getter and a setter over an instance variable.
void property(objc::Class* cls, const char* getter, const char* setter, const char* ivarName) {
    objc::addMethod(cls, getter,
                    [ivarName](const Id& self, std::string_view, std::span<const Value>) {
                        return *ivar(self, ivarName);
                    });
    objc::addMethod(
        cls, setter,
        [ivarName](const Id& self, std::string_view, std::span<const Value> args) {
            *ivar(self, ivarName) = args.empty() ? Value() : args[0];
            return Value();
        },
        "v@:@");
}

} // namespace

void registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        objc::Class* root = objc::rootClass();

        objc::Class* item = objc::defineClass("NSToolbarItem", root);
        objc::addIvar(item, "_itemIdentifier", "@\"NSString\"");
        property(item, "itemIdentifier", "setItemIdentifier:", "_itemIdentifier");
        objc::addMethod(item, "initWithItemIdentifier:",
                        [](const Id& self, std::string_view, std::span<const Value> a) {
                            *ivar(self, "_itemIdentifier") = a.empty() ? Value() : a[0];
                            return Value(self);
                        });

        objc::Class* toolbar = objc::defineClass("NSToolbar", root);
        objc::addIvar(toolbar, "_identifier", "@\"NSString\"");
        objc::addIvar(toolbar, "_items", "@\"NSArray\"");
        property(toolbar, "identifier", "setIdentifier:", "_identifier");
        objc::addMethod(toolbar, "items",
                        [](const Id& self, std::string_view, std::span<const Value>) {
                            Value* items = ivar(self, "_items");
                            return items->isNil() ? Value(objc::Array{}) : *items;
                        });
        // Inserts a new item with the identifier; an index past the end appends.
        objc::addMethod(
            toolbar, "insertItemWithItemIdentifier:atIndex:",
            [](const Id& self, std::string_view, std::span<const Value> a) {
                Value* stored = ivar(self, "_items");
                objc::Array items = stored->array() ? *stored->array() : objc::Array{};
                const auto index = static_cast<std::size_t>(
                    std::clamp<std::int64_t>(a.size() > 1 ? a[1].integerValue() : 0, 0,
                                             static_cast<std::int64_t>(items.size())));
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(index),
                             Value(makeToolbarItem(a.empty() ? "" : a[0].stringValue())));
                *stored = Value(std::move(items));
                return Value();
            },
            "v@:@q");

        objc::Class* window = objc::defineClass("NSWindow", root);
        objc::addIvar(window, "_title", "@\"NSString\"");
        objc::addIvar(window, "_toolbar", "@\"NSToolbar\"");
        objc::addIvar(window, "_visible", "c");
        property(window, "title", "setTitle:", "_title");
        property(window, "toolbar", "setToolbar:", "_toolbar");
        objc::addMethod(window, "isVisible",
                        [](const Id& self, std::string_view, std::span<const Value>) {
                            return Value(ivar(self, "_visible")->boolValue());
                        });
        objc::addMethod(window, "makeKeyAndOrderFront:",
                        [](const Id& self, std::string_view, std::span<const Value>) {
                            *ivar(self, "_visible") = true;
                            return Value();
                        });
        for (const char* hide : {"orderOut:", "close"}) {
            objc::addMethod(window, hide,
                            [](const Id& self, std::string_view, std::span<const Value>) {
                                *ivar(self, "_visible") = false;
                                return Value();
                            });
        }
    });
}

Id makeToolbarItem(const std::string& identifier) {
    registerClasses();
    Id item = objc::createInstance(objc::lookUpClass("NSToolbarItem"));
    objc::send(item, "initWithItemIdentifier:", identifier);
    return item;
}

Id makeWindow(const std::string& title, const std::string& toolbarIdentifier) {
    registerClasses();
    Id toolbar = objc::createInstance(objc::lookUpClass("NSToolbar"));
    objc::send(toolbar, "setIdentifier:", toolbarIdentifier);
    Id window = objc::createInstance(objc::lookUpClass("NSWindow"));
    objc::send(window, "setTitle:", title);
    objc::send(window, "setToolbar:", toolbar);
    return window;
}

} // namespace appkit
