/*
 * Gives the plug-in name-based access to host classes, plus helpers that change those classes at
 * run time. HVQBClassFromString resolves a class name, also trying its MF and MC prefixed forms,
 * and caches the hits in a process-wide map. quillboxAddAsCategoryToClass and
 * quillboxSwizzleMethod alter host classes. HVQuillboxRegisterRuntimeCategory puts those two on
 * NSObject as class methods so they can be sent as messages. FOOGetIvar reaches an instance
 * variable's storage by its name.
 */
#include "HVQuillboxRuntime.h"

#include "foundation/Log.h"
#include "objc/Category.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Created on first use with its lock; held only for the table's reads and
// writes, never across the class search.
struct ClassCache {
    // Recursive, so a thread that already holds the lock can take it again without deadlocking.
    std::recursive_mutex lock;
    std::map<std::string, objc::Class*> classes;
};

ClassCache& cache() {
    static ClassCache c;
    return c;
}

} // namespace

objc::Class* HVQBClassFromString(const std::string& name) {
    ClassCache& c = cache();
    {
        std::lock_guard guard(c.lock);
        // Only successes are stored, so a class that appears later is still found by a later call.
        if (auto it = c.classes.find(name); it != c.classes.end()) {
            return it->second;
        }
    }
    objc::Class* found = nullptr;
    // The plain name is tried first. "Message" resolves to Message if that class exists, and only
    // then to MFMessage, then MCMessage.
    for (const std::string& candidate : {name, "MF" + name, "MC" + name}) {
        if ((found = objc::lookUpClass(candidate))) {
            break;
        }
    }
    if (!found) {
        foundation::NSLog("WARNING: Could not find a class for " + name);
        return nullptr;
    }
    // The lock is taken again after the unlocked search. If another thread cached the name in the
    // meantime, emplace keeps that entry, and this call returns the class it found itself.
    std::lock_guard guard(c.lock);
    c.classes.emplace(name, found);
    return found;
}

void quillboxAddAsCategoryToClass(objc::Class* donor, objc::Class* host) {
    if (!donor || !host) {
        return;
    }
    // Class methods go from the donor's metaclass into the host's metaclass; instance methods then
    // go between the classes themselves.
    for (objc::Method* method : objc::methodList(donor->metaclass())) {
        objc::addMethod(host->metaclass(), method->selector, *method->imp, method->types);
    }
    for (objc::Method* method : objc::methodList(donor)) {
        objc::addMethod(host, method->selector, *method->imp, method->types);
    }
}

void quillboxSwizzleMethod(objc::Class* host, const std::string& hostSelector,
                           const std::string& replacementSelector, bool isClassMethod) {
    if (!host) {
        return;
    }
    auto lookup = [&](const std::string& selector) {
        return isClassMethod ? objc::classMethod(host, selector)
                             : objc::instanceMethod(host, selector);
    };
    objc::exchangeImplementations(lookup(hostSelector), lookup(replacementSelector));
}

objc::Value* FOOGetIvar(objc::Object* object, const char* name, const char* typePrefix) {
    if (!object || !name) {
        return nullptr;
    }
    const objc::Ivar* ivar = objc::instanceVariable(object->isa(), name);
    if (!ivar) {
        return nullptr;
    }
    // Only the prefix's length is compared: the prefix "@" accepts an encoding such as
    // "@\"NSString\"" but rejects "i". A null prefix skips the check.
    if (typePrefix && std::strncmp(ivar->types.c_str(), typePrefix, std::strlen(typePrefix)) != 0) {
        return nullptr;
    }
    return objc::ivarStorage(object, ivar);
}

void HVQuillboxRegisterRuntimeCategory() {
    // Class methods of the root class: the receiver is a class object.
    objc::Category("NSObject")
        // Sent to a donor class: the argument is the host class.
        .classMethod("quillboxAddAsCategoryToClass:",
                     [](const objc::Id& self, const std::shared_ptr<objc::Class>& host) {
                         // When the receiver is not a class object, nothing happens.
                         if (auto* donor = dynamic_cast<objc::Class*>(self.get())) {
                             quillboxAddAsCategoryToClass(donor, host.get());
                         }
                     })
        // Sent to a host class.
        .classMethod("quillboxSwizzleMethod:withMethod:isClassMethod:",
                     [](const objc::Id& self, const objc::Selector& original,
                        const objc::Selector& replacement, bool isClassMethod) {
                         if (auto* host = dynamic_cast<objc::Class*>(self.get())) {
                             quillboxSwizzleMethod(host, original.name, replacement.name,
                                                   isClassMethod);
                         }
                     });
}
