// Capture on the real host stand-in with the bundle loaded and a linked
// account on the local service: the user selects e-mails and chooses a
// command. A process starts a host once, so each scenario runs in a child.

#include "HostHarness.h"
#include "mail/MailHost.h"
#include "mail/MailMessage.h"

#include "ChildProcess.h"
#include "GoldenImage.h"
#include "LocalNoteService.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include "appkit/AppKit.h"
#include "evernote/EDAMErrors.h"
#include "evernote/EvernoteSession.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "foundation/Workspace.h"
#include "objc/Runtime.h"
#include "webkit/WebView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

using objc::Id;
using objc::Value;

namespace {

struct Host {
    std::shared_ptr<evernote::LocalNoteService> service;
    mail::MailHost& mail = mail::MailHost::shared();

    // A parse failure is recorded, but the null pointer is still returned to the caller.
    std::shared_ptr<mail::MailMessage> message(const std::string& bytes) {
        auto parsed = mail::MailMessage::fromBytes(bytes);
        EXPECT_TRUE(parsed);
        return parsed;
    }
    // Selects the e-mails and chooses the command with that tag.
    void choose(const std::vector<std::shared_ptr<mail::MailMessage>>& selection,
                std::int64_t tag) {
        // Closing every viewer first makes the new one the only viewer, so the command targets
        // exactly this selection and nothing left from an earlier step.
        mail.closeViewers();
        mail.openViewer(selection);
        auto item = appkit::NSMenuItem::make("command", "createNote:");
        item->tag = tag;
        // The command goes to the application object with the menu item as argument, so the
        // plug-in can read its tag. The run loop then gets two seconds for the service calls and
        // notifications to finish before the test looks at results.
        objc::send(mail.application(), "createNote:", Value(item));
        foundation::RunLoop::main().runFor(2.0);
    }
    std::vector<evernote::NoteRow> notes() {
        auto rows = service->notes(std::nullopt);
        // Any service failure reads as no notes, so count assertions fail instead of the scenario
        // stopping on an error.
        return evernote::failed(rows) ? std::vector<evernote::NoteRow>{} : evernote::valueOf(rows);
    }
    std::string contentOf(const std::string& title) {
        // Exports every note as ENEX and cuts from the note's title tag up to, but not including,
        // the next closing note tag. A failed export or an unknown title gives an empty string, on
        // which every find() misses. For example, "first" yields the text starting at
        // "<title>first</title>".
        const auto enex = service->exportENEX(std::nullopt);
        const std::string text = evernote::failed(enex) ? "" : evernote::valueOf(enex);
        const auto at = text.find("<title>" + title + "</title>");
        return at == std::string::npos ? "" : text.substr(at, text.find("</note>", at) - at);
    }
    // Counts system beeps, which tells a refused command apart from one skipped silently.
    int beeps() { return appkit::NSApplication::sharedApplication().beepCount(); }
};

// Runs one scenario in a child process, because a process can start the host only once. Each call
// gets a fresh home, a new note service with three notebooks and one tag, and a booted host with
// the bundle; the account is linked unless link is false. osMinor and classPrefix change how the
// host presents itself, for the older-system and prefixed-class tests.
void run(const std::function<void(Host&)>& scenario, bool link = true, int osMinor = 10,
         const std::string& classPrefix = "") {
    testsupport::TempDir home;
    testsupport::expectPassesInChild([&] {
        Host host;
        host.service = evernote::LocalNoteService::open(home / "notes.sqlite", nullptr);
        host.service->addNotebook("Work", false, false);
        // The names differ in case and in digit count, so the quick dialog's ordering can be
        // checked: "Notes 9" must come before "notes 10", and both before "Work".
        host.service->addNotebook("notes 10", false, false);
        host.service->addNotebook("Notes 9", false, false);
        host.service->addTag("urgent");
        // The service factory hands the plug-in this same service object, so the notes it creates
        // are the ones notes() and contentOf() read.
        const auto booted =
            harness::boot({.host = {.osMinorVersion = osMinor, .classPrefix = classPrefix},
                           .bundleFolders = {QUILLBOX_BUILD_BUNDLES},
                           .home = home.path(),
                           .alertsAnswered = true,
                           .service = [&host](std::string*) { return host.service; }});
        EXPECT_EQ(booted.loaded, std::vector<std::string>{"Quillbox"});
        // Linking goes through the preference module's own action, as a user would do it. On
        // failure, the message carries the last alert's text to say why.
        if (link) {
            const Id module =
                objc::send(objc::classHandle(objc::lookUpClass("HVQuillboxPreferenceModule")),
                           "sharedInstance")
                    .object();
            objc::send(module, "linkToEvernote:", Value());
            foundation::RunLoop::main().runFor(2.0);
            EXPECT_TRUE(objc::send(module, "linked").boolValue())
                << (appkit::NSAlert::history().empty()
                        ? std::string("no alert")
                        : appkit::NSAlert::history().back().informativeText);
        }
        // Alerts raised while booting and linking are cleared, so each scenario counts only its
        // own.
        appkit::NSAlert::history().clear();
        scenario(host);
    });
}

// A reply with two To headers and an HTML body holding a quotation, a comment and a title. Its PDF
// attachment has a name that climbs out of its folder; the first capture test expects the
// quotation dropped and only plan.pdf kept as the name.
const std::string kReply =
    "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nTo: Cy <cy@example.org>\n"
    "Subject: Re: plans\nDate: Tue, 3 Jun 2008 11:05:30 +0200\nMessage-ID: <reply@x>\n"
    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
    "--b\nContent-Type: text/html; charset=utf-8\n\n"
    "<html><head><title>t</title></head><body><p>My answer</p><!-- c -->"
    "<blockquote type=\"cite\"><p>Your question</p></blockquote></body></html>\n"
    "--b\nContent-Type: application/pdf; name=\"../../plan.pdf\"\n"
    "Content-Disposition: attachment; filename=\"../../plan.pdf\"\n"
    "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQ=\n--b--\n";

// The text and HTML parts differ ("plain X" against "html X"), so a test can tell which part
// became the note.
std::string plain(const std::string& id, const std::string& subject) {
    return "From: a@b.c\nSubject: " + subject + "\nMessage-ID: <" + id +
           ">\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\nContent-Type: text/plain\n\nplain " +
           subject + "\n--a\nContent-Type: text/html\n\n<p>html " + subject + "</p>\n--a--\n";
}

} // namespace

TEST(Capture, AQuickNoteOfTheShownMessageDropsQuotesButKeepsItsAttachments) {
    run([](Host& host) {
        // The command with tag 4121 is the one these tests use to make a quick note.
        host.choose({host.message(kReply)}, 4121);
        const auto notes = host.notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].title, "Re: plans");
        EXPECT_EQ(notes[0].resources, 1) << "the attachment, under a safe name";
        // The Message-ID is percent-encoded after the scheme: "<reply@x>" becomes
        // "%3Creply%40x%3E".
        EXPECT_EQ(notes[0].sourceURL, "message://%3Creply%40x%3E");
        const std::string content = host.contentOf("Re: plans");
        EXPECT_NE(content.find("My answer"), std::string::npos) << content;
        EXPECT_EQ(content.find("Your question"), std::string::npos) << content;
        EXPECT_NE(content.find("plan.pdf"), std::string::npos);
        // The attachment keeps its file name, but no "../" from the header's filename reaches the
        // note.
        EXPECT_EQ(content.find("../"), std::string::npos);
        const auto& delivered = appkit::NSUserNotificationCenter::defaultUserNotificationCenter()
                                    .deliveredNotifications();
        ASSERT_FALSE(delivered.empty());
        EXPECT_EQ(delivered.back().title, "New note created");
        EXPECT_EQ(delivered.back().userInfo.at("pluginSource"), Value("Quillbox"));
    });
}

// A picture the e-mail shows in place is in the note there, not in the list
// of attachments; one without a name is kept too.
TEST(Capture, APictureShownInPlaceStaysInPlace) {
    run([](Host& host) {
        const std::string mail =
            "From: shop@x\nSubject: Logo\nMessage-ID: <logo@x>\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\n"
            "Content-Type: multipart/related; boundary=\"r\"\n\n--r\n"
            "Content-Type: text/html\n\n<p>Hello</p><img src=\"cid:logo@shop\" alt=\"Shop\">"
            "<p>after</p>\n--r\nContent-Type: image/png\nContent-ID: <logo@shop>\n\nPNG\n--r--\n"
            "--m\nContent-Type: application/pdf\nContent-Disposition: attachment; "
            "filename=\"bill.pdf\"\n\n%PDF\n--m--\n";
        host.choose({host.message(mail)}, 4121);
        ASSERT_EQ(host.notes().size(), 1u);
        // Two resources: the inline PNG and the attached PDF.
        EXPECT_EQ(host.notes()[0].resources, 2);
        const std::string whole = host.contentOf("Logo");
        // The text is cut at the end of the note body, so the resource entries that follow in the
        // export are not searched.
        const std::string content = whole.substr(0, whole.find("</content>"));
        const auto hello = content.find("Hello");
        const auto picture = content.find("<en-media alt=\"Shop\"");
        const auto after = content.find("after");
        ASSERT_NE(picture, std::string::npos) << content;
        EXPECT_TRUE(hello < picture && picture < after) << content;
        EXPECT_NE(content.find("image/png"), std::string::npos) << content;
        // After the picture's media tag closes, image/png must not appear again in the body, so
        // the picture is not also listed among the attachments.
        EXPECT_EQ(content.find("image/png", content.find("/>", picture)), std::string::npos)
            << "not listed again: " << content;
        EXPECT_NE(content.find("application/pdf"), std::string::npos) << content;
    });
}

TEST(Capture, OnlyTheSelectionButEveryAttachment) {
    run([](Host& host) {
        // The viewer is opened and its selected HTML set before the command is sent, so the
        // selection is in place when the command runs.
        host.mail.openViewer({host.message(kReply)});
        host.mail.setSelectionHTML(std::string("<p>Just this</p>"));
        auto item = appkit::NSMenuItem::make("command", "createNote:");
        item->tag = 4121;
        objc::send(host.mail.application(), "createNote:", Value(item));
        foundation::RunLoop::main().runFor(2.0);
        ASSERT_EQ(host.notes().size(), 1u);
        EXPECT_EQ(host.notes()[0].resources, 1);
        const std::string content = host.contentOf("Re: plans");
        EXPECT_NE(content.find("Just this"), std::string::npos) << content;
        EXPECT_EQ(content.find("My answer"), std::string::npos) << content;
    });
}

TEST(Capture, SeveralEmailsBecomeQuickNotesWhateverTheCommand) {
    run([](Host& host) {
        // With tag 4122 and more than one e-mail, the result is still quick notes. The third
        // e-mail has no Message-ID and is dropped without a beep, which the next two checks
        // confirm.
        host.choose({host.message(plain("one@x", "first")), host.message(plain("two@x", "second")),
                     host.message("From: a@b.c\nSubject: no id\n\nx\n")},
                    4122);
        const auto notes = host.notes();
        ASSERT_EQ(notes.size(), 2u) << "the e-mail without Message-ID is skipped silently; "
                                    << (appkit::NSAlert::history().empty()
                                            ? std::string("no alert")
                                            : appkit::NSAlert::history().back().informativeText);
        EXPECT_EQ(host.beeps(), 0);
        EXPECT_NE(host.contentOf("first").find("html first"), std::string::npos)
            << "the HTML part of the alternatives";
        EXPECT_TRUE(
            foundation::UserDefaults::standard().objectForKey("HVQBLastUsedNotebookDict").isNil())
            << "without the quick dialog nothing is remembered";
    });
}

// Each kind of body gives the same note alone (the shown document) and
// among several e-mails (the body part): text escaped with its line breaks,
// an empty HTML part falling back to the text beside it.
TEST(Capture, EveryKindOfBodyGivesTheSameNoteAloneAndInABatch) {
    // name doubles as the Subject and the Message-ID's local part, so contentOf(name) finds each
    // note. Every expected string must appear in that note and no absent one may.
    struct Row {
        const char* name;
        std::string headersAndBody;
        std::vector<std::string> expected;
        std::vector<std::string> absent{};
    };
    // The rows cover these cases. Plain text must be escaped and keep its line break. A type
    // without a subtype must still be read. A whitespace-only HTML part must fall back to its text
    // sibling, and a delivery report must give its readable part. Inline text parts must be joined
    // while a text attachment is left out, and office-style conditional markup and empty
    // paragraphs must be dropped.
    const std::vector<Row> rows = {
        {"plain",
         "Content-Type: text/plain; charset=utf-8\n\nSee <filename> & more.\nLine two\n",
         {"See &lt;filename&gt; &amp; more.\nLine two"}},
        {"no subtype", "Content-Type: text\n\nBody without subtype\n", {"Body without subtype"}},
        {"empty html",
         "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=Z\n\n--Z\n"
         "Content-Type: text/plain\n\nThe real text.\n--Z\nContent-Type: text/html\n\n \n--Z--\n",
         {"The real text."}},
        {"report",
         "MIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status; "
         "boundary=B\n\n--B\nContent-Type: text/plain\n\nCould not be delivered.\n--B\n"
         "Content-Type: message/delivery-status\n\nAction: failed\n--B--\n",
         {"Could not be delivered."}},
        {"footer",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=M\n\n--M\n"
         "Content-Type: multipart/alternative; boundary=A\n\n--A\nContent-Type: text/plain\n\n"
         "body words\n--A\nContent-Type: text/html\n\n<p>body words in html</p>\n--A--\n--M\n"
         "Content-Type: text/plain\n\nlist footer words\n--M\nContent-Type: text/plain; "
         "name=notes.txt\nContent-Disposition: attachment; filename=notes.txt\n\nattached "
         "words\n--M--\n",
         {"body words in html", "list footer words"},
         {"attached words"}},
        {"outlook",
         "Content-Type: text/html\n\n<html xmlns:o=\"urn:schemas-microsoft-com:office:office\">"
         "<body><p class=MsoNormal>Hello,<o:p></o:p></p><p class=MsoListParagraph>"
         "<![if !supportLists]><span>1.</span><![endif]>First<o:p></o:p></p>"
         "<p class=MsoNormal><span></span>Bye<o:p>&nbsp;</o:p></p></body></html>\n",
         {"<p>Hello,</p>", "First</p>", "Bye"},
         {"supportLists", "endif", "<p/>", "<p></p>"}},
    };
    // One pass chooses each e-mail alone and the other chooses all of them at once. Each pass runs
    // in its own child with a fresh service, so notes from the first pass never reach the second.
    for (const bool batch : {false, true}) {
        run([&](Host& host) {
            std::vector<std::shared_ptr<mail::MailMessage>> selection;
            for (const Row& row : rows) {
                selection.push_back(host.message(std::string("From: a@b.c\nSubject: ") + row.name +
                                                 "\nMessage-ID: <" + row.name + "@x>\n" +
                                                 row.headersAndBody));
            }
            if (batch) {
                host.choose(selection, 4121);
            } else {
                for (const auto& message : selection) {
                    host.choose({message}, 4121);
                }
            }
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(row.name) + (batch ? " in a batch" : " alone"));
                const std::string content = host.contentOf(row.name);
                for (const std::string& text : row.expected) {
                    EXPECT_NE(content.find(text), std::string::npos) << content;
                }
                for (const std::string& text : row.absent) {
                    EXPECT_EQ(content.find(text), std::string::npos) << text << " in " << content;
                }
            }
        });
    }
}

TEST(Capture, NothingTargetedNothingDoneAndAnEmailWithoutIDBeeps) {
    run([](Host& host) {
        // An empty selection does nothing and gives no beep. A single e-mail without Message-ID
        // beeps once and makes no note, unlike in a batch, where such an e-mail is skipped
        // quietly.
        host.choose({}, 4121);
        EXPECT_EQ(host.beeps(), 0);
        host.choose({host.message("From: a@b.c\nSubject: no id\n\nx\n")}, 4121);
        EXPECT_EQ(host.beeps(), 1);
        EXPECT_TRUE(host.notes().empty());
    });
}

TEST(Capture, WithoutALinkTheUserIsAskedAndNothingIsCaptured) {
    // link is false here, so the account is never linked: the command must show exactly one alert
    // and make no note.
    run(
        [](Host& host) {
            host.choose({host.message(kReply)}, 4121);
            ASSERT_EQ(appkit::NSAlert::history().size(), 1u);
            EXPECT_EQ(appkit::NSAlert::history()[0].messageText, "Evernote is not linked yet");
            EXPECT_TRUE(host.notes().empty());
        },
        false);
}

namespace {

// Depth-first search by identifier that returns the first match in subview order, or null when
// there is none; a null root returns null at once.
std::shared_ptr<appkit::NSView> find(const std::shared_ptr<appkit::NSView>& root,
                                     const std::string& identifier) {
    if (!root || root->identifier == identifier) {
        return root;
    }
    for (const auto& view : root->subviews()) {
        if (auto found = find(view, identifier)) {
            return found;
        }
    }
    return nullptr;
}

// The quick-note dialog as the user sees it, with a scripted answer.
struct QuickDialog {
    // The pop-up's item titles, as they were when the dialog was last shown.
    std::vector<std::string> notebooks;
    // The completions the tag field offered for "u", which come from the account's existing tags.
    std::vector<std::string> cloud;
    int shown = 0;

    // Installs a modal responder. Each time a modal window is shown, it records the notebook
    // titles and the completions, picks the notebook, types and commits the tags, then clicks
    // Create or Cancel. Calling this again replaces the scripted answer while keeping the same
    // counters.
    void answer(const std::string& notebook, const std::string& tags, bool create) {
        appkit::NSApplication::sharedApplication().setModalResponder([this, notebook, tags,
                                                                      create](const Id& window) {
            ++shown;
            const auto root = std::dynamic_pointer_cast<appkit::NSWindow>(window)->contentView;
            const auto popUp =
                std::dynamic_pointer_cast<appkit::NSPopUpButton>(find(root, "notebook"));
            const auto field = std::dynamic_pointer_cast<appkit::NSTokenField>(find(root, "tags"));
            // If either control is missing, the assertion fails and the responder returns without
            // clicking anything.
            ASSERT_TRUE(popUp && field);
            notebooks.clear();
            for (const auto& item : popUp->menu->items) {
                notebooks.push_back(item->title);
            }
            cloud = field->completionsForSubstring("u", 0);
            popUp->selectItemWithTitle(notebook);
            field->typeText(tags);
            field->endEditing();
            std::dynamic_pointer_cast<appkit::NSButton>(find(root, create ? "create" : "cancel"))
                ->click();
        });
    }
};

} // namespace

TEST(Capture, TheQuickDialogChoosesNotebookAndTagsOrCancels) {
    run([](Host& host) {
        // Turns on the quick-note dialog, which the earlier scenarios leave off.
        foundation::UserDefaults::standard().setBool(true, "HVQBShowQuickNoteDialog");
        QuickDialog dialog;
        dialog.answer("Work", "urgent,from mail", true);
        host.choose({host.message(plain("one@x", "first"))}, 4121);
        EXPECT_EQ(dialog.shown, 1);
        // The account's default notebook comes first. The others follow without regard to case,
        // with digit runs compared as numbers, so 9 sorts before 10 and "notes 10" before "Work".
        EXPECT_EQ(dialog.notebooks, (std::vector<std::string>{"First Notebook\u00a0\U0001F49A",
                                                              "Notes 9", "notes 10", "Work"}));
        EXPECT_EQ(dialog.cloud, std::vector<std::string>{"urgent"}) << "the account's tags";
        auto notes = host.notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].notebook, "Work");
        // "urgent,from mail" is split at the comma into the existing tag and a new one.
        EXPECT_EQ(notes[0].tags, (std::vector<std::string>{"urgent", "from mail"}));

        dialog.answer("Work", "ignored", false);
        host.choose({host.message(plain("two@x", "second"))}, 4121);
        EXPECT_EQ(dialog.shown, 2);
        EXPECT_EQ(host.notes().size(), 1u) << "cancelled: nothing made";
        EXPECT_EQ(host.beeps(), 0);

        // Several e-mails: one dialog for all of them.
        dialog.answer("Notes 9", "", true);
        // Two e-mails open one dialog, and both notes go to the notebook chosen there.
        host.choose(
            {host.message(plain("three@x", "third")), host.message(plain("four@x", "fourth"))},
            4121);
        EXPECT_EQ(dialog.shown, 3);
        notes = host.notes();
        // If the count is wrong, the failure message lists each note's title and notebook.
        ASSERT_EQ(notes.size(), 3u) << [&] {
            std::string titles;
            for (const auto& n : notes) {
                titles += n.title + "/" + n.notebook + " ";
            }
            return titles;
        }();
        EXPECT_EQ(
            std::ranges::count_if(notes, [](const auto& n) { return n.notebook == "Notes 9"; }), 2);
    });
}

// --- The menus, the toolbar and the indicators -------------------------------

namespace {

// The plug-in's menu, fetched from the application. Later tests compare these pointers, so the
// same menu object must appear in the toolbar and in the header segment.
std::shared_ptr<appkit::NSMenu> quillboxMenu(Host& host) {
    return std::dynamic_pointer_cast<appkit::NSMenu>(
        objc::send(host.mail.application(), "quillboxMenu").object());
}

// Separators are listed as "-", so the expected layout can be written as a plain list of strings.
std::vector<std::string> titles(const appkit::NSMenu& menu) {
    std::vector<std::string> list;
    for (const auto& item : menu.items) {
        list.push_back(item->separator ? "-" : item->title);
    }
    return list;
}

// The first e-mail the application currently targets, or null when the reply is no array or an
// empty one. The tests use it to get the message object the host made for the open viewer.
Id firstTargeted(Host& host) {
    const Value emails = objc::send(host.mail.application(), "targetedEmails");
    return emails.array() && !emails.array()->empty() ? emails.array()->front().object() : nullptr;
}

} // namespace

TEST(Menus, ValidationFollowsTheSelectionAndTheSectionListsItsNotes) {
    run([](Host& host) {
        const auto menu = quillboxMenu(host);
        ASSERT_TRUE(menu);
        EXPECT_EQ(titles(*menu), (std::vector<std::string>{"", "Create quick note", "Create note",
                                                           "-", "Open Evernote..."}));
        // Re-validates the menu, then reports whether the quick-note item and the note item are
        // enabled.
        const auto states = [&] {
            menu->update();
            return std::pair(menu->items[1]->enabled, menu->items[2]->enabled);
        };
        host.mail.closeViewers();
        host.mail.openViewer({});
        EXPECT_EQ(states(), std::pair(false, false));
        host.mail.closeViewers();
        host.mail.openViewer(
            {host.message(plain("one@x", "first")), host.message(plain("two@x", "second"))});
        EXPECT_EQ(states(), std::pair(true, false)) << "two e-mails: only the quick note";

        // Once one@x has a note, the menu grows a separator, a disabled section header and an
        // indented entry for each note. Choosing an entry opens the note's view link in the
        // workspace.
        host.choose({host.message(plain("one@x", "first"))}, 4121);
        EXPECT_EQ(states(), std::pair(true, true));
        EXPECT_EQ(titles(*menu), (std::vector<std::string>{"", "Create quick note", "Create note",
                                                           "-", "Open Evernote...", "-",
                                                           "Associated Notes:", "first"}));
        EXPECT_FALSE(menu->items[6]->enabled);
        EXPECT_EQ(menu->items[6]->tag, 541243);
        EXPECT_EQ(menu->items[7]->indentationLevel, 1);
        objc::send(host.mail.application(), "openNote:", Value(menu->items[7]));
        const auto& opened = foundation::Workspace::shared().openedURLs();
        ASSERT_FALSE(opened.empty());
        EXPECT_TRUE(opened.back().starts_with("evernote:///view/")) << opened.back();

        host.mail.closeViewers();
        host.mail.openViewer({host.message(plain("other@x", "other"))});
        menu->update();
        // An e-mail without notes drops the section again, leaving only the five fixed items.
        EXPECT_EQ(menu->items.size(), 5u) << "no notes: only the fixed items";
    });
}

TEST(Menus, ARecordedShortcutReachesThePopUpItemAtOnce) {
    run([](Host& host) {
        const auto menu = quillboxMenu(host);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->items[1]->keyEquivalent, "");
        // Storing the shortcut in the defaults must update the quick-note item at once, with no
        // menu update in between.
        foundation::UserDefaults::standard().setObject(
            objc::Dictionary{{"characters", "q"},
                             {"charactersIgnoringModifiers", "q"},
                             {"keyCode", 12},
                             {"modifierFlags", 1179648}},
            "HVQBQuickNoteShortcut");
        EXPECT_EQ(menu->items[1]->keyEquivalent, "q");
        EXPECT_EQ(menu->items[1]->keyEquivalentModifierMask,
                  appkit::NSEventModifierFlagCommand | appkit::NSEventModifierFlagShift);
        EXPECT_EQ(menu->items[2]->keyEquivalent, "") << "the other item keeps its own";
    });
}

TEST(Menus, TheToolbarItemPullsDownTheMenu) {
    run([](Host& host) {
        const Id viewer = host.mail.openViewer({});
        // The plug-in's identifier is appended last to the viewer's default toolbar identifiers.
        const Value identifiers = objc::send(viewer, "toolbarDefaultItemIdentifiers:", Value());
        ASSERT_TRUE(identifiers.array());
        EXPECT_EQ(identifiers.array()->back(), Value("Quillbox"));
        const auto item = std::dynamic_pointer_cast<appkit::NSToolbarItem>(
            objc::send(viewer, "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", Value(),
                       Value("Quillbox"), Value(true))
                .object());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->label, "Quillbox");
        const auto button = std::dynamic_pointer_cast<appkit::NSPopUpButton>(item->view);
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->pullsDown);
        EXPECT_EQ(button->menu, quillboxMenu(host));
        ASSERT_TRUE(item->menuFormRepresentation);
        EXPECT_EQ(item->menuFormRepresentation->submenu, quillboxMenu(host));
        // The toolbar item's validation follows the targeted e-mails: off for an empty viewer, on
        // once an e-mail is shown.
        EXPECT_FALSE(objc::send(viewer, "validateToolbarItem:", Value(item)).boolValue())
            << "nothing selected";
        host.mail.openViewer({host.message(plain("one@x", "first"))});
        EXPECT_TRUE(objc::send(viewer, "validateToolbarItem:", Value(item)).boolValue());
        // Identifiers other than the plug-in's must still produce the host's own toolbar items.
        const auto reply =
            objc::send(viewer, "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", Value(),
                       Value("Reply"), Value(true));
        EXPECT_EQ(objc::valueForKey(reply.object(), "itemIdentifier"), Value("Reply"))
            << "the client's own items stay the client's";
    });
}

TEST(Indicators, ListRowsShowGreenForANoteAndGreyWhilePending) {
    run([](Host& host) {
        // Wraps a message in a list-row proxy and collects the names of the images it reports; a
        // non-array reply gives an empty list.
        const auto flags = [&](const Id& message) {
            const Id proxy = objc::createInstance(objc::lookUpClass("MessageListObjectProxy"));
            objc::setValueForKey(proxy, Value(message), "message");
            const Value images = objc::send(proxy, "flagImages");
            std::vector<std::string> names;
            if (images.array()) {
                for (const Value& image : *images.array()) {
                    names.push_back(objc::send(image.object(), "name").stringValue());
                }
            }
            return names;
        };
        host.choose({host.message(plain("one@x", "first"))}, 4121);
        EXPECT_EQ(flags(firstTargeted(host)), std::vector<std::string>{"evernote_green"});

        // With the rate limit in force, the next create is deferred, so the e-mail shows the grey
        // mark for a pending note.
        host.service->setRateLimit(std::pair(0, 3600.0));
        host.choose({host.message(plain("two@x", "second"))}, 4121);
        EXPECT_EQ(flags(firstTargeted(host)), std::vector<std::string>{"evernote_gray"});

        host.mail.closeViewers();
        host.mail.openViewer({host.message(plain("none@x", "none"))});
        EXPECT_TRUE(flags(firstTargeted(host)).empty()) << "the host's own (none)";
    });
}

TEST(Indicators, AClickedNotificationOfOursOpensItsNote) {
    run([](Host& host) {
        // Only a notification whose source is this plug-in and whose link can be used opens
        // anything. The following sends try an empty link, text that is no link, and another
        // plug-in's notification.
        const Id center =
            objc::createInstance(objc::lookUpClass("UserNotificationCenterController"));
        const auto opened = [] { return foundation::Workspace::shared().openedURLs().size(); };
        const std::size_t before = opened();
        objc::send(
            center, "userNotificationCenter:didActivateNotification:", Value(),
            Value(objc::Dictionary{
                {"userInfo", objc::Dictionary{{"pluginSource", "Quillbox"},
                                              {"noteURLString", "evernote:///view/1/s1/g/g/"}}}}));
        EXPECT_EQ(opened(), before + 1);
        EXPECT_EQ(foundation::Workspace::shared().openedURLs().back(),
                  "evernote:///view/1/s1/g/g/");
        for (const char* link : {"", "not a link at all"}) {
            objc::send(
                center, "userNotificationCenter:didActivateNotification:", Value(),
                Value(objc::Dictionary{{"userInfo", objc::Dictionary{{"pluginSource", "Quillbox"},
                                                                     {"noteURLString", link}}}}));
        }
        objc::send(
            center, "userNotificationCenter:didActivateNotification:", Value(),
            Value(objc::Dictionary{{"userInfo", objc::Dictionary{{"pluginSource", "Other"}}}}));
        EXPECT_EQ(opened(), before + 1) << "invalid links and others' notifications open nothing";
        (void)host;
    });
}

TEST(Indicators, OnOlderSystemsCellsHeadersAndTheMenuSegment) {
    // Minor version 9 makes the host present itself as the older system. There the plug-in's marks
    // go into table cell views, the header's segmented control and the header's date area.
    run(
        [](Host& host) {
            host.choose({host.message(plain("one@x", "first"))}, 4121);
            const Id noted = firstTargeted(host);
            const Id cell = objc::createInstance(objc::lookUpClass("RichTableCellView"));
            const auto indicators = [&] {
                // Counts subviews carrying the indicator tag, or -1 if the cell is not a view at
                // all.
                const auto view = std::dynamic_pointer_cast<appkit::NSView>(cell);
                return view ? std::ranges::count_if(view->subviews(),
                                                    [](const auto& v) { return v->tag == 125423; })
                            : -1;
            };
            objc::send(cell, "setObjectValue:", Value(noted));
            EXPECT_EQ(indicators(), 1);
            objc::send(cell, "setObjectValue:", Value(noted));
            EXPECT_EQ(indicators(), 1) << "replaced, not added twice";
            host.mail.closeViewers();
            host.mail.openViewer({host.message(plain("none@x", "none"))});
            objc::send(cell, "setObjectValue:", Value(firstTargeted(host)));
            EXPECT_EQ(indicators(), 0) << "re-bound to an e-mail without notes";

            const Id controller = objc::createInstance(objc::lookUpClass("MessageViewController"));
            auto buttons = appkit::make<appkit::NSSegmentedControl>();
            buttons->setSegmentCount(2);
            objc::setValueForKey(controller, Value(buttons), "actionButtons");
            // Called twice to show that the menu segment is added only once.
            objc::send(controller, "_updateHeaderMouseOver");
            objc::send(controller, "_updateHeaderMouseOver");
            ASSERT_EQ(buttons->segmentCount(), 3u) << "added once";
            EXPECT_EQ(buttons->segments.back().tag, 42);
            EXPECT_EQ(buttons->segments.back().width, 40);
            EXPECT_EQ(buttons->segments.back().menu, quillboxMenu(host));
        },
        true, 9);
}

TEST(Indicators, TheHeaderShowsTheNoteBesideTheDate) {
    run(
        [](Host& host) {
            host.choose({host.message(plain("one@x", "first"))}, 4121);
            const Id noted = firstTargeted(host);
            const Id controller = objc::createInstance(objc::lookUpClass("HeaderViewController"));
            auto container = appkit::make<appkit::NSView>();
            auto date = appkit::make<appkit::NSTextField>();
            container->addSubview(date);
            objc::setValueForKey(controller, Value(date), "dateReceivedField");
            // Counts marks among the date field's siblings in its container, which is where the
            // mark is expected to be placed.
            const auto marks = [&] {
                return std::ranges::count_if(container->subviews(),
                                             [](const auto& v) { return v->tag == 125423; });
            };
            objc::send(controller, "setRepresentedObject:", Value(noted));
            ASSERT_EQ(marks(), 1);
            const auto& mark = *std::ranges::find_if(
                container->subviews(), [](const auto& v) { return v->tag == 125423; });
            // The mark is tied by two constraints, the first with a constant of -10.
            ASSERT_EQ(mark->constraints.size(), 2u);
            EXPECT_EQ(mark->constraints[0].constant, -10);
            host.mail.closeViewers();
            host.mail.openViewer({host.message(plain("none@x", "none"))});
            objc::send(controller, "setRepresentedObject:", Value(firstTargeted(host)));
            EXPECT_EQ(marks(), 0);
        },
        true, 9);
}

TEST(Menus, ValidationWithTheClientsPrefixedClasses) {
    // The host's classes get a name prefix here; menu validation and the toolbar identifiers must
    // still work through those classes.
    run(
        [](Host& host) {
            const auto menu = quillboxMenu(host);
            ASSERT_TRUE(menu);
            host.mail.closeViewers();
            host.mail.openViewer({host.message(plain("one@x", "first"))});
            menu->update();
            EXPECT_TRUE(menu->items[1]->enabled);
            EXPECT_TRUE(menu->items[2]->enabled);
            const Id viewer = host.mail.openViewer({});
            const Value identifiers = objc::send(viewer, "toolbarAllowedItemIdentifiers:", Value());
            ASSERT_TRUE(identifiers.array());
            EXPECT_EQ(identifiers.array()->back(), Value("Quillbox"));
        },
        true, 10, "MF");
}

// --- The note dialog, with its editor in the real browser engine ------------

namespace {

// The note dialog's fields as a user finds them.
struct NoteDialog {
    std::shared_ptr<appkit::NSWindow> window;
    // Looks a control up by identifier under the window's content view. The result is null if
    // there is no such control or it has another type.
    template <class T> std::shared_ptr<T> field(const std::string& identifier) const {
        return std::dynamic_pointer_cast<T>(window->contentView->viewWithIdentifier(identifier));
    }
    std::shared_ptr<webkit::WebView> editor() const { return field<webkit::WebView>("editor"); }
    // Pumps the web view until its page reports ready, for up to 30 seconds; returns false on
    // timeout.
    bool waitForEditor() const {
        const auto view = editor();
        return view->runUntil([&] { return objc::send(view, "isReady").boolValue(); }, 30);
    }
    void save() const {
        field<appkit::NSButton>("save")->click();
        // Until the dialog closes, or Save comes back after a failure.
        editor()->runUntil(
            [&] {
                return foundation::RunLoop::main().modalStopping() ||
                       field<appkit::NSButton>("save")->enabled;
            },
            30);
    }
};

// The scripted user: each dialog runs the next step.
void inNoteDialog(std::function<void(const NoteDialog&)> step) {
    // Every modal window the application shows is handed to step as a NoteDialog. The test clears
    // the responder with nullptr at its end.
    appkit::NSApplication::sharedApplication().setModalResponder(
        [step = std::move(step)](const Id& shown) {
            step(NoteDialog{std::dynamic_pointer_cast<appkit::NSWindow>(shown)});
        });
}

} // namespace

TEST(NoteDialog, SavesDefersFailsAndCancelsWithTheEditorsText) {
    run([](Host& host) {
        const auto& notifications =
            appkit::NSUserNotificationCenter::defaultUserNotificationCenter();
        auto& application = appkit::NSApplication::sharedApplication();

        // Saved: the fields and the editor's text reach the note.
        inNoteDialog([](const NoteDialog& dialog) {
            ASSERT_TRUE(dialog.waitForEditor()) << "the editor page never became ready";
            // Runs the work queued on readiness, which puts the e-mail's text into the editor
            // again.
            foundation::RunLoop::main().runPending();
            EXPECT_NE(objc::send(dialog.editor(), "data").stringValue().find("html first"),
                      std::string::npos)
                << "the e-mail's text, put in again on readiness";
            const auto box = dialog.field<appkit::NSButton>("attachments");
            // This e-mail has no attachments, so the box is disabled, unchecked and says so in its
            // title.
            EXPECT_FALSE(box->enabled);
            EXPECT_EQ(box->state, 0);
            EXPECT_EQ(box->title, "Include email attachments (No attachments)");
            // No reminder in the past: the earliest date is when the dialog opened.
            const auto date = dialog.field<appkit::NSDatePicker>("reminderDate");
            const double now = foundation::RunLoop::main().now();
            // A date one day in the past is clamped to the minimum date, which equals the dialog's
            // opening time within a second.
            date->pickDate(now - 86'400);
            EXPECT_EQ(date->dateValue.doubleValue(), date->minDate.doubleValue());
            EXPECT_NEAR(date->minDate.doubleValue(), now, 1.0);
            date->pickDate(now + 86'400);
            dialog.field<appkit::NSButton>("reminder")->click();
            dialog.field<appkit::NSTextField>("title")->stringValue = "Edited title";
            dialog.field<appkit::NSTokenField>("tags")->typeText("urgent, from mail");
            // An edit through the editor's own commands.
            dialog.editor()->stringByEvaluatingJavaScriptFromString(
                "CKEDITOR.instances.editor.insertHtml('<p>typed in the dialog</p>')");
            // Gives the editor half a second to apply the inserted HTML before Save reads its
            // content.
            dialog.editor()->runUntil([] { return false; }, 0.5);
            dialog.save();
            EXPECT_TRUE(foundation::RunLoop::main().modalStopping()) << [] {
                const auto& alerts = appkit::NSAlert::history();
                return alerts.empty() ? std::string("no alert") : alerts.back().informativeText;
            }();
        });
        // Tag 4122 with a single e-mail opens the note dialog scripted above.
        host.choose({host.message(plain("first@x", "first"))}, 4122);
        auto notes = host.notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].title, "Edited title");
        EXPECT_EQ(notes[0].tags, (std::vector<std::string>{"urgent", "from mail"}))
            << "the blank after the comma is not part of the service's tag";
        std::string content = host.contentOf("Edited title");
        EXPECT_NE(content.find("html first"), std::string::npos) << content;
        EXPECT_NE(content.find("typed in the dialog"), std::string::npos) << content;
        EXPECT_NE(content.find("<reminder-time>"), std::string::npos) << content;
        ASSERT_FALSE(notifications.deliveredNotifications().empty());
        EXPECT_EQ(notifications.deliveredNotifications().back().title, "New note created");
        EXPECT_TRUE(application.attachedSheets().empty()) << "the sheet has closed";

        // Failed: an alert, the dialog stays with Save enabled; a second Save works.
        host.service->failNext("createNote", evernote::EDAMErrorCode_QUOTA_REACHED);
        inNoteDialog([](const NoteDialog& dialog) {
            ASSERT_TRUE(dialog.waitForEditor());
            const auto box = dialog.field<appkit::NSButton>("attachments");
            EXPECT_TRUE(box->enabled);
            // kReply has one attachment, so the box is enabled and shows the count.
            EXPECT_EQ(box->title, "Include email attachments (1)");
            dialog.save();
            ASSERT_FALSE(appkit::NSAlert::history().empty());
            EXPECT_EQ(appkit::NSAlert::history().back().messageText, "Quillbox Error");
            EXPECT_TRUE(appkit::NSAlert::history().back().informativeText.starts_with(
                "Quillbox failed to create a new note.\n\n"));
            const auto save = dialog.field<appkit::NSButton>("save");
            EXPECT_TRUE(save->enabled);
            EXPECT_EQ(save->title, "Save");
            EXPECT_FALSE(foundation::RunLoop::main().modalStopping()) << "still open";
            dialog.save();
        });
        host.choose({host.message(kReply)}, 4122);
        EXPECT_EQ(host.notes().size(), 2u) << "made by the second Save";

        // Deferred on the rate limit: the dialog closes and says so.
        host.service->setRateLimit(std::pair(0, 3600.0));
        inNoteDialog([](const NoteDialog& dialog) {
            ASSERT_TRUE(dialog.waitForEditor());
            dialog.save();
            EXPECT_TRUE(foundation::RunLoop::main().modalStopping());
        });
        host.choose({host.message(plain("third@x", "third"))}, 4122);
        EXPECT_EQ(host.notes().size(), 2u);
        EXPECT_EQ(notifications.deliveredNotifications().back().title, "Note creation delayed");
        // Lifts the limit so the cancel case below is not affected by it.
        host.service->setRateLimit(std::nullopt);

        // Cancelled: nothing made, no beep.
        inNoteDialog([](const NoteDialog& dialog) {
            ASSERT_TRUE(dialog.waitForEditor());
            dialog.field<appkit::NSButton>("cancel")->click();
        });
        host.choose({host.message(plain("fourth@x", "fourth"))}, 4122);
        EXPECT_EQ(host.notes().size(), 2u);
        EXPECT_EQ(host.beeps(), 0);
        // Clears the responder, so no later modal window is answered by these steps.
        application.setModalResponder(nullptr);
    });
}

// --- The preferences page, drawn and translated ---------------------------------

namespace {

// The scenario once with English and once with German as the user's language.
void inEnglishAndGerman(const std::function<void(Host&, bool german)>& scenario) {
    // Each language runs in its own child. LC_ALL and LC_MESSAGES are cleared for the scope,
    // because either would take precedence over LANG.
    for (const bool german : {false, true}) {
        testsupport::ScopedEnv lang("LANG", german ? "de_DE.UTF-8" : "C");
        testsupport::ScopedEnv all("LC_ALL", nullptr);
        testsupport::ScopedEnv messages("LC_MESSAGES", nullptr);
        run([&](Host& host) { scenario(host, german); });
    }
}

} // namespace

// Loading through the host's bundle class must reach the plug-in's replacement loader, which
// translates the interface file. The window title is checked in both languages, and the top-level
// objects come back through the out value.
TEST(PreferencesPage, TheToolkitsLoaderTranslatesThePlugInsInterfaceFiles) {
    // Through the exchanged loadNibNamed:owner:topLevelObjects: of the client's bundle class.
    inEnglishAndGerman([](Host&, bool german) {
        const Id bundle =
            objc::send(objc::classHandle(objc::lookUpClass("NSBundle")), "bundleWithPath:",
                       Value(std::string(QUILLBOX_BUILD_BUNDLES "/Quillbox.mailbundle")))
                .object();
        ASSERT_TRUE(bundle);
        const Id owner = objc::createInstance(objc::lookUpClass("HVQuillboxViewController"));
        Value topLevel;
        ASSERT_TRUE(objc::send(bundle, "loadNibNamed:owner:topLevelObjects:",
                               Value(std::string("QuillboxNoteView")), Value(owner),
                               Value::out(&topLevel))
                        .boolValue());
        const auto window =
            std::dynamic_pointer_cast<appkit::NSWindow>(objc::send(owner, "noteWindow").object());
        ASSERT_TRUE(window);
        EXPECT_EQ(window->title, german ? "Notiz erstellen" : "Create note");
        ASSERT_TRUE(topLevel.array());
        EXPECT_FALSE(topLevel.array()->empty());
    });
}

TEST(PreferencesPage, DrawnInEnglishAndTranslatedIntoGerman) {
    inEnglishAndGerman([](Host&, bool german) {
        const Id module =
            objc::send(objc::classHandle(objc::lookUpClass("HVQuillboxPreferenceModule")),
                       "sharedInstance")
                .object();
        const auto page = std::dynamic_pointer_cast<appkit::NSView>(
            objc::send(module, "viewForPreferenceNamed:", Value(std::string("Quillbox"))).object());
        ASSERT_TRUE(page);
        const auto remember = std::dynamic_pointer_cast<appkit::NSButton>(page->viewWithTag(1));
        ASSERT_TRUE(remember);
        if (!german) {
            EXPECT_EQ(remember->title, "Remember the last notebook");
            // Only the English page is compared with the stored image; the German pass checks only
            // the translated title.
            EXPECT_TRUE(testsupport::matchesGolden(appkit::renderPNG(*page), "preferences"));
        } else {
            EXPECT_EQ(remember->title, "Letztes Notizbuch merken");
        }
    });
}
