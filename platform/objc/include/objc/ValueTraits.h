#pragma once

// How bridged arguments and results convert to and from Values: one
// ValueTraits per C++ type, each refusing a Value of the wrong kind with a
// ConversionError that the bridge turns into the boundary's exception.

#include "objc/Runtime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace objc {

// Thrown by a conversion; the bridge turns it into the boundary's exception.
struct ConversionError {
    const char* expected;
};

template <class T, class = void> struct ValueTraits;

template <> struct ValueTraits<Value> {
    static Value from(const Value& v) { return v; }
    static Value to(const Value& v) { return v; }
};

template <> struct ValueTraits<bool> {
    static bool from(const Value& v) {
        if (v.isNil() || v.isNumber()) {
            return v.boolValue();
        }
        throw ConversionError{"a boolean"};
    }
    static Value to(bool b) { return Value(b); }
};

template <class T>
struct ValueTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T from(const Value& v) {
        if (v.isNil() || v.kind() == Value::Kind::Bool || v.kind() == Value::Kind::Integer) {
            const std::int64_t i = v.integerValue();
            if (!std::in_range<T>(i)) {
                throw ConversionError{"an integer in the parameter's range"};
            }
            return static_cast<T>(i);
        }
        throw ConversionError{"an integer"};
    }
    static Value to(T i) { return Value(i); }
};

template <> struct ValueTraits<double> {
    static double from(const Value& v) {
        if (v.isNil() || v.isNumber()) {
            return v.doubleValue();
        }
        throw ConversionError{"a number"};
    }
    static Value to(double d) { return Value(d); }
};

template <> struct ValueTraits<std::string> {
    static std::string from(const Value& v) {
        if (v.isNil()) {
            return {};
        }
        if (const std::string* s = v.string()) {
            return *s;
        }
        throw ConversionError{"a string"};
    }
    static Value to(const std::string& s) { return Value(s); }
};

template <> struct ValueTraits<const char*> {
    static Value to(const char* s) { return s ? Value(s) : Value(); }
};

// A view of the argument's text, valid for the length of the call: large
// texts reach a method without a copy.
template <> struct ValueTraits<std::string_view> {
    static std::string_view from(const Value& v) {
        if (v.isNil()) {
            return {};
        }
        if (const std::string* s = v.string()) {
            return *s;
        }
        throw ConversionError{"a string"};
    }
    static Value to(std::string_view s) { return Value(s); }
};

template <> struct ValueTraits<std::optional<std::string>> {
    static std::optional<std::string> from(const Value& v) {
        if (v.isNil()) {
            return std::nullopt;
        }
        return ValueTraits<std::string>::from(v);
    }
    static Value to(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
};

template <> struct ValueTraits<Selector> {
    static Selector from(const Value& v) {
        if (v.isNil()) {
            return {};
        }
        if (const Selector* s = v.selector()) {
            return *s;
        }
        throw ConversionError{"a selector"};
    }
    static Value to(const Selector& s) { return s.name.empty() ? Value() : Value(s); }
};

template <> struct ValueTraits<Array> {
    static Array from(const Value& v) {
        if (v.isNil()) {
            return {};
        }
        if (const Array* a = v.array()) {
            return *a;
        }
        throw ConversionError{"an array"};
    }
    static Value to(const Array& a) { return Value(a); }
};

template <> struct ValueTraits<Dictionary> {
    static Dictionary from(const Value& v) {
        if (v.isNil()) {
            return {};
        }
        if (const Dictionary* d = v.dictionary()) {
            return *d;
        }
        throw ConversionError{"a dictionary"};
    }
    static Value to(const Dictionary& d) { return Value(d); }
};

template <> struct ValueTraits<Data> {
    static Data from(const Value& v) {
        if (v.isNil()) {
            return {};
        }
        if (const Data* d = v.data()) {
            return *d;
        }
        throw ConversionError{"data"};
    }
    static Value to(const Data& d) { return Value(d); }
};

template <> struct ValueTraits<Block> {
    static Block from(const Value& v) {
        if (v.isNil()) {
            return {};
        }
        if (const Block* b = v.block()) {
            return *b;
        }
        throw ConversionError{"a block"};
    }
    static Value to(const Block& b) { return Value(b); }
};

// An out-parameter: where the method writes a T, empty when the sender
// passed nil. Senders pass Value::out(&t); an untyped address or one made
// for another type is refused like any argument of the wrong kind.
template <class T> struct Out {
    T* target = nullptr;
    explicit operator bool() const { return target != nullptr; }
    // Writes the value when the sender asked for it.
    void set(T value) const {
        if (target) {
            *target = std::move(value);
        }
    }
};

template <class T> struct ValueTraits<Out<T>> {
    static Out<T> from(const Value& v) {
        if (v.isNil()) {
            return {};
        }
        if (T* target = v.outAs<T>()) {
            return {target};
        }
        throw ConversionError{"an out-parameter of another type"};
    }
};

// Objects: nil, or an instance of the C++ type (a subclass included).
template <class T>
struct ValueTraits<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<Object, T>>> {
    static std::shared_ptr<T> from(const Value& v) {
        if (v.isNil()) {
            return nullptr;
        }
        if (v.kind() == Value::Kind::Object) {
            if (auto object = v.objectAs<T>()) {
                return object;
            }
        }
        throw ConversionError{std::is_same_v<T, Object> ? "an object"
                                                        : "an object of another class"};
    }
    static Value to(const std::shared_ptr<T>& o) { return Value(o); }
};

template <class T> struct ValueTraits<std::vector<T>> {
    static std::vector<T> from(const Value& v) {
        std::vector<T> list;
        for (const Value& element : ValueTraits<Array>::from(v)) {
            list.push_back(ValueTraits<T>::from(element));
        }
        return list;
    }
    static Value to(const std::vector<T>& list) {
        Array array;
        array.reserve(list.size());
        for (const T& element : list) {
            array.push_back(ValueTraits<T>::to(element));
        }
        return Value(std::move(array));
    }
};

} // namespace objc
