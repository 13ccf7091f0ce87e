#pragma once

// Methods for classes whose instances are of no one C++ type (the plug-in's
// donor classes, categories on classes made elsewhere), with the typed
// bridge's checks of argument count and kinds.
//
//   objc::Category("HVQuillboxMailApp")
//       .method("createNote:", [](const objc::Id& self, const objc::Value& sender) {...})
//       .method("validateMenuItem_Quillbox:",
//               [](const objc::Id& self, const objc::Original& client, const objc::Value& item) {
//                   return client(); // the client's own implementation
//               });

#include "objc/Bridge.h"

namespace objc {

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

} // namespace objc
