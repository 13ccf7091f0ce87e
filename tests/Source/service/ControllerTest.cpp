/*
 * Tests for the controller that turns captured e-mails into notes, run against a local note
 * service instead of a remote account. The Tampering backend wraps that service so tests can count
 * calls, keep what was sent, and change answers. The Controller fixture points a temporary home, a
 * virtual clock and the service provider at that backend, signs in, adds two notebooks and runs
 * one forced sync. Each test then calls the shared controller and drains the main run loop, with
 * runPending or runFor, before it checks anything. reloadForTesting stands in for a new process,
 * so what the controller kept on disk is read back.
 */
#include "HVEverNoteController.h"
#include "HVQBMessageNoteAssociation.h"
#include "HVQBTemporaryCopies.h"
#include "HVQuillboxPluginDelegate.h"
#include "HVQuillboxSettings.h"
#include "LocalNoteService.h"

#include "TempDir.h"
#include "ValidENML.h"

#include "evernote/EDAMErrors.h"
#include "evernote/EvernoteSession.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Workspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using evernote::EDAMNote;
using foundation::NSError;

namespace {

// Forwards to the local service; a test may change what some calls answer.
struct Tampering : evernote::NoteServiceBackend {
    // The service every call is forwarded to; a test may swap it for another database partway
    // through.
    std::shared_ptr<evernote::LocalNoteService> real;
    // Optional hook that may edit the linked-notebook list in place before the controller sees it;
    // it runs only when the real call succeeded.
    std::function<void(std::vector<evernote::EDAMLinkedNotebook>&)> linked;
    // Counts both create routes, personal and linked, so a test can tell whether a queued note was
    // really sent again.
    int createCalls = 0;
    // Counts sync-chunk reads, so a test can tell an incremental read from one that was skipped.
    int chunkCalls = 0;
    std::optional<EDAMNote> lastSent;  // the service answers without the content
    std::function<void()> afterCreate; // once the service made the note, before the answer

    // Takes over the service pointer; every override but the list, chunk and create ones only
    // forwards to it.
    explicit Tampering(std::shared_ptr<evernote::LocalNoteService> service)
        : real(std::move(service)) {}
    using Token = const std::string&;
    // authorize, getSyncState, listNotebooks, listTags, getDefaultNotebook, findNotesMetadata and
    // getUser are plain forwards, so their failures come from the service itself, for example
    // through failNext.
    evernote::ServiceResult<std::optional<std::string>> authorize(Token key) override {
        return real->authorize(key);
    }
    evernote::ServiceResult<evernote::EDAMSyncState> getSyncState(Token t) override {
        return real->getSyncState(t);
    }
    evernote::ServiceResult<std::vector<evernote::EDAMNotebook>> listNotebooks(Token t) override {
        return real->listNotebooks(t);
    }
    evernote::ServiceResult<std::vector<evernote::EDAMLinkedNotebook>>
    listLinkedNotebooks(Token t) override {
        // The hook edits the vector inside the result, so the controller gets the changed list as
        // if the service had sent it.
        auto result = real->listLinkedNotebooks(t);
        if (linked && !evernote::failed(result)) {
            linked(std::get<0>(result));
        }
        return result;
    }
    evernote::ServiceResult<std::vector<evernote::EDAMTag>> listTags(Token t) override {
        return real->listTags(t);
    }
    evernote::ServiceResult<evernote::EDAMNotebook> getDefaultNotebook(Token t) override {
        return real->getDefaultNotebook(t);
    }
    evernote::ServiceResult<evernote::EDAMNotesMetadataList>
    findNotesMetadata(Token t, const evernote::EDAMNoteFilter& f, std::int32_t o, std::int32_t m,
                      const evernote::EDAMNotesMetadataResultSpec& s) override {
        return real->findNotesMetadata(t, f, o, m, s);
    }
    evernote::ServiceResult<evernote::EDAMSyncChunk>
    getFilteredSyncChunk(Token t, std::int32_t after, std::int32_t max,
                         const evernote::EDAMSyncChunkFilter& f) override {
        ++chunkCalls;
        return real->getFilteredSyncChunk(t, after, max, f);
    }
    evernote::ServiceResult<EDAMNote> createNote(Token t, const EDAMNote& n) override {
        ++createCalls;
        // Kept before the forward, so lastSent is set even when the service then fails the call.
        lastSent = n;
        // The hook runs after the service has stored the note but before the controller gets the
        // answer, which is how a test makes the process look cut short.
        auto made = real->createNote(t, n);
        if (afterCreate) {
            afterCreate();
        }
        return made;
    }
    evernote::ServiceResult<EDAMNote>
    createNoteInLinkedNotebook(Token t, const EDAMNote& n,
                               const evernote::EDAMLinkedNotebook& l) override {
        ++createCalls;
        lastSent = n;
        // The linked route records the call the same way but never runs afterCreate.
        return real->createNoteInLinkedNotebook(t, n, l);
    }
    evernote::ServiceResult<evernote::EDAMUser> getUser(Token t) override {
        return real->getUser(t);
    }
};

// Wraps text as the byte buffer the note expects for raw e-mail source, keeping every byte as
// written.
std::shared_ptr<const objc::Data> bytesOf(std::string_view text) {
    return std::make_shared<const objc::Data>(text.begin(), text.end());
}

// Tally of what the success and failure blocks saw during one submit.
struct Outcome {
    int successes = 0;
    // Calls to the success block that carried no note, which is how the controller reports a note
    // it has queued.
    int delayed = 0;
    // One entry per call to the failure block, in order; an entry may itself be empty.
    std::vector<std::optional<NSError>> failures;
    std::optional<EDAMNote> note;
};

// A linked plug-in on a local service in a temporary home, on a virtual
// clock, with the controller built from that home.
struct Controller : testing::Test {
    // Removed when the fixture ends, taking the settings, databases and attachments written under
    // it.
    testsupport::TempDir home;
    // Starts at a fixed time so queue timing depends only on how far a test moves the clock.
    std::shared_ptr<foundation::VirtualClock> clock =
        std::make_shared<foundation::VirtualClock>(1'000'000.0);
    std::shared_ptr<evernote::LocalNoteService> service;
    std::shared_ptr<Tampering> backend;
    // A process-wide singleton: it outlives each test, so SetUp calls reloadForTesting to read the
    // fresh home.
    HVEverNoteController& controller = HVEverNoteController::sharedController();

    void SetUp() override {
        // Set first, since the temporary copies and the queue are placed from these variables by
        // the calls that follow.
        setenv("TMPDIR", home.path().c_str(), 1);
        setenv("QUILLBOX_HOME", home.path().c_str(), 1);
        foundation::RunLoop::main().setClock(clock);
        foundation::UserDefaults::resetStandard(home / "defaults.plist");
        // A null second argument is passed on as is; the fixture fails here if the database could
        // not be opened.
        service = evernote::LocalNoteService::open(home / "notes.sqlite", nullptr);
        ASSERT_TRUE(service);
        // Note times from the service then follow the virtual clock too, so the created and
        // reminder checks are exact.
        service->setClock([this] { return clock->now(); });
        backend = std::make_shared<Tampering>(service);
        // Every controller request gets this one backend, so its counters and hooks see all
        // traffic.
        evernote::setNoteServiceProvider([this](std::string*) { return backend; });
        auto& delegate = HVQuillboxPluginDelegate::sharedDelegate();
        auto& session = evernote::EvernoteSession::sharedSession();
        session.resetForTesting();
        auto& workspace = foundation::Workspace::shared();
        workspace.reset();
        // Sign-in completes through a URL callback; sending that scheme to a receiver that hands
        // the URL to the session lets authenticateWithWindow finish within runPending.
        workspace.setDefaultHandlerForURLScheme("en-mxqplvta", "com.apple.mail");
        workspace.setURLReceiver("com.apple.mail", [&session](const foundation::URL& url) {
            session.canHandleOpenURL(url);
        });
        session.authenticateWithWindow(nullptr, [](const std::optional<NSError>&) {});
        foundation::RunLoop::main().runPending();
        // The later steps need a signed-in session, so the test stops here if sign-in did not
        // finish.
        ASSERT_TRUE(session.isAuthenticated());
        delegate.refreshAuthenticationState();
        // The second argument marks the notebook as business: Acme Team is later found only as a
        // business notebook.
        ASSERT_FALSE(evernote::failed(service->addNotebook("Work", false, false)));
        ASSERT_FALSE(evernote::failed(service->addNotebook("Acme Team", true, false)));
        controller.reloadForTesting();
        // The forced first sync caches notebooks, tags, the user and the update count that later
        // tests compare against.
        sync(true);
    }
    void TearDown() override {
        // A null provider stops any leftover callback from reaching this test's backend after the
        // fixture is gone.
        evernote::setNoteServiceProvider(nullptr);
        foundation::Workspace::shared().reset();
        // The main run loop is shared by every test, so it gets a real clock back.
        foundation::RunLoop::main().setClock(std::make_shared<foundation::RealClock>());
        unsetenv("TMPDIR");
    }

    // Runs one sync chain to its end; true when it succeeded.
    bool sync(bool force, std::optional<NSError>* error = nullptr) {
        // Set only by the success block, so a failed chain and a skipped one both give false.
        bool ok = false;
        controller.updateWithForce(
            force, [&] { ok = true; },
            [&](const NSError& e) {
                if (error) {
                    *error = e;
                }
            });
        // The chain's steps run as queued run-loop work; nothing finishes until this drains them.
        foundation::RunLoop::main().runPending();
        return ok;
    }

    std::shared_ptr<HVQuillboxNote> request(const std::string& messageID,
                                            const std::string& notebook = "Work",
                                            bool business = false) {
        auto note = HVQuillboxNote::note();
        // Padded with blanks and a newline so creation shows the title trimmed to "Spring sale".
        note->title = "  Spring sale \n";
        note->noteText = "<p>Hello <b>there</b></p>";
        note->messageID = messageID;
        // The notebook is chosen by name and business flag, as the notebook menu would.
        note->simpleNotebook = HVQuillboxSimpleNotebook::simpleNotebookWithName(notebook, business);
        return note;
    }

    // What the blocks saw by the time the call's answer arrived (the queue's
    // slots may keep the blocks longer: they own what they write to).
    Outcome submit(HVQuillboxNote& note) {
        // Shared so the blocks can still write after this function returns; the copy handed back
        // shows only the state at the answer.
        auto outcome = std::make_shared<Outcome>();
        controller.createNote(
            note,
            [outcome](const std::optional<EDAMNote>& created) {
                ++outcome->successes;
                // A success with no note counts as delayed, since a queued note reports success
                // without one.
                outcome->delayed += !created;
                outcome->note = created;
            },
            [outcome](const std::optional<NSError>& error) { outcome->failures.push_back(error); });
        foundation::RunLoop::main().runPending();
        return *outcome;
    }

    std::vector<evernote::NoteRow> serviceNotes() {
        auto rows = service->notes(std::nullopt);
        // A failed read gives an empty list, so size checks fail rather than the test ending on an
        // error.
        return evernote::failed(rows) ? std::vector<evernote::NoteRow>{} : evernote::valueOf(rows);
    }

    std::string writeAttachment(const std::string& name, const std::string& bytes) {
        const auto path = home / name;
        // Binary mode keeps the bytes exactly, including the non-ASCII ones the tests use.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

} // namespace

// The mapped error keeps the domain, the code and the user info, and only its description changes.
TEST(ErrorMapping, KeepsIdentityAndInformationAndReplacesTheDescription) {
    const NSError quota = evernote::EDAMError(evernote::EDAMErrorCode_QUOTA_REACHED, "Note.size");
    const auto mapped = HVEverNoteController::errorFromError(quota);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->domain, evernote::EvernoteSDKErrorDomain);
    // The code is compared as the controller's mapped result, not as the EDAM enum value.
    EXPECT_EQ(mapped->code, 7);
    EXPECT_EQ(mapped->localizedDescription(),
              "The requested operation was denied due to user storage limit.");
    EXPECT_EQ(mapped->userInfoValue("parameter").stringValue(), "Note.size");

    const NSError rate = evernote::EDAMError(evernote::EDAMErrorCode_RATE_LIMIT_REACHED);
    // A rate-limit error gets a description saying the note will be retried on its own.
    EXPECT_NE(HVEverNoteController::errorFromError(rate)->localizedDescription().find(
                  "Quillbox will automatically try"),
              std::string::npos);

    // Codes in the SDK domain with no mapping of their own come back equal to the input.
    for (const std::int64_t code : {0, -3, 42}) {
        const NSError unknown = NSError::make(evernote::EvernoteSDKErrorDomain, code, "library");
        EXPECT_EQ(HVEverNoteController::errorFromError(unknown), unknown) << code;
    }
    // Errors from other domains pass through unchanged, and an empty input stays empty.
    const NSError network = NSError::make("NSURLErrorDomain", -1009, "offline");
    EXPECT_EQ(HVEverNoteController::errorFromError(network), network);
    EXPECT_FALSE(HVEverNoteController::errorFromError(std::nullopt));
}

TEST(Submission, EscapingAndMIMETypes) {
    // Every ampersand is escaped, even one that already starts an entity, so "&amp;" becomes
    // "&amp;amp;"; the apostrophe becomes a hex character reference.
    EXPECT_EQ(HVEverNoteController::xmlSimpleEscapeInString("a&b \"c\" 'd' <e> &amp;"),
              "a&amp;b &quot;c&quot; &#x27;d&#x27; &lt;e&gt; &amp;amp;");
    // The extension is matched regardless of case, so ".PDF" still gives application/pdf.
    EXPECT_EQ(HVEverNoteController::MIMETypeOfFileName("/tmp/x/scan.PDF", "binary/octet-stream"),
              "application/pdf");
    // An unknown extension falls back to the default passed in.
    EXPECT_EQ(HVEverNoteController::MIMETypeOfFileName("/tmp/x/data.qqq", "binary/octet-stream"),
              "binary/octet-stream");
}

// The titles come out trimmed, with control and separator characters made into spaces, empty ones
// replaced, and the length limit applied.
TEST(Submission, TitlesTheServiceWouldRefuseAreMended) {
    const std::string longTitle(300, 'a');
    std::string astral;
    for (int i = 0; i < 130; ++i) {
        // Each emoji is four UTF-8 bytes and two UTF-16 units, so the limit is counted in UTF-16
        // units and never splits a pair: 127 emoji are 254 units, and a 128th would make 256, over
        // 255.
        astral += "\U0001F600"; // two UTF-16 units each
    }
    // Last case: 254 'b' + " c" is 256 units; cutting to 255 keeps a trailing blank, which is then
    // trimmed, leaving 254 'b'.
    const std::pair<std::string, std::string> cases[] = {
        {"Re: folded\tsubject", "Re: folded subject"},
        {"bell\x07 and\r\nbreak", "bell  and  break"},
        {"line\u2028sep", "line sep"},
        {"\u00a0 padded \u3000", "padded"},
        {" \t\n ", "Untitled"},
        {"", "Untitled"},
        {longTitle, std::string(255, 'a')},
        {astral, astral.substr(0, 127 * 4)},
        {std::string(254, 'b') + " c", std::string(254, 'b')},
    };
    // A single pass covers tabs, CR LF pairs, BEL, line separators, no-break and ideographic
    // spaces, and blank or empty titles.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(HVEverNoteController::serviceTitle(in), out) << in;
    }
}

TEST_F(Controller, ANoteIsCreatedWithItsAttributesAndRemembered) {
    // With this setting on, the note's creation time comes from the e-mail's Date header instead
    // of the clock.
    HVQuillboxSettings::setBool(true, HVQBUseEmailDateForNotesKey);
    auto note = request("<20080603.4711@mail.example.org>");
    // As typed in a dialog: the blank after a comma, an empty piece, a repeat.
    note->tags = {"alpha", " beta", "", "alpha "};
    note->emailDateString = "Tue, 3 Jun 2008 11:05:30 +0200";
    note->useReminder = true;
    note->reminderDate = 1'300'000'000.0;
    // The reminder date is in seconds here; the service field below is in milliseconds.
    const Outcome outcome = submit(*note);
    ASSERT_EQ(outcome.successes, 1);
    ASSERT_TRUE(outcome.note);
    const EDAMNote& created = *outcome.note;
    EXPECT_EQ(created.title, "Spring sale");
    // The message ID is percent-encoded into a message: URL, so "<" is %3C, "@" is %40 and ">" is
    // %3E.
    EXPECT_EQ(created.attributes->sourceURL, "message://%3C20080603.4711%40mail.example.org%3E");
    EXPECT_EQ(created.attributes->sourceApplication, "Quillbox");
    EXPECT_EQ(created.attributes->source, "mail.osx");
    // The Date header 11:05:30 +0200 is 09:05:30 UTC on 3 June 2008, sent as milliseconds since
    // the epoch.
    EXPECT_EQ(backend->lastSent->created, 1212483930000);
    EXPECT_EQ(backend->lastSent->attributes->reminderTime, 1'300'000'000'000);
    // Read from what was sent, because the service's answer leaves the content out.
    const std::string content = backend->lastSent->content.value_or("");
    EXPECT_TRUE(ENMLIsValid(content)) << content;
    EXPECT_NE(content.find("Hello <b>there</b>"), std::string::npos) << content;

    const auto rows = serviceNotes();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].notebook, "Work");
    EXPECT_EQ(rows[0].tags, (std::vector<std::string>{"alpha", "beta"}));

    const auto found = controller.notesForMessageID("<20080603.4711@mail.example.org>");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at(0).guid, created.guid);
    // Lookup takes the bare message ID; the source URL form finds nothing.
    EXPECT_FALSE(controller.notesForMessageID(*created.attributes->sourceURL));
    // Reloading throws away the in-memory association, so the answer after it must come from what
    // was stored.
    controller.reloadForTesting();
    EXPECT_EQ(controller.messageIDForNote(*created.guid), "<20080603.4711@mail.example.org>")
        << "persisted";
    const auto user = controller.user();
    ASSERT_TRUE(user);
    // The link repeats the note GUID and needs the cached user's id and shard, which is why the
    // user is checked first.
    EXPECT_EQ(controller.urlForNote(*created.guid),
              "evernote:///view/" + std::to_string(*user->id) + "/" + *user->shardId + "/" +
                  *created.guid + "/" + *created.guid + "/");
}

TEST_F(Controller, ErrorsFoundBeforeSendingAndTheNotLinkedSilence) {
    // A missing notebook is refused by the controller before any service call, with its own error
    // code.
    auto noNotebook = request("<a@b>");
    noNotebook->simpleNotebook = nullptr;
    Outcome outcome = submit(*noNotebook);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0]->code, HVQuillboxErrorCode);
    EXPECT_EQ(outcome.failures[0]->localizedDescription(),
              "Please select a valid notebook for this note.");

    // A business choice whose linked notebook is gone lands in the default
    // notebook, on the personal route.
    outcome = submit(*request("<b@c>", "Gone Team", true));
    EXPECT_EQ(outcome.successes, 1);
    ASSERT_EQ(serviceNotes().size(), 1u);
    EXPECT_EQ(serviceNotes()[0].notebook, controller.defaultNotebook()->name);

    // After logout, with the delegate told, creation calls neither block and a sync reports
    // failure.
    evernote::EvernoteSession::sharedSession().logout();
    HVQuillboxPluginDelegate::sharedDelegate().refreshAuthenticationState();
    outcome = submit(*request("<c@d>"));
    EXPECT_EQ(outcome.successes + static_cast<int>(outcome.failures.size()), 0);
    EXPECT_FALSE(sync(true));
}

TEST_F(Controller, ServiceFailuresArriveMapped) {
    // failNext fails only the next createNote, here with a quota error.
    service->failNext("createNote", evernote::EDAMErrorCode_QUOTA_REACHED);
    const Outcome outcome = submit(*request("<q@r>"));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0]->localizedDescription(),
              "The requested operation was denied due to user storage limit.");
    // A non-rate-limit failure is not queued and leaves no message association.
    EXPECT_TRUE(controller.noteCreationQueue().empty());
    EXPECT_FALSE(controller.notesForMessageID("<q@r>"));
}

namespace {

// One case of the header block: the e-mail fields to set and the start of the content expected
// after <en-note>.
struct HeaderRow {
    const char* name;
    std::string date, from, to, cc, subject;
    std::string expected; // what follows <en-note>
};

// Lets gtest print a failing case by its name instead of its fields.
void PrintTo(const HeaderRow& row, std::ostream* os) {
    *os << row.name;
}

// Uses the Controller fixture, so each header case runs on its own fresh home.
class HeaderBlock : public Controller, public testing::WithParamInterface<HeaderRow> {};

} // namespace

TEST_P(HeaderBlock, ListsTheFieldsThatAreSetEscaped) {
    const HeaderRow& row = GetParam();
    // Headers are added only when this setting is on.
    HVQuillboxSettings::setBool(true, HVQBAlwaysAddEmailHeadersKey);
    auto note = request("<h@i>");
    note->emailDateString = row.date;
    note->emailSender = row.from;
    note->emailRecipients = row.to;
    note->emailCcRecipients = row.cc;
    note->emailSubject = row.subject;
    const Outcome outcome = submit(*note);
    ASSERT_TRUE(outcome.note);
    const std::string content = backend->lastSent->content.value_or("");
    const auto at = content.find("<en-note>");
    ASSERT_NE(at, std::string::npos) << content;
    // The 9 skips the length of "<en-note>", so the comparison starts with the first header line.
    EXPECT_EQ(content.substr(at + 9, row.expected.size()), row.expected) << content;
    EXPECT_TRUE(ENMLIsValid(content)) << content;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, HeaderBlock,
    testing::Values(
        HeaderRow{"allEmpty", "", "", "", "", "", "<p>Hello"},
        HeaderRow{"onlySubject", "", "", "", "", "Hi", "Subject:\u00A0Hi<br/><hr/><br/><p>Hello"},
        HeaderRow{"every", "Tue, 3 Jun 2008", "Ann <a@b>", "Bob <b@c>", "Cy <c@d>", "S",
                  "Date:\u00A0Tue, 3 Jun 2008<br/>From:\u00A0Ann &lt;a@b&gt;<br/>"
                  "To:\u00A0Bob &lt;b@c&gt;<br/>Cc:\u00A0Cy &lt;c@d&gt;<br/>"
                  "Subject:\u00A0S<br/><hr/><br/>"},
        HeaderRow{"htmlInSubject", "", "", "", "", "<script>x</script> & \"q\" 'a' &amp;",
                  "Subject:\u00A0&lt;script&gt;x&lt;/script&gt; &amp; &quot;q&quot; 'a' "
                  "&amp;amp;<br/><hr/><br/>"},
        // The service refuses a note with control characters: they become
        // spaces, as in titles.
        HeaderRow{"controlCharactersInValues", "", "Ann\x1b[31m <a@b>", "", "",
                  "Bell\a\tand\r\nbreak",
                  "From:\u00A0Ann [31m &lt;a@b&gt;<br/>Subject:\u00A0Bell  and  break<br/>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controller, AttachmentsBecomeResourcesListedInOrder) {
    auto note = request("<att@x>");
    // The three different types let the check below tell the resources apart by MIME type in the
    // content.
    note->attachments = {writeAttachment("a.pdf", "%PDF-1.4 one"),
                         writeAttachment("b.png", "\x89PNG two"),
                         writeAttachment("c.txt", "three")};
    const Outcome outcome = submit(*note);
    // On failure the first error's description is printed, when there is one, to show why no note
    // came back.
    ASSERT_TRUE(outcome.note) << (outcome.failures.empty() || !outcome.failures[0]
                                      ? ""
                                      : outcome.failures[0]->localizedDescription());
    const std::string content = backend->lastSent->content.value_or("");
    // The attachment list follows a line break and a label at the end of the note.
    const auto list = content.find("<br/>Attachments:");
    ASSERT_NE(list, std::string::npos) << content;
    // 11 is the length of "</en-note>\n", so the content must end right after the list.
    EXPECT_EQ(content.substr(content.size() - 11), "</en-note>\n");
    std::size_t from = list;
    // Each search starts where the last type was found, so a type out of order is not found.
    for (const char* type : {"application/pdf", "image/png", "text/plain"}) {
        const auto at = content.find(std::string("type=\"") + type + "\"/>", from);
        EXPECT_NE(at, std::string::npos) << type << " in order: " << content;
        from = at;
    }
    EXPECT_EQ(serviceNotes().at(0).resources, 3);
    EXPECT_TRUE(ENMLIsValid(content)) << content;
}

// Checks that the raw e-mail becomes one file, and does not turn into an attachment list or a
// second copy.
TEST_F(Controller, TheRawEmailIsAttachedOnceAndExactly) {
    HVQuillboxSettings::setBool(true, HVQBAlwaysAddEmailSourceKey);
    // Holds Latin-1 bytes that are not valid UTF-8, so the byte-for-byte check below would fail if
    // the source were re-encoded.
    const std::string raw = "From: a@b.c\r\nSubject: caf\xE9\r\n\r\nLatin-1 body \xE9\r\n";
    auto note = request("<raw@x>");
    note->emailRawSource = std::make_shared<const objc::Data>(raw.begin(), raw.end());
    // With attachments turned off no list is written into the content, yet the raw file's path is
    // still added to the note.
    note->addAttachments = false;
    Outcome outcome = submit(*note);
    ASSERT_TRUE(outcome.note);
    EXPECT_EQ(backend->lastSent->content->find("Attachments:"), std::string::npos);
    ASSERT_EQ(note->attachments.size(), 1u) << "the path is still appended";
    const foundation::fs::path file = note->attachments[0];
    EXPECT_EQ(file.filename(), "Original Email.eml");
    EXPECT_EQ(file.parent_path().parent_path(), foundation::temporaryDirectory())
        << "a folder of its own in the private temporary folder";
    EXPECT_EQ(foundation::readFile(file), raw) << "byte for byte";

    // Save pressed again: one raw e-mail, not two.
    note->addAttachments = true;
    note->messageID = "<raw2@x>";
    outcome = submit(*note);
    ASSERT_TRUE(outcome.note);
    EXPECT_EQ(note->attachments.size(), 1u);
    // Across both notes one resource in total, so the raw e-mail was not added a second time.
    EXPECT_EQ(serviceNotes().back().resources + serviceNotes().front().resources, 1);
}

// Checks that writing the raw e-mail neither follows a link placed in its folder nor overwrites an
// attachment with the same file name.
TEST_F(Controller, TheRawEmailFileFollowsNoLinkAndReplacesNoAttachment) {
    HVQuillboxSettings::setBool(true, HVQBAlwaysAddEmailSourceKey);
    const auto victim = home / "victim.txt";
    std::ofstream(victim) << "keep me";
    const auto folder = foundation::temporaryDirectory();
    // A link named like the raw e-mail file, placed straight in the temporary folder and pointing
    // at a file outside it.
    foundation::fs::create_symlink(victim, folder / "Original Email.eml");
    auto note = request("<link@x>");
    note->emailRawSource = bytesOf("From: a@b.c\n\nbody\n");
    // An attachment already named "Original Email.eml", whose content must stay as it is.
    note->attachments = {writeAttachment("Original Email.eml", "an attachment of that name")};
    ASSERT_TRUE(submit(*note).note);
    EXPECT_EQ(foundation::readFile(victim), "keep me");
    EXPECT_TRUE(foundation::fs::is_symlink(folder / "Original Email.eml")) << "left alone";
    EXPECT_EQ(foundation::readFile(note->attachments[0]), "an attachment of that name");
    // The raw e-mail is added as a second file next to that attachment, not over it.
    ASSERT_EQ(note->attachments.size(), 2u);
    EXPECT_EQ(foundation::readFile(note->attachments[1]), "From: a@b.c\n\nbody\n");
    EXPECT_EQ(serviceNotes().back().resources, 2);
}

// Checks that a file problem fails the note, with the file's name in the message.
TEST_F(Controller, AFileThatCouldNotBeWrittenOrReadFailsTheNoteWithItsReason) {
    // Said by the capture, which could not save an attachment.
    auto note = request("<unsaved@x>");
    // Problems reported by the capture fail the note before it is sent.
    note->fileProblems = {"the attachment \"a.pdf\" could not be saved: disk full"};
    Outcome outcome = submit(*note);
    ASSERT_EQ(outcome.failures.size(), 1u);
    ASSERT_TRUE(outcome.failures[0]);
    EXPECT_NE(outcome.failures[0]->localizedDescription().find("a.pdf"), std::string::npos);
    // An attachment gone before it was read.
    note = request("<unread@x>");
    // A path that was never written, so reading it fails.
    note->attachments = {(home / "gone.pdf").string()};
    outcome = submit(*note);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0]->localizedDescription().find("gone.pdf"), std::string::npos);
    // Neither case reached the service, so it holds no note at all.
    EXPECT_TRUE(serviceNotes().empty()) << "no note without the files asked for";
}

TEST_F(Controller, ACapturesCopiesGoOnceItEndsAndStaleOnesAtStart) {
    HVQuillboxSettings::setBool(true, HVQBAlwaysAddEmailSourceKey);
    const auto base = foundation::temporaryDirectory();
    auto note = request("<copies@x>");
    note->emailRawSource = bytesOf("From: a@b.c\n\nbody\n");
    // A folder inside the private temporary folder, as a capture makes for its attachment copies.
    foundation::fs::create_directories(base / "attachments-abcdef");
    std::ofstream(base / "attachments-abcdef" / "a.txt") << "private";
    note->attachments = {(base / "attachments-abcdef" / "a.txt").string(),
                         writeAttachment("outside.txt", "not ours to remove")};
    ASSERT_TRUE(submit(*note).note);
    const auto copies = note->attachments;
    // Cleanup is called by the test; the submit above did not do it.
    HVQBTemporaryCopies::removeTemporaryFiles(*note);
    EXPECT_FALSE(foundation::fs::exists(base / "attachments-abcdef"));
    // The raw e-mail was added last, so the last path is in its own folder, which also goes.
    EXPECT_FALSE(foundation::fs::exists(foundation::fs::path(copies.back()).parent_path()))
        << "the raw e-mail's folder";
    EXPECT_TRUE(foundation::fs::exists(home / "outside.txt")) << "only the private folder's";

    // Left by a killed process: gone once old, kept while young.
    foundation::fs::create_directories(base / "mail-old123");
    foundation::fs::create_directories(base / "mail-new123");
    foundation::fs::last_write_time(
        base / "mail-old123", foundation::fs::file_time_type::clock::now() - std::chrono::hours(2));
    // The folder dated two hours back goes and the one just made stays.
    HVQBTemporaryCopies::removeStaleTemporaryFiles(3600);
    EXPECT_FALSE(foundation::fs::exists(base / "mail-old123"));
    EXPECT_TRUE(foundation::fs::exists(base / "mail-new123"));
}

TEST_F(Controller, ARateLimitedNoteIsQueuedAndGivenUpAfterFiveTimedFailures) {
    // In these tests this setting makes every create come back rate-limited.
    service->setRateLimit(std::pair{0, 1e9});
    auto note = request("<m@x>");
    Outcome outcome = submit(*note);
    EXPECT_EQ(outcome.delayed, 1) << "success without a note: delayed";
    EXPECT_TRUE(outcome.failures.empty());
    ASSERT_EQ(controller.noteCreationQueue().size(), 1u);
    EXPECT_TRUE(controller.hasPendingNotesForMessageID("<m@x>"));

    // A second request for a message that already has a note waiting is refused at once.
    const Outcome again = submit(*request("<m@x>"));
    ASSERT_EQ(again.failures.size(), 1u);
    EXPECT_EQ(again.failures[0]->localizedDescription(),
              "Quillbox is currently trying to create a note for this email. Please wait for "
              "about 15 minutes before trying again.");

    const int callsBefore = backend->createCalls;
    // Two timer ticks in a row: the second finds the entry already being attempted and leaves it
    // alone.
    controller.createWithTimer();
    controller.createWithTimer(); // the attempt under way is not sent again
    foundation::RunLoop::main().runPending();
    EXPECT_EQ(backend->createCalls - callsBefore, 1);
    EXPECT_EQ(controller.noteCreationQueue().at(0).retries, 1);
    // Four more intervals after the first timed attempt give five failed attempts, after which the
    // entry is dropped.
    for (int pass = 0; pass < 4; ++pass) {
        foundation::RunLoop::main().runFor(HVEverNoteController::kQueueInterval);
    }
    EXPECT_TRUE(controller.noteCreationQueue().empty()) << "five attempts in all";
}

TEST_F(Controller, QueuedNotesReportThroughTheSlotsOnceAndSucceedOnALaterPass) {
    std::vector<std::optional<NSError>> failures;
    int created = 0;
    int delayed = 0;
    // A success with a note counts as created, one without as delayed.
    auto success = [&](const std::optional<EDAMNote>& note) { note ? ++created : ++delayed; };
    auto failure = [&](const std::optional<NSError>& error) { failures.push_back(error); };

    // Given up: five timed failures, the fifth error once.
    service->setRateLimit(std::pair{0, 1e9});
    auto doomed = request("<doomed@x>");
    controller.createNote(*doomed, success, failure);
    foundation::RunLoop::main().runPending();
    // Five intervals give five timed failures; only the last one reaches the failure block, once.
    for (int pass = 0; pass < 5; ++pass) {
        foundation::RunLoop::main().runFor(HVEverNoteController::kQueueInterval);
    }
    EXPECT_EQ(delayed, 1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->code, evernote::EDAMErrorCode_RATE_LIMIT_REACHED);
    EXPECT_NE(failures[0]->localizedDescription().find("temporarily exceeded"), std::string::npos);
    EXPECT_TRUE(controller.noteCreationQueue().empty());
    EXPECT_FALSE(controller.hasPendingNotesForMessageID("<doomed@x>"));

    // Succeeds on the third timed attempt: the window closes in between.
    service->setRateLimit(std::pair{1, 800.0});
    ASSERT_TRUE(submit(*request("<first@x>")).note);
    // A business note goes to the queue under the same limit as a personal one.
    controller.createNote(*request("<later@x>", "Acme Team", true), success, failure);
    foundation::RunLoop::main().runPending();
    EXPECT_EQ(delayed, 2) << "a business note is delayed as a personal one is";
    const int callsBefore = backend->createCalls;
    // The loop ends as soon as the note is made, so at most three timed attempts are sent.
    for (int pass = 0; pass < 3 && created == 0; ++pass) {
        foundation::RunLoop::main().runFor(HVEverNoteController::kQueueInterval);
    }
    EXPECT_EQ(created, 1);
    EXPECT_LE(backend->createCalls - callsBefore, 3);
    // The given-up note's failure is still the only one; the successful retry adds none.
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(controller.notesForMessageID("<later@x>"));
    EXPECT_EQ(serviceNotes().back().notebook, "Acme Team");
}

// Every command is a whole process: what the rate limit delayed is kept on
// disk and sent by a later one, once its time has come.
TEST_F(Controller, TheQueueOutlivesTheProcessAndALaterOneSendsWhatIsDue) {
    service->setRateLimit(std::pair{0, 1e9});
    ASSERT_EQ(submit(*request("<q1@x>")).delayed, 1);
    ASSERT_EQ(submit(*request("<q2@x>", "Acme Team", true)).delayed, 1);
    const auto folder = HVQBQueueStore::defaultFolder();
    // Each queued note is also a saved entry in the queue folder, read back here on its own.
    ASSERT_EQ(HVQBQueueStore(folder).load().size(), 2u);

    // Stands for a new process: the queue is read back only from the saved entries.
    controller.reloadForTesting(); // a new process
    ASSERT_EQ(controller.noteCreationQueue().size(), 2u);
    EXPECT_TRUE(controller.hasPendingNotesForMessageID("<q2@x>"));
    // The business entry keeps its linked notebook across the reload, so it is still sent to the
    // business notebook.
    EXPECT_TRUE(controller.noteCreationQueue().at(1).linkedNotebook) << "the business target";
    service->setRateLimit(std::nullopt);
    const int callsBefore = backend->createCalls;
    // With the limit lifted, nothing is sent yet, because each entry's next attempt is not due.
    controller.retryDueNotes();
    foundation::RunLoop::main().runPending();
    EXPECT_EQ(backend->createCalls, callsBefore) << "not before the next attempt is due";

    // Moving the virtual clock one queue interval makes both entries due.
    clock->advanceTo(clock->now() + HVEverNoteController::kQueueInterval);
    controller.retryDueNotes();
    foundation::RunLoop::main().runPending();
    EXPECT_EQ(backend->createCalls - callsBefore, 2);
    EXPECT_TRUE(controller.noteCreationQueue().empty());
    EXPECT_TRUE(HVQBQueueStore(folder).load().empty()) << "the files go with the entries";
    // With no blocks to call in this process, results of resumed entries are gathered for the
    // caller to read.
    ASSERT_EQ(controller.resumedOutcomes().size(), 2u);
    EXPECT_TRUE(controller.resumedOutcomes()[0].created);
    EXPECT_TRUE(controller.notesForMessageID("<q1@x>"));
    EXPECT_EQ(serviceNotes().back().notebook, "Acme Team");
}

// A process that ends after the service made the note but before it heard
// so must not make the note a second time in the next process.
TEST_F(Controller, AnAttemptCutShortIsNotSentTwice) {
    service->setRateLimit(std::pair{0, 1e9});
    ASSERT_EQ(submit(*request("<cut@x>")).delayed, 1);
    service->setRateLimit(std::nullopt);
    // The reload wipes the controller's memory of the attempt after the service has made the note,
    // as a process ending there would.
    backend->afterCreate = [this] { controller.reloadForTesting(); }; // the answer is lost
    controller.createWithTimer();
    foundation::RunLoop::main().runPending();
    backend->afterCreate = nullptr;
    ASSERT_EQ(serviceNotes().size(), 1u);
    ASSERT_EQ(controller.noteCreationQueue().size(), 1u) << "still on disk";
    // The saved entry is still marked as being attempted.
    EXPECT_TRUE(controller.noteCreationQueue().at(0).attempting);

    const int callsBefore = backend->createCalls;
    // On the next tick the controller finds the note already made and finishes the entry without
    // creating it again.
    controller.createWithTimer();
    foundation::RunLoop::main().runPending();
    EXPECT_EQ(backend->createCalls, callsBefore);
    EXPECT_EQ(serviceNotes().size(), 1u);
    EXPECT_TRUE(controller.noteCreationQueue().empty());
    EXPECT_TRUE(controller.notesForMessageID("<cut@x>"));

    // An earlier note of the same e-mail is not taken for the cut-short one.
    service->setRateLimit(std::pair{0, 1e9});
    // Moving the clock on ten seconds puts this new entry after the note already made for the same
    // message ID.
    clock->advanceTo(clock->now() + 10);
    ASSERT_EQ(submit(*request("<cut@x>")).delayed, 1);
    service->setRateLimit(std::nullopt);
    // Marked as under way by a process that ended before it sent it.
    HVQBQueueStore store(HVQBQueueStore::defaultFolder());
    auto records = store.load();
    ASSERT_EQ(records.size(), 1u);
    // The flag is set by hand and saved, as a process that ended before sending would leave it.
    records[0].attempting = true;
    ASSERT_TRUE(store.save(records[0]));
    controller.reloadForTesting();
    ASSERT_EQ(controller.noteCreationQueue().size(), 1u);
    controller.createWithTimer();
    foundation::RunLoop::main().runPending();
    // This time the earlier note does not count as the cut-short one, so the entry is sent and a
    // second note is made.
    EXPECT_EQ(serviceNotes().size(), 2u) << "sent: the earlier note is not this one";
    EXPECT_TRUE(controller.noteCreationQueue().empty());
}

TEST_F(Controller, AQueuedNoteThatCannotBeKeptFailsAndADamagedEntryIsSetAside) {
    const auto folder = HVQBQueueStore::defaultFolder();
    foundation::fs::create_directories(folder.parent_path());
    // A plain file where the queue folder should be, so the entry cannot be saved.
    std::ofstream(folder) << "a file where the folder belongs";
    service->setRateLimit(std::pair{0, 1e9});
    const Outcome outcome = submit(*request("<full@x>"));
    // A note that cannot be kept is failed, not reported as delayed, and nothing stays pending.
    EXPECT_EQ(outcome.delayed, 0);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0]->localizedDescription().find("could not be kept"),
              std::string::npos);
    EXPECT_FALSE(controller.hasPendingNotesForMessageID("<full@x>"));

    foundation::fs::remove(folder);
    foundation::fs::create_directories(folder);
    // A file in the queue folder that cannot be read as an entry.
    std::ofstream(folder / "0001-bad.entry") << "not an entry";
    controller.reloadForTesting();
    EXPECT_TRUE(controller.noteCreationQueue().empty());
    // The unreadable entry is renamed with a suffix, not deleted, and the queue loads empty.
    EXPECT_TRUE(foundation::fs::exists(folder / "0001-bad.entry.damaged")) << "kept, not read";
}

TEST_F(Controller, AssociationRecordsEachNoteOnceInOrder) {
    foundation::LogCapture log;
    // Records g1 under the bare ID, g2 under the source URL form of the same ID, then g1 again.
    controller.addNote({.guid = "g1", .title = "one"}, "<m@x>");
    controller.addNote({.guid = "g2", .title = "two"}, "message://%3Cm%40x%3E");
    // The repeat of g1 for the same message is not added again, so two notes stay, in the order
    // first added.
    controller.addNote({.guid = "g1", .title = "one"}, "<m@x>");
    const auto found = controller.notesForMessageID("<m@x>");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(found->at(0).guid, "g1");
    EXPECT_EQ(found->at(1).guid, "g2");
    EXPECT_FALSE(log.contains("out of sync"));
    // The same GUID under another message ID is refused with a logged warning, and that ID stays
    // unknown.
    controller.addNote({.guid = "g1", .title = "one"}, "<other@x>");
    EXPECT_TRUE(log.contains("Internal arrays for GUID and messageID seem out of sync!"));
    EXPECT_FALSE(controller.notesForMessageID("<other@x>"));
}

TEST_F(Controller, StoredListsOfDifferentLengthsAreCutToTheShorter) {
    // Three stored notes against two message IDs, as if the two lists were saved out of step.
    HVQuillboxSettings::setNotes({{.guid = "g1"}, {.guid = "g2"}, {.guid = "g3"}});
    HVQuillboxSettings::setMessageIDs({"<a@x>", "<b@x>"});
    foundation::LogCapture log;
    controller.reloadForTesting();
    // The longer list is cut to the shorter one's length, so g3 loses its pairing.
    EXPECT_EQ(controller.notes().size(), 2u);
    EXPECT_EQ(controller.messageIDForNote("g2"), "<b@x>");
    EXPECT_FALSE(controller.messageIDForNote("g3"));
    EXPECT_TRUE(log.contains("differ in length"));
}

TEST_F(Controller, SyncRunsOnlyWhenTheAccountChangedOrWhenForced) {
    auto& settings = HVQuillboxSettings::store();
    // The update count stored by the fixture's first sync; later syncs compare the account against
    // it.
    const std::int64_t count = settings.integerForKey(HVQuillboxLastUpdateCountKey);
    ASSERT_GT(count, 0);
    EXPECT_EQ(controller.simpleNotebooks().size(), 3u) << "two personal, one business";
    EXPECT_TRUE(controller.simpleNotebookWithName("Acme Team", true));
    EXPECT_FALSE(controller.simpleNotebookWithName("Acme Team", false));

    std::vector<std::string> changed;
    const auto token =
        controller.addObserver([&](const std::string& field) { changed.push_back(field); });
    // An unforced sync of an unchanged account returns without calling either block or any
    // observer.
    EXPECT_FALSE(sync(false)) << "unchanged: nothing runs, no block";
    EXPECT_TRUE(changed.empty());
    // A forced sync runs the whole chain and tells observers each field it refreshed, while the
    // count stays the same.
    EXPECT_TRUE(sync(true));
    EXPECT_EQ(settings.integerForKey(HVQuillboxLastUpdateCountKey), count);
    EXPECT_NE(std::find(changed.begin(), changed.end(), "tags"), changed.end());
    controller.removeObserver(token);

    // A tag-step failure keeps the notebooks it already had and the count.
    ASSERT_FALSE(evernote::failed(service->addNotebook("Later", false, false)));
    // Only the next tag read fails, so the notebook step before it has already finished and saved
    // its result.
    service->failNext("listTags", evernote::EDAMErrorCode_SHARD_UNAVAILABLE);
    std::optional<NSError> error;
    EXPECT_FALSE(sync(false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, evernote::EDAMErrorCode_SHARD_UNAVAILABLE);
    EXPECT_EQ(HVQuillboxSettings::notebooks().size(), 3u) << "the notebook step persisted";
    // The count is not stored after a failed chain, so the next unforced sync sees the account as
    // changed.
    EXPECT_EQ(settings.integerForKey(HVQuillboxLastUpdateCountKey), count);
    EXPECT_TRUE(sync(false)) << "the next tick runs the whole chain again";
    EXPECT_GT(settings.integerForKey(HVQuillboxLastUpdateCountKey), count);
}

TEST_F(Controller, SyncLeavesOutNonBusinessLinksAndAssociatesEveryNoteFromAnEmail) {
    // Adds a linked notebook whose business id is 0; the sync leaves it out, so only Acme Team is
    // business.
    backend->linked = [](std::vector<evernote::EDAMLinkedNotebook>& list) {
        list.push_back({.guid = "shared", .shareName = "Shared by a friend", .businessId = 0});
    };
    // 105 notes, more than the 100 the test says one search page holds, each with a
    // percent-encoded message source URL.
    for (int i = 0; i < 105; ++i) {
        EDAMNote note;
        note.title = "note " + std::to_string(i);
        note.content = HVEverNoteController::ENMLStringFromHTMLString("<p>x</p>", {});
        note.attributes = evernote::EDAMNoteAttributes{.sourceURL = "message://%3Cn" +
                                                                    std::to_string(i) + "%40x%3E",
                                                       .sourceApplication = "Quillbox"};
        ASSERT_FALSE(evernote::failed(service->createNote(
            *evernote::EvernoteSession::sharedSession().authenticationToken(), note)));
    }
    ASSERT_TRUE(sync(true));
    EXPECT_EQ(controller.businessNotebooks().size(), 1u);
    EXPECT_FALSE(controller.simpleNotebookWithName("Shared by a friend", true));
    EXPECT_EQ(controller.notes().size(), 105u) << "every page of the search, not the first 100";
    EXPECT_EQ(controller.messageIDs().size(), 105u);
    // Stored message IDs are decoded from the source URLs back into angle-bracket form.
    EXPECT_EQ(controller.messageIDs()[0].front(), '<') << "source links turned back into IDs";
}

// The note step reads only what changed since the last chain: notes from
// e-mails made elsewhere come in, trashed and erased ones go, and the
// plug-in's own notes are no change to read again.
TEST_F(Controller, SyncReadsOnlyTheChangesSinceTheLastOne) {
    // The token is used to create notes straight in the service, bypassing the controller.
    const auto token = *evernote::EvernoteSession::sharedSession().authenticationToken();
    const auto elsewhere = [&](const std::string& id, const char* application) {
        EDAMNote note;
        note.title = "from " + id;
        note.content = HVEverNoteController::ENMLStringFromHTMLString("<p>x</p>", {});
        note.attributes = evernote::EDAMNoteAttributes{
            .sourceURL = HVQBMessageNoteAssociation::sourceURLForMessageID(id),
            .sourceApplication = application};
        const auto made = service->createNote(token, note);
        EXPECT_FALSE(evernote::failed(made));
        // Returns the GUID so the test can later delete that exact note.
        return *evernote::valueOf(made).guid;
    };
    ASSERT_TRUE(submit(*request("<own@x>")).note);
    // The counter starts again at zero so only the sync below is counted.
    backend->chunkCalls = 0;
    ASSERT_TRUE(sync(true));
    EXPECT_EQ(backend->chunkCalls, 0) << "its own note moved the synced point along";
    EXPECT_EQ(controller.associationCount(), 1u);

    // Three notes marked as Quillbox's and one from another application; only the first three give
    // associations.
    const std::string kept = elsewhere("<a@x>", "Quillbox");
    const std::string trashed = elsewhere("<b@x>", "Quillbox");
    const std::string erased = elsewhere("<c@x>", "Quillbox");
    elsewhere("<d@x>", "Another app");
    ASSERT_TRUE(sync(true));
    EXPECT_EQ(backend->chunkCalls, 1);
    // Four associations: the plug-in's own note and the three new Quillbox notes.
    EXPECT_EQ(controller.associationCount(), 4u);
    EXPECT_EQ(controller.messageIDForNote(kept), "<a@x>");
    EXPECT_FALSE(controller.hasNotesForMessageID("<d@x>")) << "not a note from Quillbox";

    // One note is moved to the trash and one is erased; the next chunk read removes the
    // associations of both.
    ASSERT_FALSE(evernote::failed(service->deleteNote(trashed, false)));
    ASSERT_FALSE(evernote::failed(service->deleteNote(erased, true)));
    ASSERT_TRUE(sync(true));
    EXPECT_EQ(backend->chunkCalls, 2);
    EXPECT_FALSE(controller.messageIDForNote(trashed));
    EXPECT_FALSE(controller.messageIDForNote(erased));
    EXPECT_TRUE(controller.hasNotesForMessageID("<own@x>"));
    EXPECT_EQ(controller.associationCount(), 2u);

    // An account whose count went back (reset, or another one) is read
    // again whole; pairs it no longer has go.
    controller.addNote({.guid = "gone-guid", .title = "gone"}, "<gone@x>");
    service = evernote::LocalNoteService::open(home / "fresh.sqlite", nullptr);
    ASSERT_TRUE(service);
    // The same backend now reads another database, so the account's update count drops below the
    // stored one.
    backend->real = service;
    // Signs in again on the new account and refreshes the delegate, as the fixture does.
    evernote::EvernoteSession::sharedSession().resetForTesting();
    auto& session = evernote::EvernoteSession::sharedSession();
    session.authenticateWithWindow(nullptr, [](const std::optional<NSError>&) {});
    foundation::RunLoop::main().runPending();
    ASSERT_TRUE(session.isAuthenticated());
    HVQuillboxPluginDelegate::sharedDelegate().refreshAuthenticationState();
    ASSERT_TRUE(sync(true));
    EXPECT_EQ(controller.associationCount(), 0u) << "the new account has no notes from e-mails";
}

// A damaged association file is set aside, not deleted, and its point of
// sync forgotten, so that the next sync reads the account's notes again.
TEST_F(Controller, ADamagedAssociationIsSetAsideAndReadAgainFromTheAccount) {
    const auto file = home / "pairs.sqlite";
    {
        // The file is written and closed in a scope of its own before the test damages it.
        HVQBMessageNoteAssociation association;
        association.load(file);
        // A rebuild records its sync point, here account 7, when it finishes.
        association.startRebuild(7);
        ASSERT_TRUE(association.add({.guid = "g1", .title = "one"}, "<a@x>"));
        association.finishRebuild();
        EXPECT_EQ(association.syncPoint().account, 7);
    }
    ASSERT_FALSE(foundation::fs::exists(file.string() + "-wal")) << "closed cleanly";
    // Overwrites the database with bytes that are not a database, keeping the same path.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    foundation::LogCapture log;
    HVQBMessageNoteAssociation association;
    association.load(file);
    EXPECT_EQ(association.count(), 0u);
    // With the damaged file set aside, the sync point is forgotten, so the next sync reads the
    // account in full.
    EXPECT_FALSE(association.syncPoint().account) << "a full reading comes next";
    EXPECT_TRUE(foundation::fs::exists(file.string() + ".damaged"));
    EXPECT_TRUE(log.contains("set aside"));
    EXPECT_TRUE(association.add({.guid = "g2", .title = "two"}, "<b@x>")) << "usable again";
}

TEST_F(Controller, RememberedChoicesAndTheDefault) {
    // Marked after the very first sync already (the fixture's).
    const auto fallback =
        controller.lastUsedSimpleNotebookForIdentifier("HVQBLastUsedNotebookDict");
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->isDefault());
    // The stored choice is a dictionary of the name and business flag, read under the key the
    // caller passes.
    HVQuillboxSettings::store().setObject(objc::Dictionary{{"name", "Work"}, {"isBusiness", false}},
                                          "HVQBLastUsedNotebookDict_acct");
    EXPECT_EQ(controller.lastUsedSimpleNotebookForIdentifier("HVQBLastUsedNotebookDict_acct"),
              controller.simpleNotebookWithName("Work", false));
    // One the account no longer has: the default, and its name to say so.
    HVQuillboxSettings::store().setObject(objc::Dictionary{{"name", "Gone"}, {"isBusiness", false}},
                                          "HVQBLastUsedNotebookDict_acct");
    std::optional<std::string> gone;
    const auto instead =
        controller.lastUsedSimpleNotebookForIdentifier("HVQBLastUsedNotebookDict_acct", &gone);
    ASSERT_TRUE(instead);
    EXPECT_TRUE(instead->isDefault());
    EXPECT_EQ(gone, "Gone");
}

TEST_F(Controller, NoLinkBeforeAnAccountRecordIsCached) {
    // Without a cached user record there is no user id or shard, so no note link can be built.
    HVQuillboxSettings::store().removeObjectForKey(HVQuillboxUserKey);
    controller.reloadForTesting();
    EXPECT_FALSE(controller.urlForNote("some-guid"));
}

// Two processes writing the same settings store and association leave both
// readable, with every pair of either.
TEST_F(Controller, TwoProcessesSharingADataHomeNeverDamageTheStore) {
    // Each process submits fifteen notes with message IDs of its own, all writing the same
    // settings store and association.
    const auto work = [this](const std::string& prefix) {
        for (int i = 0; i < 15; ++i) {
            submit(*request("<" + prefix + std::to_string(i) + "@x>"));
        }
    };
    // The child shares the fixture's home, service database and settings file on disk with the
    // parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work("child");
        // _exit skips the child's atexit handlers and static destructors, so gtest's shared state
        // is left to the parent.
        _exit(0);
    }
    work("parent");
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    foundation::LogCapture log;
    // Re-reading the settings file from disk must log no read error.
    foundation::UserDefaults::resetStandard(home / "defaults.plist");
    EXPECT_FALSE(log.contains("could not read"));
    controller.reloadForTesting();
    // Fifteen pairs from each process, all kept.
    EXPECT_EQ(controller.associationCount(), 30u) << "the pairs of both processes";
    EXPECT_EQ(serviceNotes().size(), 30u) << "every note reached the service";
}
