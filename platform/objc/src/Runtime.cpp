/*
 * Implements the runtime declared alongside it. A single mutex guards a registry that owns every
 * class and its metaclass for the life of the process. Method lookups walk the superclass chain
 * and are cached per class; a global generation counter, bumped by every change to a method table
 * or superclass link, makes each cache empty itself lazily at its next lookup. Sends find the
 * implementation under the lock, then run it with the lock released, so implementations may call
 * back into the runtime. Key-value coding and the host-boundary guards are built on these sends.
 */
#include "objc/Runtime.h"

#include "objc/Bridge.h"

#include <algorithm>

#include <atomic>
#include <cctype>
#include <iostream>
#include <mutex>

namespace objc {

namespace {

// Guards the class registry, every method table, ivar list, superclass link
// and lookup cache. Never held while an implementation runs.
std::mutex& runtimeLock() {
    // A function-local static, so the lock exists before any caller's first use, however static
    // initialisers are ordered.
    static std::mutex lock;
    return lock;
}

// Bumped on any change that can alter a lookup result, which empties every
// class's cache at its next lookup.
std::uint64_t gGeneration = 1;

// Entries are never erased, so every Class pointer handed out stays valid. Metaclasses sit here
// under a prefixed key only to keep them alive.
std::unordered_map<std::string, std::shared_ptr<Class>>& registry() {
    static std::unordered_map<std::string, std::shared_ptr<Class>> classes;
    return classes;
}

} // namespace

// Declared a friend by Class, so it is the one path to a class's private tables; every caller
// below holds runtimeLock while using it.
struct RuntimeAccess {
    static Class*& superclass(Class* c) { return c->superclass_; }
    static const Class* superclassOf(const Class* c) { return c->superclass_; }
    static auto& methods(Class* c) { return c->methods_; }
    static auto& ivars(Class* c) { return c->ivars_; }
    static Allocator& allocator(Class* c) { return c->allocator_; }

    // Lookup through the chain. Expects the runtime lock held.
    static Method* lookUpMethod_nolock(Class* cls, std::string_view selector) {
        if (!cls) {
            return nullptr;
        }
        // A class whose cache was filled under an older generation drops all of it here. For
        // example, after addMethod bumps the generation from 5 to 6, a class whose cache was
        // filled at 5 is cleared on its next lookup.
        if (cls->cacheGeneration_ != gGeneration) {
            cls->cache_.clear();
            cls->cacheGeneration_ = gGeneration;
        }
        const std::string key(selector);
        if (auto hit = cls->cache_.find(key); hit != cls->cache_.end()) {
            return hit->second;
        }
        Method* found = nullptr;
        for (Class* c = cls; c; c = c->superclass_) {
            if (auto it = c->methods_.find(key); it != c->methods_.end()) {
                found = it->second.get();
                break;
            }
        }
        // Only hits are cached, so a missing selector walks the whole chain on every call.
        if (found) {
            cls->cache_.emplace(key, found);
        }
        return found;
    }

    // Ivar lookups are not cached, which is why addIvar and setAllocator leave the generation
    // alone.
    static const Ivar* lookUpIvar_nolock(Class* cls, std::string_view name) {
        for (Class* c = cls; c; c = c->superclass_) {
            for (const auto& ivar : c->ivars_) {
                if (ivar->name == name) {
                    return ivar.get();
                }
            }
        }
        return nullptr;
    }
};

Class::Class(std::string name, Class* isa, Class* metaclass)
    : Object(isa)
    , name_(std::move(name))
    , metaclass_(metaclass) {}

// --- Classes -----------------------------------------------------------------

Class* defineClass(const std::string& name, Class* superclass) {
    std::lock_guard lock(runtimeLock());
    auto& classes = registry();
    // An empty name is refused, as is a duplicate; lookUpClass likewise answers null for an empty
    // name.
    if (name.empty() || classes.count(name)) {
        return nullptr;
    }
    // The metaclass gets null for both isa and metaclass; a null metaclass is what isMetaclass
    // tests for.
    auto meta = std::make_shared<Class>(name, nullptr, nullptr);
    auto cls = std::make_shared<Class>(name, meta.get(), meta.get());
    RuntimeAccess::superclass(cls.get()) = superclass;
    // A root class's metaclass inherits from the root class itself, so class
    // objects answer the root's instance methods, as on the original runtime.
    RuntimeAccess::superclass(meta.get()) = superclass ? superclass->metaclass() : cls.get();
    classes.emplace(name, cls);
    // The key starts with a byte that lookUpClass refuses as a first character, so a metaclass can
    // never be found by class name or clash with one.
    classes.emplace("\x01meta:" + name, meta); // keeps the metaclass alive
    // A new class can change what an existing chain resolves to only through setSuperclass, but
    // the bump keeps every cache consistent with the registry.
    ++gGeneration;
    return cls.get();
}

Class* lookUpClass(std::string_view name) {
    if (name.empty() || name.front() == '\x01') {
        return nullptr;
    }
    std::lock_guard lock(runtimeLock());
    auto& classes = registry();
    auto it = classes.find(std::string(name));
    return it == classes.end() ? nullptr : it->second.get();
}

Class* superclassOf(const Class* cls) {
    if (!cls) {
        return nullptr;
    }
    std::lock_guard lock(runtimeLock());
    return const_cast<Class*>(RuntimeAccess::superclassOf(cls));
}

Class* setSuperclass(Class* cls, Class* newSuperclass) {
    // Metaclasses are re-parented only through their class, so the two chains stay parallel.
    if (!cls || cls->isMetaclass()) {
        return nullptr;
    }
    std::lock_guard lock(runtimeLock());
    Class* old = RuntimeAccess::superclass(cls);
    RuntimeAccess::superclass(cls) = newSuperclass;
    // Mirrors defineClass: with no new superclass the class becomes a root and its metaclass
    // inherits from the class itself.
    RuntimeAccess::superclass(cls->metaclass()) = newSuperclass ? newSuperclass->metaclass() : cls;
    ++gGeneration;
    return old;
}

bool isSubclassOf(const Class* cls, const Class* ancestor) {
    std::lock_guard lock(runtimeLock());
    for (const Class* c = cls; c; c = RuntimeAccess::superclassOf(c)) {
        if (c == ancestor) {
            return true;
        }
    }
    return false;
}

Class* rootClass() {
    // A function-local static, so the block runs once; it first adopts an "NSObject" already
    // defined by other code.
    static Class* root = [] {
        Class* cls = lookUpClass("NSObject");
        if (cls) {
            return cls;
        }
        cls = defineClass("NSObject", nullptr);
        if (!cls) {
            return lookUpClass("NSObject"); // another thread won the race
        }
        // Accepts the selector either as a Selector value or as a string: both a Selector "class"
        // and the string "class" answer true. Any other first argument reads as an empty name.
        auto responds = [](const Id& self, std::string_view, std::span<const Value> args) {
            const Selector* selector = args.empty() ? nullptr : args[0].selector();
            const std::string name = selector       ? selector->name
                                     : args.empty() ? ""
                                                    : args[0].stringValue();
            return Value(respondsToSelector(self, name));
        };
        // Instance methods of the root class also serve class objects.
        addMethod(cls, "respondsToSelector:", responds, "c@::");
        addMethod(cls, "class", [](const Id& self, std::string_view, std::span<const Value>) {
            Class* isa = self->isa();
            // A receiver whose isa is a metaclass is itself a class, so it answers itself; an
            // instance answers the registry's handle to its class.
            return Value(isa && isa->isMetaclass() ? std::static_pointer_cast<Class>(self)
                                                   : classHandle(isa));
        });
        addMethod(cls, "description", [](const Id& self, std::string_view, std::span<const Value>) {
            return Value(Value(self).description());
        });
        // Classes of the runtime alone (no C++ type) make objects that hold
        // only runtime state: instance variables, associations.
        setAllocator(cls, [](Class* c) -> Id { return std::make_shared<Object>(c); });
        return cls;
    }();
    return root;
}

Id createInstance(Class* cls) {
    if (!cls) {
        return nullptr;
    }
    Allocator allocator;
    {
        std::lock_guard lock(runtimeLock());
        // The allocator is copied out under the lock and called after it is released, so an
        // allocator that calls back into the runtime does not deadlock on the non-recursive mutex.
        for (Class* c = cls; c && !allocator; c = RuntimeAccess::superclass(c)) {
            allocator = RuntimeAccess::allocator(c);
        }
    }
    if (!allocator) {
        throw Exception(kInternalInconsistencyException,
                        "class " + cls->name() +
                            " has no allocator: it derives from no class "
                            "that makes instances");
    }
    return allocator(cls);
}

void setAllocator(Class* cls, Allocator allocator) {
    if (!cls) {
        return;
    }
    std::lock_guard lock(runtimeLock());
    RuntimeAccess::allocator(cls) = std::move(allocator);
}

bool hasOwnAllocator(const Class* cls) {
    if (!cls) {
        return false;
    }
    std::lock_guard lock(runtimeLock());
    return static_cast<bool>(RuntimeAccess::allocator(const_cast<Class*>(cls)));
}

std::vector<Class*> classList() {
    std::vector<Class*> list;
    std::lock_guard lock(runtimeLock());
    for (const auto& [name, cls] : registry()) {
        if (!cls->isMetaclass()) {
            list.push_back(cls.get());
        }
    }
    return list;
}

std::shared_ptr<Class> classHandle(const Class* cls) {
    if (!cls) {
        return nullptr;
    }
    std::lock_guard lock(runtimeLock());
    auto& classes = registry();
    // Builds the same key defineClass stored, so a metaclass resolves to its prefixed entry.
    const std::string key = cls->isMetaclass() ? "\x01meta:" + cls->name() : cls->name();
    auto it = classes.find(key);
    return it == classes.end() ? nullptr : it->second;
}

// --- Methods -----------------------------------------------------------------

bool addMethod(Class* cls, const std::string& selector, Imp imp, const std::string& types) {
    if (!cls || selector.empty() || !imp) {
        return false;
    }
    std::lock_guard lock(runtimeLock());
    auto& methods = RuntimeAccess::methods(cls);
    // Only the class's own table is checked, so a subclass may override an inherited selector, but
    // a second add for the same selector is refused.
    if (methods.count(selector)) {
        return false;
    }
    methods.emplace(selector, std::make_shared<Method>(Method{
                                  selector, std::make_shared<const Imp>(std::move(imp)), types}));
    // Needed even though the table is only added to: a subclass may have cached the ancestor's
    // method for this selector, and that entry would otherwise shadow the new override.
    ++gGeneration;
    return true;
}

bool addClassMethod(Class* cls, const std::string& selector, Imp imp, const std::string& types) {
    return cls && addMethod(cls->metaclass(), selector, std::move(imp), types);
}

Method* instanceMethod(Class* cls, std::string_view selector) {
    std::lock_guard lock(runtimeLock());
    return RuntimeAccess::lookUpMethod_nolock(cls, selector);
}

Method* classMethod(Class* cls, std::string_view selector) {
    if (!cls) {
        return nullptr;
    }
    // A metaclass is accepted directly; any other class is looked up through its metaclass.
    return instanceMethod(cls->isMetaclass() ? cls : cls->metaclass(), selector);
}

std::vector<Method*> methodList(Class* cls) {
    std::vector<Method*> list;
    if (!cls) {
        return list;
    }
    std::lock_guard lock(runtimeLock());
    for (auto& [selector, method] : RuntimeAccess::methods(cls)) {
        list.push_back(method.get());
    }
    return list;
}

void exchangeImplementations(Method* a, Method* b) {
    if (!a || !b) {
        return;
    }
    std::lock_guard lock(runtimeLock());
    // Only the implementations move; each Method stays in its table, so cached Method pointers
    // remain valid and sends pick up the swap, because findImp reads imp afresh at every send.
    std::swap(a->imp, b->imp);
    ++gGeneration;
}

// --- Instance variables ------------------------------------------------------

bool addIvar(Class* cls, const std::string& name, const std::string& types,
             std::function<Value*(Object*)> storage) {
    if (!cls || name.empty()) {
        return false;
    }
    std::lock_guard lock(runtimeLock());
    // Searches the chain, so a subclass cannot redeclare an ancestor's variable.
    if (RuntimeAccess::lookUpIvar_nolock(cls, name)) {
        return false;
    }
    RuntimeAccess::ivars(cls).push_back(
        std::make_unique<const Ivar>(Ivar{name, types, std::move(storage)}));
    return true;
}

const Ivar* instanceVariable(Class* cls, std::string_view name) {
    std::lock_guard lock(runtimeLock());
    return RuntimeAccess::lookUpIvar_nolock(cls, name);
}

Value* ivarStorage(Object* object, const Ivar* ivar) {
    if (!object || !ivar) {
        return nullptr;
    }
    if (ivar->storage) {
        return ivar->storage(object);
    }
    // operator[] makes a nil entry on first access, so an ivar with no C++ storage always has an
    // address; the node-based map keeps that address stable while other variables are added.
    return &object->ivarValues_[ivar->name];
}

// --- Messaging ---------------------------------------------------------------

namespace {

std::string methodLabel(const Id& receiver, std::string_view selector) {
    // The receiver must be non-null; callers check before calling. A metaclass object has no isa,
    // so its label shows "?".
    const Class* isa = receiver->isa();
    const bool toClass = isa && isa->isMetaclass();
    std::string label = toClass ? "+[" : "-[";
    label += isa ? isa->name() : std::string("?");
    label += ' ';
    label += selector;
    label += ']';
    return label;
}

std::shared_ptr<const Imp> findImp(const Id& receiver, std::string_view selector) {
    std::lock_guard lock(runtimeLock());
    // The shared_ptr is copied while locked so that the implementation outlives a concurrent
    // exchangeImplementations while it runs unlocked.
    Method* m = RuntimeAccess::lookUpMethod_nolock(receiver->isa(), selector);
    return m ? m->imp : nullptr;
}

std::string capitalised(const std::string& key) {
    std::string s = key;
    if (!s.empty()) {
        // Only the first character changes: "enabled" becomes "Enabled", and an empty key stays
        // empty.
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    }
    return s;
}

Value* keyIvar(const Id& object, const std::string& key) {
    Class* cls = object->isa();
    // The underscored name wins, so with both "_title" and "title" declared, key "title" reaches
    // "_title".
    const Ivar* ivar = instanceVariable(cls, "_" + key);
    if (!ivar) {
        ivar = instanceVariable(cls, key);
    }
    return ivarStorage(object.get(), ivar);
}

} // namespace

Value sendv(const Id& receiver, std::string_view selector, std::span<const Value> args) {
    if (!receiver) {
        return {};
    }
    auto imp = findImp(receiver, selector);
    if (!imp) {
        throw Exception(
            kInvalidArgumentException,
            methodLabel(receiver, selector) + ": unrecognized selector sent to " +
                (receiver->isa() && receiver->isa()->isMetaclass() ? "class" : "instance"));
    }
    // Called with the lock released; the implementation may send further messages.
    return (*imp)(receiver, selector, args);
}

namespace bridge_detail {

void throwInvalidArgument(const Id& self, std::string_view cmd, const std::string& problem) {
    // A nil receiver has no class to name, so the label falls back to the bare selector.
    throw Exception(kInvalidArgumentException,
                    (self ? methodLabel(self, cmd) : "[nil " + std::string(cmd) + "]") + ": " +
                        problem);
}

// One argument per colon: "addPreferenceNamed:owner:" counts 2.
std::size_t colonCount(std::string_view selector) {
    return static_cast<std::size_t>(std::count(selector.begin(), selector.end(), ':'));
}

void checkArity(const std::string& className, const std::string& selector, std::size_t arity) {
    if (colonCount(selector) != arity) {
        throw std::logic_error("bridge " + className + ": " + selector + " takes " +
                               std::to_string(colonCount(selector)) +
                               " argument(s) but its implementation takes " +
                               std::to_string(arity));
    }
}

} // namespace bridge_detail

bool respondsToSelector(const Id& receiver, std::string_view selector) {
    return receiver && findImp(receiver, selector) != nullptr;
}

Value valueForKey(const Id& object, const std::string& key) {
    if (!object) {
        return {};
    }
    // The order, for key "enabled": method "enabled", then "isEnabled", then ivar "_enabled", then
    // ivar "enabled".
    if (respondsToSelector(object, key)) {
        return send(object, key);
    }
    if (const std::string isKey = "is" + capitalised(key); respondsToSelector(object, isKey)) {
        return send(object, isKey);
    }
    // Reads the storage directly; no method runs.
    if (Value* storage = keyIvar(object, key)) {
        return *storage;
    }
    throw Exception(kUnknownKeyException,
                    "[<" + (object->isa() ? object->isa()->name() : std::string("?")) +
                        "> valueForUndefinedKey:]: this class is not key value coding-compliant "
                        "for the key " +
                        key + ".");
}

void setValueForKey(const Id& object, const Value& value, const std::string& key) {
    if (!object) {
        return;
    }
    // For key "name" the setter is "setName:", sent with the value as its one argument.
    if (const std::string setter = "set" + capitalised(key) + ":";
        respondsToSelector(object, setter)) {
        send(object, setter, value);
        return;
    }
    if (Value* storage = keyIvar(object, key)) {
        *storage = value;
        return;
    }
    throw Exception(kUnknownKeyException,
                    "[<" + (object->isa() ? object->isa()->name() : std::string("?")) +
                        "> setValue:forUndefinedKey:]: this class is not key value "
                        "coding-compliant for the key " +
                        key + ".");
}

// --- The host boundary -------------------------------------------------------

namespace {

std::mutex gReporterLock;
BoundaryReporter& reporter() {
    static BoundaryReporter r = [](const std::string& line) { std::cerr << line << '\n'; };
    return r;
}

void report(const std::string& line) {
    // The reporter is copied under its own lock and called after releasing it, so a reporter may
    // itself call setBoundaryReporter without deadlock, and a concurrent replacement cannot
    // destroy the function mid-call.
    BoundaryReporter r;
    {
        std::lock_guard lock(gReporterLock);
        r = reporter();
    }
    if (r) {
        r(line);
    }
}

std::string describeCurrentException() {
    try {
        // Rethrows the exception being handled, so it must be called only from inside a catch
        // block.
        throw;
    } catch (const Exception& e) {
        return e.name() + ": " + e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

void setBoundaryReporter(BoundaryReporter newReporter) {
    std::lock_guard lock(gReporterLock);
    reporter() = std::move(newReporter);
}

Value sendFromHost(const Id& receiver, std::string_view selector, std::span<const Value> args) {
    try {
        return sendv(receiver, selector, args);
    } catch (...) {
        // methodLabel needs a receiver, so a nil one gets the bare selector.
        const std::string label =
            receiver ? methodLabel(receiver, selector) : "[nil " + std::string(selector) + "]";
        report("*** Exception caught in " + label + ": " + describeCurrentException());
        return {};
    }
}

bool guardHostCall(std::string_view context, const std::function<void()>& work,
                   std::string* thrown) {
    try {
        work();
        return true;
    } catch (...) {
        const std::string what = describeCurrentException();
        report("*** Exception caught in " + std::string(context) + ": " + what);
        if (thrown) {
            *thrown = what;
        }
        return false;
    }
}

} // namespace objc
