#pragma once

// The typed bridge: a runtime class backed by a C++ type, declared once.
//
//   objc::bridge<NSButton>("NSButton", "NSControl")
//       .property("title", &NSButton::title)
//       .weak("target", &NSButton::target)
//       .method("performClick:", &NSButton::performClick);
//
// The class's allocator makes a T, so an instance made through the runtime (an
// interface file, createInstance) is always the right C++ type. Arguments and
// results convert through ValueTraits; a wrong argument count or kind, or a
// receiver of another type, throws kInvalidArgumentException at the call,
// never undefined behaviour. A method's argument count must match the colons
// of its selector: a mismatch is refused when the method is declared.

#include "objc/Runtime.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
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

class Original;

namespace bridge_detail {

[[noreturn]] void throwInvalidArgument(const Id& self, std::string_view cmd,
                                       const std::string& problem);
std::size_t colonCount(std::string_view selector);
void checkArity(const std::string& className, const std::string& selector, std::size_t arity);

template <class F> struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class C, class... A> struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A> struct Signature<R (C::*)(A...) const> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A> struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};

template <class A> using Plain = std::remove_cvref_t<A>;

template <class T>
T convertArgument(const Id& self, std::string_view cmd, std::span<const Value> args,
                  std::size_t index) {
    try {
        return ValueTraits<T>::from(args[index]);
    } catch (const ConversionError& e) {
        throwInvalidArgument(self, cmd,
                             "argument " + std::to_string(index + 1) + " is " +
                                 kindName(args[index].kind()) + ", expected " + e.expected);
    }
}

template <class... A, std::size_t... I>
std::tuple<Plain<A>...> convertArguments(const Id& self, std::string_view cmd,
                                         std::span<const Value> args, std::index_sequence<I...>) {
    if (args.size() != sizeof...(A)) {
        throwInvalidArgument(self, cmd,
                             "takes " + std::to_string(sizeof...(A)) + " argument(s), was sent " +
                                 std::to_string(args.size()));
    }
    return std::tuple<Plain<A>...>{convertArgument<Plain<A>>(self, cmd, args, I)...};
}

// The class a class method was sent to; anything else is refused.
inline Class* receiverClass(const Id& self, std::string_view cmd) {
    auto* cls = dynamic_cast<Class*>(self.get());
    if (!cls) {
        throwInvalidArgument(self, cmd, "the receiver is not a class");
    }
    return cls;
}

template <class R, class Call> Value result(Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return {};
    } else {
        return ValueTraits<Plain<R>>::to(call());
    }
}

// Calls fn(args...) with the arguments converted to A... after the checks of
// count and kinds.
template <class R, class... A, class Fn>
Value callChecked(const Id& self, std::string_view cmd, std::span<const Value> args, Fn& fn,
                  std::tuple<A...>*) {
    auto converted = convertArguments<A...>(self, cmd, args, std::index_sequence_for<A...>{});
    return result<R>([&]() -> decltype(auto) {
        return std::apply([&](auto&... a) -> decltype(auto) { return fn(a...); }, converted);
    });
}

// An implementation calling fn(self, args...) for a receiver of type T.
template <class T, class R, class... A, class Fn> Imp instanceImp(Fn fn, std::tuple<A...>*) {
    return [fn = std::move(fn)](const Id& self, std::string_view cmd,
                                std::span<const Value> args) -> Value {
        T* object = dynamic_cast<T*>(self.get());
        if (!object) {
            throwInvalidArgument(self, cmd, "the receiver is not of the class's type");
        }
        auto converted = convertArguments<A...>(self, cmd, args, std::index_sequence_for<A...>{});
        return result<R>([&]() -> decltype(auto) {
            return std::apply([&](auto&... a) -> decltype(auto) { return fn(*object, a...); },
                              converted);
        });
    };
}

// A class method: fn(args...), or fn(cls, args...) when it takes the class first.
template <class R, bool TakesClass, class... A, class Fn> Imp classImp(Fn fn, std::tuple<A...>*) {
    return [fn = std::move(fn)](const Id& self, std::string_view cmd,
                                std::span<const Value> args) -> Value {
        auto converted = convertArguments<A...>(self, cmd, args, std::index_sequence_for<A...>{});
        return result<R>([&]() -> decltype(auto) {
            return std::apply(
                [&](auto&... a) -> decltype(auto) {
                    if constexpr (TakesClass) {
                        return fn(receiverClass(self, cmd), a...);
                    } else {
                        return fn(a...);
                    }
                },
                converted);
        });
    };
}

template <class Tuple> struct TakesClassFirst : std::false_type {};
template <class Tuple> struct TakesOriginalFirst : std::false_type {};
template <class... Rest> struct TakesClassFirst<std::tuple<Class*, Rest...>> : std::true_type {};
template <class First, class... Rest>
struct TakesOriginalFirst<std::tuple<First, Rest...>>
    : std::is_same<std::remove_cvref_t<First>, Original> {};

template <class Tuple> struct DropFirst;
template <class First, class... Rest> struct DropFirst<std::tuple<First, Rest...>> {
    using type = std::tuple<Rest...>;
    using first = First;
};

} // namespace bridge_detail

// Declares (or extends) the runtime class `name` backed by T. T derives from
// Object and is constructible from the Class* it is an instance of.
template <class T> class Bridge {
    static_assert(std::is_base_of_v<Object, T>);

public:
    Bridge(std::string name, std::string_view superclassName = "NSObject")
        : name_(std::move(name)) {
        Class* super = superclassName.empty() ? nullptr : lookUpClass(superclassName);
        if (!super && superclassName == "NSObject") {
            super = rootClass();
        }
        if (!super && !superclassName.empty()) {
            throw std::logic_error("bridge " + name_ + ": no superclass " +
                                   std::string(superclassName));
        }
        cls_ = defineClass(name_, super);
        if (!cls_) {
            cls_ = lookUpClass(name_);
        }
        static_assert(std::is_constructible_v<T, Class*>,
                      "a bridged type is made from its Class*: add `using Object::Object;`");
        setAllocator(cls_, [](Class* c) -> Id { return std::make_shared<T>(c); });
    }

    [[nodiscard]] Class* cls() const { return cls_; }

    // Any callable taking T& first, or a member function of T.
    template <class Fn> Bridge& method(const std::string& selector, Fn fn) {
        if constexpr (std::is_member_function_pointer_v<Fn>) {
            using Sig = bridge_detail::Signature<Fn>;
            addChecked(selector, std::tuple_size_v<typename Sig::Args>,
                       bridge_detail::instanceImp<T, typename Sig::Result>(
                           [fn](T& self, auto&... a) -> decltype(auto) { return (self.*fn)(a...); },
                           static_cast<typename Sig::Args*>(nullptr)));
        } else {
            using Sig = bridge_detail::Signature<Fn>;
            using Rest = typename bridge_detail::DropFirst<typename Sig::Args>::type;
            addChecked(selector, std::tuple_size_v<Rest>,
                       bridge_detail::instanceImp<T, typename Sig::Result>(
                           std::move(fn), static_cast<Rest*>(nullptr)));
        }
        return *this;
    }

    // A callable of the arguments alone, or of (Class*, arguments...).
    template <class Fn> Bridge& classMethod(const std::string& selector, Fn fn) {
        using Sig = bridge_detail::Signature<Fn>;
        using Args = typename Sig::Args;
        if constexpr (bridge_detail::TakesClassFirst<Args>::value) {
            using Rest = typename bridge_detail::DropFirst<Args>::type;
            bridge_detail::checkArity(name_, selector, std::tuple_size_v<Rest>);
            addClassMethod(cls_, selector,
                           bridge_detail::classImp<typename Sig::Result, true>(
                               std::move(fn), static_cast<Rest*>(nullptr)));
        } else {
            bridge_detail::checkArity(name_, selector, std::tuple_size_v<Args>);
            addClassMethod(cls_, selector,
                           bridge_detail::classImp<typename Sig::Result, false>(
                               std::move(fn), static_cast<Args*>(nullptr)));
        }
        return *this;
    }

    // A getter named key (or getterName) and a setter "setKey:".
    template <class M>
    Bridge& property(const std::string& key, M T::*member, const std::string& getterName = {}) {
        readonly(key, member, getterName);
        method(setterName(key), [member](T& self, const M& value) { self.*member = value; });
        return *this;
    }

    template <class M>
    Bridge& readonly(const std::string& key, M T::*member, const std::string& getterName = {}) {
        method(getterName.empty() ? key : getterName,
               [member](T& self) -> const M& { return self.*member; });
        return *this;
    }

    // A reference that does not own its object (targets, delegates).
    template <class U> Bridge& weak(const std::string& key, std::weak_ptr<U> T::*member) {
        method(key, [member](T& self) { return std::shared_ptr<U>((self.*member).lock()); });
        method(setterName(key),
               [member](T& self, const std::shared_ptr<U>& value) { self.*member = value; });
        return *this;
    }

    // An instance variable that is a field of T: found by name (FOOGetIvar,
    // key-value coding) and read by C++ code as the field.
    Bridge& ivar(const std::string& name, Value T::*member, const std::string& types = "@") {
        addIvar(cls_, name, types, [member](Object* object) -> Value* {
            T* typed = dynamic_cast<T*>(object);
            return typed ? &(typed->*member) : nullptr;
        });
        return *this;
    }

private:
    static std::string setterName(const std::string& key) {
        std::string name = "set" + key + ":";
        name[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[3])));
        return name;
    }

    void addChecked(const std::string& selector, std::size_t arity, Imp imp) {
        bridge_detail::checkArity(name_, selector, arity);
        addMethod(cls_, selector, std::move(imp));
    }

    std::string name_;
    Class* cls_ = nullptr;
};

template <class T>
Bridge<T> bridge(std::string name, std::string_view superclassName = "NSObject") {
    return Bridge<T>(std::move(name), superclassName);
}

// What a replacement method displaced. Once a replacement has been exchanged
// with a client's method, the client's implementation sits under the
// replacement's own selector: calling this sends that, with the receiver and
// arguments of the call. Before an exchange (or where none could be made) the
// selector still holds the replacement itself, and the call is refused
// instead of recursing.
class Original {
public:
    Original(const Id& self, std::string_view cmd, std::string_view selector,
             std::span<const Value> args)
        : self_(self)
        , cmd_(cmd)
        , selector_(selector)
        , args_(args) {}
    Value operator()() const;

private:
    const Id& self_;
    std::string_view cmd_;
    std::string_view selector_;
    std::span<const Value> args_;
};

// Methods for a class whose instances are of no one C++ type: the donor
// classes whose methods are copied into a client's classes, and categories
// on classes made elsewhere. Each body takes the receiver as an Id first
// (then, for a replacement, the Original), then its arguments, which are
// checked for count and kinds as the typed bridge checks them.
class Category {
public:
    // The class, defined as a root-derived class when it does not exist.
    explicit Category(std::string_view className);

    [[nodiscard]] Class* cls() const { return cls_; }

    template <class Fn> Category& method(const std::string& selector, Fn fn) {
        add(selector, std::move(fn), false);
        return *this;
    }
    template <class Fn> Category& classMethod(const std::string& selector, Fn fn) {
        add(selector, std::move(fn), true);
        return *this;
    }
    // A replacement whose body is only the displaced implementation.
    Category& passThrough(const std::string& selector);

    // True for an implementation that passThrough made.
    static bool isPassThrough(const Imp& imp);

private:
    template <class Fn> void add(const std::string& selector, Fn fn, bool onClass) {
        using Sig = bridge_detail::Signature<Fn>;
        using Args = typename bridge_detail::DropFirst<typename Sig::Args>::type;
        static_assert(
            std::is_same_v<
                bridge_detail::Plain<typename bridge_detail::DropFirst<typename Sig::Args>::first>,
                Id>,
            "a category body takes the receiver (const objc::Id&) first");
        Imp imp;
        if constexpr (bridge_detail::TakesOriginalFirst<Args>::value) {
            using Rest = typename bridge_detail::DropFirst<Args>::type;
            bridge_detail::checkArity(cls_->name(), selector, std::tuple_size_v<Rest>);
            imp = [fn = std::move(fn), selector](const Id& self, std::string_view cmd,
                                                 std::span<const Value> args) -> Value {
                const Original original(self, cmd, selector, args);
                auto call = [&](auto&... a) -> decltype(auto) { return fn(self, original, a...); };
                return bridge_detail::callChecked<typename Sig::Result>(
                    self, cmd, args, call, static_cast<Rest*>(nullptr));
            };
        } else {
            bridge_detail::checkArity(cls_->name(), selector, std::tuple_size_v<Args>);
            imp = [fn = std::move(fn)](const Id& self, std::string_view cmd,
                                       std::span<const Value> args) -> Value {
                auto call = [&](auto&... a) -> decltype(auto) { return fn(self, a...); };
                return bridge_detail::callChecked<typename Sig::Result>(
                    self, cmd, args, call, static_cast<Args*>(nullptr));
            };
        }
        onClass ? addClassMethod(cls_, selector, std::move(imp))
                : addMethod(cls_, selector, std::move(imp));
    }

    Class* cls_ = nullptr;
};

// A new instance of cls as its C++ type, nil when cls is nil or makes no T
// (or subclass of T): for a class named by an interface file or the client.
template <class T> std::shared_ptr<T> makeIfKindOf(Class* cls) {
    return cls ? std::dynamic_pointer_cast<T>(createInstance(cls)) : nullptr;
}

// The same where the class must make a T: raises kInternalInconsistencyException
// otherwise.
template <class T> std::shared_ptr<T> make(Class* cls) {
    auto object = makeIfKindOf<T>(cls);
    if (!object) {
        throw Exception(kInternalInconsistencyException,
                        cls ? "class " + cls->name() + " does not make the expected type"
                            : std::string("no class to make an instance of"));
    }
    return object;
}

// A new instance of the bridged class `name`, as its C++ type. The class must
// be registered and backed by T (or a subclass of T).
template <class T> std::shared_ptr<T> make(std::string_view name) {
    Class* cls = lookUpClass(name);
    if (!cls) {
        throw Exception(kInternalInconsistencyException,
                        "class " + std::string(name) + " is not registered");
    }
    return make<T>(cls);
}

} // namespace objc
