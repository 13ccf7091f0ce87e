#include "SRRecorderControl.h"
#include "TGSwitch.h"

#include "TempDir.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "objc/Bridge.h"

#include <gtest/gtest.h>

namespace {

// Counts the actions a control sends.
struct Receiver : objc::Object {
    using Object::Object;
    int actions = 0;
};

struct Switch : testing::Test {
    std::shared_ptr<TGSwitch> control;
    std::shared_ptr<Receiver> receiver;

    void SetUp() override {
        TGSwitch::registerClass();
        static const bool registered = [] {
            objc::bridge<Receiver>("SwitchTestReceiver")
                .method("flipped:", [](Receiver& self, const objc::Value&) { ++self.actions; });
            return true;
        }();
        (void)registered;
        control = TGSwitch::make({0, 0, 52, 32});
        receiver = objc::make<Receiver>("SwitchTestReceiver");
        control->target = receiver;
        control->action = objc::Selector{"flipped:"};
    }
};

} // namespace

TEST_F(Switch, AClickTogglesAndActsOnceAndTheKnobFollows) {
    EXPECT_EQ(control->tintColor(), (TGColor{0.27, 0.86, 0.36, 1}));
    EXPECT_DOUBLE_EQ(control->rectForKnob().x, 1);
    EXPECT_DOUBLE_EQ(control->rectForKnob().height, 30);
    int announced = 0;
    const auto token = foundation::KeyValueObserving::shared().observe(
        control, "isOn", [&](const objc::Value&) { ++announced; });

    control->mouseDown();
    EXPECT_NEAR(control->rectForKnob().width, 50 / 1.38, 1e-9) << "stretched while pressed";
    control->mouseUp();
    EXPECT_TRUE(control->isOn());
    EXPECT_EQ(receiver->actions, 1);
    EXPECT_EQ(announced, 1);
    EXPECT_NEAR(control->rectForKnob().x, 52 - 50 / TGSwitch::kKnobRatio - 1, 1e-9);
    EXPECT_EQ(control->backgroundLayer.backgroundColor, control->tintColor());
    EXPECT_TRUE(control->lastAnimationOvershoots);

    control->setOn(true); // unchanged: no announcement, never an action
    control->setOn(false);
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(receiver->actions, 1);
    foundation::KeyValueObserving::shared().remove(token);
}

TEST_F(Switch, DraggingBackToTheStartChangesNothing) {
    control->mouseDown();
    control->mouseDragged(40); // towards on
    EXPECT_FALSE(control->lastAnimationOvershoots) << "the default curve while dragging";
    EXPECT_EQ(control->backgroundLayer.borderColor, control->tintColor()) << "looks on";
    control->mouseDragged(10); // and back
    control->mouseUp();
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(receiver->actions, 0);

    control->mouseDown();
    control->mouseDragged(26); // exactly half way counts as on
    control->mouseUp();
    EXPECT_TRUE(control->isOn());
    EXPECT_EQ(receiver->actions, 1);
}

TEST_F(Switch, ADisabledSwitchIgnoresTheMouseButFollowsItsValue) {
    control->setEnabled(false);
    EXPECT_DOUBLE_EQ(control->rootLayer.opacity, 0.5);
    control->mouseDown();
    control->mouseUp();
    control->keyUp(" ");
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(receiver->actions, 0);
    control->setOn(true);
    EXPECT_TRUE(control->isOn());
    EXPECT_NEAR(control->rectForKnob().x, 52 - 50 / TGSwitch::kKnobRatio - 1, 1e-9);
}

TEST_F(Switch, TheSpaceKeyAndAnAccessibilityPressToggle) {
    control->keyUp("a");
    EXPECT_FALSE(control->isOn());
    control->keyUp(" ");
    EXPECT_TRUE(control->isOn());
    control->accessibilityPerformAction("AXPress");
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(receiver->actions, 2);

    control->title = "Link Evernote";
    EXPECT_EQ(control->accessibilityAttributeValue("AXRole"), objc::Value("AXCheckBox"));
    EXPECT_EQ(control->accessibilityAttributeValue("AXTitle"), objc::Value("Link Evernote"));
    EXPECT_EQ(control->accessibilityAttributeValue("AXValue"), objc::Value(0));
    EXPECT_EQ(control->accessibilityActionNames(), std::vector<std::string>{"AXPress"});
    // Through the runtime, as an accessibility client or interface file reaches it.
    objc::send(control, "accessibilityPerformAction:", "AXPress");
    EXPECT_TRUE(control->isOn());
}

TEST(Shortcuts, StoredValuesBecomeMenuShortcutsAndDamagedOnesNone) {
    const std::uint64_t commandShift = (1u << 20) | (1u << 17);
    struct Row {
        const char* name;
        objc::Value stored;
        std::string key;
        std::uint64_t mask;
    };
    const Row rows[] = {
        {"commandShiftN",
         objc::Dictionary{{"characters", "N"}, {"modifierFlags", std::int64_t(commandShift)}}, "N",
         commandShift},
        {"deviceDependentBitsDropped",
         objc::Dictionary{{"characters", "b"},
                          {"modifierFlags", std::int64_t(commandShift | 0x100)}},
         "b", commandShift},
        {"absent", objc::Value(), "", 0},
        {"notADictionary", objc::Value("cmd+N"), "", 0},
        {"noCharacters", objc::Dictionary{{"modifierFlags", 1}}, "", 0},
        {"emptyCharacters", objc::Dictionary{{"characters", ""}, {"modifierFlags", 1}}, "", 0},
        {"flagsAsText", objc::Dictionary{{"characters", "N"}, {"modifierFlags", "1048576"}}, "", 0},
        {"negativeFlags", objc::Dictionary{{"characters", "N"}, {"modifierFlags", -1}}, "", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SRKeyEquivalentTransformer::transformedValue(row.stored), row.key) << row.name;
        EXPECT_EQ(SRKeyEquivalentModifierMaskTransformer::transformedValue(row.stored), row.mask)
            << row.name;
    }
}

TEST(Shortcuts, TheRecorderKeepsItsValueUnderTheBoundKey) {
    testsupport::TempDir home;
    foundation::UserDefaults::resetStandard(home / "defaults.plist");
    SRRecorderControl::registerClass();
    auto recorder = objc::make<SRRecorderControl>(SRRecorderControl::kClassName);
    EXPECT_FALSE(recorder->bind("enabled", {}, "values.HVQBNoteShortcut"));
    EXPECT_FALSE(recorder->bind("value", {}, "HVQBNoteShortcut"));
    ASSERT_TRUE(recorder->bind("value", {}, "values.HVQBNoteShortcut"));
    const objc::Value shortcut(objc::Dictionary{{"characters", "K"}, {"modifierFlags", 1 << 20}});
    recorder->setValue(shortcut);
    EXPECT_EQ(foundation::UserDefaults::standard().objectForKey("HVQBNoteShortcut"), shortcut);
    // Bound again (the page shown again): the new key replaces the old.
    ASSERT_TRUE(objc::send(recorder, "bind:toObject:withKeyPath:options:", "value", objc::Value(),
                           "values.HVQBQuickNoteShortcut", objc::Value())
                    .boolValue());
    EXPECT_TRUE(recorder->value().isNil());
    recorder->setValue(shortcut);
    recorder->setValue(objc::Value());
    EXPECT_TRUE(foundation::UserDefaults::standard().objectForKey("HVQBQuickNoteShortcut").isNil());
    EXPECT_EQ(foundation::UserDefaults::standard().objectForKey("HVQBNoteShortcut"), shortcut);
}
