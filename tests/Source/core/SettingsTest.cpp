/*
 * Checks the plug-in's settings over a user-defaults store kept in a plist under a temporary home.
 * Registered defaults only serve reads, and remembered notebooks use one key per account plus a
 * global one. Archived service objects survive reopening the store and read back empty when absent
 * or damaged. The fixture points the process-wide standard store at a fresh file before every
 * test, so no test sees another's values.
 */
#include "HVQuillboxSettings.h"

#include "TempDir.h"

#include "foundation/PropertyList.h"

#include <gtest/gtest.h>

namespace {

struct Settings : testing::Test {
    testsupport::TempDir home;
    // The standard store is shared by the whole process, so resetting it onto this test's own file
    // is what keeps tests apart.
    void SetUp() override {
        foundation::UserDefaults::resetStandard(home / "com.apple.mail.plist");
    }
};

// Reads the shipped defaults plist at a path relative to the fixtures folder named in the
// environment, or relative to the working folder when that is unset. A failed read or parse is
// recorded as a test failure and yields an empty dictionary, so the expectations that follow fail
// instead of crashing.
objc::Dictionary bundledDefaults() {
    const char* fixtures = std::getenv("QUILLBOX_TEST_FIXTURES");
    const auto path =
        std::filesystem::path(fixtures ? fixtures : ".") / "../../../Resources/Defaults.plist";
    const auto bytes = foundation::readFile(path);
    EXPECT_TRUE(bytes) << path;
    const auto value = foundation::parsePropertyList(bytes.value_or(""));
    EXPECT_TRUE(value && value->dictionary());
    return value && value->dictionary() ? *value->dictionary() : objc::Dictionary{};
}

} // namespace

TEST_F(Settings, TheBundledDefaultsAreFallbacksForTheUserSettings) {
    HVQuillboxSettings::store().registerDefaults(bundledDefaults());
    EXPECT_TRUE(HVQuillboxSettings::boolForKey(HVQBRememberNotebookKey));
    EXPECT_TRUE(HVQuillboxSettings::boolForKey(HVQBAlwaysAddEmailHeadersKey));
    EXPECT_TRUE(HVQuillboxSettings::boolForKey(HVQBAddAttachmentsToQuickNotesKey));
    EXPECT_FALSE(HVQuillboxSettings::boolForKey(HVQBAlwaysAddQuillboxTagKey));
    EXPECT_FALSE(HVQuillboxSettings::boolForKey(QuillboxShowedWelcomeKey))
        << "neither stored nor registered";
    EXPECT_FALSE(HVQuillboxSettings::noteShortcut());
    EXPECT_EQ(HVQuillboxSettings::valuesKeyPath(HVQBNoteShortcutKey), "values.HVQBNoteShortcut");
    // Only an explicit write reaches the persistent domain; the untouched key checked next shows
    // that registering fallbacks writes nothing.
    HVQuillboxSettings::setBool(false, HVQBRememberNotebookKey);
    EXPECT_FALSE(HVQuillboxSettings::boolForKey(HVQBRememberNotebookKey));
    EXPECT_TRUE(HVQuillboxSettings::store().persistentDomain().count(HVQBRememberNotebookKey));
    EXPECT_FALSE(HVQuillboxSettings::store().persistentDomain().count(HVQBAlwaysAddEmailHeadersKey))
        << "fallbacks are never written";
}

TEST_F(Settings, RememberedNotebooksPerAccountAndGlobally) {
    EXPECT_FALSE(HVQuillboxSettings::lastUsedNotebookDict(std::nullopt))
        << "absent: the default notebook is used";
    const objc::Dictionary work{{"name", "Work"}, {"isBusiness", false}};
    const objc::Dictionary team{{"name", "Team"}, {"isBusiness", true}};
    // These three writes use three distinct keys: one for acct-1, one for acct-2, and the global
    // key used when no account is given. Each later read therefore returns its own value, and
    // writing the global key does not disturb the per-account ones.
    HVQuillboxSettings::setLastUsedNotebookDict(work, std::string("acct-1"));
    HVQuillboxSettings::setLastUsedNotebookDict(team, std::string("acct-2"));
    HVQuillboxSettings::setLastUsedNotebookDict(team, std::nullopt);
    EXPECT_EQ(HVQuillboxSettings::lastUsedNotebookKey(std::string("acct-1")),
              "HVQBLastUsedNotebookDict_acct-1");
    EXPECT_EQ(HVQuillboxSettings::lastUsedNotebookDict(std::string("acct-1")), work);
    EXPECT_EQ(HVQuillboxSettings::lastUsedNotebookDict(std::string("acct-2")), team);
    EXPECT_EQ(HVQuillboxSettings::lastUsedNotebookDict(std::nullopt), team);
}

TEST_F(Settings, ServiceStateIsArchivedAndReadsEmptyWhenAbsentOrDamaged) {
    EXPECT_FALSE(HVQuillboxSettings::user());
    EXPECT_TRUE(HVQuillboxSettings::notebooks().empty());
    EXPECT_TRUE(HVQuillboxSettings::messageIDs().empty());
    EXPECT_EQ(HVQuillboxSettings::lastUpdateCount(), 0);

    HVQuillboxSettings::setUser(evernote::EDAMUser{.id = 7, .shardId = "s1"});
    HVQuillboxSettings::setNotebooks({evernote::EDAMNotebook{.guid = "g", .name = "Inbox"}});
    HVQuillboxSettings::setMessageIDs({"<a@b>", "<c@d>"});
    HVQuillboxSettings::setNotes({evernote::EDAMNoteMetadata{.guid = "n1", .title = "T"}});
    HVQuillboxSettings::setLastUpdateCount(12);
    // Read back from a fresh store on the same file, as after a restart.
    foundation::UserDefaults::resetStandard(home / "com.apple.mail.plist");
    EXPECT_EQ(HVQuillboxSettings::user()->id, 7);
    EXPECT_EQ(HVQuillboxSettings::notebooks().at(0).name, "Inbox");
    EXPECT_EQ(HVQuillboxSettings::messageIDs(), (std::vector<std::string>{"<a@b>", "<c@d>"}));
    EXPECT_EQ(HVQuillboxSettings::notes().at(0).title, "T");
    EXPECT_EQ(HVQuillboxSettings::lastUpdateCount(), 12);

    // Damaged state: bytes that are no archive under the tags key, and a string where data belongs
    // under the user key, must both read as empty rather than throw.
    HVQuillboxSettings::store().setData(objc::Data{'n', 'o', 'p', 'e'}, HVQuillboxTagsKey);
    HVQuillboxSettings::store().setString("not data", HVQuillboxUserKey);
    EXPECT_TRUE(HVQuillboxSettings::tags().empty());
    EXPECT_FALSE(HVQuillboxSettings::user());
}
