// The note service's wire: records and errors survive a round trip through
// Thrift's binary protocol, the served local service answers the client
// library's calls (and its limits and failures arrive as the same errors),
// OAuth signs in through the authorisation page, and hostile answers end a
// call with a clear error.

#include "EDAMWireClient.h"
#include "EDAMWireConvert.h"
#include "EDAMWireServer.h"
#include "LocalNoteService.h"
#include "LoopbackHttpServer.h"
#include "NoteStore.h"
#include "OAuth.h"
#include "TempDir.h"
#include "evernote/EDAMErrors.h"
#include "evernote/ENMLUtility.h"
#include "foundation/URL.h"
#include "foundation/Workspace.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

using namespace evernote;

namespace {

// The %s is replaced by sampleNote with the resource's hash, so the en-media element refers to the
// attached image.
const std::string kContent = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                             "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
                             "<en-note><p>Seed swap on Saturday</p><en-media hash=\"%s\" "
                             "type=\"image/png\"/></en-note>\n";

// Fills many optional fields with non-ASCII text, angle brackets and a percent-escaped URL, so
// each round trip also checks that these survive encoding.
EDAMNote sampleNote(const std::string& notebookGuid) {
    // The body includes zero and 0xff bytes, so binary data must pass through unchanged, not as
    // text.
    const objc::Data body = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 1, 2, 0xff};
    EDAMResource resource;
    resource.data =
        EDAMData::initWithBodyHash(enmd5(body), static_cast<std::int32_t>(body.size()), body);
    resource.mime = "image/png";
    resource.attributes = EDAMResourceAttributes{.fileName = "plot 7 ü.png", .attachment = true};
    EDAMNote note;
    note.title = "Riverside news – June 🌱";
    std::string content = kContent;
    // Replaces the two characters of "%s" with the lowercase hex of the body hash.
    content.replace(content.find("%s"), 2, enlowercaseHexDigits(*resource.data->bodyHash));
    note.content = content;
    note.notebookGuid = notebookGuid;
    note.tagNames = std::vector<std::string>{"garden", "from mail"};
    note.resources = std::vector<EDAMResource>{resource};
    note.attributes = EDAMNoteAttributes{.subjectDate = 1749459600000,
                                         .author = "Ruth <ruth@allotments.example.org>",
                                         .source = "mail.smtp",
                                         .sourceURL = "message://%3Cid%40example.org%3E",
                                         .sourceApplication = "Quillbox",
                                         .reminderTime = 1749546000000};
    return note;
}

// Writes the record into an in-memory buffer with the binary protocol, then reads a fresh record
// back from the same buffer. The write must come first, because the read consumes the bytes the
// write left.
template <class Wire> Wire throughTheWire(const Wire& record) {
    using namespace apache::thrift;
    auto buffer = std::make_shared<transport::TMemoryBuffer>();
    protocol::TBinaryProtocol protocol(buffer);
    record.write(&protocol);
    Wire read;
    read.read(&protocol);
    return read;
}

TEST(Wire, RecordsSurviveTheBinaryProtocolBothWays) {
    const EDAMNote note = sampleNote("nb-1");
    // Equality with the original needs every field to survive both the converters and the
    // protocol.
    EXPECT_EQ(wire::fromWire(throughTheWire(wire::toWire(note))), note);

    EDAMSyncChunk chunk;
    chunk.currentTime = 1;
    chunk.chunkHighUSN = 9;
    chunk.updateCount = 12;
    chunk.notes = std::vector<EDAMNote>{note};
    chunk.expungedNotes = std::vector<Guid>{"gone-1"};
    EXPECT_EQ(wire::fromWire(throughTheWire(wire::toWire(chunk))), chunk);

    EDAMNotesMetadataList list;
    list.totalNotes = 3;
    list.notes.push_back(
        EDAMNoteMetadata{.guid = "g", .title = "t", .attributes = note.attributes});
    list.searchedWords = std::vector<std::string>{"seed"};
    EXPECT_EQ(wire::fromWire(throughTheWire(wire::toWire(list))), list);

    const EDAMLinkedNotebook linked{.guid = "ln",
                                    .shareName = "Work",
                                    .username = "u",
                                    .shardId = "s9",
                                    .updateSequenceNum = 4,
                                    .businessId = 7};
    EXPECT_EQ(wire::fromWire(throughTheWire(wire::toWire(linked))), linked);
    EXPECT_EQ(wire::fromWire(throughTheWire(wire::toWire(EDAMNote{}))), EDAMNote{})
        << "unset fields stay unset";
}

TEST(Wire, ErrorsArriveAsTheSameErrors) {
    // raise throws the Thrift exception for an error, and errorOfFailure maps the caught exception
    // back to an NSError. If raise did not throw, the empty NSError returned after the try makes
    // every code check fail.
    const auto roundTrip = [](const foundation::NSError& error) {
        try {
            wire::raise(error);
        } catch (...) {
            return wire::errorOfFailure(std::current_exception());
        }
        return foundation::NSError{};
    };
    foundation::NSError limited = EDAMError(EDAMErrorCode_RATE_LIMIT_REACHED);
    // The rate-limit duration travels in userInfo and must come back as the same integer.
    limited.userInfo[EDAMErrorRateLimitDurationKey] = 42;
    const auto rate = roundTrip(limited);
    EXPECT_EQ(rate.code, EDAMErrorCode_RATE_LIMIT_REACHED);
    EXPECT_EQ(rate.userInfoValue(EDAMErrorRateLimitDurationKey).integerValue(), 42);

    // The name of the missing parameter must arrive under EDAMErrorParameterKey.
    const auto user = roundTrip(EDAMError(EDAMErrorCode_DATA_REQUIRED, "Note.notebookGuid"));
    EXPECT_EQ(user.code, EDAMErrorCode_DATA_REQUIRED);
    EXPECT_EQ(user.userInfoValue(EDAMErrorParameterKey).stringValue(), "Note.notebookGuid");

    // An unavailable service arrives as SHARD_UNAVAILABLE, and its message text is kept.
    const auto gone = roundTrip(EDAMServiceUnavailableError("the disk is full"));
    EXPECT_EQ(gone.code, EDAMErrorCode_SHARD_UNAVAILABLE);
    EXPECT_NE(gone.localizedDescription().find("the disk is full"), std::string::npos);
}

// The local service served on a free loopback port for the test's length.
struct Served : testing::Test {
    // Each test gets its own database folder, service and server thread. The thread runs
    // wire::serve until TearDown stops it.
    testsupport::TempDir home;
    std::shared_ptr<LocalNoteService> service;
    std::string token;
    std::string address;
    std::thread thread;

    void SetUp() override {
        std::string problem;
        service = LocalNoteService::open(home / "notes.sqlite", &problem);
        ASSERT_TRUE(service) << problem;
        // The token is obtained directly from the service under the same consumer key the server
        // registers below. The OAuth test expects the sign-in to end with this same token.
        token = *valueOf(service->authorize("mxqplvta"));
        std::promise<std::string> listening;
        auto heard = listening.get_future();
        thread = std::thread([this, &listening] {
            wire::ServeOptions options;
            options.consumers["mxqplvta"] = "3b9d0c4a7e21f865";
            // Requests up to 4 * 1024 * 1024 = 4,194,304 bytes are accepted.
            options.maxRequestBytes = 4 * 1024 * 1024;
            // The server reports its base URL through this callback once it is listening, which
            // releases heard.get() below.
            options.listening = [&](const std::string& base) { listening.set_value(base); };
            std::string failure;
            // If serving fails, the reason is passed through the promise instead, so SetUp does
            // not wait forever and the assertion can show the failure.
            if (!wire::serve(service, options, &failure)) {
                listening.set_value("failed: " + failure);
            }
        });
        // Blocks until the server thread reports either its address or a failure text that begins
        // "failed: ".
        address = heard.get();
        ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
    }
    void TearDown() override {
        // stop must come before join, because serve only returns once it is stopped; without it,
        // join would block.
        wire::stop();
        if (thread.joinable()) {
            thread.join();
        }
    }
    // With a preset token the client skips OAuth. The default empty preset makes it sign in, as
    // the OAuth test needs.
    wire::EDAMWireBackend client(const std::string& preset = {}) {
        return wire::EDAMWireBackend(ServiceLink{.serviceURL = address, .presetToken = preset},
                                     "mxqplvta", "3b9d0c4a7e21f865");
    }
};

TEST_F(Served, TheClientLibrarysCallsAreAnsweredOverTheWire) {
    auto wire = client(token);
    ASSERT_FALSE(failed(wire.checkVersion("test")));
    // The first check shows the call did not fail; this one shows the version was also accepted.
    EXPECT_TRUE(valueOf(wire.checkVersion("test")));
    const auto user = wire.getUser(token);
    ASSERT_FALSE(failed(user));
    // Each answer over the wire must equal what the service returns when called directly.
    EXPECT_EQ(valueOf(user), valueOf(service->getUser(token)));
    const auto notebooks = wire.listNotebooks(token);
    ASSERT_FALSE(failed(notebooks));
    EXPECT_EQ(valueOf(notebooks), valueOf(service->listNotebooks(token)));
    const auto fallback = wire.getDefaultNotebook(token);
    ASSERT_FALSE(failed(fallback));

    // Creates the sample note in the default notebook the wire reported.
    const EDAMNote sent = sampleNote(*valueOf(fallback).guid);
    const auto made = wire.createNote(token, sent);
    ASSERT_FALSE(failed(made)) << errorOf(made).localizedDescription();
    EXPECT_EQ(valueOf(made).title, sent.title);
    const auto back = wire.getNote(token, *valueOf(made).guid, true, true);
    ASSERT_FALSE(failed(back));
    EXPECT_EQ(valueOf(back).content, sent.content);
    EXPECT_EQ(valueOf(back).attributes, sent.attributes);
    ASSERT_TRUE(valueOf(back).resources && valueOf(back).resources->size() == 1);
    EXPECT_EQ(*valueOf(back).resources->front().data->body, *sent.resources->front().data->body);
    EXPECT_EQ(valueOf(back).resources->front().attributes->fileName, "plot 7 ü.png");
    // The two tag names are sent, and the note comes back with two tag guids.
    EXPECT_EQ(valueOf(back).tagGuids->size(), 2U);

    const EDAMNoteFilter byWords{.words = "Riverside"};
    const EDAMNotesMetadataResultSpec wanted{.includeTitle = true, .includeAttributes = true};
    // Asks for at most 10 matches, starting at offset 0.
    const auto found = wire.findNotesMetadata(token, byWords, 0, 10, wanted);
    ASSERT_FALSE(failed(found));
    EXPECT_EQ(valueOf(found), valueOf(service->findNotesMetadata(token, byWords, 0, 10, wanted)));
    ASSERT_EQ(valueOf(found).notes.size(), 1U);
    EXPECT_EQ(valueOf(found).notes[0].guid, *valueOf(made).guid);
    const EDAMSyncChunkFilter everything{
        .includeNotes = true, .includeNoteAttributes = true, .includeExpunged = true};
    // Asks for up to 100 entries after update sequence number 0, which covers everything created
    // so far.
    const auto chunk = wire.getFilteredSyncChunk(token, 0, 100, everything);
    ASSERT_FALSE(failed(chunk));
    EDAMSyncChunk expected = valueOf(service->getFilteredSyncChunk(token, 0, 100, everything));
    expected.currentTime = valueOf(chunk).currentTime; // read a moment later
    EXPECT_EQ(valueOf(chunk), expected);
}

TEST_F(Served, LimitsFailuresAndBadTokensArriveAsTheServicesErrors) {
    auto wire = client(token);
    const auto notebook = *valueOf(wire.getDefaultNotebook(token)).guid;
    // With this limit the first createNote below succeeds and the second is refused with a
    // positive retry duration.
    service->setRateLimit(std::pair{1, 3600.0});
    ASSERT_FALSE(failed(wire.createNote(token, sampleNote(notebook))));
    const auto limited = wire.createNote(token, sampleNote(notebook));
    ASSERT_TRUE(failed(limited));
    EXPECT_EQ(errorOf(limited).code, EDAMErrorCode_RATE_LIMIT_REACHED);
    EXPECT_GT(errorOf(limited).userInfoValue(EDAMErrorRateLimitDurationKey).integerValue(), 0);
    // Lifts the limit so the rest of the test is not throttled.
    service->setRateLimit(std::nullopt);

    // Makes the service's next listTags fail with this code; the client must see the same code
    // after the wire.
    service->failNext("listTags", EDAMErrorCode_PERMISSION_DENIED);
    const auto refused = wire.listTags(token);
    ASSERT_TRUE(failed(refused));
    EXPECT_EQ(errorOf(refused).code, EDAMErrorCode_PERMISSION_DENIED);

    // A token the service never issued comes back as INVALID_AUTH.
    const auto stranger = wire.getUser("not-a-token");
    ASSERT_TRUE(failed(stranger));
    EXPECT_EQ(errorOf(stranger).code, EDAMErrorCode_INVALID_AUTH);
}

TEST_F(Served, OAuthSignsInThroughTheAuthorisationPage) {
    auto wire = client();
    // This backend expects the OAuth callback to come from the service itself.
    ASSERT_TRUE(wire.callbackComesFromService());
    // The page the sign-in opens, answered as a user would, gives the
    // callback with the verifier the access token is bought with.
    std::string page;
    // Routes http URLs to a receiver that records the URL instead of opening a browser, so the
    // test can play the user.
    foundation::Workspace::shared().setDefaultHandlerForURLScheme("http", "test.browser");
    foundation::Workspace::shared().setURLReceiver(
        "test.browser", [&](const foundation::URL& url) { page = url.absoluteString(); });
    // Getting the temporary token opens the authorisation page, which the receiver above captures.
    const auto temporary = wire.authorize("mxqplvta");
    ASSERT_FALSE(failed(temporary)) << errorOf(temporary).localizedDescription();
    ASSERT_TRUE(page.starts_with(address + "/OAuth.action?oauth_token="));

    wire::HTTPClient browser("");
    // Fetching the captured page must show the sign-in form.
    const auto form = browser.request(page, nullptr, "");
    EXPECT_NE(form.body.find("<form"), std::string::npos);
    // Posts the form as a user choosing Allow for the temporary token.
    const std::string allow = "oauth_token=" + *valueOf(temporary) + "&authorize=Allow";
    const auto sent =
        browser.request(address + "/OAuth.action", &allow, "application/x-www-form-urlencoded");
    // Allowing redirects to the app's callback scheme, which carries the token and the verifier.
    ASSERT_EQ(sent.status, 302);
    EXPECT_TRUE(sent.location.starts_with("en-mxqplvta://oauth-callback?oauth_token="))
        << sent.location;
    const auto query = wire::oauth::parseForm(sent.location.substr(sent.location.find('?') + 1));
    EXPECT_TRUE(failed(wire.completeAuthorization(*valueOf(temporary), "wrong")));
    // A wrong verifier is refused, and the temporary token is not spent.
    const auto access = wire.completeAuthorization(*valueOf(temporary), query.at("oauth_verifier"));
    ASSERT_FALSE(failed(access));
    // The access token the client obtains is the same one the service issued in SetUp.
    EXPECT_EQ(valueOf(access), token);
}

TEST(WireAnswers, HostileRepliesEndTheCallWithAClearError) {
    using Backend = wire::EDAMWireBackend;
    // Builds a well-formed createNote reply message by hand, as the reference that the hostile
    // cases below corrupt.
    std::string valid;
    {
        using namespace apache::thrift;
        auto buffer = std::make_shared<transport::TMemoryBuffer>();
        protocol::TBinaryProtocol protocol(buffer);
        edam::NoteStore_createNote_presult result;
        edam::Note made = wire::toWire(sampleNote("nb"));
        result.success = &made;
        result.__isset.success = true;
        protocol.writeMessageBegin("createNote", protocol::T_REPLY, 0);
        edam::NoteStore_createNote_result plain;
        plain.success = made;
        plain.__isset.success = true;
        plain.write(&protocol);
        protocol.writeMessageEnd();
        valid = buffer->getBufferAsString();
    }
    // The untouched reply must read successfully, so the failures below come from the corruptions
    // alone.
    ASSERT_FALSE(failed(Backend::readCreateNoteReply(valid)));
    struct Case {
        const char* what;
        std::string reply;
    };
    std::string hugeString = valid.substr(0, valid.size());
    // The first field's string length made 2 GB (its length follows the
    // message head and the field head).
    const std::size_t length = valid.find("createNote") + 10 + 4 + 3 + 3;
    // The offset skips the 10 bytes of "createNote", the 4-byte sequence id, and two 3-byte field
    // heads, landing on a 4-byte string length.
    hugeString.replace(length, 4, std::string("\x7f\xff\xff\xff", 4));
    std::string wrongType = valid;
    // Rewrites a field-type byte to 8, the binary protocol's i32 type, so the reader meets a value
    // of a different type than it expects.
    wrongType[valid.find("createNote") + 10 + 4 + 3] = '\x08'; // the note field said to be an i32
    const Case cases[] = {
        {"empty", ""},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"a string longer than the reply", hugeString},
        {"a field of the wrong type", wrongType},
        {"not Thrift at all", "<html>502 Bad Gateway</html>"},
    };
    // A hostile reply may fail, but only as SHARD_UNAVAILABLE. If it is read at all, the note must
    // not carry a guid, since the sample note never had one.
    for (const Case& c : cases) {
        const auto answer = Backend::readCreateNoteReply(c.reply);
        if (failed(answer)) {
            EXPECT_EQ(errorOf(answer).code, EDAMErrorCode_SHARD_UNAVAILABLE) << c.what;
        } else {
            EXPECT_FALSE(valueOf(answer).guid) << c.what << ": nothing made up";
        }
    }
}

TEST(WireAnswers, AStalledOrBrokenServiceIsSaidSo) {
    // Answers HTTP 200 with bytes that are not a reply.
    testsupport::LoopbackHttpServer garbage(200, "garbage", "application/x-thrift");
    // Points a client at a server whose HTTP 200 body is not a Thrift reply.
    wire::EDAMWireBackend client(ServiceLink{.serviceURL = garbage.url("")}, "k", "s");
    const auto read = client.getUser("t");
    ASSERT_TRUE(failed(read));
    EXPECT_NE(errorOf(read).localizedDescription().find("could not be read"), std::string::npos)
        << errorOf(read).localizedDescription();

    // Accepts the connection and never answers.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in the zeroed address lets the system choose a free port, and getsockname then reads
    // it back.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener, 4);
    socklen_t size = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
    wire::EDAMWireBackend stalled(
        ServiceLink{.serviceURL = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port))}, "k",
        "s");
    // Gives up after one second of silence instead of waiting indefinitely for an answer that
    // never comes.
    stalled.setStallSeconds(1);
    const auto silent = stalled.getUser("t");
    // The listener is closed only after the call returns, so the connection stays accepted and
    // unanswered for the whole wait.
    close(listener);
    ASSERT_TRUE(failed(silent));
    // A stalled service is reported with the same code as an unavailable one.
    EXPECT_EQ(errorOf(silent).code, EDAMErrorCode_SHARD_UNAVAILABLE);
}

} // namespace
