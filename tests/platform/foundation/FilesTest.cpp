#include "foundation/Files.h"
#include "foundation/Text.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace foundation;

namespace {

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(Files, TemporaryDirectoryIsPrivate) {
    const fs::path dir = temporaryDirectory();
    EXPECT_TRUE(directoryExists(dir));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(temporaryDirectory(), dir) << "the same folder for the whole process";
}

TEST(Files, APrivateFolderNameHeldByOthersIsNotUsed) {
    testsupport::TempDir base;
    const std::string name = "quillbox-" + std::to_string(geteuid());
    const fs::path usual = privateFolderUnder(base.path());
    EXPECT_EQ(usual, base / name);

    testsupport::TempDir wide;
    fs::create_directory(wide / name);
    fs::permissions(wide / name, fs::perms(0755));
    const fs::path instead = privateFolderUnder(wide.path());
    EXPECT_NE(instead, wide / name);
    EXPECT_EQ(modeOf(instead), 0700u);

    testsupport::TempDir linked;
    fs::create_directory_symlink(base.path(), linked / name);
    const fs::path notTheLink = privateFolderUnder(linked.path());
    EXPECT_NE(notTheLink, linked / name);
    EXPECT_EQ(notTheLink.parent_path(), linked.path());
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    testsupport::TempDir dir;
    const fs::path file = dir / "state.plist";
    ASSERT_TRUE(writeFileAtomically(file, "first", 0600));
    ASSERT_TRUE(writeFileAtomically(file, "second", 0644));
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    std::string error;
    EXPECT_FALSE(writeFileAtomically(dir / "missing/folder/file", "x", 0600, &error));
    EXPECT_NE(error.find("cannot create a temporary file"), std::string::npos) << error;
    EXPECT_FALSE(readFile(dir / "absent", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(Files, CreateDirectoriesMakesEveryMissingLevel) {
    testsupport::TempDir dir;
    ASSERT_TRUE(createDirectories(dir / "a/b/c", 0700));
    EXPECT_EQ(modeOf(dir / "a/b"), 0700u);
    ASSERT_TRUE(writeFileAtomically(dir / "file", "", 0600));
    std::string error;
    EXPECT_FALSE(createDirectories(dir / "file/sub", 0700, &error));
    EXPECT_FALSE(error.empty());
}

TEST(Files, HomeFollowsTheEnvironment) {
    const char* old = std::getenv("QUILLBOX_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("QUILLBOX_HOME", "/data/qb", 1);
    EXPECT_EQ(quillboxHome(), fs::path("/data/qb"));
    EXPECT_EQ(libraryDirectory(), fs::path("/data/qb/Library"));
    saved ? setenv("QUILLBOX_HOME", saved->c_str(), 1) : unsetenv("QUILLBOX_HOME");
}

TEST(Text, Utf8ChecksAndUtf16Lengths) {
    EXPECT_TRUE(isValidUtf8("plain \u00e4 \U0001F600"));
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
    EXPECT_EQ(utf16Length("a\u00e4\U0001F600"), 4u);
    EXPECT_EQ(percentDecode("a%20b%2f"), "a b/");
    EXPECT_FALSE(percentDecode("%"));
    EXPECT_FALSE(percentDecode("%2"));
    EXPECT_FALSE(percentDecode("%C3"));
}

TEST(Text, OutsideTextIsMadeSafeForATerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain caf\u00e9 \U0001F600", "plain caf\u00e9 \U0001F600"},
        {"Evil\r\nX-Injected: yes", "Evil\\x0D\\x0AX-Injected: yes"},
        {"a\x1B]0;title\x07"
         "b",
         "a\\x1B]0;title\\x07b"},
        {"\x7F\u0085\u009B", "\\x7F\\u{0085}\\u{009B}"},
        {"\u202Eevil\u2066\u200F\u2028", "\\u{202E}evil\\u{2066}\\u{200F}\\u{2028}"},
        {"caf\xE9 \xC3", "caf\\xE9 \\xC3"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(terminalSafe(in), out);
    }
    EXPECT_EQ(utf8OrWindows1252("na\xC3\xAFve \x93q\x94 \xFF \x81"),
              "na\u00efve \u201cq\u201d \u00ff \u0081");
}
