/*
 * Wraps one tagged value held in the variant `storage_` and gives typed, null-safe access to it:
 * each accessor returns the held item only when the variant holds that alternative, and nil or
 * zero otherwise. The scalar getters convert among bool, integer and double, and every other kind
 * reads as false or zero. Equality and `description()` walk arrays and dictionaries recursively.
 * `describe` produces that text, quoting strings only when they sit inside a container, and
 * `kindName` supplies the kind words used in error text.
 */
#include "objc/Value.h"

#include "objc/Runtime.h"

#include <cstdio>

namespace objc {

// The pointer is the one owned by the held shared_ptr, so it stays valid only while this value, or
// a copy sharing it, lives. It is null for every other kind; use `sharedData()` to keep the bytes
// beyond that.
const Data* Value::data() const& {
    auto p = std::get_if<std::shared_ptr<const Data>>(&storage_);
    return p ? p->get() : nullptr;
}

std::shared_ptr<const Data> Value::sharedData() const {
    auto p = std::get_if<std::shared_ptr<const Data>>(&storage_);
    return p ? *p : nullptr;
}

const Array* Value::array() const& {
    auto p = std::get_if<std::shared_ptr<const Array>>(&storage_);
    return p ? p->get() : nullptr;
}

const Dictionary* Value::dictionary() const& {
    auto p = std::get_if<std::shared_ptr<const Dictionary>>(&storage_);
    return p ? p->get() : nullptr;
}

Id Value::object() const {
    auto p = std::get_if<Id>(&storage_);
    return p ? *p : nullptr;
}

const Block* Value::block() const& {
    auto p = std::get_if<std::shared_ptr<const Block>>(&storage_);
    return p ? p->get() : nullptr;
}

void* Value::pointerValue() const {
    auto p = std::get_if<Pointer>(&storage_);
    return p ? p->address : nullptr;
}

// Only numbers and bools convert: any nonzero number is true, while strings, containers and
// objects are false, so a string "1" reads as false.
bool Value::boolValue() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(storage_);
    case Kind::Integer:
        return std::get<std::int64_t>(storage_) != 0;
    case Kind::Double:
        return std::get<double>(storage_) != 0.0;
    default:
        return false;
    }
}

// A double is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
std::int64_t Value::integerValue() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Integer:
        return std::get<std::int64_t>(storage_);
    case Kind::Double:
        return static_cast<std::int64_t>(std::get<double>(storage_));
    default:
        return 0;
    }
}

double Value::doubleValue() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(storage_) ? 1.0 : 0.0;
    case Kind::Integer:
        return static_cast<double>(std::get<std::int64_t>(storage_));
    case Kind::Double:
        return std::get<double>(storage_);
    default:
        return 0.0;
    }
}

// Nil and non-string values both give an empty string, indistinguishable from an empty string
// value.
std::string Value::stringValue() const {
    const std::string* s = string();
    return s ? *s : std::string();
}

// A non-dictionary or a missing key yields nil rather than throwing, so `v["a"]["b"]` is safe on
// any value.
Value Value::operator[](const std::string& key) const {
    const Dictionary* d = dictionary();
    if (!d) {
        return {};
    }
    auto it = d->find(key);
    return it == d->end() ? Value() : it->second;
}

// Calling a non-block raises, e.g. "called a value of kind nil as a block".
Value Value::call(std::span<const Value> args) const {
    const Block* b = block();
    if (!b) {
        throw Exception(kInternalInconsistencyException,
                        std::string("called a value of kind ") + kindName(kind()) + " as a block");
    }
    return (*b)(args);
}

// Differing kinds are never equal, so integer 1, double 1.0 and true all differ. Containers and
// data compare by content, recursing through this operator. Other kinds compare the variant
// directly, so two blocks are equal only if they share the same shared_ptr target.
bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case Value::Kind::Data:
        return *a.data() == *b.data();
    case Value::Kind::Array:
        return *a.array() == *b.array();
    case Value::Kind::Dictionary:
        return *a.dictionary() == *b.dictionary();
    default:
        return a.storage_ == b.storage_;
    }
}

namespace {

// Only `"` and `\` are escaped; other characters, newlines included, are copied raw, so a"b
// becomes "a\"b".
void quote(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// `nested` is false only for the top-level value, so a bare string prints unquoted while strings
// inside containers are quoted, e.g. ("a", 1).
void describe(std::string& out, const Value& v, bool nested) {
    switch (v.kind()) {
    case Value::Kind::Nil:
        out += "(null)";
        break;
    case Value::Kind::Bool:
        out += v.boolValue() ? "1" : "0";
        break;
    case Value::Kind::Integer:
        out += std::to_string(v.integerValue());
        break;
    case Value::Kind::Double: {
        char buf[32];
        // %g keeps six significant digits: 3.14159265 prints 3.14159 and 1e20 prints 1e+20.
        std::snprintf(buf, sizeof buf, "%g", v.doubleValue());
        out += buf;
        break;
    }
    case Value::Kind::String:
        if (nested) {
            quote(out, *v.string());
        } else {
            out += *v.string();
        }
        break;
    case Value::Kind::Data:
        // Only the byte count is shown, never the contents.
        out += "{length = " + std::to_string(v.data()->size()) + "}";
        break;
    case Value::Kind::Array: {
        out += "(";
        bool first = true;
        for (const Value& e : *v.array()) {
            out += first ? "" : ", ";
            first = false;
            describe(out, e, true);
        }
        out += ")";
        break;
    }
    case Value::Kind::Dictionary: {
        out += "{";
        // Every entry, the last included, is followed by "; ", e.g. {"a" = 1; }, in the
        // dictionary's iteration order.
        for (const auto& [k, e] : *v.dictionary()) {
            quote(out, k);
            out += " = ";
            describe(out, e, true);
            out += "; ";
        }
        out += "}";
        break;
    }
    case Value::Kind::Object: {
        const Class* isa = v.object()->isa();
        // A null class prints as <?>.
        out += "<" + (isa ? isa->name() : std::string("?")) + ">";
        break;
    }
    case Value::Kind::Selector:
        out += v.selector()->name;
        break;
    case Value::Kind::Block:
        out += "<block>";
        break;
    case Value::Kind::Pointer:
        out += "<pointer>";
        break;
    }
}

} // namespace

std::string Value::description() const {
    std::string out;
    describe(out, *this, false);
    return out;
}

const char* kindName(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Nil:
        return "nil";
    case Value::Kind::Bool:
        return "bool";
    case Value::Kind::Integer:
        return "integer";
    case Value::Kind::Double:
        return "double";
    case Value::Kind::String:
        return "string";
    case Value::Kind::Data:
        return "data";
    case Value::Kind::Array:
        return "array";
    case Value::Kind::Dictionary:
        return "dictionary";
    case Value::Kind::Object:
        return "object";
    case Value::Kind::Selector:
        return "selector";
    case Value::Kind::Block:
        return "block";
    case Value::Kind::Pointer:
        return "pointer";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

} // namespace objc
