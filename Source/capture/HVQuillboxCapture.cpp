/*
 * Turns the e-mails that the mail client's viewers target into note requests and hands them to the
 * shared dialog controller. HVQBCreateNote checks that the account is linked and reads the action
 * type from the sender's tag. HVQBCreateNoteWithActionType then builds a Capture that holds the
 * application, the action type, the account key and the remembered notebook. Two or more e-mails
 * go through severalEmails, which asks at most once for tags and a notebook and makes quick notes.
 * A single e-mail goes through oneEmail, which prefers the viewer's rendered document, reached
 * through a completion block into selection, and otherwise falls back to the body parts. E-mails
 * left out for having no body or for a cancelled dialog are recorded with that reason.
 */
#include "HVQuillboxCapture.h"

#include "HVEverNoteController.h"
#include "HVQBTemporaryCopies.h"
#include "HVQuillboxAlerts.h"
#include "HVQuillboxCaptureFiles.h"
#include "HVQuillboxLocalization.h"
#include "HVQuillboxPluginDelegate.h"
#include "HVQuillboxSettings.h"
#include "HVQuillboxViewController.h"

#include "appkit/Controls.h"
#include "foundation/Files.h"

#include "foundation/Log.h"
#include "foundation/Text.h"
#include <cstdlib>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

using objc::Id;
using objc::Value;

void beep() {
    appkit::NSApplication::sharedApplication().beep();
}

// Sends only when the receiver is non-null and answers the selector, and otherwise returns an
// empty Value. Chained calls on a missing object therefore end in nil instead of failing.
Value send(const Id& receiver, const char* selector) {
    return receiver && objc::respondsToSelector(receiver, selector) ? objc::send(receiver, selector)
                                                                    : Value();
}

// Tries "identifier" and then "deliveryIdentifier" on the preferred delivery account. With no
// account, or when neither selector is answered, every such capture shares the one fixed key
// "dummy".
std::string accountIdentifier(const Id& application) {
    const Id preferred = send(application, "preferredAccountBasedOnSelection").object();
    const Id account = send(preferred, "deliveryAccount").object();
    for (const char* selector : {"identifier", "deliveryIdentifier"}) {
        if (account && objc::respondsToSelector(account, selector)) {
            return objc::send(account, selector).stringValue();
        }
    }
    return "dummy";
}

std::optional<std::string> messageIDOfMessage(const Id& message) {
    const Id headers = objc::valueForKey(message, "headers").object();
    const unsigned minor = HVQuillboxPluginDelegate::systemVersionMinor();
    Value id;
    // The header call depends on the minor system version: 9 uses firstHeaderForKey:, and 10 or
    // later uses firstMessageIDForKey:. Below 9, id stays empty and the result is nullopt.
    if (minor == 9) {
        id = objc::send(headers, "firstHeaderForKey:", "Message-ID");
    } else if (minor >= 10) {
        id = objc::send(headers, "firstMessageIDForKey:", "Message-ID");
    }
    // An empty ID counts as none, so callers beep or skip the e-mail.
    if (!id.string() || id.string()->empty()) {
        return std::nullopt;
    }
    return *id.string();
}

// Why an e-mail made no note, as the command prints it.
constexpr const char* kNoBody = "the e-mail has no text or HTML part to make a note of";
// The reason recorded for every e-mail whose quick-note dialog returned 1.
constexpr const char* kDialogCancelled = "the quick-note dialog was cancelled";

std::string subjectOf(const Id& message) {
    return send(message, "subject").stringValue();
}

// A nil value counts as blank, and only ASCII whitespace is skipped. For example, "\r\n  " is
// blank, but "&nbsp;" is not.
bool isBlank(const Value& content) {
    const std::string* text = content.string();
    return !text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The HTML part over the text part, wherever in the preferred part's tree;
// an HTML part with nothing in it (as many senders add beside the full text)
// does not count.
Id chosenBodyPart(const Id& message) {
    const Id body = send(message, "messageBody").object();
    const Id preferred = send(body, "preferredBodyPart").object();
    Id html = send(preferred, "textHtmlPart").object();
    Id text = send(preferred, "textPart").object();
    const Value subparts = send(preferred, "subparts");
    // Subparts only fill in what the preferred part itself lacked, and the first subpart that has
    // each kind wins.
    if (const objc::Array* list = subparts.array()) {
        for (const Value& subpart : *list) {
            if (!html) {
                html = send(subpart.object(), "textHtmlPart").object();
            }
            if (!text) {
                text = send(subpart.object(), "textPart").object();
            }
        }
    }
    // The text part replaces the HTML part only when both exist and the HTML decodes to whitespace
    // alone. For example, an HTML part of " \n" beside a text part of "Hi" gives the text part.
    if (html && text && isBlank(send(html, "decodedContent"))) {
        return text;
    }
    return html ? html : text;
}

void appendShown(std::string& html, const Id& part) {
    const std::string content = send(part, "decodedContent").stringValue();
    // The content type is compared exactly with "text/html". Any other type, including plain text,
    // is escaped inside <pre>.
    if (send(part, "contentType").stringValue() == "text/html") {
        html += content;
        return;
    }
    html += "<pre>";
    foundation::appendXmlEscaped(html, content, true);
    html += "</pre>";
}

// The body as HTML, as the viewer shows it: an HTML part as it is, a text
// part escaped in a <pre> so that its markup-like words and line breaks stay.
// Nothing when the e-mail has no body part.
std::optional<std::string> bodyHTML(const Id& message) {
    // The parts the viewer shows (every inline one of a mixed e-mail, say).
    std::vector<Id> shown;
    // The nested send makes a missing messageBody yield no list instead of failing.
    const Value parts = send(send(message, "messageBody").object(), "shownParts");
    if (const objc::Array* list = parts.array()) {
        for (const Value& part : *list) {
            shown.push_back(part.object());
        }
    }
    // chosenBodyPart is used only when the viewer lists no shown parts. A part whose
    // decodedContent is nil counts as no body.
    if (shown.empty()) {
        const Id part = chosenBodyPart(message);
        if (!part || send(part, "decodedContent").isNil()) {
            return std::nullopt;
        }
        shown.push_back(part);
    }
    std::string html;
    // Parts are joined in the viewer's order. For example, an HTML part followed by a text part
    // gives the HTML and then "<pre>…</pre>".
    for (const Id& part : shown) {
        appendShown(html, part);
    }
    return html;
}

// A value that is not an array contributes no items to the join.
std::string joined(const Value& list) {
    std::vector<std::string> texts;
    if (const objc::Array* items = list.array()) {
        for (const Value& item : *items) {
            texts.push_back(item.stringValue());
        }
    }
    return foundation::joined(texts);
}

// Saves each attachment entry (a file wrapper and a file name) in the
// private temporary folder; what could not be written is said in *problems.
// Into the note: each file's path, and its bytes as the host holds them
// (the submission sends those instead of reading the file back).
void saveAttachments(const Value& entries, HVQuillboxNote& note) {
    std::vector<std::string>* problems = &note.fileProblems;
    std::vector<std::string>& paths = note.attachments;
    const objc::Array* list = entries.array();
    // Entries that are not an array save nothing and report no problem.
    if (!list) {
        return;
    }
    // Each e-mail's attachments get a new folder of their own: names then
    // clash only within one e-mail, and many e-mails with the same attachment
    // name are not numbered against each other (which made a thousand
    // e-mails quadratic).
    foundation::fs::path folder;
    // The folder is made only when there is at least one entry, so an e-mail without attachments
    // creates no folder.
    if (!list->empty()) {
        const foundation::fs::path base = foundation::temporaryDirectory();
        std::string pattern = (base / "attachments-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the directory. On failure, the reason
        // comes from errno, or from fixed text when there is no base folder, and no attachment is
        // attempted.
        if (!base.empty() && mkdtemp(pattern.data())) {
            folder = pattern;
        } else {
            const std::string why =
                base.empty() ? "there is no private temporary folder" : std::strerror(errno);
            problems->push_back("the attachments could not be saved under " + base.string() + ": " +
                                why);
            foundation::NSLog("Quillbox: " + problems->back());
            return;
        }
    }
    // Shared by every entry of this e-mail, so repeated names are numbered within this one folder.
    HVQBTakenNames taken;
    for (const Value& entry : *list) {
        const Id attachment = entry.object();
        const Id wrapper = send(attachment, "fileWrapper").object();
        const std::string name = send(attachment, "filename").stringValue();
        // An entry without a file wrapper is skipped without recording a problem.
        if (folder.empty() || !wrapper) {
            continue;
        }
        // The host writes the file itself (decoding as it goes): a large
        // attachment is never held whole here.
        std::string problem;
        // Cleared so that a leftover errno is not reported as the reason when the host fails
        // without setting one.
        errno = 0;
        const auto path = HVQBSaveAttachmentWith(
            folder, name,
            [&wrapper](int, const foundation::fs::path& at, std::string* why) {
                // The file descriptor goes unused. HVQBSaveAttachmentWith has already created the
                // file exclusively at this path, and the wrapper writes to it by name; a failed
                // write is unlinked there.
                if (send(wrapper, "writeToFile:", at.string()).boolValue()) {
                    return true;
                }
                *why = errno != 0 ? std::strerror(errno) : "the host could not write it";
                return false;
            },
            &problem, &taken);
        if (path) {
            paths.push_back(path->string());
            // A picture the e-mail shows in place goes there in the note.
            if (objc::respondsToSelector(attachment, "contentID")) {
                // Inline parts are keyed by content ID, and try_emplace keeps the first path when
                // an ID repeats.
                if (std::string id = send(attachment, "contentID").stringValue(); !id.empty()) {
                    note.inlineParts.try_emplace(std::move(id), path->string());
                }
            }
        } else {
            problems->push_back("the attachment \"" + name + "\" could not be saved: " + problem);
            foundation::NSLog("Quillbox: " + problems->back());
        }
    }
    // The folder is removed when no file was saved. The error_code form makes a failed removal
    // pass silently instead of throwing.
    if (paths.empty() && !folder.empty()) {
        std::error_code ec;
        foundation::fs::remove(folder, ec); // nothing in it to remove later
    }
}

// The request's e-mail fields.
void fill(HVQuillboxNote& note, const Id& message, const std::string& messageID) {
    const Id headers = objc::valueForKey(message, "headers").object();
    note.messageID = messageID;
    // Title and emailSubject both come from the subject, the first through key-value access and
    // the second through a guarded send.
    note.title = objc::valueForKey(message, "subject").stringValue();
    note.emailSender = send(message, "sender").stringValue();
    note.emailSubject = send(message, "subject").stringValue();
    note.emailDateString = objc::send(headers, "firstHeaderForKey:", "Date").stringValue();
    const std::string to = joined(objc::send(headers, "addressListForKey:", "To"));
    const std::string cc = joined(objc::send(headers, "addressListForKey:", "Cc"));
    // To and Cc are set only when they join to something, otherwise the note keeps its own values.
    if (!to.empty()) {
        note.emailRecipients = to;
    }
    if (!cc.empty()) {
        note.emailCcRecipients = cc;
    }
    const objc::Value raw = send(message, "rawSource");
    // The raw source is taken as data when the host gives data. The fallback below builds a new
    // Data from the characters of the string.
    note.emailRawSource = raw.sharedData();
    if (!note.emailRawSource && raw.string()) { // a host that gives the bytes as text
        note.emailRawSource =
            std::make_shared<const objc::Data>(raw.string()->begin(), raw.string()->end());
    }
}

void remember(const std::shared_ptr<HVQuillboxSimpleNotebook>& notebook,
              const std::string& accountKey) {
    // The same entry is stored under both the global last-used key and the account's key, so
    // either remember mode finds it next time.
    const objc::Dictionary entry{{"name", notebook->name()},
                                 {"isBusiness", notebook->isBusiness()}};
    HVQuillboxSettings::store().setObject(entry, HVQBLastUsedNotebookDictKey);
    HVQuillboxSettings::store().setObject(entry, accountKey);
}

Id mainWindow(const Id& application) {
    return send(application, "mainWindow").object();
}

// Per-command state. It is copied into the completion block, so it outlives the call that started
// the capture.
struct Capture {
    Id application;
    std::int64_t actionType;
    std::string accountKey;
    std::shared_ptr<HVQuillboxSimpleNotebook> remembered;
    std::string notice{}; // the remembered notebook was gone

    // The fallback is said only for notes that went where it led.
    void sayFallback(HVQuillboxNote& note) const {
        // This compares pointer identity: a notebook the dialog picked in place of the remembered
        // one drops the notice.
        if (!notice.empty() && note.simpleNotebook == remembered) {
            note.notice = notice;
        }
    }

    void handOver(const std::shared_ptr<HVQuillboxNote>& note) const {
        auto& dialogs = HVQuillboxViewController::sharedController();
        if (actionType == HVQBQuickNoteActionType) {
            note->addAttachments =
                HVQuillboxSettings::boolForKey(HVQBAddAttachmentsToQuickNotesKey);
            if (HVQuillboxSettings::boolForKey(HVQBShowQuickNoteDialogKey)) {
                // A result of 1 is handled as cancellation. The skip is recorded and this note's
                // temporary files are removed before returning.
                if (dialogs.showQuickNoteDialogForWindow(mainWindow(application), remembered) ==
                    1) {
                    dialogs.recordSkipped(note->messageID, note->title, kDialogCancelled);
                    HVQBTemporaryCopies::removeTemporaryFiles(*note);
                    return;
                }
                // The dialog's note overrides tags only when it has some, and the notebook only
                // when it has one.
                if (const auto chosen = dialogs.currentNote()) {
                    if (!chosen->tags.empty()) {
                        note->tags = chosen->tags;
                    }
                    if (chosen->simpleNotebook) {
                        note->simpleNotebook = chosen->simpleNotebook;
                    }
                }
            }
            sayFallback(*note);
            // The single-e-mail quick note stores no last-used notebook. The dialog path below
            // stores whichever notebook the note holds once the call returns.
            dialogs.createNoteForNote(note);
            return;
        }
        sayFallback(*note);
        dialogs.createNoteWithDialogForWindow(mainWindow(application), note);
        if (note->simpleNotebook) {
            remember(note->simpleNotebook, accountKey);
        }
    }

    void oneEmail(const Id& message) const {
        const Value viewers = send(application, "messageViewers");
        // With no viewer there is nothing to read from, and nothing is beeped or recorded.
        if (!viewers.array() || viewers.array()->empty()) {
            return;
        }
        const auto messageID = messageIDOfMessage(message);
        // Without a message ID there is nothing to record the skip under, so only a beep follows.
        if (!messageID) {
            beep();
            return;
        }
        Id documentView = viewers.array()->front().object();
        // Walks from the first viewer down to its document view. A missing step leaves null for
        // every step after it.
        for (const char* step : {"viewingPaneViewController", "conversationViewController",
                                 "actionViewController", "webDocumentView"}) {
            documentView = send(documentView, step).object();
        }
        const Id document =
            documentView ? objc::valueForKey(documentView, "webDocument").object() : nullptr;
        if (document) {
            // Copied by value, so the block keeps its own capture state along with the document,
            // the message and the ID.
            const Capture self = *this;
            const objc::Block completion = [self, document, message,
                                            messageID](std::span<const Value> args) -> Value {
                const Id selection = args.empty() ? nullptr : args[0].object();
                // With no selection given, the whole rendered document is used. Attachments always
                // come from the whole document.
                self.selection(selection ? selection : document, document, message, *messageID);
                return {};
            };
            // The rest of the capture runs in the completion block.
            objc::send(documentView, "generateSelectionWebDocument:", Value(completion));
            return;
        }
        // This fallback, used when there is no rendered document, saves no attachments.
        const auto body = bodyHTML(message);
        if (!body) {
            beep();
            HVQuillboxViewController::sharedController().recordSkipped(*messageID,
                                                                       subjectOf(message), kNoBody);
            return;
        }
        auto note = HVQuillboxNote::note();
        note->noteText = *body;
        note->simpleNotebook = remembered;
        fill(*note, message, *messageID);
        handOver(note);
    }

    void selection(const Id& shown, const Id& whole, const Id& message,
                   const std::string& messageID) const {
        const auto html =
            HVQBHTMLForDocument(objc::valueForKey(shown, "html").stringValue(),
                                HVQuillboxSettings::boolForKey(HVQBIncludeCompleteEmailKey));
        // The reason depends on whether the body parts hold anything: if they do, the rendered
        // document is what failed.
        if (!html) {
            beep();
            HVQuillboxViewController::sharedController().recordSkipped(
                messageID, subjectOf(message),
                bodyHTML(message) ? "the shown e-mail could not be read" : kNoBody);
            return;
        }
        auto note = HVQuillboxNote::note();
        note->noteText = *html;
        // Attachments are saved here whatever the quick-note attachment setting is. handOver then
        // sets addAttachments for quick notes.
        saveAttachments(objc::valueForKey(whole, "attachments"), *note);
        note->simpleNotebook = remembered;
        fill(*note, message, messageID);
        handOver(note);
    }

    void severalEmails(const objc::Array& messages) const {
        const Value viewers = send(application, "messageViewers");
        if (!viewers.array() || viewers.array()->empty()) {
            return;
        }
        auto& dialogs = HVQuillboxViewController::sharedController();
        std::shared_ptr<HVQuillboxNote> choice;
        if (HVQuillboxSettings::boolForKey(HVQBShowQuickNoteDialogKey)) {
            // One dialog serves every e-mail. Cancelling records each e-mail that has a message
            // ID.
            if (dialogs.showQuickNoteDialogForWindow(mainWindow(application), remembered) == 1) {
                for (const Value& entry : messages) {
                    if (const auto messageID = messageIDOfMessage(entry.object())) {
                        dialogs.recordSkipped(*messageID, subjectOf(entry.object()),
                                              kDialogCancelled);
                    }
                }
                return;
            }
            // May be null, in which case every note keeps the remembered notebook and has no tags
            // set from a dialog.
            choice = dialogs.currentNote();
        }
        const bool addAttachments =
            HVQuillboxSettings::boolForKey(HVQBAddAttachmentsToQuickNotesKey);
        for (const Value& entry : messages) {
            const Id message = entry.object();
            const auto messageID = messageIDOfMessage(message);
            // E-mails without a message ID are passed over without a record.
            if (!messageID) {
                continue;
            }
            const auto body = bodyHTML(message);
            if (!body) {
                dialogs.recordSkipped(*messageID, subjectOf(message), kNoBody);
                continue;
            }
            auto note = HVQuillboxNote::note();
            // Attachments are written only when the setting asks for them, and the same flag goes
            // into each note.
            if (addAttachments) {
                saveAttachments(send(send(message, "messageBody").object(), "attachments"), *note);
            }
            note->noteText = *body;
            note->simpleNotebook = remembered;
            note->addAttachments = addAttachments;
            fill(*note, message, *messageID);
            if (choice) {
                if (!choice->tags.empty()) {
                    note->tags = choice->tags;
                }
                if (choice->simpleNotebook) {
                    note->simpleNotebook = choice->simpleNotebook;
                }
            }
            sayFallback(*note);
            dialogs.createNoteForNote(note);
        }
        // Remembered once for the whole batch, and only when the dialog supplied a notebook.
        if (choice && choice->simpleNotebook) {
            remember(choice->simpleNotebook, accountKey);
        }
    }
};

} // namespace

objc::Array HVQBTargetedEmails(const Id& application) {
    objc::Array all;
    const Value viewers = send(application, "messageViewers");
    if (const objc::Array* list = viewers.array()) {
        for (const Value& viewer : *list) {
            // Each viewer is asked what its reply action would apply to. Results are appended in
            // viewer order, and duplicates across viewers are kept.
            const Value messages = objc::send(
                viewer.object(), "messagesTargetedByAction:", objc::Selector{"replyMessage:"});
            if (const objc::Array* found = messages.array()) {
                all.insert(all.end(), found->begin(), found->end());
            }
        }
    }
    return all;
}

void HVQBCreateNote(const Id& application, const Value& sender) {
    // When the account is not linked, the user is offered the preferences and no capture runs.
    if (!HVQuillboxPluginDelegate::sharedDelegate().linked()) {
        HVQuillboxPluginDelegate::offerPreferences(
            HVQBLocalizedString("Evernote is not linked yet"),
            HVQBLocalizedString("Before you can start using the plugin to create notes from your "
                                "emails, you need to link Quillbox to your Evernote account. Do "
                                "you want to do this now?"));
        return;
    }
    // A sender without a tag, or no sender at all, gives the plain note action.
    const std::int64_t tag = sender.object() && objc::respondsToSelector(sender.object(), "tag")
                                 ? objc::send(sender.object(), "tag").integerValue()
                                 : HVQBNoteActionType;
    HVQBCreateNoteWithActionType(application, tag);
}

void HVQBCreateNoteWithActionType(const Id& application, std::int64_t actionType) {
    // The account key is always computed, because remember writes to it even when the global key
    // was used for the lookup.
    Capture capture{application,
                    actionType,
                    HVQuillboxSettings::lastUsedNotebookKey(accountIdentifier(application)),
                    nullptr,
                    {}};
    if (HVQuillboxSettings::boolForKey(HVQBRememberNotebookKey)) {
        // Per-account remembering reads the account's key, and otherwise the single global key is
        // read.
        const std::string key = HVQuillboxSettings::boolForKey(HVQBRememberPerAccountKey)
                                    ? capture.accountKey
                                    : std::string(HVQBLastUsedNotebookDictKey);
        std::optional<std::string> gone;
        capture.remembered =
            HVEverNoteController::sharedController().lastUsedSimpleNotebookForIdentifier(key,
                                                                                         &gone);
        // A gone notebook has its stored entry removed, so later lookups under this key no longer
        // find it, and the notice is kept for sayFallback and logged.
        if (gone) {
            HVQuillboxSettings::store().removeObjectForKey(key);
            capture.notice = HVQuillboxViewController::notebookGoneNotice(*gone);
            foundation::NSLog("Quillbox: " + capture.notice);
        }
    }
    const objc::Array emails = HVQBTargetedEmails(application);
    // With no targeted e-mail, nothing happens.
    if (emails.size() >= 2) {
        capture.severalEmails(emails);
    } else if (emails.size() == 1) {
        capture.oneEmail(emails.front().object());
    }
}

std::optional<std::string> HVQBMessageIDOf(const objc::Id& message) {
    return messageIDOfMessage(message);
}
