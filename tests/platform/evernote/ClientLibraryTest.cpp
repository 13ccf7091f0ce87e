/*
 * Tests the client library: binary archiving of service records, small conversion helpers, and the
 * session and store objects driven against a local note service. The `Client` fixture points the
 * run loop at a virtual clock, sends the service provider to a fresh `LocalNoteService`, resets
 * the shared session and routes the sign-in callback scheme to a receiver that hands URLs back to
 * the session. Service calls and sign-in finish only when the main run loop's pending work is run,
 * so each test makes its calls, checks that nothing has finished yet, then runs pending work and
 * checks the completions.
 */
#include "LocalNoteService.h"

#include "TempDir.h"
#include "evernote/EDAMArchiving.h"
#include "evernote/EDAMErrors.h"
#include "evernote/ENMLUtility.h"
#include "evernote/EvernoteSession.h"
#include "evernote/EvernoteStores.h"

#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "foundation/Workspace.h"

#include <gtest/gtest.h>

using namespace evernote;

TEST(Archiving, RecordsAndListsRoundTrip) {
    EDAMNote note;
    note.guid = "g1";
    note.title = "T\u00e9";
    note.active = true;
    // Created times are whole milliseconds in a 64-bit field.
    note.created = 1212483930000;
    note.tagNames = std::vector<std::string>{"a", "b"};
    note.attributes =
        EDAMNoteAttributes{.sourceURL = "message://%3Cx%3E", .sourceApplication = "Quillbox"};
    EDAMResource resource;
    // The body hash, size and body are given separately; the round trip must keep all three.
    resource.data = EDAMData::initWithBodyHash(objc::Data(16, 7), 3, objc::Data{1, 2, 3});
    resource.attributes = EDAMResourceAttributes{.fileName = "f.pdf"};
    note.resources = std::vector<EDAMResource>{resource};
    // Equality after `unarchive` covers nested optionals, lists and attribute structs along with
    // the plain fields.
    EXPECT_EQ(unarchive<EDAMNote>(archivedData(note)), note);

    const EDAMUser user{.id = 42, .username = "ann", .shardId = "s1"};
    EXPECT_EQ(unarchive<EDAMUser>(archivedData(user)), user);
    const std::vector<EDAMNotebook> notebooks{
        {.guid = "n1", .name = "Inbox", .defaultNotebook = true}, {.guid = "n2", .name = "Work"}};
    EXPECT_EQ(unarchiveList<EDAMNotebook>(archivedData(notebooks)), notebooks);
    // An empty list must come back as an empty list, not as nothing.
    EXPECT_EQ(unarchiveList<EDAMTag>(archivedData(std::vector<EDAMTag>{})), std::vector<EDAMTag>{});
    const std::vector<EDAMLinkedNotebook> linked{
        {.guid = "l", .shareName = "Team", .businessId = 7}};
    EXPECT_EQ(unarchiveList<EDAMLinkedNotebook>(archivedData(linked)), linked);
}

TEST(Archiving, ABlobOfAnotherKindReadsAsNothing) {
    // Two arbitrary bytes are not an archive.
    EXPECT_FALSE(unarchive<EDAMUser>(objc::Data{'x', 'y'}));
    EXPECT_FALSE(unarchive<EDAMUser>(archivedData(EDAMTag{.name = "t"}))) << "another class";
    EXPECT_FALSE(unarchiveList<EDAMTag>(archivedData(EDAMTag{.name = "t"})))
        << "a record is not a list";
    // Empty data reads as nothing, the same as damaged data.
    EXPECT_FALSE(unarchive<EDAMUser>({}));
}

TEST(Archiving, DamagedOrHostileArchivesReadAsNothingAndOldOnesStillRead) {
    const std::vector<std::string> ids{"<a@b>", "<c@d>"};
    const objc::Data archive = archivedData(ids);
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(unarchiveList<std::string>(archive), ids);
    // Every cut of a valid archive, and counts and lengths beyond its end.
    for (std::size_t n = 0; n < archive.size(); ++n) {
        EXPECT_FALSE(unarchiveList<std::string>(objc::Data(archive.begin(), archive.begin() + n)))
            << n;
    }
    const objc::Data hugeCount{'Q', 'B', 'A', '1', 'a', 0xff, 0xff, 0xff, 0xff};
    const objc::Data hugeString{'Q', 'B', 'A', '1', 'a', 1, 0, 0, 0, 's', 0xff, 0xff, 0xff, 0x7f};
    EXPECT_FALSE(unarchiveList<std::string>(hugeCount));
    EXPECT_FALSE(unarchiveList<std::string>(hugeString));
    // The 100000 repeated groups build input far deeper than any real archive; `deserialize` must
    // give nil rather than follow it down.
    objc::Data deep{'Q', 'B', 'A', '1'};
    for (int i = 0; i < 100000; ++i) {
        deep.insert(deep.end(), {'a', 1, 0, 0, 0});
    }
    deep.push_back('T');
    EXPECT_TRUE(archiving::deserialize(deep).isNil()) << "nesting is bounded";
    // Stores written before hold XML property lists.
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                            "<string>&lt;a@b&gt;</string><string>&lt;c@d&gt;</string>"
                            "</array></plist>";
    // Entity-escaped strings in the XML form decode to the same identifiers as the binary archive
    // above.
    EXPECT_EQ(unarchiveList<std::string>(objc::Data(xml.begin(), xml.end())), ids);
}

TEST(Conveniences, DigestTimestampAndMediaTag) {
    // The digest is rendered as 32 lowercase hex digits.
    EXPECT_EQ(enlowercaseHexDigits(enmd5(objc::Data{'a', 'b', 'c'})),
              "900150983cd24fb0d6963f7d28e17f72");
    // Seconds become milliseconds: 1212483930.25 × 1000 = 1212483930250.
    EXPECT_EQ(enedamTimestamp(1212483930.25), 1212483930250);
    // The hash bytes 0xab and 0x01 are written in hex as `ab01`.
    EXPECT_EQ(ENMLUtility::mediaTagWithDataHash(objc::Data{0xab, 0x01}, "image/png"),
              "<en-media type=\"image/png\" hash=\"ab01\"/>");
    // An error built from a code and a parameter name keeps the name in its user info, and the
    // code's name appears in its description.
    const foundation::NSError error =
        EDAMError(EDAMErrorCode_QUOTA_REACHED, std::string("Note.resources"));
    EXPECT_EQ(error.domain, EvernoteSDKErrorDomain);
    EXPECT_EQ(error.userInfoValue(EDAMErrorParameterKey).stringValue(), "Note.resources");
    EXPECT_NE(error.localizedDescription().find("EDAMErrorCode_QUOTA_REACHED"), std::string::npos);
}

namespace {

// A signed-in client library on a local service in a temporary home, with a
// virtual clock and the host's URL routing in place.
struct Client : testing::Test {
    testsupport::TempDir home;
    // Tests install this virtual clock so that deferred completions run only when the run loop is
    // run on purpose.
    std::shared_ptr<foundation::VirtualClock> clock = std::make_shared<foundation::VirtualClock>();
    std::shared_ptr<LocalNoteService> service;
    // The session is a process-wide singleton, so `SetUp` resets it and logs out before each test.
    EvernoteSession& session = EvernoteSession::sharedSession();
    // Counts URLs handed to the callback receiver, showing whether sign-in went through the routed
    // callback.
    int routed = 0;

    void SetUp() override {
        // The clock is set before anything is scheduled, so the service's deferred work lands on
        // this run loop's virtual time.
        foundation::RunLoop::main().setClock(clock);
        foundation::UserDefaults::resetStandard(home / "defaults.plist");
        service = LocalNoteService::open(home / "notes.sqlite", nullptr);
        ASSERT_TRUE(service);
        // The provider returns the service at call time, so a test that reopens or replaces
        // `service` is seen by later calls.
        setNoteServiceProvider([this](std::string*) { return service; });
        // The consumer key sets the callback scheme the session accepts, `en-` followed by the
        // key.
        EvernoteSession::setSharedSessionHost(BootstrapServerBaseURLStringUS, "mxqplvta", "secret");
        session.resetForTesting();
        session.logout();
        auto& workspace = foundation::Workspace::shared();
        workspace.reset();
        workspace.setDefaultHandlerForURLScheme("en-mxqplvta", "com.apple.mail");
        workspace.setURLReceiver("com.apple.mail", [this](const foundation::URL& url) {
            ++routed;
            session.canHandleOpenURL(url);
        });
    }
    // Teardown removes the provider and the URL routing and puts back a real clock, so the next
    // test starts from none of this one's state.
    void TearDown() override {
        setNoteServiceProvider(nullptr);
        foundation::Workspace::shared().reset();
        foundation::RunLoop::main().setClock(std::make_shared<foundation::RealClock>());
    }

    // Returns no error both for a completed sign-in and for a cancelled one; only a refusal
    // returns an error.
    std::optional<foundation::NSError> signIn() {
        bool done = false;
        std::optional<foundation::NSError> result;
        session.authenticateWithWindow(nullptr,
                                       [&](const std::optional<foundation::NSError>& error) {
                                           done = true;
                                           result = error;
                                       });
        EXPECT_FALSE(done) << "the completion never runs before the call returns";
        // Running pending work delivers the callback URL and then the completion.
        foundation::RunLoop::main().runPending();
        EXPECT_TRUE(done);
        return result;
    }
};

} // namespace

TEST_F(Client, SignInGoesThroughTheCallbackURLAndSurvivesARestart) {
    EXPECT_FALSE(session.isAuthenticated());
    EXPECT_FALSE(signIn());
    EXPECT_EQ(routed, 1);
    EXPECT_TRUE(session.isAuthenticated());
    // A new process reads the same settings file.
    foundation::UserDefaults::resetStandard(home / "defaults.plist");
    // After defaults are reloaded from the same file the session is still signed in, so the
    // credentials are kept in that settings file.
    EXPECT_TRUE(session.isAuthenticated());
    session.logout();
    EXPECT_FALSE(session.isAuthenticated());
}

TEST_F(Client, RefusedAndCancelledSignIns) {
    service->setAuthorization(AuthorizationMode::Refuse);
    const auto refused = signIn();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, EDAMErrorCode_PERMISSION_DENIED);
    EXPECT_FALSE(session.isAuthenticated());
    service->setAuthorization(AuthorizationMode::Cancel);
    // A cancel ends the flow without an error and without a callback URL, so `routed` stays at 0
    // for both attempts.
    EXPECT_FALSE(signIn()) << "a cancelled sign-in ends without an error";
    EXPECT_FALSE(session.isAuthenticated());
    EXPECT_EQ(routed, 0);
}

TEST_F(Client, TheCallbackSchemeIsComparedExactly) {
    // The scheme is compared with case kept, so the upper-case form of our scheme is refused.
    EXPECT_FALSE(session.canHandleOpenURL(
        *foundation::URL::fromString("EN-MXQPLVTA://oauth?oauth_token=x")));
    EXPECT_FALSE(
        session.canHandleOpenURL(*foundation::URL::fromString("evernote:///view/1/s1/g/g/")));
    // A URL in our scheme is accepted even with no sign-in waiting, but accepting it does not sign
    // the session in.
    EXPECT_TRUE(
        session.canHandleOpenURL(*foundation::URL::fromString("en-mxqplvta://oauth?oauth_token=x")))
        << "ours, though no sign-in waits for it";
    EXPECT_FALSE(session.isAuthenticated());
}

TEST_F(Client, EveryCallEndsLaterInExactlyOneBlock) {
    ASSERT_FALSE(signIn());
    int successes = 0;
    int failures = 0;
    auto& store = EvernoteNoteStore::noteStore();
    // The new account holds one notebook, the default, so a successful listing adds 1.
    store.listNotebooksWithSuccess(
        [&](const std::vector<EDAMNotebook>& list) { successes += list.size() == 1; },
        [&](const foundation::NSError&) { ++failures; });
    EDAMNote note;
    note.title = "No content";
    // A note with a title but no content is refused with `DATA_REQUIRED`, which counts as the one
    // failure.
    store.createNote(
        note, [&](const EDAMNote&) { ++successes; },
        [&](const foundation::NSError& e) { failures += e.code == EDAMErrorCode_DATA_REQUIRED; });
    EvernoteUserStore::userStore().getUserWithSuccess(
        [&](const EDAMUser& u) { successes += u.id.has_value(); },
        [&](const foundation::NSError&) { ++failures; });
    store.listTagsWithSuccess(nullptr, nullptr); // absent blocks are skipped
    // All three completions are deferred, so nothing has run until the run loop is driven.
    EXPECT_EQ(successes + failures, 0) << "nothing runs before the calls return";
    foundation::RunLoop::main().runPending();
    // Two successes come from the notebook list and the user, one failure from the note without
    // content.
    EXPECT_EQ(successes, 2);
    EXPECT_EQ(failures, 1);
}

TEST_F(Client, CallsFailClearlyWithoutASessionOrAService) {
    std::vector<std::int64_t> codes;
    auto& store = EvernoteNoteStore::noteStore();
    // This call comes before sign-in, so it fails with `INVALID_AUTH`.
    store.getSyncStateWithSuccess(nullptr,
                                  [&](const foundation::NSError& e) { codes.push_back(e.code); });
    foundation::RunLoop::main().runPending();
    ASSERT_FALSE(signIn());
    // The provider now reports an error and gives no service, as when the database cannot be
    // opened.
    setNoteServiceProvider([](std::string* error) -> std::shared_ptr<NoteServiceBackend> {
        *error = "the database is locked away";
        return nullptr;
    });
    std::string description;
    // The provider's text must reach the error's localized description.
    store.getSyncStateWithSuccess(nullptr, [&](const foundation::NSError& e) {
        codes.push_back(e.code);
        description = e.localizedDescription();
    });
    foundation::RunLoop::main().runPending();
    // Codes arrive in call order: no session first, then no service.
    EXPECT_EQ(codes, (std::vector<std::int64_t>{EDAMErrorCode_INVALID_AUTH,
                                                EDAMErrorCode_SHARD_UNAVAILABLE}));
    EXPECT_NE(description.find("the database is locked away"), std::string::npos);
}
