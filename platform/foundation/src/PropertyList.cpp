#include "foundation/PropertyList.h"

#include <memory>
#include <plist/plist.h>

namespace foundation {

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Seconds between the property-list epoch (2001-01-01) and the Unix epoch.
constexpr double kReferenceDateOffset = 978307200.0;

// Recursion is bounded by the input's nesting; a property list deeper than
// this is not something a settings file or bundle resource ever holds.
constexpr int kMaxDepth = 512;

std::optional<objc::Value> toValue(plist_t node, int depth, std::string* error) {
    if (depth > kMaxDepth) {
        if (error) {
            *error = "property list nested too deeply";
        }
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return objc::Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return objc::Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return objc::Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return objc::Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
        return objc::Value(objc::Data(bytes, bytes + (p ? length : 0)));
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return objc::Value(kReferenceDateOffset + sec + usec / 1e6);
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return objc::Value(static_cast<std::int64_t>(u));
    }
    case PLIST_ARRAY: {
        objc::Array array;
        const uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = toValue(plist_array_get_item(node, i), depth + 1, error);
            if (!item) {
                return std::nullopt;
            }
            array.push_back(std::move(*item));
        }
        return objc::Value(std::move(array));
    }
    case PLIST_DICT: {
        objc::Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            auto value = toValue(item, depth + 1, error);
            std::string name = key ? key : "";
            free(key);
            if (!value) {
                free(it);
                return std::nullopt;
            }
            dict.insert_or_assign(std::move(name), std::move(*value));
        }
        free(it);
        return objc::Value(std::move(dict));
    }
    default:
        if (error) {
            *error = "property list holds a node of unknown type";
        }
        return std::nullopt;
    }
}

plist_t toNode(const objc::Value& value, std::string* error) {
    auto refuse = [&](const std::string& what) -> plist_t {
        if (error) {
            *error = "a property list cannot hold " + what;
        }
        return nullptr;
    };
    switch (value.kind()) {
    case objc::Value::Kind::Bool:
        return plist_new_bool(value.boolValue() ? 1 : 0);
    case objc::Value::Kind::Integer:
        return plist_new_uint(static_cast<uint64_t>(value.integerValue()));
    case objc::Value::Kind::Double:
        return plist_new_real(value.doubleValue());
    case objc::Value::Kind::String:
        return plist_new_string(value.string()->c_str());
    case objc::Value::Kind::Data: {
        const objc::Data& d = *value.data();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case objc::Value::Kind::Array: {
        PlistPtr array(plist_new_array());
        for (const objc::Value& item : *value.array()) {
            plist_t node = toNode(item, error);
            if (!node) {
                return nullptr;
            }
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    case objc::Value::Kind::Dictionary: {
        PlistPtr dict(plist_new_dict());
        for (const auto& [key, item] : *value.dictionary()) {
            plist_t node = toNode(item, error);
            if (!node) {
                return nullptr;
            }
            plist_dict_set_item(dict.get(), key.c_str(), node);
        }
        return dict.release();
    }
    default:
        return refuse(std::string("a value of kind ") + objc::kindName(value.kind()));
    }
}

} // namespace

std::optional<objc::Value> parsePropertyList(std::string_view bytes, std::string* error) {
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        if (error) {
            *error = bytes.empty() ? "empty property list" : "property list too large";
        }
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    if (!root) {
        if (error) {
            *error = "not a property list";
        }
        return std::nullopt;
    }
    return toValue(root, 0, error);
}

std::optional<std::string> xmlPropertyList(const objc::Value& value, std::string* error) {
    PlistPtr root(toNode(value, error));
    if (!root) {
        return std::nullopt;
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) {
        if (error) {
            *error = "property list could not be serialised";
        }
        return std::nullopt;
    }
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

bool isPropertyListValue(const objc::Value& value) {
    switch (value.kind()) {
    case objc::Value::Kind::Bool:
    case objc::Value::Kind::Integer:
    case objc::Value::Kind::Double:
    case objc::Value::Kind::String:
    case objc::Value::Kind::Data:
        return true;
    case objc::Value::Kind::Array:
        for (const auto& item : *value.array()) {
            if (!isPropertyListValue(item)) {
                return false;
            }
        }
        return true;
    case objc::Value::Kind::Dictionary:
        for (const auto& [key, item] : *value.dictionary()) {
            if (!isPropertyListValue(item)) {
                return false;
            }
        }
        return true;
    default:
        return false;
    }
}

} // namespace foundation
