#include "foundation/UserDefaults.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "objc/Runtime.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace foundation;
using objc::Value;

namespace {

struct Defaults : testing::Test {
    testsupport::TempDir home;
    fs::path file = home / "Library/Preferences/com.apple.mail.plist";

    void writeRaw(const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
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

struct TypedRow {
    const char* name;
    Value stored;
    bool asBool;
    std::int64_t asInteger;
    bool isString;
};

void PrintTo(const TypedRow& row, std::ostream* os) {
    *os << row.name;
}

class TypedReads : public Defaults, public testing::WithParamInterface<TypedRow> {};

} // namespace

TEST_P(TypedReads, ReadAsNoZeroOrAbsentWhenMissingOrOfAnotherType) {
    UserDefaults defaults(file);
    const TypedRow& row = GetParam();
    defaults.setObject(row.stored, "key");
    EXPECT_EQ(defaults.boolForKey("key"), row.asBool);
    EXPECT_EQ(defaults.integerForKey("key"), row.asInteger);
    EXPECT_EQ(defaults.stringForKey("key").has_value(), row.isString);
    EXPECT_FALSE(defaults.dictionaryForKey("key").has_value());
}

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
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.setString("42", "HVQuillboxVersion"));
        defaults.setBool(true, "HVQBRememberNotebook");
        defaults.setInteger(17, "HVQuillboxLastUpdateCount");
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

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = *readFile(file);
    EXPECT_NE(text.find("<key>HVQuillboxVersion</key>"), std::string::npos) << "readable XML";
}

TEST_F(Defaults, RegisteredDefaultsAreFallbacksAndNeverPersisted) {
    {
        UserDefaults defaults(file);
        defaults.registerDefaults(
            {{"HVQBAlwaysAddEmailHeaders", true}, {"HVQBShowQuickNoteDialog", true}});
        EXPECT_TRUE(defaults.boolForKey("HVQBAlwaysAddEmailHeaders"));
        defaults.setBool(false, "HVQBShowQuickNoteDialog");
        EXPECT_FALSE(defaults.boolForKey("HVQBShowQuickNoteDialog")) << "a stored value wins";
        defaults.removeObjectForKey("HVQBShowQuickNoteDialog");
        EXPECT_TRUE(defaults.boolForKey("HVQBShowQuickNoteDialog")) << "the fallback shows again";
        defaults.setBool(false, "HVQBAlwaysAddEmailHeaders");
    }
    UserDefaults reopened(file);
    EXPECT_FALSE(reopened.boolForKey("HVQBShowQuickNoteDialog"));
    EXPECT_FALSE(reopened.objectForKey("HVQBAlwaysAddEmailHeaders").isNil());
    EXPECT_EQ(reopened.persistentDomain().size(), 1u);
}

TEST_F(Defaults, ADamagedFileIsSetAsideLoggedAndTheStoreStartsEmpty) {
    const std::vector<std::string> damaged = {
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>", // cut short
        "not a property list at all",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>", // not a
                                                                                        // dict
    };
    for (const std::string& bytes : damaged) {
        writeRaw(bytes);
        LogCapture log;
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.persistentDomain().empty()) << bytes;
        EXPECT_TRUE(log.contains("UserDefaults: could not read")) << bytes;
        EXPECT_FALSE(fileExists(file)) << "the damaged file is not left to be overwritten";
        defaults.setBool(true, "fresh");
        EXPECT_TRUE(UserDefaults(file).boolForKey("fresh"));
        fs::remove(file);
    }
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), damaged.size()) << "each damaged file kept under its own name";
    std::set<std::string> contents;
    for (const auto& p : aside) {
        contents.insert(*readFile(p));
    }
    EXPECT_EQ(contents, std::set<std::string>(damaged.begin(), damaged.end()));
}

TEST_F(Defaults, ValuesAPropertyListCannotHoldAreRefused) {
    UserDefaults defaults(file);
    LogCapture log;
    objc::Class* cls = objc::defineClass("DefaultsUnstorable", nullptr);
    EXPECT_FALSE(defaults.setObject(objc::createInstance(cls), "object"));
    EXPECT_FALSE(
        defaults.setObject(objc::Array{Value("ok"), Value(objc::Selector{"close"})}, "nested"));
    EXPECT_TRUE(defaults.objectForKey("object").isNil());
    EXPECT_TRUE(log.contains("refused to store"));
}

TEST_F(Defaults, AFailedSaveIsLoggedAndTheValueStaysInForce) {
    // A plain file where the preferences folder should be: no save can work,
    // whatever the user's privileges.
    writeRaw("");
    UserDefaults defaults(file / "blocked.plist");
    LogCapture log;
    EXPECT_TRUE(defaults.setBool(true, "kept"));
    EXPECT_TRUE(defaults.boolForKey("kept"));
    EXPECT_TRUE(log.contains("UserDefaults: could not save"));
    EXPECT_FALSE(defaults.synchronize());
}

TEST_F(Defaults, ObserversHearNewValuesOfTheirKeyOnly) {
    UserDefaults defaults(file);
    std::vector<std::string> heard;
    auto token =
        defaults.addObserver("HVQBNoteShortcut", [&](const std::string& key, const Value& v) {
            heard.push_back(key + "=" + v.description());
        });
    defaults.setObject(objc::Dictionary{{"keyCode", 45}}, "HVQBNoteShortcut");
    defaults.setObject(objc::Dictionary{{"keyCode", 45}}, "HVQBNoteShortcut"); // unchanged
    defaults.setBool(true, "HVQBRememberNotebook");
    defaults.removeObjectForKey("HVQBNoteShortcut");
    defaults.registerDefaults({{"HVQBNoteShortcut", "fallback"}});
    defaults.removeObserver(token);
    defaults.setString("after removal", "HVQBNoteShortcut");
    EXPECT_EQ(heard,
              (std::vector<std::string>{"HVQBNoteShortcut={\"keyCode\" = 45; }",
                                        "HVQBNoteShortcut=(null)", "HVQBNoteShortcut=fallback"}));
}

// A process killed between writing the temporary file and the rename must
// leave the previous store whole.
TEST_F(Defaults, ACrashDuringASaveNeverLeavesADamagedStore) {
    {
        UserDefaults defaults(file);
        defaults.setString("before", "state");
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setAtomicWriteHookForTesting([](const fs::path&) { raise(SIGKILL); });
        UserDefaults defaults(file);
        defaults.setString(std::string(100000, 'x'), "state");
        _exit(0); // not reached
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    LogCapture log;
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.stringForKey("state"), "before");
    EXPECT_FALSE(log.contains("could not read"));
    EXPECT_TRUE(asideFiles().empty());
}

TEST(PropertyList, RoundTripsEveryStorableKind) {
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
    EXPECT_FALSE(parsePropertyList("", &error));
    EXPECT_FALSE(error.empty());
}
