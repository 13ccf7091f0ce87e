// Tag entry and the tag cloud: completion, clicks, new tags, the layout.
// Button widths come from the real font, so expectations are computed from
// the buttons' own measured widths, not hard-coded.

#include "HVQuillboxViewController.h"
#include "M3TokenCloud.h"
#include "M3TokenController.h"

#include "appkit/AppKit.h"
#include "foundation/StringSearch.h"
#include "objc/Bridge.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A delegate with the account's tags that records what it is told.
struct TagSource : objc::Object {
    using Object::Object;
    // When unset, the delegate answers with an empty Value instead of a list, which is different
    // from answering with an empty list.
    std::optional<std::vector<std::string>> tags;
    // Each new tag reported through tokenController:didAddNewToken:, in order.
    std::vector<std::string> added;
    // Each preferred height reported by the cloud, narrowed to float.
    std::vector<float> heights;
};

std::shared_ptr<TagSource> makeSource() {
    // The static is initialised by the lambda on the first call only, so the bridged class is
    // registered once per process. Later calls, from either fixture, only make a new instance.
    static const bool registered = [] {
        objc::bridge<TagSource>("TagEntryTestSource")
            .method("tagsForTokenController:",
                    [](TagSource& self, const objc::Value&) -> objc::Value {
                        if (!self.tags) {
                            return {};
                        }
                        objc::Array list;
                        for (const auto& tag : *self.tags) {
                            list.emplace_back(tag);
                        }
                        return list;
                    })
            .method("tokenController:didAddNewToken:",
                    [](TagSource& self, const objc::Value&, const std::string& tag) {
                        self.added.push_back(tag);
                    })
            .method("tokenCloud:didChangePreferredHeightTo:",
                    [](TagSource& self, const objc::Value&, double height) {
                        self.heights.push_back(static_cast<float>(height));
                    });
        return true;
    }();
    (void)registered;
    return objc::make<TagSource>("TagEntryTestSource");
}

// Each test gets fresh objects wired both ways. The controller knows the cloud and the delegate,
// the cloud knows the controller, and the field's delegate is the controller. setTokenField comes
// last, after the other links are in place.
struct TagEntry : testing::Test {
    std::shared_ptr<M3TokenController> controller = M3TokenController::make();
    std::shared_ptr<M3TokenCloud> cloud = M3TokenCloud::make({0, 0, 300, 120});
    std::shared_ptr<appkit::NSTokenField> field = appkit::make<appkit::NSTokenField>();
    std::shared_ptr<TagSource> source = makeSource();

    void SetUp() override {
        controller->tokenCloud = cloud;
        controller->delegate = source;
        cloud->controller = controller;
        field->delegate = controller;
        controller->setTokenField(field);
    }
    // A tag with no button counts as off, and so does a button whose state is anything but 1.
    bool on(const std::string& tag) const {
        const auto button = cloud->buttonForToken(tag);
        return button && button->state == 1;
    }
    // ASSERT_TRUE inside a void helper returns only from the helper. A missing button is recorded
    // as a failure, and the calling test goes on.
    void click(const std::string& tag) const {
        const auto button = cloud->buttonForToken(tag);
        ASSERT_TRUE(button) << tag;
        button->click();
    }
};

} // namespace

// Completion matches prefixes with case and accents folded: "ecl" finds eclipse and Éclair, and
// "RE" finds Rechnung and réunion. The result order is not fixed, so it is sorted before
// comparing. An empty substring yields no completions at all, not every tag.
TEST_F(TagEntry, CompletesCaseAndAccentVariantsOfKnownTags) {
    source->tags = {{"Éclair", "eclipse", "Rechnung", "réunion"}};
    controller->reloadTokens();
    auto completions = field->completionsForSubstring("ecl", 0);
    std::ranges::sort(completions);
    EXPECT_EQ(completions, (std::vector<std::string>{"eclipse", "Éclair"}));
    EXPECT_EQ(field->completionsForSubstring("RE", 0).size(), 2u);
    EXPECT_TRUE(field->completionsForSubstring("xyz", 0).empty());
    EXPECT_TRUE(field->completionsForSubstring("", 0).empty());
}

TEST_F(TagEntry, ClicksInTheCloudEditTheFieldAndTypingHighlights) {
    source->tags = {{"work", "home", "urgent"}};
    controller->reloadTokens();
    // Typing "home" into the field turns on home's button in the cloud and leaves the others off.
    field->typeText("home");
    EXPECT_TRUE(on("home"));
    EXPECT_FALSE(on("work"));

    // A click on a button that is off appends its tag after a comma. A click on a button that is
    // on removes every occurrence of the tag: "work,home,work" becomes "home".
    click("work"); // off -> on: appended
    EXPECT_EQ(field->stringValue, "home,work");
    field->typeText("work,home,work");
    EXPECT_TRUE(on("work"));
    click("work"); // on -> off: every occurrence goes
    EXPECT_EQ(field->stringValue, "home");

    // An empty field gains the tag alone, not after an empty token.
    field->typeText("");
    EXPECT_FALSE(on("home"));
    click("urgent");
    EXPECT_EQ(field->stringValue, "urgent");

    // Without a field a click changes nothing.
    controller->setTokenField(nullptr);
    click("home");
    EXPECT_EQ(field->stringValue, "urgent");
}

TEST_F(TagEntry, NewTagsJoinTheCloudAndAreReportedOnce) {
    source->tags = {{"work"}};
    controller->reloadTokens();
    // The doubled comma leaves an empty token, which must neither be reported nor get a button.
    // Only "new tag" is unknown to the source, so it is reported once, joins the cloud and is
    // shown as on. A second endEditing with the same text adds no report.
    field->typeText("work,,new tag");
    field->endEditing();
    EXPECT_EQ(source->added, std::vector<std::string>{"new tag"});
    EXPECT_TRUE(cloud->buttonForToken("new tag"));
    EXPECT_FALSE(cloud->buttonForToken("")); // the empty token between the commas
    EXPECT_TRUE(on("new tag"));
    field->endEditing();
    EXPECT_EQ(source->added.size(), 1u);

    // Reloading with no answer keeps only what the field holds.
    source->tags.reset();
    controller->reloadTokens();
    EXPECT_EQ(cloud->tokens(), (std::set<std::string>{"new tag", "work"}));
}

// After retargeting, typing in the old field no longer changes the cloud's highlights, and typing
// in the new field does.
TEST_F(TagEntry, RetargetingMovesTheObservation) {
    source->tags = {{"a", "b"}};
    controller->reloadTokens();
    auto other = appkit::make<appkit::NSTokenField>();
    controller->setTokenField(other);
    field->typeText("a");
    EXPECT_FALSE(on("a"));
    other->typeText("b");
    EXPECT_TRUE(on("b"));
}

// Setting cellClass by key to HVQBTokenFieldCell makes one attachment cell per token. The second
// cell is an HVQBTokenAttachmentCell whose string and represented object are "two", with black
// text and the field cell's font size of 11. A later attempt to set NSView as the cell class is
// refused, so the previous class stays.
TEST(TokenFieldCell, MakesThePillCellForEveryToken) {
    M3TokenController::registerClass();
    auto field = appkit::make<appkit::NSTokenField>();
    objc::setValueForKey(field, objc::Value("HVQBTokenFieldCell"), "cellClass");
    EXPECT_EQ(field->cellClass(), "HVQBTokenFieldCell");
    field->cell->fontSize = 11;
    field->stringValue = "one,two";
    const auto cells = field->tokenAttachmentCells();
    ASSERT_EQ(cells.size(), 2u);
    const auto pill = std::dynamic_pointer_cast<HVQBTokenAttachmentCell>(cells[1]);
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->stringValue, "two");
    EXPECT_EQ(pill->representedObject.stringValue(), "two");
    EXPECT_EQ(pill->textColor, "black");
    EXPECT_EQ(pill->fontSize, 11);

    objc::setValueForKey(field, objc::Value("NSView"), "cellClass"); // refused, logged
    EXPECT_EQ(field->cellClass(), "HVQBTokenFieldCell");
}

namespace {

// The cloud is 200 by 100. The helpers read a button's width from its boundingRect, narrowed to
// float so EXPECT_FLOAT_EQ can compare sums of widths, and its position from its frame.
struct Cloud : testing::Test {
    std::shared_ptr<M3TokenCloud> cloud = M3TokenCloud::make({0, 0, 200, 100});
    float widthOf(const std::string& tag) const {
        return static_cast<float>(cloud->buttonForToken(tag)->boundingRect().width);
    }
    double xOf(const std::string& tag) const { return cloud->buttonForToken(tag)->frame.x; }
    double yOf(const std::string& tag) const { return cloud->buttonForToken(tag)->frame.y; }
};

} // namespace

// Buttons are ordered by title without regard to case, so A comes before b even though b was given
// first. They are packed from x 0 with a gap of 4. For example, if A is 30 wide and b is 28, then
// b starts at 34 and c at 34 + 28 + 4 = 66. A single row sits at y 80.
TEST_F(Cloud, OneRowIsPackedFromTheLeftInTitleOrder) {
    cloud->setTokens({"b", "A", "c"});
    cloud->recalculateButtonLocations();
    EXPECT_EQ(xOf("A"), 0);
    EXPECT_FLOAT_EQ(xOf("b"), widthOf("A") + 4);
    EXPECT_FLOAT_EQ(xOf("c"), widthOf("A") + 4 + widthOf("b") + 4);
    for (const char* tag : {"A", "b", "c"}) {
        EXPECT_EQ(yOf(tag), 80);
    }
    const auto button = cloud->buttonForToken("A");
    EXPECT_EQ(button->superview(), cloud);
    EXPECT_GT(widthOf("A"), 20); // the title's width plus 20
    // A button's width follows its title, so a long title gives a much wider button.
    cloud->addTokenWithString("A much wider title");
    EXPECT_GT(widthOf("A much wider title"), widthOf("A") + 50);
}

TEST_F(Cloud, SeveralRowsAreJustifiedAndAWideTagClosesItsRow) {
    cloud->setTokens({"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"});
    cloud->recalculateButtonLocations();
    // Every row spans the full width: its last button ends at the right edge.
    std::map<double, std::vector<std::string>> rows;
    for (const auto& tag : cloud->tokens()) {
        rows[-yOf(tag)].push_back(tag);
    }
    ASSERT_GE(rows.size(), 2u);
    // Each row sits 24 below the one before: 80, 56, 32 and so on. Rows holding one button are not
    // checked for justification.
    double y = 80;
    for (const auto& [negativeY, tags] : rows) {
        EXPECT_EQ(-negativeY, y);
        y -= 24;
        if (tags.size() > 1) {
            const auto& last = tags.back();
            EXPECT_NEAR(xOf(last) + widthOf(last), 200, 1e-3) << last;
        }
    }

    // Sixty w characters give a button wider than the whole cloud. It still joins the row it comes
    // to, and the next tag starts a new row 24 lower.
    const std::string wide(60, 'w');
    cloud->setTokens({"a", wide, "z"});
    cloud->recalculateButtonLocations();
    ASSERT_GT(widthOf(wide), 200);
    EXPECT_EQ(yOf(wide), yOf("a"));     // joins the row it comes to...
    EXPECT_EQ(yOf("z"), yOf("a") - 24); // ...and closes it
}

TEST_F(Cloud, AddingRemovingAndThePreferredHeight) {
    auto source = makeSource();
    cloud->delegate = source;
    // Adding lays the buttons out, but the first layout only sets the preferred height up: it
    // stays -1 and the delegate hears nothing. A duplicate tag and an empty tag are both refused
    // and add no subview.
    EXPECT_TRUE(cloud->addTokenWithString("one")); // lays out: only sets up
    EXPECT_EQ(cloud->preferredHeight(), -1);
    EXPECT_FALSE(cloud->addTokenWithString("one"));
    EXPECT_FALSE(cloud->addTokenWithString(""));
    EXPECT_EQ(cloud->subviews().size(), 1u);
    // The second add produces a height of 24, and the delegate is told exactly once. A layout that
    // leaves the height unchanged sends no further report.
    EXPECT_TRUE(cloud->addTokenWithString("two"));
    EXPECT_EQ(cloud->preferredHeight(), 24);
    EXPECT_EQ(source->heights, std::vector<float>{24});
    cloud->recalculateButtonLocations(); // unchanged: nobody told
    EXPECT_EQ(source->heights.size(), 1u);

    // Removing a tag the cloud does not hold leaves both tokens in place. Removing a held tag
    // drops its button and its subview.
    cloud->removeTokenWithString("three");
    EXPECT_EQ(cloud->tokens().size(), 2u);
    cloud->removeTokenWithString("one");
    EXPECT_FALSE(cloud->buttonForToken("one"));
    EXPECT_EQ(cloud->subviews().size(), 1u);

    // With no tokens, the layout gives a preferred height of 0 and leaves no subviews.
    cloud->setTokens({});
    cloud->recalculateButtonLocations();
    EXPECT_EQ(cloud->preferredHeight(), 0);
    EXPECT_TRUE(cloud->subviews().empty());
}

// The controller sorts by one ascending key, name, in the order a file browser uses. Case and
// accents are folded, and digits compare as numbers, so "notes 9" and "Notes 9a" come before
// "Notes 10". The null entry is dropped: seven go in and six names come out.
TEST(NotebookOrder, SortsAsAFileBrowserDoes) {
    std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>> notebooks;
    for (const char* name : {"Notes 10", "notes 9", "Zebra", "Ärger", "apple", "Notes 9a"}) {
        notebooks.push_back(HVQuillboxSimpleNotebook::simpleNotebookWithName(name, false));
    }
    notebooks.push_back(nullptr);
    HVQuillboxViewController::registerClass();
    const auto controller =
        objc::make<HVQuillboxViewController>(HVQuillboxViewController::kClassName);
    ASSERT_EQ(controller->notebookSortDescriptors.size(), 1u);
    EXPECT_EQ(controller->notebookSortDescriptors[0].key, "name");
    EXPECT_TRUE(controller->notebookSortDescriptors[0].ascending);
    std::vector<std::string> names;
    for (const auto& notebook : controller->sortedNotebooks(notebooks)) {
        names.push_back(notebook->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "Ärger", "notes 9", "Notes 9a", "Notes 10",
                                               "Zebra"}));
}

// Without a token field, showTags still shows the popover, positioned on an empty rectangle. Once
// the controller has a field, reopening through the showTags: selector anchors the popover to that
// field. It uses the field's own bounds, so the origin is 0,0 and not the frame's 30,40, and it
// prefers the max-Y edge.
TEST(TagCloudPopover, OpensUnderTheCurrentTagField) {
    HVQuillboxViewController::registerClass();
    const auto controller =
        objc::make<HVQuillboxViewController>(HVQuillboxViewController::kClassName);
    controller->popover = appkit::make<appkit::NSPopover>();
    controller->tokenController = M3TokenController::make();
    controller->showTags(); // no field yet: an empty rectangle
    EXPECT_TRUE(controller->popover->shown);
    EXPECT_EQ(controller->popover->positioningRect, appkit::NSRect{});
    auto field = appkit::make<appkit::NSTokenField>();
    field->frame = {30, 40, 260, 22};
    controller->tokenController->setTokenField(field);
    controller->popover->close();
    objc::send(controller, "showTags:", objc::Value());
    EXPECT_TRUE(controller->popover->shown);
    EXPECT_EQ(controller->popover->positioningRect, (appkit::NSRect{0, 0, 260, 22}));
    EXPECT_EQ(controller->popover->positioningView.lock(), field);
    EXPECT_EQ(controller->popover->preferredEdge, appkit::NSPopover::NSMaxYEdge);
}

TEST(StringCompare, PrefixesAndOrders) {
    using namespace foundation;
    // Folding case and diacritics lets "ecl" match Éclair and lets "STRASS" match Straße, with ß
    // compared as ss. Without flags, a prefix that would split a decomposed é from its combining
    // accent does not match, and an empty prefix never matches. localizedStandardCompare orders
    // numbers by value, so 2 comes before 10 and 20 after 3.
    constexpr unsigned kFolded = NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch;
    EXPECT_TRUE(hasPrefix("Éclair", "ecl", kFolded));
    EXPECT_FALSE(hasPrefix("Éclair", "ecl", 0));
    EXPECT_TRUE(hasPrefix("Straße", "STRASS", kFolded));
    EXPECT_FALSE(hasPrefix("cafe\u0301s", "cafe", 0)); // would split é from its accent
    EXPECT_FALSE(hasPrefix("abc", ""));
    EXPECT_TRUE(caseInsensitiveCompare("apple", "Banana") < 0);
    EXPECT_EQ(caseInsensitiveCompare("ABC", "abc"), 0);
    EXPECT_LT(localizedStandardCompare("file 2", "File 10"), 0);
    EXPECT_GT(localizedStandardCompare("file 20", "file 3"), 0);
}
