/*
 * Tests the simulated mail host through the object messaging bridge: a viewer opened over sample
 * e-mails exposes its selection, headers, bodies, rendered document and attachments, while the
 * test sets the selection HTML and preferred account. Further tests cover URL events, a table
 * cell's anchor view, preference modules, and bundles whose start-up throws. The Host fixture
 * starts the shared host before each test; tests that change host state set it back to nullopt at
 * the end.
 */
#include "mail/MailHost.h"

#include "TempDir.h"

#include "foundation/Log.h"
#include "foundation/Workspace.h"

#include <gtest/gtest.h>

using objc::Id;
using objc::Value;

namespace {

// The fixtures directory comes from QUILLBOX_TEST_FIXTURES, or the current directory when unset;
// samples sit three levels up. Example: dir /b/t/f gives /b/t/f/../../../samples/name.
std::shared_ptr<mail::MailMessage> sample(const std::string& name) {
    const char* dir = std::getenv("QUILLBOX_TEST_FIXTURES");
    return mail::MailMessage::fromFile(std::filesystem::path(dir ? dir : ".") / "../../../samples" /
                                       name);
}

struct Host : testing::Test {
    mail::MailHost& host = mail::MailHost::shared();
    // The host is a shared singleton, so it is started again before every test.
    void SetUp() override { host.start({.osMinorVersion = 10}); }
};

// Walks viewer → viewing pane → conversation → action controller → web document view, one message
// send per step.
Id chainToDocumentView(const Id& viewer) {
    Id pane = objc::send(viewer, "viewingPaneViewController").object();
    Id conversation = objc::send(pane, "conversationViewController").object();
    Id action = objc::send(conversation, "actionViewController").object();
    return objc::send(action, "webDocumentView").object();
}

} // namespace

TEST_F(Host, TheSelectionReachesThePlugInAsTheClientsObjects) {
    const Id viewer =
        host.openViewer({sample("plain-latin1.eml"), sample("newsletter-with-invoice.eml")});
    // The opened viewer must appear among the application's message viewers.
    const Value viewers = objc::send(host.application(), "messageViewers");
    EXPECT_NE(std::find(viewers.array()->begin(), viewers.array()->end(), Value(viewer)),
              viewers.array()->end());

    const Value messages =
        objc::send(viewer, "messagesTargetedByAction:", objc::Selector{"replyMessage:"});
    ASSERT_EQ(messages.array()->size(), 2u);
    const Id message = (*messages.array())[1].object();
    const Id headers = objc::valueForKey(message, "headers").object();
    EXPECT_EQ(objc::send(headers, "firstMessageIDForKey:", "Message-ID").stringValue(),
              "<20080603110530.4711@mail.example.org>");
    const Value to = objc::send(headers, "addressListForKey:", "To");
    EXPECT_EQ(to.array()->size(), 2u);
    // A header that is absent yields nil, not an empty string.
    EXPECT_TRUE(objc::send(headers, "firstHeaderForKey:", "X-None").isNil());
    EXPECT_EQ(objc::valueForKey(message, "subject").stringValue(),
              "Garden club \u2013 spring sale and invoice");
    const objc::Value raw = objc::send(message, "rawSource");
    // rawSource must be data holding the message bytes unaltered, which includes the
    // multipart/mixed content type.
    ASSERT_TRUE(raw.data()) << "the e-mail's bytes, as they came";
    EXPECT_NE(std::string(raw.data()->begin(), raw.data()->end()).find("multipart/mixed"),
              std::string::npos);

    const Id body = objc::send(message, "messageBody").object();
    const Id preferred = objc::send(body, "preferredBodyPart").object();
    EXPECT_NE(objc::send(preferred, "decodedContent").stringValue().find("spring sale"),
              std::string::npos);
    // The text part of this message has no HTML part.
    EXPECT_TRUE(objc::send(objc::send(body, "textPart").object(), "textHtmlPart").isNil());

    // The rendered message of the shown e-mail, with its attachments.
    const Id documentView = chainToDocumentView(viewer);
    const Id document = objc::valueForKey(documentView, "webDocument").object();
    EXPECT_NE(objc::valueForKey(document, "html").stringValue().find("<b>spring sale</b>"),
              std::string::npos);
    const Value attachments = objc::valueForKey(document, "attachments");
    ASSERT_EQ(attachments.array()->size(), 1u);
    const Id attachment = (*attachments.array())[0].object();
    EXPECT_EQ(objc::send(attachment, "filename").stringValue(), "invoice.pdf");
    testsupport::TempDir dir;
    EXPECT_TRUE(objc::send(objc::send(attachment, "fileWrapper").object(),
                           "writeToFile:", (dir / "x.pdf").string())
                    .boolValue());
    // The written file begins with the PDF header, so the attachment bytes were decoded.
    EXPECT_EQ(foundation::readFile(dir / "x.pdf")->substr(0, 8), "%PDF-1.4");
}

TEST_F(Host, SelectionDocumentAndAccountAreWhatTheUserSet) {
    const Id viewer = host.openViewer({sample("plain-latin1.eml")});
    const Id documentView = chainToDocumentView(viewer);
    std::vector<Value> answers;
    // Records the completion's first argument, or nil when it is called with none.
    objc::Block completion = [&](std::span<const Value> args) {
        answers.push_back(args.empty() ? Value() : args[0]);
        return Value();
    };
    // Asked before any selection is set, the answer is nil.
    objc::send(documentView, "generateSelectionWebDocument:", completion);
    host.setSelectionHTML(std::string("<p>just this</p>"));
    objc::send(documentView, "generateSelectionWebDocument:", completion);
    // Resets the selection so the shared host does not carry it into later tests.
    host.setSelectionHTML(std::nullopt);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].isNil()) << "no selection";
    EXPECT_EQ(objc::valueForKey(answers[1].object(), "html").stringValue(), "<p>just this</p>");

    // With no account identifier set, there is no preferred account.
    EXPECT_TRUE(objc::send(host.application(), "preferredAccountBasedOnSelection").isNil());
    host.setPreferredAccountIdentifier(std::string("acct-7"));
    const Id account = objc::send(host.application(), "preferredAccountBasedOnSelection").object();
    EXPECT_EQ(
        objc::send(objc::send(account, "deliveryAccount").object(), "identifier").stringValue(),
        "acct-7");
    host.setPreferredAccountIdentifier(std::nullopt);
}

TEST_F(Host, URLsOfTheClientsSchemesArriveAsURLEvents) {
    auto& workspace = foundation::Workspace::shared();
    // Routes the scheme to the mail application's own bundle identifier.
    workspace.setDefaultHandlerForURLScheme("en-test", mail::kMailBundleIdentifier);
    foundation::LogCapture log;
    EXPECT_TRUE(workspace.openURL(*foundation::URL::fromString("en-test://callback?x=1")));
    // The log line shows the URL reached the mail application, which has no handler for it.
    EXPECT_TRUE(log.contains("MailApp: no handler for URL en-test://callback?x=1"));
}

TEST_F(Host, CellsGiveTheirAnchorViewAndOffset) {
    const Id cell = objc::createInstance(objc::lookUpClass("RichTableCellView"));
    double offset = 0;
    // The call writes the offset through the out parameter; for this cell it is 2.0 and the anchor
    // is the status view.
    const Id anchor = objc::send(cell, "_anchorViewForNewFlag:", Value::out(&offset)).object();
    EXPECT_EQ(anchor, objc::send(cell, "statusView").object());
    EXPECT_EQ(offset, 2.0);
    EXPECT_TRUE(objc::send(cell, "attachmentsView").object());
    // The attachments view exists and is distinct from the anchor.
    EXPECT_NE(objc::send(cell, "attachmentsView").object(), anchor);
}

TEST_F(Host, PreferencesSurviveAModuleListThePlugInCleared) {
    const Value preferences =
        objc::send(objc::classHandle(objc::lookUpClass("NSPreferences")), "sharedPreferences");
    const Id object = preferences.object();
    // Clears the module list to nil the way a plug-in might.
    objc::setValueForKey(object, Value(), "_preferenceModules");
    objc::send(object, "addPreferenceNamed:owner:", "Quillbox", Value("owner"));
    const Value modules = objc::valueForKey(object, "_preferenceModules");
    ASSERT_TRUE(modules.array());
    // Adding a preference recreates the list, with the new owner last.
    EXPECT_EQ(modules.array()->back(), Value("owner"));
}

TEST_F(Host, ABundleWhoseStartUpThrowsIsReportedNotLoaded) {
    foundation::LogCapture log;
    std::vector<std::string> failures;
    // No bundle loads from the failing-bundles folder, and exactly one failure is reported.
    EXPECT_TRUE(host.loadBundlesIn(QUILLBOX_FAILING_BUNDLES, true, &failures).empty());
    ASSERT_EQ(failures.size(), 1u);
    // rfind with position 0 checks that the message starts with the given prefix.
    EXPECT_EQ(failures[0].rfind("Failing: failed to start: ", 0), 0u) << failures[0];
    EXPECT_TRUE(log.contains("bad_alloc") || log.contains("std::bad_alloc")) << failures[0];

    failures.clear();
    // A folder that does not exist loads nothing and reports no failure.
    EXPECT_TRUE(host.loadBundlesIn("/nonexistent-folder", true, &failures).empty());
    EXPECT_TRUE(failures.empty()) << "no folder is no failure";
}
