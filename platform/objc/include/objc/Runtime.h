#pragma once

// A small dynamic object runtime: classes registered by name, method tables
// looked up through a superclass chain that can change at run time, method
// copying and implementation exchange, instance variables by name, and
// key-value coding. Only the boundary between the host and the plug-in uses
// it; both sides' own logic is ordinary C++.

#include "objc/Value.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace objc {

// What an implementation receives: the receiver (an instance, or the class
// itself for class methods), the selector it was reached by, and the arguments.
using Imp = std::function<Value(const Id& self, std::string_view cmd, std::span<const Value> args)>;

// An exception of the runtime's own, named like the platform's exception kinds.
class Exception : public std::runtime_error {
public:
    Exception(std::string name, const std::string& reason)
        : std::runtime_error(reason)
        , name_(std::move(name)) {}
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    std::string name_;
};

inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kUnknownKeyException = "NSUnknownKeyException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";

// One entry of a method table. Entries are never removed, so a Method pointer
// stays valid for the life of the process.
struct Method {
    std::string selector;
    std::shared_ptr<const Imp> imp;
    std::string types;
};

// An instance variable. Variables of classes backed by a C++ type live in that
// type's fields (storage answers the field's address, or null for an object of
// another type); the rest live in the object's own table.
struct Ivar {
    std::string name;
    std::string types;
    std::function<Value*(Object*)> storage;
};

// Makes the instances of a class: the C++ type behind it, constructed with
// the class it was asked for (a subclass made at run time included).
using Allocator = std::function<Id(Class*)>;

class Object : public std::enable_shared_from_this<Object> {
public:
    explicit Object(Class* isa)
        : isa_(isa) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    [[nodiscard]] Class* isa() const { return isa_; }

private:
    friend Value* ivarStorage(Object* object, const Ivar* ivar);
    Class* isa_;
    // Node-based, so the address of a variable's storage never moves.
    std::unordered_map<std::string, Value> ivarValues_;
};

class Class final : public Object {
public:
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] bool isMetaclass() const { return metaclass_ == nullptr; }
    // The class's metaclass; null for a metaclass.
    [[nodiscard]] Class* metaclass() const { return metaclass_; }

    // Constructed only by defineClass; public for make_shared.
    Class(std::string name, Class* isa, Class* metaclass);

private:
    friend struct RuntimeAccess;
    std::string name_;
    Class* metaclass_;
    Class* superclass_ = nullptr;
    std::unordered_map<std::string, std::shared_ptr<Method>> methods_;
    // Each declaration is allocated once and never moved, so a pointer to it
    // stays valid for the life of the process.
    std::vector<std::unique_ptr<const Ivar>> ivars_;
    Allocator allocator_;
    // Lookups resolved through the superclass chain; dropped whenever any
    // method table or superclass link changes.
    mutable std::unordered_map<std::string, Method*> cache_;
    mutable std::uint64_t cacheGeneration_ = 0;
};

// --- Classes -----------------------------------------------------------------

// Creates and registers a class with its metaclass. Returns null when the name
// is taken. Thread-safe.
Class* defineClass(const std::string& name, Class* superclass);

// The class registered under the name, or null. Thread-safe.
[[nodiscard]] Class* lookUpClass(std::string_view name);

[[nodiscard]] Class* superclassOf(const Class* cls);

// Re-parents a class (and its metaclass). Returns the old superclass.
Class* setSuperclass(Class* cls, Class* newSuperclass);

// True when cls is ancestor or cls itself.
[[nodiscard]] bool isSubclassOf(const Class* cls, const Class* ancestor);

// An instance of cls: made by the allocator of cls or its nearest ancestor
// that has one (the root class's makes an object holding only runtime state).
// Nil for no class; a class with no allocator in its chain (a root of its
// own) raises kInternalInconsistencyException.
[[nodiscard]] Id createInstance(Class* cls);

// Sets the allocator of a class (see Allocator); once, before any instance.
void setAllocator(Class* cls, Allocator allocator);
// True when cls itself has an allocator (a class backed by a C++ type).
[[nodiscard]] bool hasOwnAllocator(const Class* cls);

// Every registered class (metaclasses left out), in no particular order.
[[nodiscard]] std::vector<Class*> classList();

// The root class "NSObject", defined on first use: "respondsToSelector:",
// "class" and "description" for instances and classes.
[[nodiscard]] Class* rootClass();

// The object's class as a Value-able handle (classes are objects too).
[[nodiscard]] std::shared_ptr<Class> classHandle(const Class* cls);

// --- Methods -----------------------------------------------------------------

// Adds a method unless the class itself defines the selector; an inherited one
// is overridden. A null class adds nothing. Returns whether it was added.
bool addMethod(Class* cls, const std::string& selector, Imp imp, const std::string& types = "@@:");

// Convenience for class methods: adds to the metaclass.
bool addClassMethod(Class* cls, const std::string& selector, Imp imp,
                    const std::string& types = "@@:");

// The method the ordinary lookup finds for instances of cls (inherited ones
// included), or null.
[[nodiscard]] Method* instanceMethod(Class* cls, std::string_view selector);
// The same for class methods (lookup on the metaclass).
[[nodiscard]] Method* classMethod(Class* cls, std::string_view selector);

// The methods the class itself defines, in no particular order.
[[nodiscard]] std::vector<Method*> methodList(Class* cls);

// Swaps the implementations of two methods; nothing happens if either is null.
void exchangeImplementations(Method* a, Method* b);

// --- Instance variables ------------------------------------------------------

// Declares an instance variable; false when cls or a superclass already has it.
// With storage, the variable is a field of the instance's C++ type.
bool addIvar(Class* cls, const std::string& name, const std::string& types,
             std::function<Value*(Object*)> storage = {});
// The declaration found through the superclass chain, or null.
[[nodiscard]] const Ivar* instanceVariable(Class* cls, std::string_view name);
// Storage of the variable inside object; null for a null object or ivar.
[[nodiscard]] Value* ivarStorage(Object* object, const Ivar* ivar);

// --- Messaging ---------------------------------------------------------------

// Sends a message. A nil receiver answers nil, as on the original runtime; a
// selector no class in the chain implements throws Exception with
// kInvalidArgumentException ("unrecognized selector"), never undefined
// behaviour.
Value sendv(const Id& receiver, std::string_view selector, std::span<const Value> args);

template <class... Args> Value send(const Id& receiver, std::string_view selector, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return sendv(receiver, selector, {});
    } else {
        const Value values[] = {Value(std::forward<Args>(args))...};
        return sendv(receiver, selector, values);
    }
}

[[nodiscard]] bool respondsToSelector(const Id& receiver, std::string_view selector);

// --- Key-value coding --------------------------------------------------------

// Reads a key: the getter method named like the key, else "is" + Key, else the
// instance variable "_key" or "key". An unknown key throws kUnknownKeyException.
Value valueForKey(const Id& object, const std::string& key);
// Writes a key: "set" + Key + ":", else the instance variable "_key" or "key".
void setValueForKey(const Id& object, const Value& value, const std::string& key);

// --- The host boundary -------------------------------------------------------

using BoundaryReporter = std::function<void(const std::string& line)>;

// Where exceptions caught at the host boundary are reported. The default
// writes to stderr; the host points it at the system log.
void setBoundaryReporter(BoundaryReporter reporter);

// A send made by the host into code that may be the plug-in's: any exception
// is caught, reported and answered with nil, so plug-in code can never end
// the host process.
Value sendFromHost(const Id& receiver, std::string_view selector, std::span<const Value> args = {});

// Runs work the host hands to the plug-in (timers, callbacks) under the same
// guard. Returns false when it threw, with what it threw in *thrown.
bool guardHostCall(std::string_view context, const std::function<void()>& work,
                   std::string* thrown = nullptr);

} // namespace objc
