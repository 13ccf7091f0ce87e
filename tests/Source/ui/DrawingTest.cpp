// The plug-in's views drawn with the toolkit's renderer, against golden
// images (tests/golden) and against the geometry their drawing follows.

#include "M3TokenCloud.h"
#include "M3TokenController.h"
#include "QuillboxRoundedBox.h"
#include "TFDatePicker.h"
#include "TGSwitch.h"

#include "GoldenImage.h"
#include "TempDir.h"

#include "HVQuillboxLocalization.h"
#include "foundation/Bundle.h"

#include "appkit/AppKit.h"
#include "objc/Bridge.h"

#include <gtest/gtest.h>

using testsupport::matchesGolden;

namespace {

// The colour of one pixel of a drawing, as 0xAARRGGBB.
std::uint32_t pixelAt(const std::string& png, int x, int y) {
    const auto pixels = appkit::decodePNG(png);
    return pixels ? pixels->argb[static_cast<std::size_t>(y * pixels->width + x)] : 0;
}

} // namespace

TEST(Drawing, TheSwitchInEachState) {
    TGSwitch::registerClass();
    for (const char* state : {"on", "off", "disabled"}) {
        auto control = TGSwitch::make({0, 0, 52, 32});
        control->setOn(std::string(state) == "on");
        control->setEnabled(std::string(state) != "disabled");
        EXPECT_TRUE(matchesGolden(appkit::renderPNG(*control), std::string("switch-") + state));
    }
    // The knob ends at the on end, 1 from the edge, golden-ratio wide.
    auto control = TGSwitch::make({0, 0, 52, 32});
    control->setOn(true);
    const auto knob = control->rectForKnob();
    EXPECT_NEAR(knob.width, 50 / TGSwitch::kKnobRatio, 1e-6);
    EXPECT_NEAR(knob.x + knob.width, 51, 1e-6);
}

TEST(Drawing, TheRoundedBoxWithATabABarOrNoTitle) {
    QuillboxRoundedBox::registerClass();
    auto box = objc::make<QuillboxRoundedBox>(QuillboxRoundedBox::kClassName);
    box->frame = {0, 0, 220, 90};
    box->setTitle("Notes");
    EXPECT_TRUE(box->titleIsTab());
    EXPECT_TRUE(matchesGolden(appkit::renderPNG(*box), "rounded-box-tab"));

    // A title nearly as wide as the box gets a bar, cut with an ellipsis, and
    // selection recolours tab and outline.
    box->setTitle("A title far too long to fit in a box of this width at all");
    box->selected = true;
    EXPECT_FALSE(box->titleIsTab());
    const double inset = box->borderWidth + 4;
    EXPECT_LE(box->titleRect().width, box->frame.width - 2 * inset);
    EXPECT_TRUE(matchesGolden(appkit::renderPNG(*box), "rounded-box-bar-selected"));

    // Without a title: no tab; the top left shows the gradient's start colour.
    box->setTitle("");
    box->selected = false;
    const auto drawn = appkit::renderPNG(*box);
    ASSERT_TRUE(drawn);
    const std::uint32_t inside = pixelAt(*drawn, 20, 8);
    EXPECT_NEAR(static_cast<int>((inside >> 8) & 0xff), 0.63 * 255, 12) << std::hex << inside;

    // A background colour is no reason to redraw while the gradient shows.
    box->needsDisplayCount = 0;
    box->setBackgroundColor(appkit::NSColor::white(0.5));
    EXPECT_EQ(box->needsDisplayCount, 0);
    box->drawsGradientBackground = false;
    box->setBackgroundColor(appkit::NSColor::white(0.4));
    EXPECT_EQ(box->needsDisplayCount, 1);
}

TEST(Drawing, TheTagCloudAndTheTokenPills) {
    auto cloud = M3TokenCloud::make({0, 0, 300, 120});
    cloud->setTokens({"garden", "invoices", "plot 7", "travel", "urgent", "from mail", "family"});
    cloud->tokensToHighlight({"travel"});
    EXPECT_TRUE(matchesGolden(appkit::renderPNG(*cloud), "tag-cloud"));

    M3TokenController::registerClass();
    auto field = appkit::make<appkit::NSTokenField>();
    field->setCellClass("HVQBTokenFieldCell");
    field->frame = {0, 0, 260, 24};
    field->stringValue = "urgent,from mail";
    EXPECT_TRUE(matchesGolden(appkit::renderPNG(*field), "token-field"));
}

TEST(Drawing, TheReminderPickerAndItsCalendar) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The calendar button's image comes from the plug-in's resources.
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "Test.mailbundle" / "Contents");
    std::filesystem::create_directory_symlink(QUILLBOX_SOURCE_RESOURCES,
                                              dir / "Test.mailbundle" / "Contents" / "Resources");
    HVQBSetPluginBundle(foundation::Bundle::bundleWithPath(dir / "Test.mailbundle"));
    TFDatePicker::registerClass();
    auto picker = objc::make<TFDatePicker>(TFDatePicker::kClassName);
    picker->awakeFromNib();
    picker->frame.height = 22;
    picker->dateValue = objc::Value(1'781'085'600.0); // 10 June 2026, 10:00
    EXPECT_TRUE(
        matchesGolden(appkit::renderPNG(*picker, appkit::NSColor::white(1)), "date-picker"));
    picker->performClick(picker->showPopoverButton);
    const auto& popover = picker->datePickerViewController;
    ASSERT_TRUE(popover);
    EXPECT_TRUE(matchesGolden(appkit::renderPNG(*popover->view, appkit::NSColor::white(1)),
                              "date-picker-calendar"));
    HVQBSetPluginBundle(nullptr);
}
