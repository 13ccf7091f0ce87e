// quillbox convert as a user runs it: the note on standard output, each
// failure said on standard error with exit status 1.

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

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs "quillbox convert FILE" with its output going to the file given (or
// collected when none is).
Outcome convert(const testsupport::TempDir& home, const std::string& file,
                const char* outputPath = nullptr) {
    const auto outFile = home.path() / "stdout";
    const auto errFile = home.path() / "stderr";
    const pid_t child = fork();
    if (child == 0) {
        setenv("QUILLBOX_HOME", home.path().c_str(), 1);
        const int out =
            open(outputPath ? outputPath : outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(QUILLBOX_COMMAND, QUILLBOX_COMMAND, "convert", file.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = foundation::readFile(outFile).value_or("");
    outcome.err = foundation::readFile(errFile).value_or("");
    return outcome;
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
