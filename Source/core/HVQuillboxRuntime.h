#pragma once

// The plug-in's reach into the host: class lookup by name, method copying
// from donor classes, implementation exchange, and instance variables by name.

#include "objc/Runtime.h"

#include <string>

// The host class of that name, else with the prefix "MF", else "MC"; nothing
// (warned about, every time) when none exists. Successful lookups are cached.
objc::Class* HVQBClassFromString(const std::string& name);

// Copies the donor's class methods and instance methods into the host class;
// a method the host class defines itself is kept. A null host copies nothing.
void quillboxAddAsCategoryToClass(objc::Class* donor, objc::Class* host);

// Exchanges the implementations the ordinary lookup finds for the two
// selectors (class methods when isClassMethod); nothing when either is missing.
void quillboxSwizzleMethod(objc::Class* host, const std::string& hostSelector,
                           const std::string& replacementSelector, bool isClassMethod);

// The storage of the named instance variable inside the object, or null: no
// object, no such variable, or its type encoding does not begin with the
// prefix (when one is given).
objc::Value* FOOGetIvar(objc::Object* object, const char* name, const char* typePrefix);

// Adds the two category methods to the root class, so they can be sent.
void HVQuillboxRegisterRuntimeCategory();
