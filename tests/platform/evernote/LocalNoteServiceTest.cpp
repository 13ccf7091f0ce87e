/*
 * Tests `LocalNoteService`, a note service kept in an SQLite file, by calling it directly. The
 * `Service` fixture opens a fresh database in a temporary home, gives it a clock read from the
 * fixture's `clock` field so tests can move time by adding to it, and authorizes once to get the
 * token the calls need. The tests cover note creation and the refusal codes, resources read from
 * files, read-only opens and older database layouts, search with paging, sync chunks, a rate limit
 * and one-shot injected faults, sign-in modes, two processes writing at once, and ENEX export
 * checked against its DTD and read back field by field. Results are read through `failed`,
 * `valueOf` and `errorOf`.
 */
#include "LocalNoteService.h"

#include "ENMLWriter.h"
#include "ENXMLDTD.h"
#include "NSData+HVAdditions.h"
#include "NotePage.h"
#include "SqliteIntegrity.h"
#include "TempDir.h"
#include "evernote/EDAMErrors.h"
#include "evernote/ENMLUtility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <libxml/parser.h>
#include <libxml/valid.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace evernote;

namespace {

// A complete ENML document used as the content of every note the fixture makes; it is all ASCII,
// so its length in bytes is its content length.
const std::string kContent = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                             "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
                             "<en-note><p>Hello&nbsp;there</p></en-note>\n";

struct Service : testing::Test {
    testsupport::TempDir home;
    // Seconds since the epoch; tests add to it to move the service's time forward.
    double clock = 1'700'000'000.0;
    std::shared_ptr<LocalNoteService> service;
    std::string token;

    void SetUp() override {
        std::string problem;
        service = LocalNoteService::open(home / "notes.sqlite", &problem);
        ASSERT_TRUE(service) << problem;
        // The lambda reads the field each time it runs, so a later `clock += n` is seen by the
        // service.
        service->setClock([this] { return clock; });
        // The token from this sign-in is the one every later call passes.
        const auto answer = service->authorize("mxqplvta");
        ASSERT_FALSE(failed(answer));
        token = *valueOf(answer);
    }

    // Builds a valid note whose source application is `Quillbox`, the value the searches filter
    // on, and whose source URL embeds the title so each note's URL differs.
    EDAMNote note(const std::string& title) const {
        EDAMNote n;
        n.title = title;
        n.content = kContent;
        n.attributes = EDAMNoteAttributes{};
        n.attributes->sourceApplication = "Quillbox";
        n.attributes->sourceURL = "message://%3Cid-" + title + "%40example.com%3E";
        return n;
    }

    // Gives the error code, or 0 on success, so one comparison checks both outcomes.
    std::int32_t codeOf(const ServiceResult<EDAMNote>& result) const {
        return failed(result) ? static_cast<std::int32_t>(errorOf(result).code) : 0;
    }
};

} // namespace

TEST_F(Service, StartsWithAnAccountAndADefaultNotebookInAPrivateFile) {
    struct stat st {};
    ASSERT_EQ(stat((home / "notes.sqlite").c_str(), &st), 0);
    // Only permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto user = service->getUser(token);
    ASSERT_FALSE(failed(user));
    EXPECT_EQ(valueOf(user).username, "quillbox");
    // Only the `s` prefix of the shard id is fixed.
    EXPECT_TRUE(valueOf(user).shardId->starts_with("s"));
    const auto notebook = service->getDefaultNotebook(token);
    ASSERT_FALSE(failed(notebook));
    EXPECT_EQ(valueOf(notebook).name, "First Notebook");
    EXPECT_TRUE(*valueOf(notebook).defaultNotebook);
    // An unknown token is refused with `INVALID_AUTH`, not with an empty answer.
    EXPECT_EQ(errorOf(service->getUser("not a token")).code, EDAMErrorCode_INVALID_AUTH);
}

// A resource left in its file is stored from it a piece at a time, whole;
// one whose file is gone makes no note.
TEST_F(Service, AResourceInAFileIsStoredWholeAndAMissingFileMakesNoNote) {
    // A 3 MiB body, 3 << 20 = 3145728 bytes, larger than a single small read.
    std::string bytes(3 << 20, '\0');
    // Each byte is `i * 131 % 251`, so neighbouring bytes differ, and a piece stored twice,
    // dropped or out of place changes the stored body.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131 % 251);
    }
    const auto file = home / "big.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    EDAMNote n = note("Filed");
    EDAMResource resource;
    // The bytes stay in the file; the resource holds only its path and size.
    auto body = EDAMBytes::inFile(file.string(), bytes.size());
    // The hash is computed from the same file-backed body, so it matches only if the whole file is
    // read.
    resource.data =
        EDAMData::initWithBodyHash(enmd5(body), static_cast<std::int32_t>(bytes.size()), body);
    resource.mime = "application/octet-stream";
    n.resources = std::vector<EDAMResource>{resource};
    const auto created = service->createNote(token, n);
    ASSERT_FALSE(failed(created)) << errorOf(created).localizedDescription();
    const auto stored = service->noteWithGuid(*valueOf(created).guid);
    ASSERT_FALSE(failed(stored));
    ASSERT_EQ(valueOf(stored).resources->size(), 1u);
    const objc::Data& back = *valueOf(stored).resources->at(0).data->body;
    EXPECT_TRUE(std::string(back.begin(), back.end()) == bytes) << "the bytes as they were";

    // With the file gone the same note is refused, and the count of 1 shows nothing was stored for
    // it.
    foundation::fs::remove(file);
    const auto gone = service->createNote(token, n);
    EXPECT_TRUE(failed(gone));
    EXPECT_EQ(valueOf(service->notes(std::nullopt)).size(), 1u);
}

// Where nothing can be written the notes can still be listed and exported;
// a database that is not there is said, not made.
TEST_F(Service, AReadOnlyOpenListsAndExportsAndWritesNothing) {
    ASSERT_FALSE(failed(service->createNote(token, note("Kept"))));
    service.reset(); // closed cleanly, as a command ends

    // In a folder whose name needs escaping in a database address.
    const auto folder = home / "odd ?#% name";
    // The characters `?`, `#` and `%` are special in an SQLite file URI, so the read-only open
    // must escape them to find this file.
    foundation::fs::create_directories(folder);
    foundation::fs::copy_file(home / "notes.sqlite", folder / "notes.sqlite");
    std::string problem;
    // The copy was made after the service closed, so it holds the note `Kept`.
    const auto reader = LocalNoteService::openReadOnly(folder / "notes.sqlite", &problem);
    ASSERT_TRUE(reader) << problem;
    const auto rows = reader->notes(std::nullopt);
    ASSERT_FALSE(failed(rows));
    ASSERT_EQ(valueOf(rows).size(), 1u);
    EXPECT_EQ(valueOf(rows)[0].title, "Kept");
    const auto enex = reader->exportENEX(std::nullopt);
    ASSERT_FALSE(failed(enex));
    EXPECT_NE(valueOf(enex).find("<title>Kept</title>"), std::string::npos);
    // The read-only service refuses writes.
    EXPECT_TRUE(failed(reader->createNote(token, note("Refused"))));

    // A missing file is reported, with a hint naming the command that makes one, and is not
    // created.
    EXPECT_FALSE(LocalNoteService::openReadOnly(home / "none.sqlite", &problem));
    EXPECT_NE(problem.find("quillbox link makes one"), std::string::npos) << problem;
    EXPECT_FALSE(foundation::fs::exists(home / "none.sqlite"));
}

// Databases from before a note's content moved out of its row: opened for
// writing they move it, opened read-only they are read as they are.
TEST_F(Service, ADatabaseWithContentsInTheNoteRowsIsReadEitherWay) {
    // The uploaded total is recorded now so the migration can be checked to leave it unchanged.
    const Guid guid = *valueOf(service->createNote(token, note("Old"))).guid;
    const auto uploaded = valueOf(service->getSyncState(token)).uploaded;
    service.reset();
    // This rewrites the file into the older layout: content back in a `notes` column, the
    // `note_contents` table dropped, and the `uploaded` column removed from `accounts`.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home / "notes.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "ALTER TABLE notes ADD COLUMN content TEXT NOT NULL DEFAULT '';"
                           "UPDATE notes SET content = (SELECT content FROM note_contents WHERE "
                           "note_guid = guid); DROP TABLE note_contents;"
                           "ALTER TABLE accounts DROP COLUMN uploaded;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The read-only reader uses a copy because the writable open below changes the original's
    // layout.
    foundation::fs::copy_file(home / "notes.sqlite", home / "copy.sqlite");

    // A read-only open reads the content from the old column without changing the file.
    const auto reader = LocalNoteService::openReadOnly(home / "copy.sqlite", nullptr);
    ASSERT_TRUE(reader);
    EXPECT_EQ(valueOf(reader->noteWithGuid(guid)).content, kContent);
    std::string problem;
    // The writable open moves the content into the new table, and the note reads the same
    // afterwards.
    service = LocalNoteService::open(home / "notes.sqlite", &problem);
    ASSERT_TRUE(service) << problem;
    EXPECT_EQ(valueOf(service->noteWithGuid(guid)).content, kContent);
    EXPECT_NE(valueOf(service->exportENEX(std::nullopt)).find("<title>Old</title>"),
              std::string::npos);
    // The recreated `uploaded` column must give the value recorded before the rewrite.
    EXPECT_EQ(valueOf(service->getSyncState(token)).uploaded, uploaded);
}

TEST_F(Service, CreatesNotesWithTagsResourcesAndAttributes) {
    const auto before = *valueOf(service->getSyncState(token)).updateCount;
    EDAMNote n = note("Invoice");
    // `urgent` and `URGENT` name one tag; the spelling first given is the one kept.
    n.tagNames = std::vector<std::string>{"Quillbox", "urgent", "URGENT"};
    const objc::Data body{'%', 'P', 'D', 'F'};
    EDAMResource resource;
    // The hash is the MD5 of the four body bytes, and 4 is the body's size.
    resource.data = EDAMData::initWithBodyHash(enmd5(body), 4, body);
    resource.mime = "application/pdf";
    resource.attributes = EDAMResourceAttributes{.fileName = "invoice.pdf"};
    n.resources = std::vector<EDAMResource>{resource};
    // A reminder one hour after the fixture's clock, given in milliseconds.
    n.attributes->reminderTime = enedamTimestamp(clock + 3600);

    const auto created = service->createNote(token, n);
    ASSERT_FALSE(failed(created)) << errorOf(created).localizedDescription();
    const EDAMNote& result = valueOf(created);
    EXPECT_TRUE(result.guid);
    EXPECT_EQ(result.title, "Invoice");
    EXPECT_EQ(result.notebookGuid, valueOf(service->getDefaultNotebook(token)).guid);
    // Three names give two tag guids, because names are matched without regard to case.
    EXPECT_EQ(result.tagGuids->size(), 2u) << "tag names are matched without regard to case";
    EXPECT_EQ(result.contentLength, static_cast<std::int32_t>(kContent.size()))
        << "ASCII: one unit a byte";
    EXPECT_GT(*valueOf(service->getSyncState(token)).updateCount, before);
    // Uploaded counts resource bytes only, here the 4 bytes of the body, not the note's content.
    EXPECT_EQ(valueOf(service->getSyncState(token)).uploaded, 4) << "the resource's bytes";

    const auto tags = valueOf(service->listTags(token));
    ASSERT_EQ(tags.size(), 2u);
    const auto rows = valueOf(service->notes(std::nullopt));
    ASSERT_EQ(rows.size(), 1u);
    // Tags are listed in the order given, with the first spelling of each.
    EXPECT_EQ(rows[0].tags, (std::vector<std::string>{"Quillbox", "urgent"}));
    EXPECT_EQ(rows[0].resources, 1);
    EXPECT_EQ(rows[0].notebook, "First Notebook");
}

// One refusal case: a name for the test, a change applied to a valid note, and the code and
// parameter the service must answer with.
struct RefusalRow {
    const char* name;
    std::function<void(EDAMNote&)> change;
    std::int32_t code;
    const char* parameter; // "" when the service names none
};

// Lets gtest print a row by its name instead of its raw bytes.
void PrintTo(const RefusalRow& row, std::ostream* os) {
    *os << row.name;
}

// Reuses the `Service` fixture, so each row runs against its own fresh database.
class Refusals : public Service, public testing::WithParamInterface<RefusalRow> {};

// Each row breaks exactly one field of a note that is otherwise valid, so the code returned
// belongs to that field.
TEST_P(Refusals, AnswerTheServicesCodeAndNameTheField) {
    const RefusalRow& row = GetParam();
    EDAMNote n = note("Good title");
    row.change(n);
    const auto result = service->createNote(token, n);
    ASSERT_TRUE(failed(result));
    EXPECT_EQ(errorOf(result).domain, EvernoteSDKErrorDomain);
    EXPECT_EQ(errorOf(result).code, row.code);
    // An empty parameter string means the service names no field, and the check is skipped.
    if (*row.parameter) {
        EXPECT_EQ(errorOf(result).userInfoValue(EDAMErrorParameterKey).stringValue(),
                  row.parameter);
    }
    // A refused note leaves no row behind.
    EXPECT_TRUE(valueOf(service->notes(std::nullopt)).empty()) << "nothing is stored";
}

// Rows are named from `RefusalRow::name` so each case shows by name in gtest output.
INSTANTIATE_TEST_SUITE_P(
    Rows, Refusals,
    testing::Values(
        RefusalRow{"noTitle", [](EDAMNote& n) { n.title.reset(); }, EDAMErrorCode_DATA_REQUIRED,
                   "Note.title"},
        RefusalRow{"emptyTitle", [](EDAMNote& n) { n.title = ""; }, EDAMErrorCode_LEN_TOO_SHORT,
                   "Note.title"},
        RefusalRow{"longTitle", [](EDAMNote& n) { n.title = std::string(256, 'x'); },
                   EDAMErrorCode_LEN_TOO_LONG, "Note.title"},
        RefusalRow{"titleWithBlankEnd", [](EDAMNote& n) { n.title = "x "; },
                   EDAMErrorCode_BAD_DATA_FORMAT, "Note.title"},
        RefusalRow{"titleWithLineBreak", [](EDAMNote& n) { n.title = "a\nb"; },
                   EDAMErrorCode_BAD_DATA_FORMAT, "Note.title"},
        RefusalRow{"noContent", [](EDAMNote& n) { n.content.reset(); }, EDAMErrorCode_DATA_REQUIRED,
                   "Note.content"},
        RefusalRow{"notENML", [](EDAMNote& n) { n.content = "<html><body>x</body></html>"; },
                   EDAMErrorCode_ENML_VALIDATION, ""},
        RefusalRow{"undeclaredElement",
                   [](EDAMNote& n) {
                       // The original XML declaration and DOCTYPE are kept, so only the undeclared
                       // `script` element makes the content invalid.
                       n.content = kContent.substr(0, kContent.find("<en-note>")) +
                                   "<en-note><script>x</script></en-note>";
                   },
                   EDAMErrorCode_ENML_VALIDATION, ""},
        RefusalRow{"unknownNotebook", [](EDAMNote& n) { n.notebookGuid = "no-such-guid"; },
                   EDAMErrorCode_DATA_REQUIRED, "Note.notebookGuid"},
        RefusalRow{"badTagName", [](EDAMNote& n) { n.tagNames = std::vector<std::string>{"a,b"}; },
                   EDAMErrorCode_BAD_DATA_FORMAT, "Tag.name"},
        RefusalRow{"wrongResourceHash",
                   [](EDAMNote& n) {
                       // A 16-byte hash of zeros does not match the body's MD5, so the resource is
                       // refused by its hash.
                       EDAMResource r;
                       r.data = EDAMData::initWithBodyHash(objc::Data(16, 0), 1, objc::Data{1});
                       r.mime = "image/png";
                       n.resources = std::vector<EDAMResource>{r};
                   },
                   EDAMErrorCode_BAD_DATA_FORMAT, "Resource.data.bodyHash"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Service, ANoteForABusinessNotebookLandsThere) {
    // A notebook added with the first flag set shows up as a linked notebook with a nonzero
    // business id.
    ASSERT_FALSE(failed(service->addNotebook("Acme Team", true, false)));
    const auto linked = valueOf(service->listLinkedNotebooks(token));
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_NE(linked[0].businessId.value_or(0), 0);
    // The note goes into the linked notebook's own store, so the result carries no notebook guid
    // from the account.
    const auto created = service->createNoteInLinkedNotebook(token, note("Team note"), linked[0]);
    ASSERT_FALSE(failed(created));
    // The note is listed under the team notebook and not under the default one.
    EXPECT_FALSE(valueOf(created).notebookGuid);
    EXPECT_EQ(valueOf(service->notes(std::string("Acme Team"))).size(), 1u);
    EXPECT_TRUE(valueOf(service->notes(std::string("First Notebook"))).empty());
    // A linked notebook with an unknown guid is refused as missing data.
    EDAMLinkedNotebook unknown;
    unknown.guid = "nope";
    EXPECT_EQ(codeOf(service->createNoteInLinkedNotebook(token, note("x"), unknown)),
              EDAMErrorCode_DATA_REQUIRED);
}

TEST_F(Service, SearchFindsThePlugInsNotesWithPaging) {
    // The clock moves one second before each note, so creation times differ and newest-first order
    // is fixed: Lunch, Invoice April, Invoice March.
    for (const char* title : {"Invoice March", "Invoice April", "Lunch"}) {
        clock += 1;
        ASSERT_FALSE(failed(service->createNote(token, note(title))));
    }
    // This note matches `invoice` but has another source application, so the filter leaves it out
    // of every count below.
    EDAMNote other = note("Invoice from elsewhere");
    other.attributes->sourceApplication = "Other";
    ASSERT_FALSE(failed(service->createNote(token, other)));

    EDAMNotesMetadataResultSpec resultSpec{.includeTitle = true, .includeAttributes = true};
    EDAMNoteFilter filter{.words = std::string("sourceApplication:Quillbox")};
    // Offset 0 with a limit of 100 returns all three matching notes.
    const auto all = service->findNotesMetadata(token, filter, 0, 100, resultSpec);
    ASSERT_FALSE(failed(all));
    EXPECT_EQ(valueOf(all).totalNotes, 3);
    ASSERT_EQ(valueOf(all).notes.size(), 3u);
    EXPECT_EQ(valueOf(all).notes[0].title, "Lunch") << "newest first";
    EXPECT_EQ(valueOf(all).notes[0].attributes->sourceURL,
              "message://%3Cid-Lunch%40example.com%3E");

    // Words match without regard to case, so `invoice` finds both Invoice titles: a total of 2.
    filter.words = "sourceApplication:Quillbox invoice";
    // Offset 1 with a limit of 1 returns the second of two, the older invoice; the empty result
    // spec asks for no title and no attributes.
    const auto page =
        valueOf(service->findNotesMetadata(token, filter, 1, 1, EDAMNotesMetadataResultSpec{}));
    EXPECT_EQ(page.totalNotes, 2);
    ASSERT_EQ(page.notes.size(), 1u);
    EXPECT_FALSE(page.notes[0].title) << "the result asked for no title";
    EXPECT_FALSE(page.notes[0].attributes);
    // A limit of 0 is refused as bad data.
    EXPECT_EQ(errorOf(service->findNotesMetadata(token, filter, 0, 0, resultSpec)).code,
              EDAMErrorCode_BAD_DATA_FORMAT);
}

// Changes come in update order, a full chunk stops at its last item, and a
// short one covers the count; trashed notes come inactive, erased ones as
// guids, and neither shows in searches or lists any more.
TEST_F(Service, SyncChunksCarryEveryChangeOnceInOrder) {
    // Guids are kept in creation order so `guids[1]` is note two and `guids[2]` is note three.
    std::vector<std::string> guids;
    for (const char* title : {"one", "two", "three", "four"}) {
        guids.push_back(*valueOf(service->createNote(token, note(title))).guid);
    }
    // `false` moves note two to the trash; it stays a note, marked inactive.
    ASSERT_FALSE(failed(service->deleteNote(guids[1], false)));
    // `true` erases note three, which then exists only as a guid in the expunged list.
    ASSERT_FALSE(failed(service->deleteNote(guids[2], true)));
    EXPECT_TRUE(failed(service->deleteNote(guids[2], true))) << "erased already";
    const EDAMSyncChunkFilter filter{
        .includeNotes = true, .includeNoteAttributes = true, .includeExpunged = true};
    // This note is made after the deletions, so it comes after them in update order.
    ASSERT_FALSE(failed(service->createNote(token, note("zero"))));
    std::vector<std::string> seen;
    std::vector<std::string> gone;
    // The update sequence number to continue from; 0 starts from the beginning.
    std::int32_t after = 0;
    int chunks = 0;
    // Chunks of at most two entries are read until a chunk has no high USN or reaches the
    // account's update count.
    for (;;) {
        const auto answer = service->getFilteredSyncChunk(token, after, 2, filter);
        ASSERT_FALSE(failed(answer));
        const EDAMSyncChunk& chunk = valueOf(answer);
        ++chunks;
        for (const auto& n : *chunk.notes) {
            seen.push_back(*n.title + (n.active.value_or(true) ? "" : " (trashed)"));
            EXPECT_EQ(n.attributes->sourceApplication, "Quillbox");
            EXPECT_GT(*n.updateSequenceNum, after);
        }
        gone.insert(gone.end(), chunk.expungedNotes->begin(), chunk.expungedNotes->end());
        // A chunk without a high USN holds nothing newer, so reading stops.
        if (!chunk.chunkHighUSN) {
            break;
        }
        after = *chunk.chunkHighUSN;
        // Reaching the update count means every change has been returned.
        if (after >= chunk.updateCount) {
            break;
        }
    }
    // Each note appears once, at its latest change: trashing two moved it after four, and zero
    // came last.
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "four", "two (trashed)", "zero"}));
    EXPECT_EQ(gone, std::vector<std::string>{guids[2]});
    EXPECT_EQ(chunks, 3);
    // Asking past the count gives an empty chunk.
    const auto rest = valueOf(service->getFilteredSyncChunk(token, after, 2, filter));
    EXPECT_FALSE(rest.chunkHighUSN) << "nothing after the count";

    // The erased note and the trashed one are gone from search and from the list: of five notes
    // made, three remain.
    const EDAMNoteFilter search{.words = std::string("sourceApplication:Quillbox")};
    EXPECT_EQ(valueOf(service->findNotesMetadata(token, search, 0, 10, {})).totalNotes, 3);
    EXPECT_EQ(valueOf(service->notes(std::nullopt)).size(), 3u);
}

TEST_F(Service, TheRateLimitWindowAnswersCode19WithTheWait) {
    // A limit of two calls in 60 seconds.
    ASSERT_FALSE(failed(service->setRateLimit(std::pair(2, 60.0))));
    EXPECT_FALSE(failed(service->createNote(token, note("one"))));
    clock += 10;
    EXPECT_FALSE(failed(service->createNote(token, note("two"))));
    clock += 5;
    // The first call was 15 seconds ago, at 0 + 10 + 5, so the wait left is 60 − 15 = 45 seconds.
    const auto limited = service->createNote(token, note("three"));
    ASSERT_EQ(codeOf(limited), EDAMErrorCode_RATE_LIMIT_REACHED);
    // The wait is reported in whole seconds in the error's user info.
    EXPECT_EQ(errorOf(limited).userInfoValue(EDAMErrorRateLimitDurationKey).integerValue(), 45);
    EXPECT_EQ(errorOf(service->listTags(token)).code, EDAMErrorCode_RATE_LIMIT_REACHED)
        << "every call";
    // 15 + 46 = 61 seconds after the first call, so the first call has left the window.
    clock += 46;
    EXPECT_FALSE(failed(service->createNote(token, note("three"))));
    // Removing the limit lets calls through at once.
    ASSERT_FALSE(failed(service->setRateLimit(std::nullopt)));
    EXPECT_FALSE(failed(service->createNote(token, note("four"))));
}

TEST_F(Service, AnInjectedFaultAnswersOnceForItsKind) {
    // A fault is set for one call name and is used up by the first call of that kind.
    ASSERT_FALSE(failed(service->failNext("listTags", EDAMErrorCode_QUOTA_REACHED)));
    EXPECT_FALSE(failed(service->listNotebooks(token))) << "another kind is unaffected";
    EXPECT_EQ(errorOf(service->listTags(token)).code, EDAMErrorCode_QUOTA_REACHED);
    EXPECT_FALSE(failed(service->listTags(token))) << "one shot";
    // The name `any` makes the next call fail whatever it is.
    ASSERT_FALSE(failed(service->failNext("any", EDAMErrorCode_RATE_LIMIT_REACHED)));
    const auto limited = service->getSyncState(token);
    EXPECT_EQ(errorOf(limited).code, EDAMErrorCode_RATE_LIMIT_REACHED);
    // An injected rate-limit fault still gives a positive wait.
    EXPECT_GT(errorOf(limited).userInfoValue(EDAMErrorRateLimitDurationKey).integerValue(), 0);
}

TEST_F(Service, SignInsCanBeRefusedOrCancelled) {
    ASSERT_FALSE(failed(service->setAuthorization(AuthorizationMode::Refuse)));
    EXPECT_EQ(errorOf(service->authorize("mxqplvta")).code, EDAMErrorCode_PERMISSION_DENIED);
    ASSERT_FALSE(failed(service->setAuthorization(AuthorizationMode::Cancel)));
    const auto cancelled = service->authorize("mxqplvta");
    ASSERT_FALSE(failed(cancelled));
    // A cancelled sign-in succeeds with no token.
    EXPECT_FALSE(valueOf(cancelled));
}

TEST(LocalNoteServiceFile, AFileThatIsNotADatabaseIsRefusedAndLeftAlone) {
    testsupport::TempDir home;
    const std::string text = "my own notes, not a database\n";
    // A text file stands where the database would be.
    std::ofstream(home / "notes.sqlite") << text;
    std::string problem;
    EXPECT_FALSE(LocalNoteService::open(home / "notes.sqlite", &problem));
    EXPECT_NE(
        problem.find("the note database " + (home / "notes.sqlite").string() + " cannot be used"),
        std::string::npos)
        << problem;
    // A failed open leaves the file exactly as it was.
    std::ifstream in(home / "notes.sqlite");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    // A path below a regular file cannot be opened either.
    EXPECT_FALSE(LocalNoteService::open(home / "notes.sqlite" / "below-a-file", &problem));
}

TEST(LocalNoteServiceFile, TwoProcessesWriteTheSameDatabase) {
    testsupport::TempDir home;
    const auto path = home / "notes.sqlite";
    std::string token;
    {
        // The account and token are made in a scope that closes the service, so no connection is
        // open when the process forks.
        auto service = LocalNoteService::open(path, nullptr);
        token = *valueOf(service->authorize("k"));
    }
    // Each process opens its own connection and makes 25 notes tagged `shared` and its prefix; it
    // returns false at the first refused note.
    auto create = [&](const std::string& prefix) {
        auto service = LocalNoteService::open(path, nullptr);
        for (int i = 0; i < 25; ++i) {
            EDAMNote n;
            n.title = prefix + std::to_string(i);
            n.content = kContent;
            n.tagNames = std::vector<std::string>{"shared", prefix};
            const auto created = service->createNote(token, n);
            if (failed(created)) {
                std::cerr << prefix << ": " << errorOf(created).localizedDescription() << "\n";
                return false;
            }
        }
        return true;
    };
    // Parent and child write the same file at once.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // `_exit` ends the child without running gtest's or the process's exit handlers, which
        // belong to the parent.
        _exit(create("child") ? 0 : 1);
    }
    const bool parentOk = create("parent");
    int status = 0;
    // The child's status is read only after the parent's own writes finish.
    waitpid(child, &status, 0);
    EXPECT_TRUE(parentOk);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // 25 notes from each process give 50.
    auto service = LocalNoteService::open(path, nullptr);
    EXPECT_EQ(valueOf(service->notes(std::nullopt)).size(), 50u);
    // The tags are `shared`, `child` and `parent`; `shared` made by both processes must exist
    // once.
    EXPECT_EQ(valueOf(service->tags()).size(), 3u) << "a tag made by both is made once";
    // SQLite's integrity check must report the file sound after the concurrent writes.
    EXPECT_EQ(testsupport::sqliteIntegrity(path), "ok");
}

// The exported document is parsed, with network access off, validated against the ENEX DTD, and
// searched for its escaped and encoded fields.
TEST_F(Service, ExportsNotesAsValidENEX) {
    EDAMNote n = note("Exported <note> & more");
    n.tagNames = std::vector<std::string>{"export"};
    const objc::Data body{'h', 'i'};
    EDAMResource r;
    r.data = EDAMData::initWithBodyHash(enmd5(body), 2, body);
    r.mime = "text/plain";
    r.attributes = EDAMResourceAttributes{.fileName = "hi.txt"};
    n.resources = std::vector<EDAMResource>{r};
    ASSERT_FALSE(failed(service->createNote(token, n)));
    // A notebook with no notes, used at the end to check that an export of nothing is refused.
    ASSERT_FALSE(failed(service->addNotebook("Empty", false, false)));

    const auto enex = service->exportENEX(std::nullopt);
    ASSERT_FALSE(failed(enex));
    // `XML_PARSE_NONET` keeps the parser from fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(valueOf(enex).data(), static_cast<int>(valueOf(enex).size()),
                                  nullptr, "UTF-8", XML_PARSE_NONET);
    ASSERT_TRUE(doc);
    const auto dtd = ENXMLDTD::enexDTD();
    ASSERT_TRUE(dtd);
    xmlValidCtxtPtr validation = xmlNewValidCtxt();
    // `xmlValidateDtd` returns 1 only when the document is valid; on failure the whole export is
    // printed.
    EXPECT_EQ(xmlValidateDtd(validation, doc, dtd->xmlDTD()), 1) << valueOf(enex);
    xmlFreeValidCtxt(validation);
    xmlFreeDoc(doc);

    const std::string& text = valueOf(enex);
    // `<`, `>` and `&` in the title are written as entities.
    EXPECT_NE(text.find("<title>Exported &lt;note&gt; &amp; more</title>"), std::string::npos);
    EXPECT_NE(text.find("<tag>export</tag>"), std::string::npos);
    // The two body bytes `hi` are base64 `aGk=`.
    EXPECT_NE(text.find("<data encoding=\"base64\">aGk=</data>"), std::string::npos);
    EXPECT_NE(text.find("<source-application>Quillbox</source-application>"), std::string::npos);
    EXPECT_NE(text.find(kContent.substr(0, 20)), std::string::npos) << "the content as stored";
    // Exporting a notebook that holds no note fails.
    EXPECT_TRUE(failed(service->exportENEX(std::string("Empty")))) << "an export needs a note";
}

namespace {

// Returns the text of the first child element with the given name, or an empty string if there is
// none.
std::string childText(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, BAD_CAST name)) {
            xmlChar* text = xmlNodeGetContent(child);
            // A null from libxml2 becomes an empty string; the text is copied before it is freed.
            std::string value = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
            return value;
        }
    }
    return {};
}

// Collects every child element with the given name, in document order; a null parent gives an
// empty list.
std::vector<xmlNodePtr> children(xmlNodePtr parent, const char* name) {
    std::vector<xmlNodePtr> found;
    for (xmlNodePtr child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, BAD_CAST name)) {
            found.push_back(child);
        }
    }
    return found;
}

} // namespace

// Export, read the file back, and find in it exactly what the database holds:
// every note with its content, tags, attributes and resources (by hash).
TEST_F(Service, AnENEXExportReadsBackAsTheDatabase) {
    // An extra notebook, so the export covers the account rather than one notebook.
    ASSERT_FALSE(failed(service->addNotebook("Work", false, false)));
    // Builds a resource whose hash and size are computed from its bytes, so a resource read back
    // can be checked by hash.
    const auto resourceOf = [](const std::string& bytes, const std::string& mime,
                               const std::string& name) {
        const objc::Data body(bytes.begin(), bytes.end());
        EDAMResource r;
        r.data =
            EDAMData::initWithBodyHash(enmd5(body), static_cast<std::int32_t>(body.size()), body);
        r.mime = mime;
        r.attributes = EDAMResourceAttributes{.fileName = name};
        return r;
    };
    // Titles carry `<`, `&`, `>` and a non-ASCII letter to test escaping and UTF-8; each note has
    // its own tag and the tag `shared`.
    for (int i = 0; i < 3; ++i) {
        EDAMNote n = note("Note " + std::to_string(i) + " <&> ü");
        n.tagNames = std::vector<std::string>{"t" + std::to_string(i), "shared"};
        // Bodies differ per note, 100 + i bytes of one letter and a short binary body ending in i
        // zero bytes, so zero bytes must survive base64.
        n.resources = std::vector<EDAMResource>{
            resourceOf(std::string(100 + i, static_cast<char>('a' + i)), "application/pdf",
                       "file" + std::to_string(i) + ".pdf"),
            resourceOf("\x89PNG" + std::string(i, '\0'), "image/png", "pic.png")};
        ASSERT_FALSE(failed(service->createNote(token, n)));
    }
    const auto enex = service->exportENEX(std::nullopt);
    ASSERT_FALSE(failed(enex));
    xmlDocPtr doc = xmlReadMemory(valueOf(enex).data(), static_cast<int>(valueOf(enex).size()),
                                  nullptr, "UTF-8", XML_PARSE_NONET);
    ASSERT_TRUE(doc);
    xmlValidCtxtPtr validation = xmlNewValidCtxt();
    // The document is freed only at the end, because the nodes read below belong to it.
    EXPECT_EQ(xmlValidateDtd(validation, doc, ENXMLDTD::enexDTD()->xmlDTD()), 1);
    xmlFreeValidCtxt(validation);

    // Exported notes are matched to listed rows by position, so both must come in the same order.
    const auto rows = valueOf(service->notes(std::nullopt));
    const auto exported = children(xmlDocGetRootElement(doc), "note");
    ASSERT_EQ(exported.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const NoteRow& row = rows[i];
        const xmlNodePtr node = exported[i];
        // The full note supplies content and resources, which the listed row does not hold.
        const EDAMNote stored = valueOf(service->noteWithGuid(row.guid));
        EXPECT_EQ(childText(node, "title"), row.title);
        // The content is compared with the string as stored.
        EXPECT_EQ(childText(node, "content"), stored.content.value_or(""));
        std::vector<std::string> tags;
        for (const xmlNodePtr tag : children(node, "tag")) {
            xmlChar* text = xmlNodeGetContent(tag);
            // Tag text is read from every `tag` child, in order.
            tags.emplace_back(reinterpret_cast<const char*>(text));
            xmlFree(text);
        }
        EXPECT_EQ(tags, row.tags);
        const auto attributes = children(node, "note-attributes");
        ASSERT_EQ(attributes.size(), 1u);
        // Each note has exactly one attributes element, and its source URL matches the row's.
        EXPECT_EQ(childText(attributes[0], "source-url"), row.sourceURL);
        const auto resources = children(node, "resource");
        ASSERT_TRUE(stored.resources);
        ASSERT_EQ(resources.size(), stored.resources->size());
        for (std::size_t k = 0; k < resources.size(); ++k) {
            // The resource body is base64 text, decoded before hashing.
            const std::string data = childText(resources[k], "data");
            const objc::Data body =
                NewBase64Decode(data.data(), static_cast<std::ptrdiff_t>(data.size()));
            const auto& expected = (*stored.resources)[k];
            // Bodies are compared by MD5 against the stored hash.
            EXPECT_EQ(enmd5(body), *expected.data->bodyHash) << row.title << " resource " << k;
            EXPECT_EQ(childText(resources[k], "mime"), expected.mime.value_or(""));
            const auto resourceAttributes = children(resources[k], "resource-attributes");
            ASSERT_EQ(resourceAttributes.size(), 1u);
            EXPECT_EQ(childText(resourceAttributes[0], "file-name"),
                      expected.attributes->fileName.value_or(""));
        }
    }
    // Freeing the document also frees every node collected above.
    xmlFreeDoc(doc);
}
