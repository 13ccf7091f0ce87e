// The quillbox command killed (SIGKILL) at random points while it makes
// notes: afterwards the settings file and the note database open cleanly and
// hold no half-made note.

#include "ENMLValidation.h"
#include "HVQBMessageNoteAssociation.h"
#include "HVQBQueueStore.h"
#include "LocalNoteService.h"
#include "QuillboxCommand.h"
#include "SqliteIntegrity.h"
#include "TempDir.h"

#include "evernote/EDAMArchiving.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts the command in the data home, its output thrown away.
pid_t launch(const testsupport::TempDir& home, const std::vector<std::string>& arguments) {
    // Only the child, where fork returned 0, sets up its surroundings and replaces itself with the
    // command; the parent gets the child's pid at once and does not wait.
    const pid_t child = fork();
    if (child == 0) {
        // Both variables point at the temporary home, so the command's data and its temporary
        // files are made inside it and go away with it.
        setenv("QUILLBOX_HOME", home.path().c_str(), 1);
        setenv("TMPDIR", home.path().c_str(), 1);
        // Standard input, output and error all go to /dev/null, so a killed run neither waits for
        // input nor writes into the test's own output.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // The command's path serves as argv[0], and the scripted alert answers come before the
        // verb; execv takes non-const pointers but leaves the strings alone, hence the casts.
        std::vector<char*> argv{const_cast<char*>(QUILLBOX_COMMAND),
                                const_cast<char*>("--alert-answers=2,2,2,2")};
        for (const auto& argument : arguments) {
            // These pointers stay valid because the caller's vector outlives the execv call.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(QUILLBOX_COMMAND, argv.data());
        // Reached only when execv fails; _exit skips the atexit handlers and the stdio buffers
        // copied from the parent, and 127 is the usual status for a command that could not be run.
        _exit(127);
    }
    return child;
}

// Returns the raw wait status, not the exit code: it is 0 only for a child that exited normally
// with 0, so a child killed by a signal never compares equal to 0.
int finish(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Builds count messages in mbox form numbered from first, e.g. mbox(15, 30) gives mails 30 to 44,
// each with its own Message-ID and a body padded with 2000 'x' bytes; the blank line after each
// body ends that message.
std::string mbox(int count, int first = 0) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        text += "From a@example.org Sat Jun  7 10:00:00 2025\n"
                "From: A <a@example.org>\nSubject: Mail " +
                std::to_string(i) + "\nMessage-ID: <kill-" + std::to_string(i) +
                "@example.org>\nContent-Type: text/html; charset=utf-8\n\n<p>Body " +
                std::to_string(i) + " " + std::string(2000, 'x') + "</p>\n\n";
    }
    return text;
}

} // namespace

TEST(CrashSafety, KilledWhileMakingNotesLeavesEverythingReadable) {
    testsupport::TempDir home;
    // The home is set up with a link run first, and the test stops here unless that run exits
    // normally with 0.
    ASSERT_EQ(finish(launch(home, {"link"})), 0);
    const auto mails = home / "mails.mbox";
    // The temporary stream is closed at the end of this statement, so the whole mbox is on disk
    // before any run starts.
    std::ofstream(mails) << mbox(40);

    // A fixed seed gives the same kill points on every run, so a failure can be reproduced.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delay(30, 1500);
    // Eight rounds each start a quick run on the same 40 mails and kill it after 30 to 1500 ms;
    // SIGKILL cannot be caught, so no clean-up code in the command runs, and finish only reaps the
    // child.
    for (int round = 0; round < 8; ++round) {
        const pid_t child = launch(home, {"quick", mails.string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        kill(child, SIGKILL);
        finish(child);
    }

    // The settings file: absent or a whole property list.
    const auto settings = home / "Library" / "Preferences" / "com.apple.mail.plist";
    if (foundation::fs::exists(settings)) {
        const auto bytes = foundation::readFile(settings);
        ASSERT_TRUE(bytes);
        std::string problem;
        EXPECT_TRUE(foundation::parsePropertyList(*bytes, &problem)) << problem;
    }
    // The database: intact, and every note in it whole and valid.
    const auto database = evernote::LocalNoteService::defaultPath();
    // The database is looked for under the temporary home by the file name of the default path,
    // and its integrity check must report exactly ok.
    EXPECT_EQ(testsupport::sqliteIntegrity(home / database.filename()), "ok");

    std::string problem;
    const auto service = evernote::LocalNoteService::open(home / database.filename(), &problem);
    ASSERT_TRUE(service) << problem;
    const auto notes = service->notes(std::nullopt);
    ASSERT_FALSE(evernote::failed(notes));
    // At least one note must exist, or every round died too early for the checks below to prove
    // anything.
    EXPECT_FALSE(evernote::valueOf(notes).empty()) << "the runs were killed before any note";
    for (const auto& row : evernote::valueOf(notes)) {
        const auto note = service->noteWithGuid(row.guid);
        ASSERT_FALSE(evernote::failed(note));
        std::string why;
        // A note with no content is checked as the empty string.
        EXPECT_EQ(evernote::checkENML(evernote::valueOf(note).content.value_or(""), &why),
                  evernote::ENMLCheck::Valid)
            << row.title << ": " << why;
    }
    // And the command still works on what is left.
    EXPECT_EQ(WEXITSTATUS(finish(launch(home, {"status"}))), 0);
}

// Under a rate limit the notes that wait are kept on disk; later commands,
// killed at random points while they send them, neither lose one nor make
// one twice.
TEST(CrashSafety, QueuedNotesSurviveTheCommandAndKilledRetriesMakeEachOnce) {
    testsupport::TempDir home;
    ASSERT_EQ(finish(launch(home, {"link"})), 0);
    const auto mails = home / "mails.mbox";
    constexpr int kMails = 12;
    std::ofstream(mails) << mbox(kMails);
    // With this limit set, the quick run below creates three notes and leaves the other nine
    // waiting, as the counts checked after it show.
    ASSERT_EQ(finish(launch(home, {"service", "rate-limit", "3/3600"})), 0);

    const auto quick =
        testsupport::runQuillbox(home.path(), {"--alert-answers=2,2,2,2", "quick", mails.string()});
    EXPECT_EQ(quick.status, 0) << quick.err;
    std::map<std::string, int> states;
    // Counts each output line by its first tab-separated field: a line starting "created\t" adds
    // one to states["created"]; at then moves past the newline, or to the end when the last line
    // has none.
    for (std::size_t at = 0; at < quick.out.size();) {
        const auto end = quick.out.find('\n', at);
        ++states[quick.out.substr(at, quick.out.find('\t', at) - at)];
        at = end == std::string::npos ? quick.out.size() : end + 1;
    }
    EXPECT_EQ(states["created"], 3);
    EXPECT_EQ(states["delayed"], kMails - 3);
    EXPECT_NE(quick.err.find("9 notes wait in the queue"), std::string::npos) << quick.err;
    const auto status =
        testsupport::runQuillbox(home.path(), {"--alert-answers=2,2,2,2", "status"});
    // The status output must show nine queued notes, each not yet retried and with a next attempt
    // time.
    EXPECT_NE(status.out.find("queue\t9\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\tretries 0\tnext attempt "), std::string::npos);

    // Their time has come, and the limit is lifted.
    HVQBQueueStore store(home / "Library" / "Application Support" / "Quillbox" / "Note Queue");
    for (auto record : store.load()) {
        record.nextAttempt = 0;
        ASSERT_TRUE(store.save(record));
    }
    ASSERT_EQ(finish(launch(home, {"service", "rate-limit", "off"})), 0);
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay(20, 600);
    // Six status runs, each killed after 20 to 600 ms, send from the queue until they are stopped.
    for (int round = 0; round < 6; ++round) {
        const pid_t child = launch(home, {"status"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        kill(child, SIGKILL);
        finish(child);
    }
    // One run that is not killed sends whatever is left, after which the queue must be empty both
    // as status reports it and on disk.
    const auto last = testsupport::runQuillbox(home.path(), {"--alert-answers=2,2,2,2", "status"});
    EXPECT_NE(last.out.find("queue\t0\n"), std::string::npos) << last.out << last.err;
    EXPECT_TRUE(store.load().empty());

    std::string problem;
    const auto database = evernote::LocalNoteService::defaultPath();
    const auto service = evernote::LocalNoteService::open(home / database.filename(), &problem);
    ASSERT_TRUE(service) << problem;
    const auto notes = service->notes(std::nullopt);
    ASSERT_FALSE(evernote::failed(notes));
    // Notes are counted by source URL: twelve distinct URLs show no e-mail was lost, and a count
    // of 1 for each shows none was made twice.
    std::map<std::string, int> perMail;
    for (const auto& row : evernote::valueOf(notes)) {
        ++perMail[row.sourceURL];
    }
    EXPECT_EQ(perMail.size(), static_cast<std::size_t>(kMails)) << "every e-mail a note";
    for (const auto& [link, count] : perMail) {
        EXPECT_EQ(count, 1) << link;
    }
}

// Commands run at once on one data home: the association holds every note
// each of them made, right after they end (no later sync needed).
TEST(CrashSafety, CommandsRunAtOnceKeepEachOthersAssociations) {
    testsupport::TempDir home;
    ASSERT_EQ(finish(launch(home, {"link"})), 0);
    constexpr int kRuns = 3;
    constexpr int kMails = 15;
    std::vector<pid_t> runs;
    // Each run gets its own file with disjoint numbers (0 to 14, 15 to 29, 30 to 44), so all 45
    // Message-IDs differ; all three are started before any is waited on, so they run at the same
    // time.
    for (int run = 0; run < kRuns; ++run) {
        const auto mails = home / ("mails-" + std::to_string(run) + ".mbox");
        std::ofstream(mails) << mbox(kMails, run * kMails);
        runs.push_back(launch(home, {"quick", mails.string()}));
    }
    for (const pid_t run : runs) {
        const int status = finish(run);
        // Unlike the killed runs above, each run here must exit normally with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The association is read straight from its SQLite file right after the runs end, with nothing
    // run in between.
    HVQBMessageNoteAssociation association;
    association.load(home / "Library" / "Application Support" / "Quillbox" /
                     "Note Associations.sqlite");
    const auto notes = association.notes();
    const auto messageIDs = association.messageIDs();
    // 45 notes, and as many distinct Message-IDs as notes, so no e-mail shares a note with
    // another.
    EXPECT_EQ(notes.size(), static_cast<std::size_t>(kRuns * kMails));
    EXPECT_EQ(std::set<std::string>(messageIDs.begin(), messageIDs.end()).size(), notes.size())
        << "each e-mail with its own note";
}
