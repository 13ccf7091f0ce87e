#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

namespace objc {

class Object;
class Class;
class Value;

using Id = std::shared_ptr<Object>;
using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Block = std::function<Value(std::span<const Value>)>;

// A selector as the runtime spells it, "addPreferenceNamed:owner:".
struct Selector {
    std::string name;
    friend bool operator==(const Selector&, const Selector&) = default;
};

// What crosses the boundary between the host and the plug-in. Collections are
// immutable once wrapped, so copies are cheap and never alias mutable state.
class Value {
public:
    enum class Kind {
        Nil,
        Bool,
        Integer,
        Double,
        String,
        Data,
        Array,
        Dictionary,
        Object,
        Selector,
        Block,
        Pointer
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b)
        : storage_(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T i)
        : storage_(static_cast<std::int64_t>(i)) {}
    Value(double d)
        : storage_(d) {}
    Value(const char* s)
        : storage_(std::string(s)) {}
    Value(std::string s)
        : storage_(std::move(s)) {}
    Value(std::string_view s)
        : storage_(std::string(s)) {}
    Value(Data d)
        : storage_(std::make_shared<const Data>(std::move(d))) {}
    // Bytes held elsewhere too, shared rather than copied (a whole e-mail).
    Value(std::shared_ptr<const Data> d) {
        if (d) {
            storage_ = std::move(d);
        }
    }
    Value(Array a)
        : storage_(std::make_shared<const Array>(std::move(a))) {}
    Value(Dictionary d)
        : storage_(std::make_shared<const Dictionary>(std::move(d))) {}
    template <class T>
    requires std::derived_from<T, Object> Value(std::shared_ptr<T> o) {
        if (o) {
            storage_ = Id(std::move(o));
        }
    }
    Value(Selector s)
        : storage_(std::move(s)) {}
    Value(Block b) {
        if (b) {
            storage_ = std::make_shared<const Block>(std::move(b));
        }
    }
    // Raw storage address of no known type (instance-variable addresses).
    static Value pointer(void* p) { return typedPointer(p, nullptr); }
    // An out-parameter: where the callee writes its T. The type travels with
    // the address, so a callee expecting another type refuses it.
    template <class T> static Value out(T* p) { return typedPointer(p, &typeid(T)); }

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] bool isNil() const { return kind() == Kind::Nil; }
    explicit operator bool() const = delete;

    // Exact reads: null (or the zero value) when the value holds another kind.
    // The pointers point into this value, so reading them off a temporary is
    // refused at compile time.
    [[nodiscard]] const std::string* string() const& { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const Data* data() const&;
    [[nodiscard]] const Array* array() const&;
    [[nodiscard]] const Dictionary* dictionary() const&;
    // The data's bytes themselves, for keeping beyond this value; null when
    // the value holds another kind.
    [[nodiscard]] std::shared_ptr<const Data> sharedData() const;
    const std::string* string() const&& = delete;
    const Data* data() const&& = delete;
    const Array* array() const&& = delete;
    const Dictionary* dictionary() const&& = delete;
    [[nodiscard]] Id object() const;
    template <class T> [[nodiscard]] std::shared_ptr<T> objectAs() const {
        return std::dynamic_pointer_cast<T>(object());
    }
    [[nodiscard]] const Selector* selector() const& { return std::get_if<Selector>(&storage_); }
    [[nodiscard]] const Block* block() const&;
    const Selector* selector() const&& = delete;
    const Block* block() const&& = delete;
    [[nodiscard]] void* pointerValue() const;
    // The out-parameter's address when it was made for a T; else null.
    template <class T> [[nodiscard]] T* outAs() const {
        const auto* p = std::get_if<Pointer>(&storage_);
        return p && p->type && *p->type == typeid(T) ? static_cast<T*>(p->address) : nullptr;
    }

    // Numeric reads in the manner of a number object: a boolean, an integer and
    // a double convert into one another; everything else reads as zero.
    [[nodiscard]] bool isNumber() const {
        return kind() == Kind::Bool || kind() == Kind::Integer || kind() == Kind::Double;
    }
    [[nodiscard]] bool boolValue() const;
    [[nodiscard]] std::int64_t integerValue() const;
    [[nodiscard]] double doubleValue() const;
    // The string, or "" for any other kind.
    [[nodiscard]] std::string stringValue() const;

    // Entry of a dictionary value; nil when absent or not a dictionary.
    [[nodiscard]] Value operator[](const std::string& key) const;

    // Calls a block value; calling nil or a non-block is an internal error.
    Value call(std::span<const Value> args = {}) const;

    // Deep equality for data kinds; identity for objects and blocks.
    friend bool operator==(const Value& a, const Value& b);

    // Readable form for logs: strings bare, collections in property-list style.
    [[nodiscard]] std::string description() const;

private:
    struct Pointer {
        void* address = nullptr;
        const std::type_info* type = nullptr; // null: untyped
        friend bool operator==(const Pointer& a, const Pointer& b) {
            return a.address == b.address;
        }
    };
    static Value typedPointer(void* p, const std::type_info* type) {
        Value v;
        if (p) {
            v.storage_ = Pointer{p, type};
        }
        return v;
    }

    std::variant<std::monostate, bool, std::int64_t, double, std::string,
                 std::shared_ptr<const Data>, std::shared_ptr<const Array>,
                 std::shared_ptr<const Dictionary>, Id, Selector, std::shared_ptr<const Block>,
                 Pointer>
        storage_;
};

[[nodiscard]] const char* kindName(Value::Kind kind);

} // namespace objc
