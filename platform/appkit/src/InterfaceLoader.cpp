/*
 * Builds a live object graph from an XML interface file, wires it to an owner object and returns
 * the top-level objects. loadInterfaceFile parses the file and hands its root element to a
 * one-shot Loader, which works in three passes. First it creates every object along with its
 * properties and subviews. Then it applies the outlet, action and binding elements, which look
 * objects up by id. Last it sends awakeFromNib. The first failure stops the load and leaves its
 * reason in Loader::problem, which is logged, and the result is then empty.
 */
#include "appkit/InterfaceLoader.h"

#include "appkit/AppKit.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/XmlHandles.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace appkit {

using objc::Id;
using objc::Value;

namespace {

// A missing attribute and an empty one both give "", so callers cannot tell them apart.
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

// The value a property element gives, or nothing with the reason in *problem.
std::optional<Value> propertyValue(xmlNodePtr node, std::string* problem) {
    if (hasAttribute(node, "string")) {
        return Value(attribute(node, "string"));
    }
    if (hasAttribute(node, "integer")) {
        const std::string text = attribute(node, "integer");
        std::int64_t number = 0;
        // from_chars takes no leading '+' or whitespace, and the end check rejects trailing text,
        // so "12a", " 5" and "+5" all fail.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            *problem = "integer=\"" + text + "\" is not a whole number";
            return std::nullopt;
        }
        return Value(number);
    }
    if (hasAttribute(node, "double")) {
        const std::string text = attribute(node, "double");
        char* end = nullptr;
        errno = 0;
        const double number = std::strtod(text.c_str(), &end);
        // strtod skips leading whitespace but must consume the whole text. ERANGE rejects values
        // out of range, such as "1e999".
        if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
            *problem = "double=\"" + text + "\" is not a number";
            return std::nullopt;
        }
        return Value(number);
    }
    if (hasAttribute(node, "bool")) {
        const std::string text = attribute(node, "bool");
        // Only the exact lowercase words are accepted, so "YES" or "true" fails.
        if (text != "yes" && text != "no") {
            *problem = "bool=\"" + text + "\" is neither yes nor no";
            return std::nullopt;
        }
        return Value(text == "yes");
    }
    *problem = "has no value";
    return std::nullopt;
}

// A Loader is used for one load. Its id map and its list of created objects live only as long as
// the Loader does.
class Loader {
public:
    explicit Loader(Id owner)
        : owner_(std::move(owner)) {}

    std::optional<std::vector<Id>> load(xmlNodePtr root) {
        std::vector<Id> topLevel;
        // Objects first (outlets and actions may name any of them), then connections.
        for (xmlNodePtr node = root->children; node; node = node->next) {
            if (isElement(node, "object")) {
                // Top-level objects get no parent, so only nested object elements are added as
                // subviews.
                Id object = make(node, nullptr);
                if (!object) {
                    return std::nullopt;
                }
                topLevel.push_back(object);
            }
        }
        for (xmlNodePtr node = root->children; node; node = node->next) {
            // Any element child other than object reaches connect. Kinds it does not know are
            // skipped there without error.
            if (node->type != XML_ELEMENT_NODE || isElement(node, "object")) {
                continue;
            }
            if (!connect(node)) {
                return std::nullopt;
            }
        }
        // Everything is connected: each object may finish its own set-up.
        for (const Id& object : made_) {
            if (objc::respondsToSelector(object, "awakeFromNib")) {
                try {
                    objc::send(object, "awakeFromNib");
                } catch (const std::exception& e) {
                    problem = "awakeFromNib: " + std::string(e.what());
                    return std::nullopt;
                }
            }
        }
        return topLevel;
    }

    // Holds the reason for the first failure. It is read by loadInterfaceFile after load returns
    // nothing.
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
        // The object is recorded and given an id before its children are built, so it is in made_
        // even if a later step fails.
        made_.push_back(object);
        if (const std::string id = attribute(node, "id"); !id.empty()) {
            // A repeated id overwrites the earlier entry, so outlets naming it reach the last
            // object with that id.
            objects_[id] = object;
        }
        try {
            for (xmlNodePtr child = node->children; child; child = child->next) {
                if (isElement(child, "property")) {
                    std::string why;
                    const auto value = propertyValue(child, &why);
                    if (!value) {
                        problem = className + ": property " + attribute(child, "key") + " " + why;
                        return nullptr;
                    }
                    objc::setValueForKey(object, *value, attribute(child, "key"));
                } else if (isElement(child, "object")) {
                    // Children are built recursively with this object as their parent. A failure
                    // anywhere below aborts the whole load.
                    if (!make(child, object)) {
                        return nullptr;
                    }
                }
            }
            // The child is added to its parent only after all of its own properties and children
            // are set.
            if (parent) {
                objc::send(parent, "addSubview:", object);
            }
        } catch (const std::exception& e) {
            problem = className + ": " + e.what();
            return nullptr;
        }
        return object;
    }

    Id named(const std::string& id) const {
        // An empty or missing reference means the owner, so an outlet without a source attribute
        // sets its key on the owner.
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
                const Id source = named(attribute(node, "source"));
                if (!object || !source) {
                    problem = "outlet " + attribute(node, "key") + " names no object";
                    return false;
                }
                // The outlet stores the named object under key on the source, for example the
                // owner's key pointing at a field.
                objc::setValueForKey(source, Value(object), attribute(node, "key"));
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
        } catch (const std::exception& e) {
            problem = e.what();
            return false;
        }
        return true;
    }

    // Makes a two-way link between an object's key and a user-defaults entry. For example, keyPath
    // "values.fontSize" links to the defaults key "fontSize", because substr(7) drops the
    // "values." prefix.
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
        // The defaults observer holds only a weak pointer, so it never keeps the object alive.
        // Once the object is gone, updates are dropped.
        std::weak_ptr<objc::Object> weak = object;
        defaults.addObserver(defaultsKey, [weak, key](const std::string&, const Value& value) {
            if (auto o = weak.lock()) {
                objc::setValueForKey(o, value, key);
            }
        });
        foundation::KeyValueObserving::shared().observe(
            object, key, [defaultsKey](const Value& value) {
                auto& store = foundation::UserDefaults::standard();
                // Writes back only when the value differs. A value that was just pushed in from
                // the defaults is therefore not stored again.
                if (!(store.objectForKey(defaultsKey) == value)) {
                    store.setObject(value, defaultsKey);
                }
            });
        return true;
    }

    Id owner_;
    std::map<std::string, Id> objects_;
    std::vector<Id> made_;
};

} // namespace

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
    // Classes must be registered before make looks them up by name.
    registerClasses();
    foundation::XmlDocument document(xmlReadFile(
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
