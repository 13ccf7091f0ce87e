#include "appkit/InterfaceLoader.h"

#include "appkit/AppKit.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <mutex>

namespace appkit {

using objc::Id;
using objc::Value;

namespace {

// A runtime class whose keys are instance variables of those names.
void defineViewClass(const char* name, const char* superclass,
                     std::initializer_list<const char*> keys) {
    objc::Class* super = objc::lookUpClass(superclass);
    objc::Class* cls = objc::defineClass(name, super ? super : objc::rootClass());
    if (!cls) {
        return;
    }
    for (const char* key : keys) {
        objc::addIvar(cls, key, "@");
    }
}

std::string attribute(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

bool hasAttribute(xmlNodePtr node, const char* name) {
    return xmlHasProp(node, BAD_CAST name) != nullptr;
}

bool isElement(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

std::optional<Value> propertyValue(xmlNodePtr node) {
    if (hasAttribute(node, "string")) {
        return Value(attribute(node, "string"));
    }
    if (hasAttribute(node, "integer")) {
        return Value(static_cast<std::int64_t>(std::stoll(attribute(node, "integer"))));
    }
    if (hasAttribute(node, "double")) {
        return Value(std::stod(attribute(node, "double")));
    }
    if (hasAttribute(node, "bool")) {
        return Value(attribute(node, "bool") == "yes");
    }
    return std::nullopt;
}

class Loader {
public:
    explicit Loader(Id owner)
        : owner_(std::move(owner)) {}

    std::optional<std::vector<Id>> load(xmlNodePtr root) {
        std::vector<Id> topLevel;
        // Objects first (outlets and actions may name any of them), then connections.
        for (xmlNodePtr node = root->children; node; node = node->next) {
            if (isElement(node, "object")) {
                Id object = make(node, nullptr);
                if (!object) {
                    return std::nullopt;
                }
                topLevel.push_back(object);
            }
        }
        for (xmlNodePtr node = root->children; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE || isElement(node, "object")) {
                continue;
            }
            if (!connect(node)) {
                return std::nullopt;
            }
        }
        return topLevel;
    }

    std::string problem;

private:
    Id make(xmlNodePtr node, const Id& parent) {
        const std::string className = attribute(node, "class");
        objc::Class* cls = objc::lookUpClass(className);
        if (!cls) {
            problem = "unknown class " + className;
            return nullptr;
        }
        Id object = objc::createInstance(cls);
        if (const std::string id = attribute(node, "id"); !id.empty()) {
            objects_[id] = object;
        }
        try {
            for (xmlNodePtr child = node->children; child; child = child->next) {
                if (isElement(child, "property")) {
                    const auto value = propertyValue(child);
                    if (!value) {
                        problem = "property " + attribute(child, "key") + " has no value";
                        return nullptr;
                    }
                    objc::setValueForKey(object, *value, attribute(child, "key"));
                } else if (isElement(child, "object")) {
                    if (!make(child, object)) {
                        return nullptr;
                    }
                }
            }
            if (parent) {
                const Value existing = objc::valueForKey(parent, "subviews");
                objc::Array subviews = existing.array() ? *existing.array() : objc::Array{};
                subviews.push_back(Value(object));
                objc::setValueForKey(parent, Value(std::move(subviews)), "subviews");
            }
        } catch (const objc::Exception& e) {
            problem = className + ": " + e.what();
            return nullptr;
        }
        return object;
    }

    Id named(const std::string& id) const {
        if (id.empty() || id == "owner") {
            return owner_;
        }
        auto it = objects_.find(id);
        return it == objects_.end() ? nullptr : it->second;
    }

    bool connect(xmlNodePtr node) {
        try {
            if (isElement(node, "outlet")) {
                const Id object = named(attribute(node, "object"));
                if (!object) {
                    problem = "outlet " + attribute(node, "key") + " names no object";
                    return false;
                }
                objc::setValueForKey(owner_, Value(object), attribute(node, "key"));
            } else if (isElement(node, "action")) {
                const Id object = named(attribute(node, "object"));
                const Id target = named(attribute(node, "target"));
                if (!object || !target) {
                    problem = "action " + attribute(node, "selector") + " names no object";
                    return false;
                }
                objc::setValueForKey(object, Value(target), "target");
                objc::setValueForKey(object, Value(objc::Selector{attribute(node, "selector")}),
                                     "action");
            } else if (isElement(node, "binding")) {
                return bind(node);
            }
        } catch (const objc::Exception& e) {
            problem = e.what();
            return false;
        }
        return true;
    }

    bool bind(xmlNodePtr node) {
        const Id object = named(attribute(node, "object"));
        const std::string key = attribute(node, "key");
        const std::string keyPath = attribute(node, "keyPath");
        if (!object || !keyPath.starts_with("values.")) {
            problem = "binding " + keyPath + " is not to a values.KEY of the user defaults";
            return false;
        }
        const std::string defaultsKey = keyPath.substr(7);
        auto& defaults = foundation::UserDefaults::standard();
        objc::setValueForKey(object, defaults.objectForKey(defaultsKey), key);
        std::weak_ptr<objc::Object> weak = object;
        defaults.addObserver(defaultsKey, [weak, key](const std::string&, const Value& value) {
            if (auto o = weak.lock()) {
                objc::setValueForKey(o, value, key);
            }
        });
        foundation::KeyValueObserving::shared().observe(
            object, key, [defaultsKey](const Value& value) {
                auto& store = foundation::UserDefaults::standard();
                if (!(store.objectForKey(defaultsKey) == value)) {
                    store.setObject(value, defaultsKey);
                }
            });
        return true;
    }

    Id owner_;
    std::map<std::string, Id> objects_;
};

// Controls do not own their targets (a dialog's controller owns the dialog's
// buttons, which target the controller): "target" is held weakly here.
std::mutex gTargetLock;
std::map<const objc::Object*, std::pair<std::weak_ptr<objc::Object>, std::weak_ptr<objc::Object>>>
    gTargets;

Value targetOf(const Id& control) {
    std::lock_guard guard(gTargetLock);
    auto it = gTargets.find(control.get());
    if (it == gTargets.end() || it->second.first.lock() != control) {
        return {};
    }
    return Value(it->second.second.lock());
}

void setTargetOf(const Id& control, const Id& target) {
    std::lock_guard guard(gTargetLock);
    std::erase_if(gTargets, [](const auto& entry) { return entry.second.first.expired(); });
    gTargets[control.get()] = {control, target};
}

struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};

} // namespace

void registerViewClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerClasses();
        defineViewClass("NSView", "NSObject",
                        {"frame", "tag", "hidden", "identifier", "subviews", "toolTip"});
        defineViewClass("NSControl", "NSView", {"enabled", "action", "stringValue", "objectValue"});
        if (objc::Class* control = objc::lookUpClass("NSControl")) {
            objc::addMethod(control, "target",
                            [](const Id& self, std::string_view, std::span<const Value>) {
                                return targetOf(self);
                            });
            objc::addMethod(control, "setTarget:",
                            [](const Id& self, std::string_view, std::span<const Value> a) {
                                setTargetOf(self, a.empty() ? nullptr : a[0].object());
                                return Value();
                            });
        }
        defineViewClass("NSButton", "NSControl", {"title", "state", "image", "keyEquivalent"});
        defineViewClass("NSTextField", "NSControl", {"editable", "placeholderString"});
        defineViewClass("NSImageView", "NSControl", {"image"});
        defineViewClass("NSBox", "NSView", {"title"});
        defineViewClass("NSPopUpButton", "NSControl", {"pullsDown", "menu", "selectedIndex"});
        defineViewClass("NSTokenField", "NSTextField", {"tokenizingCharacter"});
        defineViewClass("NSDatePicker", "NSControl", {"dateValue"});
        defineViewClass("NSSegmentedControl", "NSControl", {"segmentCount", "selectedSegment"});
        // Windows take the same keys as views for their content.
        if (objc::Class* window = objc::lookUpClass("NSWindow")) {
            objc::addIvar(window, "subviews", "@");
            objc::addIvar(window, "contentView", "@");
        }
    });
}

std::optional<std::vector<Id>> InterfaceLoader::loadInterface(const std::string& name,
                                                              const foundation::Bundle& bundle,
                                                              const Id& owner) {
    const auto file = bundle.pathForResource(name, "interface");
    if (!file) {
        foundation::NSLog("InterfaceLoader: no interface file " + name + " in " +
                          bundle.bundlePath().string());
        return std::nullopt;
    }
    return loadInterfaceFile(*file, owner);
}

std::optional<std::vector<Id>> InterfaceLoader::loadInterfaceFile(const foundation::fs::path& file,
                                                                  const Id& owner) {
    registerViewClasses();
    std::unique_ptr<xmlDoc, DocFree> document(xmlReadFile(
        file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNodePtr root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root || !isElement(root, "interface")) {
        foundation::NSLog("InterfaceLoader: " + file.string() + " is not an interface file");
        return std::nullopt;
    }
    Loader loader(owner);
    auto objects = loader.load(root);
    if (!objects) {
        foundation::NSLog("InterfaceLoader: " + file.string() + ": " + loader.problem);
    }
    return objects;
}

} // namespace appkit
