// Interface files translated after loading, with the plug-in's own string
// tables (the built bundle's resources).

#include "HVQuillboxLocalization.h"
#include "HVQuillboxNibLocalization.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include "appkit/AppKit.h"
#include "foundation/Bundle.h"
#include "foundation/StringsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

// LC_ALL and LC_MESSAGES take precedence over LANG, so they are given no value, which leaves LANG
// to select German.
struct NibLocalization : testing::Test {
    ScopedEnv all{"LC_ALL", nullptr};
    ScopedEnv messages{"LC_MESSAGES", nullptr};
    ScopedEnv lang{"LANG", "de_DE.UTF-8"};
    void SetUp() override {
        // Registers the toolkit classes so interface files can create their objects by class name.
        appkit::registerClasses();
        HVQBSetPluginBundle(
            foundation::Bundle::bundleWithPath(QUILLBOX_BUILD_BUNDLES "/Quillbox.mailbundle"));
    }
};

// Reads a strings file as raw bytes and parses it. A parse failure is reported with the file name
// and error text but yields an empty table, so the caller's checks still run.
foundation::StringTable table(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string error;
    auto parsed = foundation::parseStringsFile(bytes.str(), &error);
    EXPECT_TRUE(parsed) << file << ": " << error;
    return parsed.value_or(foundation::StringTable{});
}

} // namespace

TEST_F(NibLocalization, ATextIsTranslatedKeptOrNotLookedUp) {
    // Lookups use the named table of the current language. A known text is translated, while an
    // unknown text and the sentinel itself come back unchanged. An empty text gives no result at
    // all, and an unknown table returns the text as given.
    EXPECT_EQ(HVQBLocalizedStringForString("Reminder", "QuillboxNoteView"), "Erinnerung");
    EXPECT_EQ(HVQBLocalizedStringForString("Nowhere in the table", "QuillboxNoteView"),
              "Nowhere in the table")
        << "the sentinel came back: the text stays";
    EXPECT_EQ(HVQBLocalizedStringForString(kHVQBLocalizationSentinel, "QuillboxNoteView"),
              kHVQBLocalizationSentinel);
    EXPECT_EQ(HVQBLocalizedStringForString("", "QuillboxNoteView"), std::nullopt);
    EXPECT_EQ(HVQBLocalizedStringForString("Reminder", "NoSuchTable"), "Reminder");
}

// Builds one window and one menu holding each kind of control and localises both through a single
// array. The walk must therefore go into arrays, content views, a box's subviews, pop-up menus and
// submenus.
TEST_F(NibLocalization, TheWalkReachesEveryKindOfObject) {
    auto window = appkit::makeWindow("Create note", "");
    window->contentView = appkit::make<appkit::NSView>();
    auto label = appkit::make<appkit::NSTextField>();
    label->stringValue = "Title:";
    label->toolTip = "Show all tags";
    auto tags = appkit::make<appkit::NSTokenField>();
    tags->stringValue = "Reminder"; // the user's tokens, never translated
    tags->placeholderString = "Tags, separated by commas";
    auto check = appkit::make<appkit::NSButton>();
    check->title = "Reminder";
    check->alternateTitle = "Save";
    auto imageButton = appkit::make<appkit::NSButton>();
    imageButton->imageOnly = true;
    imageButton->title = "Cancel";
    auto empty = appkit::make<appkit::NSButton>();
    auto popUp = appkit::make<appkit::NSPopUpButton>();
    popUp->menu->addItem(appkit::NSMenuItem::make("Create"));
    auto box = appkit::make<appkit::NSBox>();
    box->title = "Notebook:";
    box->addSubview(check);
    for (const auto& view : std::vector<std::shared_ptr<appkit::NSView>>{label, tags, imageButton,
                                                                         empty, popUp, box}) {
        window->contentView->addSubview(view);
    }
    auto menu = appkit::NSMenu::make("Tags:");
    auto item = appkit::NSMenuItem::make("Create note");
    item->submenu = appkit::NSMenu::make();
    item->submenu->addItem(appkit::NSMenuItem::make("Create quick note"));
    menu->addItem(item);

    // Titles, string values, tool tips, placeholders and alternate titles are translated. A token
    // field's value, an image-only button's title and an empty title are left as they are.
    HVQBLocalizeStringsInObject(objc::Value(objc::Array{objc::Value(window), objc::Value(menu)}),
                                "QuillboxNoteView");
    EXPECT_EQ(window->title, "Notiz erstellen");
    EXPECT_EQ(label->stringValue, "Titel:");
    EXPECT_EQ(label->toolTip, "Alle Schlagwörter zeigen");
    EXPECT_EQ(tags->stringValue, "Reminder");
    EXPECT_EQ(tags->placeholderString, "Schlagwörter, durch Kommas getrennt");
    EXPECT_EQ(check->title, "Erinnerung") << "inside a box";
    EXPECT_EQ(check->alternateTitle, "Sichern");
    EXPECT_EQ(imageButton->title, "Cancel") << "a button that shows only its image";
    EXPECT_EQ(empty->title, "");
    EXPECT_EQ(popUp->menu->items[0]->title, "Erstellen");
    EXPECT_EQ(box->title, "Notizbuch:");
    EXPECT_EQ(menu->title, "Schlagwörter:");
    EXPECT_EQ(item->title, "Notiz erstellen");
    EXPECT_EQ(item->submenu->items[0]->title, "Schnelle Notiz erstellen");
}

// Writes a throwaway bundle with an interface file and German and English tables, then loads it
// twice. Under German the texts come back translated; under English no translation table is
// chosen.
TEST_F(NibLocalization, LoadingTranslatesUnlessTheLanguageIsEnglish) {
    testsupport::TempDir dir;
    const fs::path resources = dir / "Test.mailbundle" / "Contents" / "Resources";
    fs::create_directories(resources / "de.lproj");
    fs::create_directories(resources / "en.lproj");
    std::ofstream(resources / "Sample.interface")
        << "<interface><object id='w' class='NSWindow'><property key='title' string='Hello'/>"
           "<object class='NSButton'><property key='title' string='Press'/></object>"
           "</object></interface>";
    std::ofstream(resources / "de.lproj" / "Sample.strings")
        << "\"Hello\" = \"Hallo\";\n\"Press\" = \"Drücken\";\n";
    std::ofstream(resources / "en.lproj" / "Sample.strings")
        << "\"Hello\" = \"Hello\";\n\"Press\" = \"Press\";\n";
    HVQBSetPluginBundle(foundation::Bundle::bundleWithPath(dir / "Test.mailbundle"));

    auto owner = std::make_shared<objc::Object>(objc::rootClass());
    // Loads afresh on every call and joins the window title with its first subview's title, so
    // each result reflects the language in effect at that moment.
    const auto titles = [&] {
        auto loaded = HVQBLoadInterface("Sample", owner);
        EXPECT_TRUE(loaded);
        auto window =
            loaded ? std::dynamic_pointer_cast<appkit::NSWindow>(loaded->front()) : nullptr;
        if (!window) {
            return std::string("(nothing loaded)");
        }
        auto button =
            std::dynamic_pointer_cast<appkit::NSButton>(window->contentView->subviews().at(0));
        return window->title + "/" + button->title;
    };
    EXPECT_EQ(titles(), "Hallo/Drücken");
    // For German, the table chosen is the one named after the interface.
    EXPECT_EQ(HVQBTranslationTableForInterface("Sample"), "Sample");

    // Overrides the fixture's LANG for the rest of the test.
    ScopedEnv english("LANG", "en_GB.UTF-8");
    EXPECT_EQ(HVQBTranslationTableForInterface("Sample"), std::nullopt)
        << "the English table: the toolkit's own loading";
    EXPECT_EQ(titles(), "Hello/Press");
    EXPECT_EQ(HVQBTranslationTableForInterface("NotOneOfOurs"), std::nullopt);
}

// Checks the source resources. Every English table must map each text to itself, and the German
// table of the same name must have a non-empty entry for each key. Equal sizes then rule out extra
// German keys, and exactly three tables must exist.
TEST(StringTables, TheGermanTablesTranslateEveryEnglishKey) {
    const fs::path resources = QUILLBOX_SOURCE_RESOURCES;
    int tables = 0;
    for (const auto& entry : fs::directory_iterator(resources / "en.lproj")) {
        ++tables;
        const auto english = table(entry.path());
        const auto german = table(resources / "de.lproj" / entry.path().filename());
        for (const auto& [key, value] : english) {
            EXPECT_EQ(value, key) << "the English table holds the texts as authored";
            const auto found = german.find(key);
            // ASSERT returns from the whole test, so a missing key also skips every remaining
            // table.
            ASSERT_NE(found, german.end()) << entry.path().filename() << " lacks \"" << key << "\"";
            EXPECT_FALSE(found->second.empty()) << key;
        }
        EXPECT_EQ(german.size(), english.size()) << entry.path().filename();
    }
    EXPECT_EQ(tables, 3);
}
