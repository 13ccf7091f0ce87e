/*
 * Tests that the interface loader builds interface files into real toolkit objects and wires them
 * to an owner. A small helper defines a `DialogOwner` class at run time whose `window` and
 * `saveButton` instance variables receive outlets. The first test loads a fixture and checks
 * outlets, target and action, and a two-way binding between a checkbox's `state` and a
 * user-defaults key. The second checks that loaded objects are the toolkit's own C++ types, with
 * nested objects placed as subviews. The third feeds malformed files and checks that each one
 * yields no result and logs a specific message.
 */
#include "appkit/InterfaceLoader.h"

#include "TempDir.h"

#include "appkit/AppKit.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <fstream>

using objc::Id;
using objc::Value;

namespace {

// Fixture files live under the directory named by the environment variable, or under the working
// directory when it is unset.
std::filesystem::path fixture(const std::string& name) {
    const char* dir = std::getenv("QUILLBOX_TEST_FIXTURES");
    return std::filesystem::path(dir ? dir : ".") / "fixtures" / name;
}

Id makeOwner() {
    objc::Class* cls = objc::lookUpClass("DialogOwner");
    // The class is looked up first because several tests call this helper in one process, and each
    // call after the first must reuse the class already defined.
    if (!cls) {
        cls = objc::defineClass("DialogOwner", objc::rootClass());
        objc::addIvar(cls, "window", "@");
        objc::addIvar(cls, "saveButton", "@");
    }
    return objc::createInstance(cls);
}

} // namespace

TEST(InterfaceLoader, MakesObjectsAndConnectsOutletsActionsAndBindings) {
    testsupport::TempDir home;
    // Defaults are redirected to a file in the temporary home, so the bound key starts from this
    // test's value and nothing leaks into other tests.
    foundation::UserDefaults::resetStandard(home / "defaults.plist");
    // The key is set before loading so the binding made during the load has a stored value to read
    // back into the checkbox.
    foundation::UserDefaults::standard().setBool(true, "HVQBRememberNotebook");
    const Id owner = makeOwner();
    const auto objects =
        appkit::InterfaceLoader::loadInterfaceFile(fixture("NoteDialog.interface"), owner);
    // A failed load gives an empty result rather than an empty list, so this check guards every
    // dereference below.
    ASSERT_TRUE(objects);
    // Only top-level objects are returned; the box, checkbox and button are reached through the
    // window's subviews.
    ASSERT_EQ(objects->size(), 1u);
    const Id window = (*objects)[0];
    EXPECT_EQ(objc::valueForKey(owner, "window").object(), window);
    EXPECT_EQ(objc::send(window, "title").stringValue(), "Create Note");

    const Value windowViews = objc::valueForKey(window, "subviews");
    ASSERT_EQ(windowViews.array()->size(), 2u);
    // The box is the first subview and the save button the second, in the order the fixture lists
    // them.
    const Id box = (*windowViews.array())[0].object();
    const Value boxViews = objc::valueForKey(box, "subviews");
    const Id remember = (*boxViews.array())[0].object();
    EXPECT_EQ(objc::valueForKey(remember, "tag").integerValue(), 7);

    const Id save = objc::valueForKey(owner, "saveButton").object();
    EXPECT_EQ(save, (*windowViews.array())[1].object());
    EXPECT_EQ(objc::valueForKey(save, "target").object(), owner);
    const Value action = objc::valueForKey(save, "action");
    EXPECT_EQ(action.selector()->name, "save:");

    // The binding in both directions.
    EXPECT_TRUE(objc::valueForKey(remember, "state").boolValue()) << "the stored value now";
    // Changing the default after loading must reach the checkbox without another load, which shows
    // the binding observes the key.
    foundation::UserDefaults::standard().setBool(false, "HVQBRememberNotebook");
    EXPECT_FALSE(objc::valueForKey(remember, "state").boolValue()) << "a later change";
    // The change goes through the notifying setter, because only a change the binding can observe
    // is written back to defaults.
    foundation::setValueForKeyNotifying(remember, true, "state");
    EXPECT_TRUE(foundation::UserDefaults::standard().boolForKey("HVQBRememberNotebook"))
        << "written back";
}

TEST(InterfaceLoader, ObjectsAreTheToolkitsOwnTypes) {
    testsupport::TempDir dir;
    // The menu item and the view are both top-level; the button nested inside the view is not
    // counted among the returned objects.
    std::ofstream(dir / "menu.interface")
        << "<interface><object id=\"item\" class=\"NSMenuItem\"><property key=\"title\" "
           "string=\"Create note\"/></object><object id=\"view\" class=\"NSView\"><object "
           "class=\"NSButton\"><property key=\"tag\" integer=\"4\"/></object></object>"
           "</interface>";
    // No owner is passed because the file has no outlets.
    const auto objects = appkit::InterfaceLoader::loadInterfaceFile(dir / "menu.interface", {});
    ASSERT_TRUE(objects && objects->size() == 2);
    // The cast succeeds only if the loader made the toolkit's C++ class, not a generic object, and
    // the message send reads the same field.
    const auto item = std::dynamic_pointer_cast<appkit::NSMenuItem>((*objects)[0]);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Create note");
    EXPECT_EQ(objc::send(item, "title").stringValue(), "Create note");
    const auto view = std::dynamic_pointer_cast<appkit::NSView>((*objects)[1]);
    ASSERT_TRUE(view);
    // The nested button is found by its tag, 4, and its superview is the view, so nesting was
    // applied with `addSubview:`.
    const auto button = std::dynamic_pointer_cast<appkit::NSButton>(view->viewWithTag(4));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->superview(), view);
}

TEST(InterfaceLoader, BadFilesAreRefusedClearly) {
    testsupport::TempDir dir;
    // Each pair holds a file's text and a piece of the log message that file must produce.
    const std::pair<const char*, const char*> cases[] = {
        {"<interface><object id=\"x\" class=\"NoSuchClass\"/></interface>",
         "unknown class NoSuchClass"},
        {"<interface><object id=\"x\" class=\"NSButton\"><property key=\"nope\" "
         "string=\"1\"/></object></interface>",
         "NSButton:"},
        {"<interface><outlet key=\"window\" object=\"missing\"/></interface>", "names no object"},
        {"<interface><object id=\"x\" class=\"NSButton\"><property key=\"tag\" "
         "integer=\"abc\"/></object></interface>",
         "integer=\"abc\" is not a whole number"},
        {"<interface><object id=\"x\" class=\"NSButton\"><property key=\"tag\" "
         "integer=\"99999999999999999999\"/></object></interface>",
         "is not a whole number"},
        {"<interface><object id=\"x\" class=\"NSDatePicker\"><property key=\"dateValue\" "
         "double=\"1e400\"/></object></interface>",
         "is not a number"},
        {"<interface><object id=\"x\" class=\"NSButton\"><property key=\"enabled\" "
         "bool=\"maybe\"/></object></interface>",
         "neither yes nor no"},
        {"<interface><object id=\"x\" class=\"NSButton\"><property key=\"title\" "
         "integer=\"3\"/></object></interface>",
         "argument 1 is integer, expected a string"},
        {"<interface><object id=\"x\" class=\"NSButton\"><object class=\"NSMenuItem\"/>"
         "</object></interface>",
         "-[NSButton addSubview:]: argument 1 is object"},
        {"<interface><object", "is not an interface file"},
        {"<other/>", "is not an interface file"},
    };
    // Every case overwrites the same file, so each load sees only its own text.
    for (const auto& [text, message] : cases) {
        std::ofstream(dir / "bad.interface") << text;
        // A fresh capture for each case means a message left by an earlier case cannot satisfy a
        // later check.
        foundation::LogCapture log;
        EXPECT_FALSE(appkit::InterfaceLoader::loadInterfaceFile(dir / "bad.interface", makeOwner()))
            << text;
        EXPECT_TRUE(log.contains(message)) << text;
    }
    // A bundle rooted at the temporary directory holds no file named `Missing`, so the by-name
    // load fails and logs that name.
    foundation::LogCapture log;
    const auto bundle = foundation::Bundle::bundleWithPath(dir.path());
    EXPECT_FALSE(appkit::InterfaceLoader::loadInterface("Missing", *bundle, makeOwner()));
    EXPECT_TRUE(log.contains("no interface file Missing"));
}
