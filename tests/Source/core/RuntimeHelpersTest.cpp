/*
 * Tests for runtime helpers that find classes by name, read instance variables, and copy or swap
 * methods between classes, using classes defined during the test. Each test uses class names of
 * its own, because a definition lasts for the rest of the process.
 */
#include "HVQuillboxRuntime.h"

#include "foundation/Log.h"

#include <gtest/gtest.h>

// The lookup finds a class defined under either of two prefixes, as well as one under the bare
// name. Every failed lookup logs its own warning, and because a miss is not remembered, defining
// the class afterwards makes the same name resolve.
TEST(HVQBClassFromString, TriesThePrefixesCachesHitsAndWarnsEveryMiss) {
    objc::Class* prefixed = objc::defineClass("MFLookupOnlyPrefixed", objc::rootClass());
    objc::Class* other = objc::defineClass("MCLookupOtherPrefix", objc::rootClass());
    foundation::LogCapture log;
    EXPECT_EQ(HVQBClassFromString("LookupOnlyPrefixed"), prefixed);
    EXPECT_EQ(HVQBClassFromString("LookupOtherPrefix"), other);
    EXPECT_EQ(HVQBClassFromString("NSObject"), objc::rootClass());
    EXPECT_FALSE(HVQBClassFromString("LookupLater"));
    EXPECT_FALSE(HVQBClassFromString("LookupLater"));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"WARNING: Could not find a class for LookupLater",
                                        "WARNING: Could not find a class for LookupLater"}));
    // A miss is not cached: the class found once it exists.
    objc::Class* later = objc::defineClass("LookupLater", objc::rootClass());
    EXPECT_EQ(HVQBClassFromString("LookupLater"), later);
}

// FOOGetIvar returns a pointer to the stored value, so a write through it changes the object. The
// third argument must be a prefix of the variable's type encoding, and null skips that check. A
// missing name, a different type or a null object gives null.
TEST(FOOGetIvar, ReadsByNameAndTypePrefix) {
    objc::Class* cls = objc::defineClass("IvarHolder", objc::rootClass());
    objc::addIvar(cls, "_preferencesPanel", "@\"NSWindow\"");
    objc::addIvar(cls, "_count", "q");
    objc::Id object = objc::createInstance(cls);
    objc::Value* panel = FOOGetIvar(object.get(), "_preferencesPanel", "@");
    ASSERT_TRUE(panel);
    *panel = "window";
    EXPECT_EQ(FOOGetIvar(object.get(), "_preferencesPanel", nullptr), panel);
    EXPECT_FALSE(FOOGetIvar(object.get(), "_count", "@")) << "type prefix differs";
    EXPECT_FALSE(FOOGetIvar(object.get(), "_missing", "@"));
    EXPECT_FALSE(FOOGetIvar(nullptr, "_preferencesPanel", "@"));
}

// Copying a donor's methods adds those the host lacks and replaces inherited ones, but keeps
// methods the host defines itself. Class methods are copied too, and a null target leaves the host
// untouched.
TEST(MethodCopying, KeepsTheHostsOwnAndOverridesInherited) {
    objc::Class* base = objc::defineClass("CopyHostBase", objc::rootClass());
    objc::Class* host = objc::defineClass("CopyHost", base);
    objc::Class* donor = objc::defineClass("CopyDonor", objc::rootClass());
    auto answer = [](const char* text) {
        return [text](const objc::Id&, std::string_view, std::span<const objc::Value>) {
            return objc::Value(text);
        };
    };
    objc::addMethod(host, "own", answer("host"));
    objc::addMethod(base, "inherited", answer("base"));
    objc::addMethod(donor, "own", answer("donor"));
    objc::addMethod(donor, "inherited", answer("donor"));
    objc::addMethod(donor, "added", answer("donor"));
    objc::addClassMethod(donor, "classAdded", answer("donor class"));
    quillboxAddAsCategoryToClass(donor, host);
    quillboxAddAsCategoryToClass(donor, nullptr);
    objc::Id object = objc::createInstance(host);
    EXPECT_EQ(objc::send(object, "own").stringValue(), "host");
    EXPECT_EQ(objc::send(object, "inherited").stringValue(), "donor");
    EXPECT_EQ(objc::send(object, "added").stringValue(), "donor");
    EXPECT_EQ(objc::send(objc::classHandle(host), "classAdded").stringValue(), "donor class");

    // Swapping exchanges the implementations behind two selectors on the host. A missing selector
    // or a null class leaves both implementations in place.
    quillboxSwizzleMethod(host, "own", "added", false);
    EXPECT_EQ(objc::send(object, "own").stringValue(), "donor");
    EXPECT_EQ(objc::send(object, "added").stringValue(), "host");
    quillboxSwizzleMethod(host, "own", "missing", false);
    quillboxSwizzleMethod(nullptr, "own", "added", false);
    EXPECT_EQ(objc::send(object, "own").stringValue(), "donor")
        << "a missing lookup changes nothing";
}
