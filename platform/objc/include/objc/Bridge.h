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
#include "objc/ValueTraits.h"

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
