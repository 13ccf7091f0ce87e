/*
 * Exercises a file-backed preferences store: typed reads, persistence across a reopen as a private
 * XML property list, registered fallbacks, observers, values it must refuse, failed saves, damaged
 * or hostile files, concurrent saves from forked processes with per-key merging, and crash safety
 * of the atomic write. Most tests share the Defaults fixture, which gives each test a temporary
 * home and a preferences file path inside it, plus helpers to write raw bytes there and to list
 * the copies set aside beside it. Two parameterised suites run one test body over a table, one of
 * stored values and one of prepared files with the outcome each must produce.
 */
#include "foundation/UserDefaults.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "objc/Runtime.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <csignal>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace foundation;
using objc::Value;

namespace {

// Fixture shared by most tests; file is built from home, so it must stay declared after home,
// since members are initialised in declaration order.
struct Defaults : testing::Test {
    testsupport::TempDir home;
    fs::path file = home / "Library/Preferences/com.apple.mail.plist";

    // Creates the parent folders first so damaged bytes can be planted before any store exists;
    // binary mode keeps NUL and CR bytes as given, and the temporary stream is flushed and closed
    // at the end of the statement.
    void writeRaw(const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // Set-aside copies are recognised only by ".damaged-" in their file name; directory_iterator
    // throws if the preferences folder does not exist, so call this only once it has been created.
    std::vector<fs::path> asideFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

// One stored value and what each typed getter must return for it; isString says whether
// stringForKey yields a value at all.
struct TypedRow {
    const char* name;
    Value stored;
    bool asBool;
    std::int64_t asInteger;
    bool isString;
};

// Lets gtest print just the row name in failure messages instead of the raw bytes of the struct.
void PrintTo(const TypedRow& row, std::ostream* os) {
    *os << row.name;
}

class TypedReads : public Defaults, public testing::WithParamInterface<TypedRow> {};

} // namespace

// Every getter is tried on the same stored value; the "text" row stores "YES" and still reads as
// false and 0, so strings are never parsed into booleans or numbers, and no row stores a
// dictionary, so dictionaryForKey is empty throughout.
TEST_P(TypedReads, ReadAsNoZeroOrAbsentWhenMissingOrOfAnotherType) {
    UserDefaults defaults(file);
    const TypedRow& row = GetParam();
    defaults.setObject(row.stored, "key");
    EXPECT_EQ(defaults.boolForKey("key"), row.asBool);
    EXPECT_EQ(defaults.integerForKey("key"), row.asInteger);
    EXPECT_EQ(defaults.stringForKey("key").has_value(), row.isString);
    EXPECT_FALSE(defaults.dictionaryForKey("key").has_value());
}

// The name generator turns each row's name into the test-name suffix, so names must stay valid
// identifiers and unique.
INSTANTIATE_TEST_SUITE_P(
    Rows, TypedReads,
    testing::Values(
        TypedRow{.name = "absent",
                 .stored = Value(),
                 .asBool = false,
                 .asInteger = 0,
                 .isString = false},
        TypedRow{.name = "yes", .stored = true, .asBool = true, .asInteger = 1, .isString = false},
        TypedRow{
            .name = "integer", .stored = 600, .asBool = true, .asInteger = 600, .isString = false},
        TypedRow{
            .name = "negative", .stored = -3, .asBool = true, .asInteger = -3, .isString = false},
        TypedRow{
            .name = "text", .stored = "YES", .asBool = false, .asInteger = 0, .isString = true},
        TypedRow{.name = "array",
                 .stored = objc::Array{1},
                 .asBool = false,
                 .asInteger = 0,
                 .isString = false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Defaults, StoredValuesSurviveARestartAsAPrivateXmlFile) {
    {
        // The first store lives only in this inner scope, so everything read after it closes must
        // have come from the file.
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.setString("42", "HVQuillboxVersion"));
        defaults.setBool(true, "HVQBRememberNotebook");
        defaults.setInteger(17, "HVQuillboxLastUpdateCount");
        // The bytes 0 and 255 check that data round-trips without being treated as text.
        defaults.setData(objc::Data{0, 1, 255}, "HVQuillboxUser");
        defaults.setObject(objc::Dictionary{{"name", "Inbox"}, {"isBusiness", false}},
                           "HVQBLastUsedNotebookDict");
        defaults.setObject(objc::Array{"<a@b>", "<c@d>"}, "HVQuillboxMessageIDs");
    }
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.stringForKey("HVQuillboxVersion"), "42");
    EXPECT_TRUE(reopened.boolForKey("HVQBRememberNotebook"));
    EXPECT_EQ(reopened.integerForKey("HVQuillboxLastUpdateCount"), 17);
    EXPECT_EQ(reopened.dataForKey("HVQuillboxUser"), (objc::Data{0, 1, 255}));
    EXPECT_EQ((*reopened.dictionaryForKey("HVQBLastUsedNotebookDict"))["name"], Value("Inbox"));
    EXPECT_EQ(reopened.arrayForKey("HVQuillboxMessageIDs")->size(), 2u);

    // Zero-initialised so a failed stat leaves no garbage; the mask keeps only the permission
    // bits, which must be owner read and write, 0600.
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = *readFile(file);
    // Finding the key element in plain text shows the file was written as XML rather than a binary
    // property list.
    EXPECT_NE(text.find("<key>HVQuillboxVersion</key>"), std::string::npos) << "readable XML";
}

TEST_F(Defaults, RegisteredDefaultsAreFallbacksAndNeverPersisted) {
    {
        UserDefaults defaults(file);
        // Registered values are only fallbacks for this instance; a reopened store without the
        // call sees none of them.
        defaults.registerDefaults(
            {{"HVQBAlwaysAddEmailHeaders", true}, {"HVQBShowQuickNoteDialog", true}});
        EXPECT_TRUE(defaults.boolForKey("HVQBAlwaysAddEmailHeaders"));
        defaults.setBool(false, "HVQBShowQuickNoteDialog");
        EXPECT_FALSE(defaults.boolForKey("HVQBShowQuickNoteDialog")) << "a stored value wins";
        defaults.removeObjectForKey("HVQBShowQuickNoteDialog");
        EXPECT_TRUE(defaults.boolForKey("HVQBShowQuickNoteDialog")) << "the fallback shows again";
        // Setting a registered key explicitly stores it, even to a value that differs from the
        // fallback.
        defaults.setBool(false, "HVQBAlwaysAddEmailHeaders");
    }
    UserDefaults reopened(file);
    // The removed key reads false here because the reopened store registered no fallbacks, so
    // nothing of it reached the file.
    EXPECT_FALSE(reopened.boolForKey("HVQBShowQuickNoteDialog"));
    EXPECT_FALSE(reopened.objectForKey("HVQBAlwaysAddEmailHeaders").isNil());
    // Only the explicitly set key is persisted: neither fallback nor the removed key is in the
    // file.
    EXPECT_EQ(reopened.persistentDomain().size(), 1u);
}

TEST_F(Defaults, ADamagedFileIsSetAsideLoggedAndTheStoreStartsEmpty) {
    // Three kinds of damage: a truncated document, bytes that are no property list, and a valid
    // property list whose root is an array instead of a dictionary.
    const std::vector<std::string> damaged = {
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>", // cut short
        "not a property list at all",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>", // not a
                                                                                        // dict
    };
    for (const std::string& bytes : damaged) {
        writeRaw(bytes);
        // The capture must exist before the store opens, because the read error is logged from the
        // constructor.
        LogCapture log;
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.persistentDomain().empty()) << bytes;
        EXPECT_TRUE(log.contains("UserDefaults: could not read")) << bytes;
        // After opening, nothing remains at the original path, so the next save cannot overwrite
        // the damaged bytes.
        EXPECT_FALSE(fileExists(file)) << "the damaged file is not left to be overwritten";
        defaults.setBool(true, "fresh");
        // A second instance reads the fresh save, showing the store works normally after a damaged
        // start.
        EXPECT_TRUE(UserDefaults(file).boolForKey("fresh"));
        // Clears the fresh save so the next round again starts from only damaged bytes at this
        // path.
        fs::remove(file);
    }
    const auto aside = asideFiles();
    // Three rounds must leave three distinct set-aside files, so one round's copy never replaces
    // another's.
    ASSERT_EQ(aside.size(), damaged.size()) << "each damaged file kept under its own name";
    std::set<std::string> contents;
    for (const auto& p : aside) {
        contents.insert(*readFile(p));
    }
    // Compared as sets because the set-aside names do not tell which round produced which file.
    EXPECT_EQ(contents, std::set<std::string>(damaged.begin(), damaged.end()));
}

TEST_F(Defaults, ValuesAPropertyListCannotHoldAreRefused) {
    UserDefaults defaults(file);
    LogCapture log;
    // A fresh class with no property list form, so an instance of it cannot be stored.
    objc::Class* cls = objc::defineClass("DefaultsUnstorable", objc::rootClass());
    EXPECT_FALSE(defaults.setObject(objc::createInstance(cls), "object"));
    // One unstorable element makes the whole array refused, even though the other element is a
    // plain string.
    EXPECT_FALSE(
        defaults.setObject(objc::Array{Value("ok"), Value(objc::Selector{"close"})}, "nested"));
    EXPECT_TRUE(defaults.objectForKey("object").isNil());
    EXPECT_TRUE(log.contains("refused to store"));
}

TEST_F(Defaults, AFailedSaveIsLoggedAndTheValueStaysInForce) {
    // A plain file where the preferences folder should be: no save can work,
    // whatever the user's privileges.
    writeRaw("");
    // The store path lies beneath a regular file, so its parent folder can never be created and
    // every save fails.
    UserDefaults defaults(file / "blocked.plist");
    LogCapture log;
    // The setter still returns true: the value is accepted in memory although writing it failed.
    EXPECT_TRUE(defaults.setBool(true, "kept"));
    EXPECT_TRUE(defaults.boolForKey("kept"));
    EXPECT_TRUE(log.contains("UserDefaults: could not save"));
    // An explicit synchronize reports the failure instead.
    EXPECT_FALSE(defaults.synchronize());
}

TEST_F(Defaults, ObserversHearNewValuesOfTheirKeyOnly) {
    UserDefaults defaults(file);
    std::vector<std::string> heard;
    // The token is what removeObserver takes to stop delivery.
    auto token =
        defaults.addObserver("HVQBNoteShortcut", [&](const std::string& key, const Value& v) {
            heard.push_back(key + "=" + v.description());
        });
    defaults.setObject(objc::Dictionary{{"keyCode", 45}}, "HVQBNoteShortcut");
    // Setting an equal value is not a change, so the observer hears nothing.
    defaults.setObject(objc::Dictionary{{"keyCode", 45}}, "HVQBNoteShortcut"); // unchanged
    // A different key never reaches this observer.
    defaults.setBool(true, "HVQBRememberNotebook");
    // Removal is heard as a nil value, which describes itself as "(null)".
    defaults.removeObjectForKey("HVQBNoteShortcut");
    // With no stored value left, registering a fallback changes what the key reads, so it is heard
    // as "fallback".
    defaults.registerDefaults({{"HVQBNoteShortcut", "fallback"}});
    defaults.removeObserver(token);
    // After removal, changes are no longer delivered.
    defaults.setString("after removal", "HVQBNoteShortcut");
    EXPECT_EQ(heard,
              (std::vector<std::string>{"HVQBNoteShortcut={\"keyCode\" = 45; }",
                                        "HVQBNoteShortcut=(null)", "HVQBNoteShortcut=fallback"}));
}

// Processes that save the one file at once keep each other's keys: each
// writes the keys it changed over what the others saved, under a lock.
TEST_F(Defaults, ProcessesSavingAtOnceKeepEachOthersKeys) {
    // With 3 processes and 25 keys each, the file must end with 3 × 25 + 1 = 76 keys, counting the
    // one shared key.
    constexpr int kProcesses = 3;
    constexpr int kKeys = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child is a separate process with its own store, so only the file and its lock
        // connect them.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults defaults(file); // read once, at start, as a command does
            for (int k = 0; k < kKeys; ++k) {
                defaults.setInteger(k, "p" + std::to_string(p) + "-" + std::to_string(k));
                defaults.setInteger(p, "shared"); // a key all change: the last save wins
            }
            // _exit skips atexit handlers and static destructors, so the forked copy of the test
            // runner ends without running them a second time.
            _exit(defaults.integerForKey("p" + std::to_string((p + 1) % kProcesses) + "-0") >= 0
                      ? 0
                      : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // Each child must have exited normally with status 0; a crash or signal fails here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.persistentDomain().size(), static_cast<std::size_t>(kProcesses * kKeys + 1));
    // The shared key holds whichever process saved last, a process number from 0 to 2.
    EXPECT_GE(reopened.integerForKey("shared"), 0);

    // Merged keys: both processes' changes to a pair of lists survive.
    UserDefaults::registerMerge(
        {"left", "right"}, [](const auto& base, const auto& ours, const auto& theirs) {
            std::vector<Value> merged;
            for (std::size_t i = 0; i < 2; ++i) {
                // Starts from the values on disk; a missing list counts as empty.
                objc::Array list = theirs[i].array() ? *theirs[i].array() : objc::Array{};
                const objc::Array was = base[i].array() ? *base[i].array() : objc::Array{};
                for (const Value& item : *ours[i].array()) {
                    // Appends only our items that were not in the base, i.e. the ones this store
                    // added. Example: second read an empty base, ours is ["b"] and theirs is
                    // ["a"], giving ["a", "b"].
                    if (std::find(was.begin(), was.end(), item) == was.end()) {
                        list.push_back(item);
                    }
                }
                merged.emplace_back(list);
            }
            return merged;
        });
    UserDefaults first(file);
    // Both stores open before either saves, so both start from the same empty base and the second
    // save must merge.
    UserDefaults second(file);
    first.setObjects({{"left", objc::Array{"a"}}, {"right", objc::Array{"1"}}});
    second.setObjects({{"left", objc::Array{"b"}}, {"right", objc::Array{"2"}}});
    UserDefaults merged(file);
    EXPECT_EQ(merged.arrayForKey("left"), (objc::Array{"a", "b"}));
    EXPECT_EQ(merged.arrayForKey("right"), (objc::Array{"1", "2"}));
    // The save reads the merged result back in, so the second store's own view also holds both
    // items.
    EXPECT_EQ(second.arrayForKey("left"), (objc::Array{"a", "b"})) << "read in by the save";

    // A value set to what it holds writes nothing.
    const auto written = fs::last_write_time(file);
    // Back-dating the file by an hour makes any new write visible as a changed timestamp.
    fs::last_write_time(file, written - std::chrono::hours(1));
    merged.setObject(objc::Array{"a", "b"}, "left");
    // The timestamp is untouched, so setting a value equal to the one held wrote nothing.
    EXPECT_EQ(fs::last_write_time(file), written - std::chrono::hours(1));
}

// A process killed between writing the temporary file and the rename must
// leave the previous store whole.
TEST_F(Defaults, ACrashDuringASaveNeverLeavesADamagedStore) {
    {
        UserDefaults defaults(file);
        // Leaves a known good store for the killed save to threaten.
        defaults.setString("before", "state");
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook runs inside the atomic write and kills the child there, so the save never
        // completes.
        setAtomicWriteHookForTesting([](const fs::path&) { raise(SIGKILL); });
        UserDefaults defaults(file);
        defaults.setString(std::string(100000, 'x'), "state");
        _exit(0); // not reached
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child must have died from the signal; a normal exit would mean the hook never ran.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    LogCapture log;
    UserDefaults reopened(file);
    // The old value is intact, nothing was reported unreadable, and nothing was set aside, so the
    // interrupted write left no trace on the store.
    EXPECT_EQ(reopened.stringForKey("state"), "before");
    EXPECT_FALSE(log.contains("could not read"));
    EXPECT_TRUE(asideFiles().empty());
}

TEST(PropertyList, RoundTripsEveryStorableKind) {
    // One value of each storable kind, including 2^53 = 9007199254740992 and text with the XML
    // special characters < & > and a non-ASCII letter.
    const Value value(objc::Dictionary{{"bool", true},
                                       {"int", -5},
                                       {"big", std::int64_t(1) << 53},
                                       {"real", 0.125},
                                       {"text", "a<&>é"},
                                       {"data", objc::Data{0, 10, 255}},
                                       {"list", objc::Array{1, "two", objc::Dictionary{}}}});
    const auto xml = xmlPropertyList(value);
    ASSERT_TRUE(xml);
    EXPECT_EQ(parsePropertyList(*xml), value);
    std::string error;
    // Empty input fails and fills the error string.
    EXPECT_FALSE(parsePropertyList("", &error));
    EXPECT_FALSE(error.empty());
}

namespace {

enum class Outcome {
    Loaded,       // every entry read exactly
    EntrySkipped, // "v" left out and logged, "keep" read, the file as it was kept beside
    MovedAside,   // nothing read, the file moved aside
};

// One prepared settings file and what opening it must produce.
struct SettingsFileRow {
    const char* name;
    std::function<void(const fs::path&)> make;
    Outcome outcome;
    Value expected{}; // the value of "v" when Loaded
};

void PrintTo(const SettingsFileRow& row, std::ostream* os) {
    *os << row.name;
}

// Same as the fixture's writeRaw, but free so the table's lambdas, which have no fixture, can call
// it.
void writeBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A settings file with "keep" and a value "v" written as the given XML.
std::function<void(const fs::path&)> withValue(std::string xml, std::string prefix = {}) {
    // The strings are moved into the lambda so the returned function owns them; prefix goes before
    // the XML declaration. Example: withValue("<true/>") writes a dictionary with keep = "yes" and
    // v = true.
    return [xml = std::move(xml), prefix = std::move(prefix)](const fs::path& file) {
        writeBytes(file, prefix +
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<plist version=\"1.0\"><dict><key>keep</key><string>yes</string>"
                             "<key>v</key>" +
                             xml + "</dict></plist>\n");
    };
}

class SettingsFiles : public Defaults, public testing::WithParamInterface<SettingsFileRow> {};

} // namespace

TEST_P(SettingsFiles, AreReadExactlyOrSetAsideAndTheNextSaveIsReadable) {
    const SettingsFileRow& row = GetParam();
    // The file is prepared before the capture and the store exist, so only the store's own
    // messages are captured.
    row.make(file);
    LogCapture log;
    {
        UserDefaults defaults(file);
        switch (row.outcome) {
        case Outcome::Loaded:
            EXPECT_EQ(defaults.stringForKey("keep"), "yes");
            EXPECT_EQ(defaults.objectForKey("v"), row.expected);
            EXPECT_TRUE(asideFiles().empty());
            break;
        case Outcome::EntrySkipped:
            EXPECT_EQ(defaults.stringForKey("keep"), "yes");
            EXPECT_TRUE(defaults.objectForKey("v").isNil());
            EXPECT_TRUE(log.contains(": skipped v: "));
            ASSERT_EQ(asideFiles().size(), 1u) << "the file as it was is kept beside";
            // When one entry is skipped, the file at the path still holds its original bytes, and
            // the set-aside copy matches them exactly.
            EXPECT_EQ(readFile(asideFiles()[0]), readFile(file));
            break;
        case Outcome::MovedAside:
            EXPECT_TRUE(defaults.persistentDomain().empty());
            EXPECT_TRUE(log.contains("UserDefaults: could not read"));
            EXPECT_EQ(asideFiles().size(), 1u);
            // symlink_status is used so that even a link left at the path, such as one to a
            // device, would count as still present.
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
            break;
        }
        // Every outcome must still allow a save.
        EXPECT_TRUE(defaults.setString("after", "saved"));
    }
    LogCapture reread;
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.stringForKey("saved"), "after");
    if (row.outcome == Outcome::Loaded) {
        EXPECT_EQ(reopened.objectForKey("v"), row.expected) << "saved as it was read";
    }
    // The new save must reread without errors or skipped entries, so whatever was wrong with the
    // file is gone after one save.
    EXPECT_FALSE(reread.contains("could not read"));
    EXPECT_FALSE(reread.contains("skipped"));
}

// Rows that fit in 64-bit signed integers, or that only need a BOM stripped or a character
// reference decoded, load exactly; values the store cannot represent skip just that entry; files
// that are malformed, too deep, too big, or not regular files are moved aside whole.
INSTANTIATE_TEST_SUITE_P(
    HostileAndDamaged, SettingsFiles,
    testing::Values(
        SettingsFileRow{"byteOrderMark", withValue("<integer>7</integer>", "\xEF\xBB\xBF"),
                        Outcome::Loaded, Value(7)},
        SettingsFileRow{"smallestInteger", withValue("<integer>-9223372036854775808</integer>"),
                        Outcome::Loaded, Value(std::numeric_limits<std::int64_t>::min())},
        SettingsFileRow{"textWithCarriageReturnAndAstral",
                        withValue("<string>a&#13;\nb \xF0\x9F\x93\x9D</string>"), Outcome::Loaded,
                        Value("a\r\nb \xF0\x9F\x93\x9D")},
        SettingsFileRow{"largestUnsignedInteger",
                        withValue("<integer>18446744073709551615</integer>"),
                        Outcome::EntrySkipped},
        SettingsFileRow{"integerBeyond64Bits",
                        withValue("<integer>123456789012345678901234567890</integer>"),
                        Outcome::EntrySkipped},
        SettingsFileRow{"farFutureDate", withValue("<date>9999-12-31T23:59:59Z</date>"),
                        Outcome::EntrySkipped},
        SettingsFileRow{"invalidBase64", withValue("<data>AB$C!</data>"), Outcome::EntrySkipped},
        SettingsFileRow{"nulCharacterReference", withValue("<string>a&#0;b</string>"),
                        Outcome::MovedAside},
        SettingsFileRow{"rawNulInAKey",
                        [](const fs::path& f) {
                            using namespace std::string_literals;
                            // The std::string literal keeps the embedded NUL; a plain char literal
                            // would end at it.
                            writeBytes(f, "<?xml version=\"1.0\"?><plist><dict>"
                                          "<key>a\0b</key><true/></dict></plist>"s);
                        },
                        Outcome::MovedAside},
        SettingsFileRow{"invalidUtf8", withValue("<string>caf\xE9</string>"), Outcome::MovedAside},
        SettingsFileRow{"entityExpansion",
                        [](const fs::path& f) {
                            // A document that declares entities is moved aside even when the
                            // expansion is this small.
                            writeBytes(f, "<?xml version=\"1.0\"?><!DOCTYPE plist ["
                                          "<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                                          "<plist><dict><key>v</key><string>&b;</string>"
                                          "</dict></plist>");
                        },
                        Outcome::MovedAside},
        SettingsFileRow{"deepBinary",
                        [](const fs::path& f) {
                            // An array holding itself 100,000 times over in the binary format.
                            std::string bytes = "bplist00";
                            // 100,000 repetitions of the same two bytes after the header.
                            for (int i = 0; i < 100000; ++i) {
                                bytes += "\xA1";
                                bytes += static_cast<char>(0x01);
                            }
                            writeBytes(f, bytes);
                        },
                        Outcome::MovedAside},
        SettingsFileRow{"deepXml",
                        [](const fs::path& f) {
                            std::string bytes = "<?xml version=\"1.0\"?><plist><dict><key>v</key>";
                            // 100,000 array openings that are never closed, so the nesting is deep
                            // and the document is not well-formed.
                            for (int i = 0; i < 100000; ++i) {
                                bytes += "<array>";
                            }
                            writeBytes(f, bytes + "</dict></plist>");
                        },
                        Outcome::MovedAside},
        SettingsFileRow{"oversized",
                        [](const fs::path& f) {
                            std::string bytes = "<?xml version=\"1.0\"?><plist><dict><key>v</key>"
                                                "<string>";
                            // The string alone is kMaxSettingsSize bytes, so with the markup the
                            // file exceeds the limit.
                            bytes.append(kMaxSettingsSize, 'x');
                            writeBytes(f, bytes + "</string></dict></plist>");
                        },
                        Outcome::MovedAside},
        SettingsFileRow{"fifo",
                        [](const fs::path& f) {
                            fs::create_directories(f.parent_path());
                            // A FIFO is not a regular file; opening one for reading could block,
                            // so it is set aside instead.
                            ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
                        },
                        Outcome::MovedAside},
        SettingsFileRow{"linkToADevice",
                        [](const fs::path& f) {
                            fs::create_directories(f.parent_path());
                            // A link to a device that reads endlessly must not be followed and
                            // read.
                            fs::create_symlink("/dev/zero", f);
                        },
                        Outcome::MovedAside}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Defaults, TextTheFileCouldNotCarryExactlyIsRefusedNotSaved) {
    UserDefaults defaults(file);
    LogCapture log;
    // An embedded NUL cannot be carried exactly through the file, so the value is refused.
    EXPECT_FALSE(defaults.setString(std::string("a\0b", 3), "nul"));
    // The byte E9 on its own is not valid UTF-8.
    EXPECT_FALSE(defaults.setString("caf\xE9", "latin1"));
    // A NUL in the key is refused just as one in the value.
    EXPECT_FALSE(defaults.setBool(true, std::string("k\0ey", 4)));
    // Control characters in one array element refuse the whole array.
    EXPECT_FALSE(defaults.setObject(objc::Array{"ok", "\x1B]0;title\x07"}, "escape"));
    EXPECT_TRUE(log.contains("refused to store"));
    // Tab and newline are accepted and read back unchanged by a fresh instance.
    EXPECT_TRUE(defaults.setString("tab\tand\nnewline", "fine"));
    EXPECT_EQ(UserDefaults(file).stringForKey("fine"), "tab\tand\nnewline");
}
