// The command's options as users type them: an option takes one value each
// time it is given and never swallows the e-mails or the verb after it, and
// an input that cannot be read fails the command.

#include "QuillboxCommand.h"
#include "TempDir.h"

#include "foundation/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::runQuillbox;

// A minimal single e-mail whose id appears in its subject, Message-ID and body, so each file makes
// a note of its own.
std::string mail(const std::string& id) {
    return "From: a@b.c\nSubject: mail " + id + "\nMessage-ID: <" + id +
           "@x>\nContent-Type: text/html\n\n<p>body " + id + "</p>\n";
}

// Counts occurrences, overlapping ones too, since the search resumes one past each match:
// count("aaa", "aa") is 2.
std::size_t count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++n;
    }
    return n;
}

// Gives each test its own temporary home holding one.eml, two.eml and three.eml, linked, with a
// Work notebook and the quick note dialog preference set to yes.
class VerbOptions : public testing::Test {
protected:
    void SetUp() override {
        for (const char* id : {"one", "two", "three"}) {
            const auto file = home.path() / (std::string(id) + ".eml");
            // A fatal failure here makes gtest skip the test body, so no test runs on a half-built
            // home.
            ASSERT_TRUE(foundation::writeFileAtomically(file, mail(id), 0600));
            mails.push_back(file.string());
        }
        // The first-start alerts answered once and for all, then linked.
        ASSERT_EQ(runQuillbox(home.path(), {"--alert-answers", "2,2,2", "link"}).status, 0);
        ASSERT_EQ(runQuillbox(home.path(), {"service", "notebook", "add", "Work"}).status, 0);
        ASSERT_EQ(runQuillbox(home.path(), {"prefs", "HVQBShowQuickNoteDialog", "yes"}).status, 0);
    }
    // Appends the three mail paths after the given verb and options, the layout in which an option
    // could wrongly take a path as its value.
    std::vector<std::string> with(std::vector<std::string> arguments) const {
        arguments.insert(arguments.end(), mails.begin(), mails.end());
        return arguments;
    }
    testsupport::TempDir home;
    std::vector<std::string> mails;
};

} // namespace

// --notebook is given once and --tag twice; three created lines show that no mail path was taken
// as an option value.
TEST_F(VerbOptions, RepeatedOptionsLeaveEveryEmailToTheVerb) {
    const auto quick =
        runQuillbox(home.path(),
                    with({"quick", "--notebook", "Work", "--tag", "urgent", "--tag", "from mail"}));
    EXPECT_EQ(quick.status, 0) << quick.out << quick.err;
    EXPECT_EQ(count(quick.out, "created\t"), 3u) << quick.out;

    const auto notes = runQuillbox(home.path(), {"service", "notes"});
    // Both tags are listed in the order given, joined by a comma, once for each of the three
    // notes.
    EXPECT_EQ(count(notes.out, "urgent,from mail"), 3u) << notes.out;
    EXPECT_EQ(notes.out.find(".eml"), std::string::npos) << "no file name became a tag";

    // The same with --bundles, which every verb that loads the plug-in takes.
    const auto list = runQuillbox(home.path(), with({"list", "--bundles", QUILLBOX_BUNDLES}));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(count(list.out, "noted"), 3u) << list.out;
}

TEST_F(VerbOptions, AlertAnswersDoNotSwallowTheVerb) {
    // Only the single value 2 may be taken, leaving status as the verb, whose output then tells
    // that the home is linked.
    const auto status = runQuillbox(home.path(), {"--alert-answers", "2", "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("linked"), std::string::npos) << status.out;
}

TEST_F(VerbOptions, AnInputThatCannotBeReadFailsEveryVerbThatReadsEmails) {
    // Each verb gets the three readable mails and one that does not exist; the whole command must
    // fail with status 1, and its message must start with quillbox and the verb.
    for (const char* verb : {"list", "notes", "menu"}) {
        auto arguments = with({verb});
        arguments.push_back((home.path() / "missing.eml").string());
        const auto outcome = runQuillbox(home.path(), arguments);
        EXPECT_EQ(outcome.status, 1) << verb << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(std::string("quillbox ") + verb + ": "), std::string::npos)
            << "the message names the verb that was run: " << outcome.err;
    }
}

TEST(AlertAnswers, APlusTicksDontAskAgainAndWithoutAnswersNothingOpens) {
    testsupport::TempDir home;
    // No answers and no terminal: the alternate button, which opens nothing.
    const auto first = runQuillbox(home.path(), {"status"});
    EXPECT_EQ(first.status, 0);
    // The alert is still written to standard error, marked [alert], but no -> 1 answer may appear.
    EXPECT_NE(first.err.find("[alert]"), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find("-> 1"), std::string::npos) << "no page opened: " << first.err;
    // Each alert answered for good comes up no more.
    for (int start = 0; start < 3; ++start) {
        (void)runQuillbox(home.path(), {"--alert-answers", "2+,2+,2+", "status"});
    }
    // After answers marked with + have been given on three starts, a plain run shows no alert at
    // all.
    const auto later = runQuillbox(home.path(), {"status"});
    EXPECT_EQ(later.err.find("[alert]"), std::string::npos) << later.err;
}

TEST(UsageErrors, AreOneShortLineThatNamesTheFault) {
    testsupport::TempDir home;
    // Each case pairs arguments with words the first line of standard error must contain, such as
    // an unknown verb echoed back as typed.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"run", "--for", "abc"}, "a number of seconds"},
        {{"--alert-answers", "4", "status"}, "an answer is 1, 2 or 3"},
        {{"--alert-answers=2,1", "sttaus"}, "sttaus"},
        {{"prefs", "HVQBNoteShortcut", "cmd+shift+NN"}, "one key"},
    };
    for (const auto& [arguments, fault] : cases) {
        const auto outcome = runQuillbox(home.path(), arguments);
        EXPECT_NE(outcome.status, 0) << arguments.front();
        // The first line ends at the first newline, or is the whole text when there is none; it
        // must also stay under 160 characters.
        const std::string firstLine = outcome.err.substr(0, outcome.err.find('\n'));
        EXPECT_NE(firstLine.find(fault), std::string::npos) << outcome.err;
        EXPECT_LT(firstLine.size(), 160u) << firstLine;
    }
}

TEST(ServiceAdministration, RefusalsAreSaidInPlainWords) {
    testsupport::TempDir home;
    // A notebook and a tag are made first, so the first two cases below meet names already taken.
    ASSERT_EQ(runQuillbox(home.path(), {"service", "notebook", "add", "Work"}).status, 0);
    ASSERT_EQ(runQuillbox(home.path(), {"service", "tag", "add", "urgent"}).status, 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"service", "notebook", "add", "Work"}, "a notebook named \"Work\" already exists"},
        {{"service", "tag", "add", "urgent"}, "a tag named \"urgent\" already exists"},
        {{"service", "notebook", "add", " Work"}, "\" Work\" cannot be a notebook name"},
        {{"service", "tag", "add", "a,b"}, "\"a,b\" cannot be a tag name"},
        {{"service", "notebook", "add", "Team", "--business", "--default"},
         "a business notebook cannot be the default notebook"},
    };
    for (const auto& [arguments, words] : cases) {
        const auto outcome = runQuillbox(home.path(), arguments);
        EXPECT_EQ(outcome.status, 1);
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with these words.
        EXPECT_EQ(outcome.err.rfind("quillbox service: " + words, 0), 0u) << outcome.err;
        // The only newline must be the last character: one line, ending in a newline.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line";
        // The raw error code name must not reach the user.
        EXPECT_EQ(outcome.err.find("EDAMErrorCode"), std::string::npos);
    }
}

TEST(QueryVerbs, LeaveADataHomeThatDoesNotExistUncreated) {
    testsupport::TempDir home;
    const auto mail = home / "m.eml";
    ASSERT_TRUE(foundation::writeFileAtomically(mail, "From: a@b.c\nSubject: s\n\nx\n", 0600));
    // data names a data home that does not exist yet, passed to runQuillbox as its last argument.
    const auto data = home / "not-yet";
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"status"},
                                                      {"list", mail.string()},
                                                      {"notes", mail.string()},
                                                      {"menu", mail.string()}}) {
        const auto outcome = runQuillbox(home.path(), arguments, nullptr, nullptr, data.c_str());
        EXPECT_EQ(outcome.status, 0) << arguments.front() << outcome.err;
        // Each query verb must succeed and leave that directory uncreated.
        EXPECT_FALSE(std::filesystem::exists(data)) << arguments.front();
    }
    // A verb that changes things makes it.
    EXPECT_EQ(runQuillbox(home.path(), {"prefs", "HVQBShowQuickNoteDialog", "yes"}, nullptr,
                          nullptr, data.c_str())
                  .status,
              0);
    // The prefs run, which changes a setting, creates it.
    EXPECT_TRUE(std::filesystem::exists(data));
}
