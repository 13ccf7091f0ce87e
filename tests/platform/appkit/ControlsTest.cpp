/*
 * Checks the appkit emulation through its own calls and through the objc runtime: menus ask their
 * items' targets whether to enable them, NSApplication runs modal sessions and sheets on the main
 * run loop, and NSAlert answers from a settable responder while keeping a history. Views, bundle
 * images, pop-up buttons and segmented controls are checked for the state they keep.
 * NSApplication, the main run loop's clock, the alert responder and history, and the notification
 * center are shared, so the tests reset them before use or restore them afterwards.
 */
#include "appkit/Controls.h"
#include "appkit/Views.h"

#include "TempDir.h"
#include "appkit/AppKit.h"

#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace appkit;
using objc::Id;
using objc::Value;

TEST(NSMenu, ItemsAreValidatedByTheirTargetThroughTheRuntime) {
    // A class made at run time whose validateMenuItem: records each tag it is asked about and
    // enables only tag 4121.
    objc::Class* cls = objc::defineClass("MenuTarget", objc::rootClass());
    std::vector<std::int64_t> asked;
    objc::addMethod(
        cls, "validateMenuItem:", [&](const Id&, std::string_view, std::span<const Value> a) {
            const std::int64_t tag = objc::send(a[0].object(), "tag").integerValue();
            asked.push_back(tag);
            return Value(tag == 4121);
        });
    const Id target = objc::createInstance(cls);
    auto menu = NSMenu::make("Quillbox");
    auto quick = NSMenuItem::make("Create quick note", "createQuickNote:");
    quick->tag = 4121;
    quick->target = target;
    auto full = NSMenuItem::make("Create note", "createNote:", "n");
    full->tag = 4122;
    full->target = target;
    full->keyEquivalentModifierMask = NSEventModifierFlagCommand | NSEventModifierFlagShift;
    auto untargeted = NSMenuItem::make("Other");
    menu->addItem(quick);
    menu->addItem(NSMenuItem::separatorItem());
    // Inserting at index 1 puts full between quick and the separator: quick, full, separator,
    // untargeted.
    menu->insertItem(full, 1);
    menu->addItem(untargeted);
    // update asks only items with a target, so neither the separator nor untargeted is passed to
    // validateMenuItem:.
    menu->update();
    EXPECT_EQ(asked, (std::vector<std::int64_t>{4121, 4122}));
    EXPECT_TRUE(quick->enabled);
    EXPECT_FALSE(full->enabled);
    EXPECT_TRUE(untargeted->enabled) << "no target: left as it is";
    EXPECT_EQ(menu->itemWithTag(4122), full);
    EXPECT_EQ(menu->items[1], full);
    // The action is read through the runtime and comes back as a selector with the name given to
    // make.
    const Value action = objc::send(full, "action");
    EXPECT_EQ(action.selector()->name, "createNote:");
}

TEST(NSApplication, ModalSessionsOnWindowsAndSheets) {
    // A virtual clock is set on the shared main run loop; it is swapped back for a real clock at
    // the end so later tests are not left on it.
    auto clock = std::make_shared<foundation::VirtualClock>();
    foundation::RunLoop::main().setClock(clock);
    NSApplication& app = NSApplication::sharedApplication();
    app.resetForTesting();
    const Id dialog = makeWindow("Create Note", "dialog");
    // The posted block runs inside the modal session, sees dialog as the modal window and stops it
    // with code 1, which runModalForWindow then returns.
    foundation::RunLoop::main().post([&] {
        EXPECT_EQ(app.modalWindow(), dialog);
        app.stopModalWithCode(1);
    });
    EXPECT_EQ(app.runModalForWindow(dialog), 1);
    EXPECT_FALSE(app.modalWindow());

    std::int64_t ended = 0;
    // The sheet's completion handler receives the code passed to endSheet, here 7, and the sheet
    // is then detached.
    app.beginSheet(dialog, app.mainWindow, [&](std::int64_t code) { ended = code; });
    EXPECT_EQ(app.attachedSheets().size(), 1u);
    app.endSheet(dialog, 7);
    EXPECT_EQ(ended, 7);
    EXPECT_TRUE(app.attachedSheets().empty());
    app.beep();
    app.beep();
    EXPECT_EQ(app.beepCount(), 2);
    foundation::RunLoop::main().setClock(std::make_shared<foundation::RealClock>());
}

TEST(NSAlert, TheScriptedUserAnswers) {
    // The history is shared, so it is cleared first; each of the three runModal calls below adds
    // one entry.
    NSAlert::history().clear();
    NSAlert alert;
    alert.messageText = "More Plugins from Halvorn";
    alert.addButtonWithTitle("Yes");
    alert.addButtonWithTitle("Not now");
    alert.showsSuppressionButton = true;
    EXPECT_EQ(alert.runModal(), NSAlertFirstButtonReturn) << "nobody to ask: the default button";
    // The responder ticks the suppression box and picks the second button for any message that
    // mentions Plugins.
    NSAlert::setResponder([](NSAlert& a) {
        a.suppressionButtonState = true;
        return a.messageText.find("Plugins") != std::string::npos ? NSAlertSecondButtonReturn
                                                                  : NSAlertFirstButtonReturn;
    });
    EXPECT_EQ(alert.runModal(), NSAlertSecondButtonReturn);
    EXPECT_TRUE(alert.suppressionButtonState);
    NSAlert::setResponder([](NSAlert&) { return NSAlertThirdButtonReturn; });
    EXPECT_EQ(alert.runModal(), NSAlertFirstButtonReturn) << "no third button";
    // Clearing the responder lets later alerts get the default button again.
    NSAlert::setResponder(nullptr);
    EXPECT_EQ(NSAlert::history().size(), 3u);
}

TEST(NSUserNotificationCenter, RecordsWhatIsDelivered) {
    auto& center = NSUserNotificationCenter::defaultUserNotificationCenter();
    // The center is shared, so earlier deliveries are removed first.
    center.removeAllDeliveredNotifications();
    center.deliverNotification({.title = "New note created",
                                .informativeText = "Invoice",
                                .userInfo = {{"pluginSource", "Quillbox"},
                                             {"noteURLString", "evernote:///view/1/s1/g/g/"}}});
    ASSERT_EQ(center.deliveredNotifications().size(), 1u);
    EXPECT_EQ(center.deliveredNotifications()[0].userInfo.at("pluginSource"), Value("Quillbox"));
}

TEST(NSView, SubviewsTagsAndConstraints) {
    auto root = make<NSView>();
    auto box = make<NSView>();
    auto icon = make<NSImageView>();
    root->frame = {0, 0, 400, 300};
    icon->tag = 42;
    box->addSubview(icon);
    root->addSubview(box);
    // viewWithTag searches below the root, finding icon two levels down; an unknown tag gives
    // null.
    EXPECT_EQ(root->viewWithTag(42), icon);
    EXPECT_EQ(icon->superview(), box);
    EXPECT_FALSE(root->viewWithTag(7));
    // Constraints are plain records kept in a list on the view.
    box->constraints.push_back({.first = "icon", .firstAttribute = "width", .constant = 16});
    EXPECT_EQ(box->constraints.size(), 1u);
    root->addSubview(icon); // moves it
    EXPECT_TRUE(box->subviews().empty());
    EXPECT_EQ(icon->superview(), root);
    icon->removeFromSuperview();
    EXPECT_FALSE(icon->superview());
    EXPECT_EQ(root->subviews().size(), 1u);
}

TEST(NSImage, NamedImagesComeFromTheBundle) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "X.mailbundle/Contents/Resources");
    std::ofstream(dir / "X.mailbundle/Contents/Resources/TB_evernote.png") << "png";
    const auto bundle = foundation::Bundle::bundleWithPath(dir / "X.mailbundle");
    // The name resolves to TB_evernote.png in the bundle's Contents/Resources; a name with no file
    // there gives null.
    auto image = NSImage::imageNamed("TB_evernote", *bundle);
    ASSERT_TRUE(image);
    image->size = {19, 19};
    EXPECT_EQ(image->path().filename(), "TB_evernote.png");
    EXPECT_FALSE(NSImage::imageNamed("missing", *bundle));
}

TEST(NSPopUpButton, SelectionAndSegments) {
    auto notebooks = make<NSPopUpButton>();
    notebooks->menu->addItem(NSMenuItem::make("Inbox"));
    notebooks->menu->addItem(NSMenuItem::make("Work"));
    notebooks->selectItemWithTitle("Work");
    EXPECT_EQ(notebooks->selectedItem()->title, "Work");
    EXPECT_EQ(objc::send(notebooks, "titleOfSelectedItem").stringValue(), "Work");
    // Selecting a title that is absent clears the selection, so the index reads -1.
    notebooks->selectItemWithTitle("Gone");
    EXPECT_FALSE(notebooks->selectedItem());
    EXPECT_EQ(objc::send(notebooks, "indexOfSelectedItem").integerValue(), -1);

    auto actions = make<NSSegmentedControl>();
    // Segments are set through the runtime selectors; with three segments, index 3 is out of range
    // and labelForSegment: throws objc::Exception.
    objc::send(actions, "setSegmentCount:", 3);
    objc::send(actions, "setTag:forSegment:", 4122, 2);
    actions->segments[2].menu = NSMenu::make();
    EXPECT_EQ(actions->segmentCount(), 3u);
    EXPECT_EQ(actions->segments[2].tag, 4122);
    EXPECT_THROW(objc::send(actions, "labelForSegment:", 3), objc::Exception);
}
