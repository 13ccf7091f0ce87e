#include "foundation/Bundle.h"
#include "foundation/Log.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace foundation;

namespace {

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets a locale variable for one test and puts the old value back.
using testsupport::ScopedEnv;

struct BundleFixture : testing::Test {
    testsupport::TempDir dir;
    fs::path root = dir / "Quillbox.mailbundle";
    ScopedEnv all{"LC_ALL", nullptr};
    ScopedEnv messages{"LC_MESSAGES", nullptr};

    void SetUp() override {
        write(root / "Contents/Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.quillbox</string>
<key>CFBundleVersion</key><string>42</string>
</dict></plist>)");
        write(root / "Contents/Resources/Defaults.plist", "<plist><dict/></plist>");
        write(root / "Contents/Resources/en.lproj/Localizable.strings",
              "/* English */\n\"Create note\" = \"Create note\";\n\"Only English\" = \"English "
              "text\";\n");
        write(root / "Contents/Resources/de.lproj/Localizable.strings",
              "\"Create note\" = \"Notiz erstellen\";\n");
        write(root / "Contents/Resources/de.lproj/Help.html", "<p>Hilfe</p>");
    }
};

} // namespace

TEST_F(BundleFixture, ReadsTheInformationDictionary) {
    auto bundle = Bundle::bundleWithPath(root);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.quillbox");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion").stringValue(), "42");
    EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Missing").isNil());
    EXPECT_FALSE(Bundle::bundleWithPath(dir / "absent"));
}

TEST_F(BundleFixture, ADamagedInfoFileIsLoggedAndReadAsEmpty) {
    write(root / "Contents/Info.plist", "<plist><dict><key>x");
    LogCapture log;
    auto bundle = Bundle::bundleWithPath(root);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->infoDictionary().empty());
    EXPECT_TRUE(log.contains("Bundle: could not read"));
}

TEST_F(BundleFixture, FindsResourcesByNameAndTypeButNeverOutsideTheBundle) {
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    auto bundle = Bundle::bundleWithPath(root);
    EXPECT_EQ(bundle->pathForResource("Defaults", "plist"),
              root / "Contents/Resources/Defaults.plist");
    EXPECT_EQ(bundle->pathForResource("Defaults.plist", ""),
              root / "Contents/Resources/Defaults.plist");
    EXPECT_EQ(bundle->pathForResource("Help", "html"),
              root / "Contents/Resources/de.lproj/Help.html");
    EXPECT_FALSE(bundle->pathForResource("Missing", "plist"));
    EXPECT_FALSE(bundle->pathForResource("../Info", "plist"));
    EXPECT_FALSE(bundle->pathForResource("..", ""));
}

struct LanguageRow {
    const char* name;
    const char* lang;
    const char* key;
    const char* value;
    const char* expected;
};

void PrintTo(const LanguageRow& row, std::ostream* os) {
    *os << row.name;
}

class Localization : public BundleFixture, public testing::WithParamInterface<LanguageRow> {};

TEST_P(Localization, LooksUpTheBestLanguageThenTheDefault) {
    const LanguageRow& row = GetParam();
    ScopedEnv lang("LANG", row.lang);
    auto bundle = Bundle::bundleWithPath(root);
    EXPECT_EQ(bundle->localizedString(row.key, row.value), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, Localization,
                         testing::Values(LanguageRow{.name = "german",
                                                     .lang = "de_DE.UTF-8",
                                                     .key = "Create note",
                                                     .value = "",
                                                     .expected = "Notiz erstellen"},
                                         LanguageRow{.name = "germanFallsBackToEnglish",
                                                     .lang = "de_AT",
                                                     .key = "Only English",
                                                     .value = "",
                                                     .expected = "English text"},
                                         LanguageRow{.name = "cLocaleIsEnglish",
                                                     .lang = "C",
                                                     .key = "Create note",
                                                     .value = "",
                                                     .expected = "Create note"},
                                         LanguageRow{.name = "missingKeyGivesValue",
                                                     .lang = "de",
                                                     .key = "Nope",
                                                     .value = "Default",
                                                     .expected = "Default"},
                                         LanguageRow{.name = "missingKeyGivesKey",
                                                     .lang = "fr_FR",
                                                     .key = "Nope",
                                                     .value = "",
                                                     .expected = "Nope"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BundleFixture, LcAllOverridesLang) {
    ScopedEnv lang("LANG", "en_US.UTF-8");
    ScopedEnv lcAll("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(Bundle::preferredLanguages(), (std::vector<std::string>{"de_DE", "de", "en"}));
    EXPECT_EQ(Bundle::bundleWithPath(root)->localizedString("Create note"), "Notiz erstellen");
}
