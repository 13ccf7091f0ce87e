// quillbox convert as a user runs it: the note on standard output, each
// failure said on standard error with exit status 1.

#include "QuillboxCommand.h"
#include "TempDir.h"
#include "ValidENML.h"

#include "foundation/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Outcome = testsupport::CommandOutcome;

// Runs "quillbox convert FILE" with its output going to the file given (or
// collected when none is).
Outcome convert(const testsupport::TempDir& home, const std::string& file,
                const char* outputPath = nullptr) {
    return testsupport::runQuillbox(home.path(), {"convert", file}, outputPath);
}

} // namespace

TEST(ConvertCommand, WritesTheNoteOrSaysWhyNot) {
    testsupport::TempDir home;
    const auto page = home.path() / "page.html";
    std::string big = "<html><body>";
    for (int i = 0; i < 20000; ++i) {
        big += "<p>Paragraph " + std::to_string(i) + " &amp; more</p>";
    }
    big += "</body></html>";
    ASSERT_TRUE(foundation::writeFileAtomically(page, big, 0600));

    const Outcome made = convert(home, page.string());
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(made.out.starts_with("<?xml")) << "the note, written out in pieces";
    EXPECT_NE(made.out.find("<p>Paragraph 19999 &amp; more</p></en-note>\n"), std::string::npos);
    std::string invalid;
    EXPECT_TRUE(ENMLIsValid(made.out, &invalid)) << invalid;

    const auto headOnly = home.path() / "head.html";
    ASSERT_TRUE(
        foundation::writeFileAtomically(headOnly, "<html><head><title>t</title></head>", 0600));
    const Outcome empty = convert(home, headOnly.string());
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("has no body to convert"), std::string::npos) << empty.err;

    const Outcome missing = convert(home, (home.path() / "absent.html").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("absent.html"), std::string::npos) << missing.err;

    // A full disk: the note cannot be written, and the command says so.
    const Outcome full = convert(home, page.string(), "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("could not be written out"), std::string::npos) << full.err;
}
