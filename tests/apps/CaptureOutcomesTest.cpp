// What `quillbox quick` says of each e-mail: its own note's line, or the true
// reason it made none.

#include "QuillboxCommand.h"
#include "TempDir.h"

#include "LocalNoteService.h"
#include "foundation/Files.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::runQuillbox;

// Splits the command's output into lines and each line into tab-separated fields. As the tests
// read them, the fields are: the outcome word, the subject, the notebook, a link or reason, and
// sometimes a warning. std::getline yields no field after a trailing tab, and an empty line
// becomes a row with no fields.
std::vector<std::vector<std::string>> lines(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            fields.push_back(cell);
        }
        rows.push_back(fields);
    }
    return rows;
}

class CaptureOutcomes : public testing::Test {
protected:
    void SetUp() override {
        // Every test starts from a linked account in a fresh home. SetUp fails at once if the link
        // command does not exit with 0.
        ASSERT_EQ(runQuillbox(home.path(), {"--alert-answers", "2,2,2", "link"}).status, 0);
    }
    // Writes the bytes into the test's home with mode 0600 and returns the path. A failed write is
    // recorded, but the test goes on.
    std::string file(const std::string& name, const std::string& bytes) {
        const auto path = home.path() / name;
        EXPECT_TRUE(foundation::writeFileAtomically(path, bytes, 0600));
        return path.string();
    }
    testsupport::TempDir home;
};

} // namespace

TEST_F(CaptureOutcomes, TwoFilesWithOneMessageIDEachGetTheirOwnNote) {
    const auto a = file("a.eml", "From: a@b.c\nSubject: first copy\nMessage-ID: <same@x>\n"
                                 "Content-Type: text/plain\n\none\n");
    const auto b = file("b.eml", "From: a@b.c\nSubject: second copy\nMessage-ID: <same@x>\n"
                                 "Content-Type: text/plain\n\ntwo\n");
    // Both files carry the same Message-ID. Each still gets a line in argument order, with four
    // fields, and the two lines link different notes.
    const auto quick = runQuillbox(home.path(), {"quick", a, b});
    EXPECT_EQ(quick.status, 0) << quick.out << quick.err;
    const auto rows = lines(quick.out);
    ASSERT_EQ(rows.size(), 2u) << quick.out;
    EXPECT_EQ(rows[0][1], "first copy");
    EXPECT_EQ(rows[1][1], "second copy");
    ASSERT_EQ(rows[0].size(), 4u);
    ASSERT_EQ(rows[1].size(), 4u);
    EXPECT_NE(rows[0][3], rows[1][3]) << "each line links its own note";
}

// Many e-mails are taken in groups; a line still follows each e-mail in
// order, and copies of one Message-ID in different groups keep their own notes.
TEST_F(CaptureOutcomes, ManyEmailsAreTakenInGroupsEachWithItsOwnLine) {
    // All 450 messages go in a single mbox, each starting with its own "From " separator line.
    // Mail 420 reuses the Message-ID of mail 0, and every one of the 450 must still be created, in
    // input order, with its own subject.
    constexpr int kMails = 450;
    std::string box;
    for (int i = 0; i < kMails; ++i) {
        const std::string id = i == 420 ? "0" : std::to_string(i); // a copy of the first
        box += "From a@b.c Sat Jun  7 10:00:00 2025\nFrom: a@b.c\nSubject: Mail " +
               std::to_string(i) + "\nMessage-ID: <many-" + id +
               "@x>\nContent-Type: text/plain\n\nbody\n\n";
    }
    const auto quick = runQuillbox(home.path(), {"quick", file("many.mbox", box)});
    EXPECT_EQ(quick.status, 0) << quick.err;
    const auto rows = lines(quick.out);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMails));
    for (int i = 0; i < kMails; ++i) {
        ASSERT_EQ(rows[i].size(), 4u) << quick.out;
        EXPECT_EQ(rows[i][0], "created");
        EXPECT_EQ(rows[i][1], "Mail " + std::to_string(i));
    }
    EXPECT_NE(rows[0][3], rows[420][3]) << "each copy links its own note";
}

TEST_F(CaptureOutcomes, EachSkippedEmailSaysWhyAndTheLinkHintOnlyWhenUnlinked) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // There are three ways to make no note: a blank Message-ID, a body that is only an image part,
    // and a multipart type with no boundary. The last two give the same reason.
    const std::vector<Row> rows = {
        {"empty-id.eml", "From: a@b.c\nSubject: s\nMessage-ID: \nContent-Type: text/plain\n\nx\n",
         "the e-mail has no Message-ID"},
        {"no-body.eml",
         "From: a@b.c\nSubject: s\nMessage-ID: <nb@x>\nContent-Type: image/png\n\nx\n",
         "the e-mail has no text or HTML part to make a note of"},
        {"no-boundary.eml",
         "From: a@b.c\nSubject: s\nMessage-ID: <mb@x>\nContent-Type: multipart/mixed\n\nx\n",
         "the e-mail has no text or HTML part to make a note of"},
    };
    // First each file is run alone: each run exits with 1 and prints its reason. Then all three
    // are run together: the run exits with 1 and prints one line per file, in order, with field 3
    // exactly the reason. Because the account is linked, no output mentions linking.
    for (const bool alone : {true, false}) {
        std::vector<std::string> arguments{"quick"};
        for (const Row& row : rows) {
            arguments.push_back(file(row.name, row.bytes));
        }
        if (alone) {
            for (const Row& row : rows) {
                const auto quick = runQuillbox(home.path(), {"quick", file(row.name, row.bytes)});
                EXPECT_EQ(quick.status, 1) << row.name;
                EXPECT_NE(quick.out.find(row.reason), std::string::npos) << row.name << quick.out;
            }
            continue;
        }
        const auto quick = runQuillbox(home.path(), arguments);
        EXPECT_EQ(quick.status, 1);
        const auto printed = lines(quick.out);
        ASSERT_EQ(printed.size(), rows.size()) << quick.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(printed[i][3], rows[i].reason) << rows[i].name;
        }
        EXPECT_EQ(quick.out.find("linked"), std::string::npos) << quick.out;
    }

    // After unlinking, even a well-formed e-mail fails, and the output names the command that
    // links the account.
    ASSERT_EQ(runQuillbox(home.path(), {"unlink"}).status, 0);
    const auto unlinked = runQuillbox(
        home.path(), {"quick", file("fine.eml", "From: a@b.c\nSubject: s\nMessage-ID: <f@x>\n"
                                                "Content-Type: text/plain\n\nx\n")});
    EXPECT_EQ(unlinked.status, 1);
    EXPECT_NE(unlinked.out.find("the account is not linked (quillbox link)"), std::string::npos)
        << unlinked.out;
}

// A notebook the dialog does not list cancels it: each e-mail says which
// notebook is missing, not only that the dialog was cancelled.
TEST_F(CaptureOutcomes, ANotebookTheDialogDoesNotListIsNamedForEachEmail) {
    // With the dialog preference on, a --notebook value the dialog does not list fails both
    // e-mails. The run exits with 1, and each line names the missing notebook.
    ASSERT_EQ(runQuillbox(home.path(), {"prefs", "HVQBShowQuickNoteDialog", "yes"}).status, 0);
    const auto one = file("a.eml", "From: a@b.c\nSubject: s\nMessage-ID: <n1@x>\n"
                                   "Content-Type: text/plain\n\nx\n");
    const auto two = file("b.eml", "From: a@b.c\nSubject: t\nMessage-ID: <n2@x>\n"
                                   "Content-Type: text/plain\n\ny\n");
    const auto quick = runQuillbox(home.path(), {"quick", "--notebook", "Nope", one, two});
    EXPECT_EQ(quick.status, 1);
    const auto rows = lines(quick.out);
    ASSERT_EQ(rows.size(), 2u) << quick.out;
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 4u) << quick.out;
        EXPECT_EQ(row[0], "failed");
        EXPECT_NE(row[3].find("no notebook named \"Nope\""), std::string::npos) << row[3];
    }
}

TEST_F(CaptureOutcomes, ARememberedNotebookThatIsGoneFallsBackToTheDefaultAndIsForgotten) {
    ASSERT_EQ(runQuillbox(home.path(), {"service", "notebook", "add", "Work"}).status, 0);
    ASSERT_EQ(runQuillbox(home.path(), {"prefs", "HVQBShowQuickNoteDialog", "yes"}).status, 0);
    // Chosen in the dialog for several e-mails, which remembers the choice.
    const auto mail = file("m.eml", "From: a@b.c\nSubject: s\nMessage-ID: <m1@x>\n"
                                    "Content-Type: text/plain\n\nx\n");
    const auto other = file("l.eml", "From: a@b.c\nSubject: s\nMessage-ID: <m0@x>\n"
                                     "Content-Type: text/plain\n\nw\n");
    // With two e-mails and the dialog on, the choice of Work is remembered. The dialog is then
    // switched off, so the next runs rely on that remembered choice.
    ASSERT_EQ(runQuillbox(home.path(), {"quick", "--notebook", "Work", mail, other}).status, 0);
    ASSERT_EQ(runQuillbox(home.path(), {"prefs", "HVQBShowQuickNoteDialog", "no"}).status, 0);

    // Renamed in the account behind the plug-in's back.
    sqlite3* db = nullptr;
    // The database file has the default service path's file name, placed in the test's home. It is
    // edited directly with SQLite, outside the command.
    const auto path = home.path() / evernote::LocalNoteService::defaultPath().filename();
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE notebooks SET name = 'Renamed' WHERE name = 'Work'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    const auto second = file("n.eml", "From: a@b.c\nSubject: s\nMessage-ID: <m2@x>\n"
                                      "Content-Type: text/plain\n\ny\n");
    // The remembered notebook is gone, so the note is created in First Notebook. A fifth field
    // says Work no longer exists. The following run has only four fields, so the warning is given
    // once and the choice is forgotten.
    const auto quick = runQuillbox(home.path(), {"quick", second});
    EXPECT_EQ(quick.status, 0) << quick.out << quick.err;
    const auto rows = lines(quick.out);
    ASSERT_EQ(rows.size(), 1u) << quick.out;
    EXPECT_EQ(rows[0][0], "created");
    EXPECT_EQ(rows[0][2], "First Notebook");
    ASSERT_EQ(rows[0].size(), 5u) << quick.out;
    EXPECT_NE(rows[0][4].find("\"Work\" no longer exists"), std::string::npos) << rows[0][4];

    const auto third = file("o.eml", "From: a@b.c\nSubject: s\nMessage-ID: <m3@x>\n"
                                     "Content-Type: text/plain\n\nz\n");
    const auto again = runQuillbox(home.path(), {"quick", third});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(lines(again.out)[0].size(), 4u) << "said once: " << again.out;
}

TEST_F(CaptureOutcomes, AnEmailOrAnMboxPipedInAsATerminalMailClientDoes) {
    const auto one = file("one.eml", "From: a@b.c\nSubject: piped\nMessage-ID: <p@x>\n"
                                     "Content-Type: text/plain\n\nx\n");
    const auto box = file("box.mbox", "From a@b.c Mon Jan  1 00:00:00 2024\nFrom: a@b.c\n"
                                      "Subject: first\nMessage-ID: <b1@x>\n\none\n\n"
                                      "From a@b.c Mon Jan  1 00:00:00 2024\nFrom: a@b.c\n"
                                      "Subject: second\nMessage-ID: <b2@x>\n\ntwo\n");
    // The fourth argument supplies standard input, and "-" reads it. A single e-mail yields one
    // line, and an mbox yields one line per message. With no input supplied, the run exits with 1
    // and says so on standard error.
    const auto single = runQuillbox(home.path(), {"quick", "-"}, nullptr, one.c_str());
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(lines(single.out).size(), 1u) << single.out;
    EXPECT_EQ(lines(single.out)[0][1], "piped");
    const auto several = runQuillbox(home.path(), {"quick", "-"}, nullptr, box.c_str());
    EXPECT_EQ(several.status, 0) << several.err;
    EXPECT_EQ(lines(several.out).size(), 2u) << several.out;
    const auto nothing = runQuillbox(home.path(), {"quick", "-"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("quillbox quick: stdin: nothing came on standard input"),
              std::string::npos)
        << nothing.err;
}

TEST_F(CaptureOutcomes, ADamagedNoteDatabaseIsNamedAndNeverMadeAnewBehindTheUsersBack) {
    const auto mail = file("m.eml", "From: a@b.c\nSubject: s\nMessage-ID: <d1@x>\n"
                                    "Content-Type: text/plain\n\nx\n");
    // The first run creates the database. It must be larger than 8192 bytes so that keeping 5000
    // bytes cuts it partway through.
    ASSERT_EQ(runQuillbox(home.path(), {"quick", mail}).status, 0);
    const auto database = home.path() / evernote::LocalNoteService::defaultPath().filename();
    const std::string whole = foundation::readFile(database).value_or("");
    ASSERT_GT(whole.size(), 8192u);
    // The database is cut to 5000 bytes and then emptied. Each time, the run exits with 1, names
    // the database's path, tells the user to move it away, and leaves the file at exactly the
    // truncated size.
    for (const std::size_t keep : {std::size_t{5000}, std::size_t{0}}) {
        SCOPED_TRACE(keep);
        ASSERT_TRUE(foundation::writeFileAtomically(database, whole.substr(0, keep), 0600));
        const auto quick = runQuillbox(home.path(), {"quick", mail});
        EXPECT_EQ(quick.status, 1);
        EXPECT_NE(quick.out.find("the note database " + database.string()), std::string::npos)
            << quick.out;
        EXPECT_NE(quick.out.find("move it away"), std::string::npos) << quick.out;
        EXPECT_EQ(std::filesystem::file_size(database), keep) << "left as it was found";
    }
}

TEST_F(CaptureOutcomes, NoPrivateCopyOfAnEmailOutlivesTheCommand) {
    // With the always-add-source preference on, the e-mail's source and its attachment a.txt are
    // handled during capture. The checks below require that none of that outlives the runs.
    ASSERT_EQ(runQuillbox(home.path(), {"prefs", "HVQBAlwaysAddEmailSource", "yes"}).status, 0);
    const auto mail = file(
        "att.eml", "From: a@b.c\nSubject: with files\nMessage-ID: <att@x>\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: "
                   "text/plain\n\nsee attached\n--B\nContent-Type: text/plain; name=a.txt\n"
                   "Content-Disposition: attachment; filename=a.txt\n\nprivate words\n--B--\n");
    // A settings save a killed process left half-done, long ago.
    const auto preferences = home.path() / "Library" / "Preferences";
    std::filesystem::create_directories(preferences);
    std::string leftover;
    // The prefs run above must have left a .plist in Preferences. The leftover's name is a dot,
    // that file's name and a suffix, and the assert requires that such a file was found.
    for (const auto& entry : std::filesystem::directory_iterator(preferences)) {
        if (entry.path().extension() == ".plist") {
            leftover = "." + entry.path().filename().string() + ".Ab12Cd";
        }
    }
    ASSERT_FALSE(leftover.empty());
    std::ofstream(preferences / leftover) << "half a save";
    // Back-dating the leftover by an hour makes it old, as a save abandoned long ago would be.
    std::filesystem::last_write_time(preferences / leftover,
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(1));
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"quick", mail},
             {"quick", mail,
              file("b.eml", "From: a@b.c\nSubject: b\nMessage-ID: "
                            "<b@x>\n\nb\n")}}) {
        // The runs use one e-mail and then two, and both must succeed. Afterwards, nowhere under
        // the home may hold a file starting with attachments- or mail-, or one named a.txt, and
        // the leftover half-save must be gone.
        const auto quick = runQuillbox(home.path(), arguments);
        EXPECT_EQ(quick.status, 0) << quick.out << quick.err;
    }
    // runQuillbox points TMPDIR at the home.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("attachments-") || name.starts_with("mail-")) << entry.path();
        EXPECT_NE(name, "a.txt") << entry.path();
    }
    EXPECT_FALSE(std::filesystem::exists(preferences / leftover));
}
