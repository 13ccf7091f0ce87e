/*
 * Exercises three controls through the objc bridge: a switch, a shortcut recorder with its value
 * transformers, and a date picker with its popover. Fixtures register classes, make a control and
 * wire it to a receiver or a bound model, then drive it with mouse, key, accessibility and runtime
 * messages. Tests that store values use a fresh defaults file in a temporary directory, so stored
 * values start empty.
 */
#include "SRRecorderControl.h"
#include "TFDatePicker.h"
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
    // Incremented by the bridged flipped: method each time the switch sends its action.
    int actions = 0;
};

struct Switch : testing::Test {
    std::shared_ptr<TGSwitch> control;
    std::shared_ptr<Receiver> receiver;

    void SetUp() override {
        TGSwitch::registerClass();
        // The static initialiser registers the receiver bridge once per process, though each
        // test's SetUp reaches it.
        static const bool registered = [] {
            objc::bridge<Receiver>("SwitchTestReceiver")
                .method("flipped:", [](Receiver& self, const objc::Value&) { ++self.actions; });
            return true;
        }();
        (void)registered;
        // The 52 by 32 frame fixes the knob numbers below: an inset of 1 on each side leaves a
        // knob 30 high in a 50-wide track.
        control = TGSwitch::make({0, 0, 52, 32});
        receiver = objc::make<Receiver>("SwitchTestReceiver");
        control->target = receiver;
        control->action = objc::Selector{"flipped:"};
    }
};

} // namespace

TEST_F(Switch, AClickTogglesAndActsOnceAndTheKnobFollows) {
    // The tint expected when none is set; the on background must equal it.
    EXPECT_EQ(control->tintColor(), (TGColor{0.27, 0.86, 0.36, 1}));
    EXPECT_DOUBLE_EQ(control->rectForKnob().x, 1);
    EXPECT_DOUBLE_EQ(control->rectForKnob().height, 30);
    int announced = 0;
    // Counts key-value notifications for isOn, to show there is one per real change.
    const auto token = foundation::KeyValueObserving::shared().observe(
        control, "isOn", [&](const objc::Value&) { ++announced; });

    control->mouseDown();
    // While pressed the knob is 50 / 1.38, about 36.2 points wide.
    EXPECT_NEAR(control->rectForKnob().width, 50 / 1.38, 1e-9) << "stretched while pressed";
    control->mouseUp();
    EXPECT_TRUE(control->isOn());
    EXPECT_EQ(receiver->actions, 1);
    EXPECT_EQ(announced, 1);
    // When on, the knob sits against the right inset: its left edge is 52 minus its width minus 1.
    EXPECT_NEAR(control->rectForKnob().x, 52 - 50 / TGSwitch::kKnobRatio - 1, 1e-9);
    EXPECT_EQ(control->backgroundLayer.backgroundColor, control->tintColor());
    EXPECT_TRUE(control->lastAnimationOvershoots);

    control->setOn(true); // unchanged: no announcement, never an action
    control->setOn(false);
    // Two announcements: the click and setOn(false); setting the current value announces nothing,
    // and setOn never sends the action.
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(receiver->actions, 1);
    // Removing the observation keeps its lambda, which captures a local, from being called after
    // the test returns.
    foundation::KeyValueObserving::shared().remove(token);
}

TEST_F(Switch, DraggingBackToTheStartChangesNothing) {
    control->mouseDown();
    control->mouseDragged(40); // towards on
    EXPECT_FALSE(control->lastAnimationOvershoots) << "the default curve while dragging";
    // Dragging past half shows the on look before release, yet ending back at 10 leaves the switch
    // off with no action.
    EXPECT_EQ(control->backgroundLayer.borderColor, control->tintColor()) << "looks on";
    control->mouseDragged(10); // and back
    control->mouseUp();
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(receiver->actions, 0);

    control->mouseDown();
    // 26 is half of the 52-point width.
    control->mouseDragged(26); // exactly half way counts as on
    control->mouseUp();
    EXPECT_TRUE(control->isOn());
    EXPECT_EQ(receiver->actions, 1);
}

TEST_F(Switch, ADisabledSwitchIgnoresTheMouseButFollowsItsValue) {
    control->setEnabled(false);
    // A disabled switch is drawn at half opacity.
    EXPECT_DOUBLE_EQ(control->rootLayer.opacity, 0.5);
    control->mouseDown();
    control->mouseUp();
    control->keyUp(" ");
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(receiver->actions, 0);
    control->setOn(true);
    EXPECT_TRUE(control->isOn());
    // setOn still moves the knob to the on position while disabled.
    EXPECT_NEAR(control->rectForKnob().x, 52 - 50 / TGSwitch::kKnobRatio - 1, 1e-9);
}

TEST_F(Switch, TheSpaceKeyAndAnAccessibilityPressToggle) {
    // Only a space toggles; any other key is ignored.
    control->keyUp("a");
    EXPECT_FALSE(control->isOn());
    control->keyUp(" ");
    EXPECT_TRUE(control->isOn());
    control->accessibilityPerformAction("AXPress");
    EXPECT_FALSE(control->isOn());
    // One action for the space and one for the AXPress.
    EXPECT_EQ(receiver->actions, 2);

    control->title = "Link Evernote";
    EXPECT_EQ(control->accessibilityAttributeValue("AXRole"), objc::Value("AXCheckBox"));
    EXPECT_EQ(control->accessibilityAttributeValue("AXTitle"), objc::Value("Link Evernote"));
    // AXValue is 0 because the two toggles left the switch off.
    EXPECT_EQ(control->accessibilityAttributeValue("AXValue"), objc::Value(0));
    EXPECT_EQ(control->accessibilityActionNames(), std::vector<std::string>{"AXPress"});
    // Through the runtime, as an accessibility client or interface file reaches it.
    objc::send(control, "accessibilityPerformAction:", "AXPress");
    EXPECT_TRUE(control->isOn());
}

TEST(Shortcuts, StoredValuesBecomeMenuShortcutsAndDamagedOnesNone) {
    // The mask the valid rows expect, built from two bits.
    const std::uint64_t commandShift = (1u << 20) | (1u << 17);
    struct Row {
        const char* name;
        objc::Value stored;
        std::string key;
        std::uint64_t mask;
    };
    // A valid dictionary, one whose extra 0x100 bit must be stripped from the mask, and damaged
    // values (absent, not a dictionary, missing or empty characters, flags as text or negative),
    // each of which gives an empty key and mask 0.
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
    // Only "value" binds, and only to a key path starting with values., whose remainder is the
    // defaults key.
    EXPECT_FALSE(recorder->bind("enabled", {}, "values.HVQBNoteShortcut"));
    EXPECT_FALSE(recorder->bind("value", {}, "HVQBNoteShortcut"));
    ASSERT_TRUE(recorder->bind("value", {}, "values.HVQBNoteShortcut"));
    const objc::Value shortcut(objc::Dictionary{{"characters", "K"}, {"modifierFlags", 1 << 20}});
    // Setting the value writes it through to the defaults under the bound key.
    recorder->setValue(shortcut);
    EXPECT_EQ(foundation::UserDefaults::standard().objectForKey("HVQBNoteShortcut"), shortcut);
    // Bound again (the page shown again): the new key replaces the old.
    ASSERT_TRUE(objc::send(recorder, "bind:toObject:withKeyPath:options:", "value", objc::Value(),
                           "values.HVQBQuickNoteShortcut", objc::Value())
                    .boolValue());
    // Nothing is stored under the new key yet, so the value reads nil.
    EXPECT_TRUE(recorder->value().isNil());
    recorder->setValue(shortcut);
    // Clearing removes only the new key's value; the old key keeps what was stored before
    // rebinding.
    recorder->setValue(objc::Value());
    EXPECT_TRUE(foundation::UserDefaults::standard().objectForKey("HVQBQuickNoteShortcut").isNil());
    EXPECT_EQ(foundation::UserDefaults::standard().objectForKey("HVQBNoteShortcut"), shortcut);
}

// --- The reminder date picker ------------------------------------------------

namespace {

// A model whose "reminderDate" a picker's value is bound to.
struct Model : objc::Object {
    using Object::Object;
    // The property a bound picker writes picked dates into, exposed to binding by the bridge.
    objc::Value reminderDate;
};

struct DatePicker : testing::Test {
    std::shared_ptr<TFDatePicker> picker;
    void SetUp() override {
        TFDatePicker::registerClass();
        static const bool registered = [] {
            objc::bridge<Model>("DatePickerTestModel")
                .property("reminderDate", &Model::reminderDate);
            return true;
        }();
        (void)registered;
        picker = objc::make<TFDatePicker>(TFDatePicker::kClassName);
        // What the interface file leaves: a fixed width of its own.
        picker->constraints.push_back({.first = "self", .firstAttribute = "width", .constant = 90});
        // awakeFromNib removes the fixed width, so the constraint must be added first.
        picker->awakeFromNib();
    }
    // Collects the picker's own width constraints; tests expect none after awakening and exactly
    // one once elements are set.
    [[nodiscard]] std::vector<appkit::NSLayoutConstraint> ownWidths() const {
        std::vector<appkit::NSLayoutConstraint> found;
        for (const auto& c : picker->constraints) {
            if (c.first == "self" && c.firstAttribute == "width") {
                found.push_back(c);
            }
        }
        return found;
    }
};

} // namespace

TEST_F(DatePicker, TheButtonSitsAtTheRightAndFollowsEnabled) {
    ASSERT_TRUE(picker->showPopoverButton);
    EXPECT_TRUE(ownWidths().empty()) << "the interface file's width is gone";
    // The frame is the fitting width plus 22, room for the button: placed at width minus 19 and 16
    // wide, it ends 3 points from the right edge.
    EXPECT_EQ(picker->frame.width, picker->fittingSize().width + 22);
    EXPECT_EQ(picker->showPopoverButton->frame,
              (appkit::NSRect{picker->frame.width - 19, 0, 16, 16}));
    objc::send(picker, "setEnabled:", objc::Value(false));
    EXPECT_FALSE(picker->showPopoverButton->enabled);
    EXPECT_FALSE(picker->showPopoverButton->click()) << "a disabled button sends nothing";
    // A click on a disabled picker still creates the controller, yet shows no popover.
    picker->performClick(picker->showPopoverButton);
    ASSERT_TRUE(picker->datePickerViewController) << "made on the first click";
    EXPECT_FALSE(picker->datePickerViewController->popover)
        << "but a disabled picker shows nothing";
    objc::send(picker, "setEnabled:", objc::Value(true));
    EXPECT_TRUE(picker->showPopoverButton->enabled);
}

TEST_F(DatePicker, ElementsRenewTheOneWidthConstraintAndSizeThePopover) {
    using appkit::NSHourMinuteDatePickerElementFlag;
    using appkit::NSYearMonthDayDatePickerElementFlag;
    // Each element set expects a size for the popover's picker, the year-month set giving 0 by 0;
    // the popover's view is 10 points wider than its picker.
    const struct {
        std::int64_t elements;
        appkit::NSSize size;
    } cases[] = {
        {NSYearMonthDayDatePickerElementFlag | NSHourMinuteDatePickerElementFlag, {278, 148}},
        {NSHourMinuteDatePickerElementFlag, {122, 123}},
        {NSYearMonthDayDatePickerElementFlag, {139, 148}},
        {appkit::NSYearMonthDatePickerElementFlag, {0, 0}},
    };
    // Keeps the controller from the first click, so every later click can be checked against it.
    std::shared_ptr<TFDatePickerPopoverController> first;
    for (const auto& [elements, size] : cases) {
        // Setting elements through the runtime replaces the picker's width constraint instead of
        // adding one, so exactly one remains.
        objc::send(picker, "setDatePickerElements:", objc::Value(elements));
        ASSERT_EQ(ownWidths().size(), 1u);
        EXPECT_EQ(ownWidths()[0].constant, picker->frame.width);
        picker->performClick(picker->showPopoverButton);
        const auto& controller = picker->datePickerViewController;
        first = first ? first : controller;
        EXPECT_EQ(controller, first) << "made once, then reused";
        EXPECT_EQ(controller->datePicker->frame.width, size.width);
        EXPECT_EQ(controller->datePicker->frame.height, size.height);
        EXPECT_EQ(controller->view->frame.width, size.width + 10);
        EXPECT_TRUE(controller->popover->shown);
        EXPECT_EQ(controller->popover->preferredEdge, appkit::NSPopover::NSMaxXEdge);
    }
}

TEST_F(DatePicker, APickedDateGoesToTheBoundModelOrThePicker) {
    // Dates are plain doubles here; the popover's calendar starts at the picker's value.
    picker->dateValue = objc::Value(1'000.0);
    picker->performClick(picker->showPopoverButton);
    auto calendar = picker->datePickerViewController->datePicker;
    EXPECT_EQ(calendar->dateValue.doubleValue(), 1'000.0) << "starts at the picker's date";
    calendar->pickDate(2'000.0);
    EXPECT_EQ(picker->dateValue.doubleValue(), 2'000.0) << "live";

    const auto model = objc::make<Model>("DatePickerTestModel");
    // Once bound, picked dates go to the model, and the picker's own dateValue is left as it was.
    picker->bind("value", model, "reminderDate");
    picker->performClick(picker->showPopoverButton);
    calendar = picker->datePickerViewController->datePicker;
    calendar->pickDate(3'000.0);
    EXPECT_EQ(model->reminderDate.doubleValue(), 3'000.0) << "the model, not only the control";
    EXPECT_EQ(picker->dateValue.doubleValue(), 2'000.0);
    // A value set on the calendar without pickDate reaches the model when the popover closes.
    calendar->dateValue = objc::Value(4'000.0);
    picker->datePickerViewController->popover->close();
    EXPECT_EQ(model->reminderDate.doubleValue(), 4'000.0) << "once more on closing";
}
