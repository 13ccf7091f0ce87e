/*
 * Drives the plug-in's two note dialogs from the command line. Before the menu item is performed,
 * a modal responder is installed on the shared application. When the dialog comes up, the
 * responder fills its controls and presses Create, Save or Cancel. It reports back through raw
 * pointers to a flag and a string that the caller holds in shared_ptrs. The caller clears the
 * responder right after performTitled returns, so a later modal never reuses it. quick handles
 * groups of e-mails through the quick-note dialog, note handles one e-mail through the full editor
 * dialog, and both end with printOutcomes.
 */
#include "DialogCommands.h"

#include "appkit/AppKit.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "webkit/WebView.h"

#include <array>
#include <ctime>
#include <iostream>
#include <map>

namespace cli {

namespace {

// Null when the window or its content view is missing, when no view carries the identifier, or
// when that view is of another type; every caller checks each result before using it.
template <class T>
std::shared_ptr<T> field(const std::shared_ptr<appkit::NSWindow>& window, const std::string& id) {
    return window && window->contentView
               ? std::dynamic_pointer_cast<T>(window->contentView->viewWithIdentifier(id))
               : nullptr;
}

// Chooses the notebook in a dialog's pop-up, as a click does, by the name
// and kind each item represents (its title carries marks). Empty when found,
// else why not.
std::string selectNotebook(appkit::NSPopUpButton& popUp, const std::string& name, bool business) {
    // Matches on the notebook value each item represents rather than its title; the first item
    // matching both name and business kind is selected, so later duplicates are never reached.
    for (std::size_t i = 0; i < popUp.menu->items.size(); ++i) {
        const objc::Value& notebook = popUp.menu->items[i]->representedObject;
        if (notebook["name"].stringValue() == name &&
            notebook["business"].boolValue() == business) {
            popUp.selectItemAtIndex(static_cast<std::int64_t>(i));
            return {};
        }
    }
    // The returned text doubles as the failure reason printed for each e-mail; empty means
    // success, which callers test with empty().
    return "no " + std::string(business ? "business " : "") + "notebook named \"" + name +
           "\" (quillbox service notebooks lists them)";
}

void typeTags(appkit::NSTokenField& tags, const std::vector<std::string>& typed) {
    if (typed.empty()) {
        return;
    }
    std::string text;
    for (const auto& tag : typed) {
        text += (text.empty() ? "" : ",") + tag;
    }
    tags.typeText(text);
    tags.endEditing();
}

// Answers the quick-note dialog as a user would: picks the notebook, types
// the tags, presses Create. A notebook the pop-up does not list cancels the
// dialog; *problem then says why.
void answerQuickDialog(const QuickAnswers& answers, bool* asked, std::string* problem) {
    // The lambda copies answers and the two pointers, so it stays usable after this function
    // returns; it runs each time a modal is shown until the caller clears it.
    appkit::NSApplication::sharedApplication().setModalResponder([=](const objc::Id& shown) {
        *asked = true;
        const auto window = std::dynamic_pointer_cast<appkit::NSWindow>(shown);
        const auto popUp = field<appkit::NSPopUpButton>(window, "notebook");
        const auto tags = field<appkit::NSTokenField>(window, "tags");
        const auto create = field<appkit::NSButton>(window, "create");
        const auto cancel = field<appkit::NSButton>(window, "cancel");
        // With a control missing, Cancel may be missing too, so the modal is stopped directly with
        // code 1 instead of clicking a button.
        if (!popUp || !tags || !create || !cancel) {
            *problem = "the quick-note dialog has no notebook, tag or Create button";
            appkit::NSApplication::sharedApplication().stopModalWithCode(1);
            return;
        }
        // An unlisted notebook clicks Cancel and leaves the reason in *problem; printOutcomes then
        // prints it in place of the plug-in's own error.
        if (answers.notebook) {
            *problem = selectNotebook(*popUp, *answers.notebook, answers.business);
            if (!problem->empty()) {
                cancel->click();
                return;
            }
        }
        typeTags(*tags, answers.tags);
        create->click();
    });
}

} // namespace

// Exit code 1 when no e-mail could be read, booting or the menu item failed, or any e-mail has no
// created or delayed outcome; otherwise 0.
int quick(const std::vector<std::string>& arguments, const QuickAnswers& answers,
          const mail::HostOptions& options, const std::vector<std::string>& folders) {
    // In groups, each selected and made notes of before the next is read:
    // memory stays bounded however many e-mails are given.
    constexpr std::size_t kGroup = 200;
    // stopped makes every later group a no-op, though readMailsInGroups still reads the remaining
    // files; any records that at least one group arrived.
    bool failed = false;
    bool booted = false;
    bool stopped = false;
    bool any = false;
    // asked is shared by all groups, so the warning below appears only when no group showed the
    // dialog.
    auto asked = std::make_shared<bool>(false);
    // Shared across groups, so e-mails with the same Message-ID in different groups still take
    // successive outcomes.
    std::map<std::string, std::size_t> taken;
    readMailsInGroups(arguments, kGroup, &failed, [&](Mails& mails) {
        any = true;
        if (stopped) {
            return;
        }
        // The host is booted lazily on the first group, so nothing is booted when no e-mail could
        // be read; an empty list of loaded bundles stops the command.
        if (!booted) {
            bool bundleFailed = false;
            if (boot("quick", options, folders, &bundleFailed).empty()) {
                stopped = true;
                return;
            }
            booted = true;
        }
        std::vector<std::shared_ptr<mail::MailMessage>> selection;
        for (const auto& [label, message] : mails) {
            selection.push_back(message);
        }
        auto& host = mail::MailHost::shared();
        host.closeViewers(); // the group before, done with
        host.openViewer(selection);
        // A fresh reason per group keeps one group's cancelled notebook from being blamed on the
        // next group's e-mails.
        auto problem = std::make_shared<std::string>();
        answerQuickDialog(answers, asked.get(), problem.get());
        // Gives the plug-in 5 seconds of run loop after the click; the responder must be cleared
        // afterwards because it points at this group's problem string.
        const bool performed = performTitled("quick", kQuickNoteItem, 5.0);
        appkit::NSApplication::sharedApplication().setModalResponder(nullptr);
        if (!performed) {
            stopped = true;
            return;
        }
        if (!printOutcomes(mails, *problem, &taken)) {
            failed = true;
        }
        // Flushing per group lets a reader see each group's lines before the next group is read.
        std::cout << std::flush;
    });
    if (!any || stopped) {
        return 1;
    }
    // Notebook or tags were given but no group's dialog came up, so they had no effect.
    if (answers.given() && !*asked) {
        std::cerr << "quillbox quick: the quick-note dialog did not come up, so --notebook and "
                     "--tag were not used (quillbox prefs HVQBShowQuickNoteDialog yes)\n";
    }
    reportQueue("quick");
    return failed ? 1 : 0;
}

// Tries three layouts in turn and accepts one only when it consumes the whole text; a date alone
// gives midnight local time, and trailing text fails every layout.
std::optional<double> parseReminderDate(const std::string& text) {
    std::tm parts{};
    for (const char* format : {"%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
        // Reset before each layout, because a failed strptime may have filled some fields.
        parts = std::tm{};
        const char* end = ::strptime(text.c_str(), format, &parts);
        if (end && *end == '\0') {
            // -1 lets mktime work out daylight saving itself; mktime returning -1 is treated as no
            // date.
            parts.tm_isdst = -1;
            const std::time_t seconds = std::mktime(&parts);
            if (seconds == static_cast<std::time_t>(-1)) {
                return std::nullopt;
            }
            return static_cast<double>(seconds);
        }
    }
    return std::nullopt;
}

namespace {

// In seconds; the 30 also appears in the " within 30 s" message and the 60 in "after a minute", so
// change them together.
constexpr double kEditorTimeout = 30;
constexpr double kSaveTimeout = 60;

// Fills the note dialog as a user would, then presses Save. What stops it
// (the editor never loading, a notebook the pop-up lacks, a failed save)
// cancels the dialog and lands in *problem.
void answerNoteDialog(const NoteAnswers& answers, std::optional<std::string> html,
                      std::optional<std::string> script, bool* asked, std::string* problem) {
    // html and script are copied into the lambda, and the dialog's controls are looked up anew
    // each time it is shown.
    appkit::NSApplication::sharedApplication().setModalResponder([=](const objc::Id& shown) {
        *asked = true;
        auto& application = appkit::NSApplication::sharedApplication();
        const auto window = std::dynamic_pointer_cast<appkit::NSWindow>(shown);
        const auto title = field<appkit::NSTextField>(window, "title");
        const auto popUp = field<appkit::NSPopUpButton>(window, "notebook");
        const auto tags = field<appkit::NSTokenField>(window, "tags");
        const auto reminder = field<appkit::NSButton>(window, "reminder");
        const auto date = field<appkit::NSDatePicker>(window, "reminderDate");
        const auto attachments = field<appkit::NSButton>(window, "attachments");
        const auto editor = field<webkit::WebView>(window, "editor");
        const auto save = field<appkit::NSButton>(window, "save");
        const auto cancel = field<appkit::NSButton>(window, "cancel");
        if (!title || !popUp || !tags || !reminder || !date || !attachments || !editor || !save ||
            !cancel) {
            *problem = "the note dialog lacks one of its fields";
            application.stopModalWithCode(1);
            return;
        }
        // Records why and presses Cancel, so the plug-in closes the dialog as for a user's cancel.
        const auto stop = [&](std::string why) {
            *problem = std::move(why);
            cancel->click();
        };
        // Returns early once the editor reports ready or a load error; false after 30 seconds with
        // neither.
        const bool ready = editor->runUntil(
            [&] {
                return objc::send(editor, "isReady").boolValue() || !editor->loadError().empty();
            },
            kEditorTimeout);
        if (!ready || !editor->loadError().empty()) {
            stop("the note editor did not load" +
                 (editor->loadError().empty() ? std::string(" within 30 s")
                                              : ": " + editor->loadError()) +
                 " (is chromium-headless-shell installed? scripts/install-deps.sh)");
            return;
        }
        // Let the dialog put the e-mail's text in on readiness.
        foundation::RunLoop::main().runPending();
        // A failed picture only goes to stderr; the dialog goes on. The file is written atomically
        // with mode 0644.
        if (answers.screenshot) {
            const auto png = editor->screenshotPNG();
            std::string why;
            if (!png || !foundation::writeFileAtomically(*answers.screenshot, *png, 0644, &why)) {
                std::cerr << "quillbox note: no picture written to " << *answers.screenshot << ": "
                          << (png ? why : "the editor gave none") << "\n";
            }
        }
        if (answers.title) {
            title->stringValue = *answers.title;
        }
        if (answers.notebook) {
            if (std::string why = selectNotebook(*popUp, *answers.notebook, answers.business);
                !why.empty()) {
                stop(why);
                return;
            }
        }
        typeTags(*tags, answers.tags);
        if (answers.reminder) {
            // Clicked only when off, so an already checked reminder box is not unchecked.
            if (reminder->state == 0) {
                reminder->click();
            }
            // note() rejects an unreadable --reminder before the dialog opens, so the parsed value
            // is present here.
            date->pickDate(*parseReminderDate(*answers.reminder));
        }
        // Only an enabled, checked box is clicked, so an unchecked or disabled one stays as it is.
        if (answers.noAttachments && attachments->state != 0 && attachments->enabled) {
            attachments->click();
        }
        // The HTML replaces the content first, so an edit script runs on the replaced page; each
        // change is followed by dataDidChange.
        if (html) {
            objc::send(editor, "setData:", objc::Value(*html));
            objc::send(editor, "dataDidChange");
        }
        if (script) {
            editor->stringByEvaluatingJavaScriptFromString(*script);
            objc::send(editor, "dataDidChange");
        }
        save->click();
        // The dialog closes on success or deferral; on failure Save comes back.
        const auto& loop = foundation::RunLoop::main();
        // Waits up to a minute until the modal is stopping (saved or deferred) or Save is enabled
        // again (the save failed).
        editor->runUntil([&] { return loop.modalStopping() || save->enabled; }, kSaveTimeout);
        // A modal still running is cancelled: an enabled Save means a failed save, a disabled one
        // a timeout.
        if (!loop.modalStopping()) {
            stop(save->enabled ? "the note was not saved (see the alert above)"
                               : "the note was still being saved after a minute");
        }
    });
}

} // namespace

// Exit code 2 marks wrong input (an unreadable reminder, a file holding several e-mails); 1 marks
// every other failure.
int note(const std::string& mailPath, const NoteAnswers& answers, const mail::HostOptions& options,
         const std::vector<std::string>& folders) {
    if (answers.reminder && !parseReminderDate(*answers.reminder)) {
        std::cerr << "quillbox note: --reminder \"" << *answers.reminder
                  << "\" is no date; write it as YYYY-MM-DD HH:MM\n";
        return 2;
    }
    std::optional<std::string> html;
    std::optional<std::string> script;
    // Both optional files are read before any e-mail, so an unreadable one stops the command
    // before the host boots.
    for (const auto& [path, into] :
         {std::pair{answers.htmlFile, &html}, std::pair{answers.editScript, &script}}) {
        if (path) {
            std::string why;
            *into = foundation::readFile(*path, &why);
            if (!*into) {
                std::cerr << "quillbox note: " << why << "\n";
                return 1;
            }
        }
    }
    bool failed = false;
    // readMails has already said why on stderr for each unreadable input.
    const auto mails = readMails({mailPath}, &failed);
    if (mails.empty()) {
        return 1;
    }
    // An mbox holding several messages counts as several e-mails and is refused.
    if (mails.size() != 1) {
        std::cerr << "quillbox note: " << mailPath << " holds " << mails.size()
                  << " e-mails; the note dialog takes one (quillbox quick takes several)\n";
        return 2;
    }
    bool bundleFailed = false;
    if (boot("note", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    auto& host = mail::MailHost::shared();
    host.openViewer({mails.front().second});
    auto asked = std::make_shared<bool>(false);
    auto problem = std::make_shared<std::string>();
    answerNoteDialog(answers, html, script, asked.get(), problem.get());
    const bool performed = performTitled("note", kNoteItem, 2.0);
    appkit::NSApplication::sharedApplication().setModalResponder(nullptr);
    if (!performed) {
        return 1;
    }
    // With no dialog and no reason, any beep from the shared application is taken as the plug-in
    // refusing the e-mail.
    if (!*asked && problem->empty()) {
        *problem = appkit::NSApplication::sharedApplication().beepCount() > 0
                       ? "the note dialog did not come up: the plug-in beeped (an e-mail "
                         "without a Message-ID or without a body)"
                       : "the note dialog did not come up";
    }
    // 0 only when the e-mail got a created or delayed outcome and reading reported no failure.
    return printOutcomes(mails, *problem) && !failed ? 0 : 1;
}

} // namespace cli
