// quillbox: a headless mail host that loads the Quillbox plug-in and lets a
// person drive it from the command line.

#include "AccountCommands.h"
#include "ServiceCommands.h"

#include "LocalNoteService.h"
#include "NotePage.h"
#include "appkit/AppKit.h"
#include "evernote/NoteServiceBackend.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/StringEncoding.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "foundation/Workspace.h"

#include "mail/MailHost.h"
#include "mail/MailMessage.h"
#include "objc/Runtime.h"
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>

#ifndef QUILLBOX_VERSION
#define QUILLBOX_VERSION "0.0.0"
#endif

namespace {

// Loads the plug-in bundles of the folders (the host started first); with
// initialize, each runs its start-up as in the mail client. Says on stderr
// when none could be loaded.
// A bundle that failed to load or start is said on stderr too and, with
// failed, counted there.
std::vector<std::string> loadPlugIns(const char* verb, const mail::HostOptions& options,
                                     const std::vector<std::string>& folders, bool initialize,
                                     bool* failed = nullptr) {
    mail::MailHost& host = mail::MailHost::shared();
    host.start(options);
    std::vector<std::string> loaded;
    std::vector<std::string> failures;
    for (const std::string& folder : folders) {
        for (const std::string& name : host.loadBundlesIn(folder, initialize, &failures)) {
            loaded.push_back(name);
        }
    }
    for (const std::string& failure : failures) {
        std::cerr << "quillbox " << verb << ": plug-in " << foundation::terminalSafe(failure)
                  << "\n";
    }
    if (failed) {
        *failed = !failures.empty();
    }
    if (loaded.empty()) {
        std::cerr << "quillbox " << verb << ": no plug-in bundle could be loaded from";
        for (const std::string& folder : folders) {
            std::cerr << " " << folder;
        }
        std::cerr << "\n";
    }
    return loaded;
}

// HTML in (a file, or "-" for standard input), ENML out on standard output.
// The loaded plug-in converts, as it does for a note.
int convert(const std::string& source, const mail::HostOptions& options,
            const std::vector<std::string>& folders) {
    std::string html;
    if (source == "-") {
        html.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::string problem;
        auto contents = foundation::readFile(source, &problem);
        if (!contents) {
            std::cerr << "quillbox convert: " << foundation::terminalSafe(problem) << "\n";
            return 1;
        }
        html = std::move(*contents);
    }
    // An e-mail file gives the HTML the mail client would show for it.
    if (source.size() > 4 && source.compare(source.size() - 4, 4, ".eml") == 0) {
        std::string problem;
        const auto message = mail::MailMessage::fromBytes(html, &problem);
        if (!message) {
            std::cerr << "quillbox convert: " << source << ": " << foundation::terminalSafe(problem)
                      << "\n";
            return 1;
        }
        html = message->renderedHTML();
        if (!message->warning().empty()) {
            std::cerr << "quillbox convert: " << source << ": warning: " << message->warning()
                      << "\n";
        }
        if (message->structureCut()) {
            std::cerr << "quillbox convert: " << source
                      << ": the e-mail's structure is too deep or damaged"
                      << (html.empty() ? "; no body could be read\n"
                                       : "; converting what could be read\n");
            if (html.empty()) {
                return 1;
            }
        }
    } else {
        // A page on its own is decoded as a browser would: the converter reads UTF-8.
        html = foundation::decodeHTMLDocument(std::move(html));
    }
    if (loadPlugIns("convert", options, folders, false).empty()) {
        return 1;
    }
    const auto entry = objc::classHandle(objc::lookUpClass("HVQuillboxEntryPoints"));
    if (!entry) {
        std::cerr << "quillbox convert: the loaded plug-in cannot convert HTML\n";
        return 1;
    }
    objc::Value error;
    const objc::Value enml =
        objc::sendFromHost(entry, "ENMLFromHTML:error:",
                           std::array{objc::Value(std::move(html)), objc::Value::pointer(&error)});
    if (!enml.string()) {
        std::cerr << "quillbox convert: " << source << ": "
                  << (error.isNil() ? "the conversion failed" : error.stringValue()) << "\n";
        return 1;
    }
    if (enml.string()->empty()) {
        std::cerr << "quillbox convert: " << source << " has no body to convert\n";
        return 1;
    }
    std::cout << *enml.string();
    return 0;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

// What the host makes of each e-mail, as the plug-in will read it.
int show(const std::vector<std::string>& files) {
    int status = 0;
    bool first = true;
    for (const std::string& file : files) {
        std::string problem;
        const auto message = mail::MailMessage::fromFile(file, &problem);
        if (!message) {
            std::cerr << "quillbox show: " << file << ": " << foundation::terminalSafe(problem)
                      << "\n";
            status = 1;
            continue;
        }
        if (!message->warning().empty()) {
            std::cerr << "quillbox show: " << foundation::terminalSafe(file)
                      << ": warning: " << message->warning() << "\n";
        }
        std::cout << (first ? "" : "\n");
        first = false;
        const auto body = message->preferredBodyPart();
        using foundation::terminalSafe;
        std::cout << "file: " << terminalSafe(file) << "\n"
                  << "message-id: "
                  << terminalSafe(message->firstMessageIDForKey("Message-ID").value_or("")) << "\n"
                  << "subject: " << terminalSafe(message->subject()) << "\n"
                  << "sender: " << terminalSafe(message->sender()) << "\n"
                  << "date: " << terminalSafe(message->rawHeaderForKey("Date").value_or("")) << "\n"
                  << "to: " << terminalSafe(joined(message->addressListForKey("To"))) << "\n"
                  << "cc: " << terminalSafe(joined(message->addressListForKey("Cc"))) << "\n"
                  << "body: "
                  << (!body                                ? "none"
                      : body->contentType() == "text/html" ? "html"
                                                           : "text")
                  << "\n"
                  << "attachments: " << message->attachments().size() << "\n";
        if (message->structureCut()) {
            std::cout << "structure: too deep or damaged; not every part could be read\n";
        }
        for (const auto& attachment : message->attachments()) {
            std::cout << "attachment: " << foundation::terminalSafe(attachment.fileName) << '\t'
                      << attachment.data.size() << "\n";
        }
    }
    return status;
}

// Boots the headless mail host on the embedded service, loads its plug-in
// bundles and runs the run loop until the start-up timers have fired.
// Opening a note link with the embedded service: the note as a read-only
// page in a private folder, handed to the desktop's opener when that is on,
// else its path printed ("page", tab, path).
bool gNoteMissing = false;

void showNotePage(const std::string& link) {
    const auto guid = evernote::noteGuidOfLink(link);
    std::string problem;
    const auto service = evernote::LocalNoteService::shared(&problem);
    if (!guid || !service) {
        std::cerr << "quillbox: cannot open " << foundation::terminalSafe(link) << ": "
                  << (guid ? problem : "not a note link") << "\n";
        gNoteMissing = true;
        return;
    }
    const auto note = service->noteWithGuid(*guid);
    if (evernote::failed(note)) {
        std::cerr << "quillbox: the note " << *guid
                  << " is not in the local account any more (quillbox service notes lists "
                     "its notes)\n";
        gNoteMissing = true;
        return;
    }
    const auto page = evernote::writeNotePage(evernote::valueOf(note),
                                              foundation::temporaryDirectory(), &problem);
    if (!page) {
        std::cerr << "quillbox: cannot write the note's page: " << problem << "\n";
        gNoteMissing = true;
        return;
    }
    auto& workspace = foundation::Workspace::shared();
    if (workspace.usesDesktopOpener()) {
        if (const auto url = foundation::URL::fromString("file://" + page->string())) {
            workspace.openURL(*url);
        }
    }
    std::cout << "page\t" << foundation::terminalSafe(page->string()) << "\n";
}

std::vector<std::string> boot(const char* verb, const mail::HostOptions& options,
                              const std::vector<std::string>& folders, bool* failed) {
    evernote::setNoteServiceProvider(
        [](std::string* error) { return evernote::LocalNoteService::shared(error); });
    auto& workspace = foundation::Workspace::shared();
    workspace.setDefaultHandlerForURLScheme("evernote", "org.quillbox.notes");
    workspace.setURLReceiver("org.quillbox.notes", [](const foundation::URL& url) {
        showNotePage(url.absoluteString());
    });
    // Virtual time: the 2.0 s and 3.5 s start-up timers fire without waiting.
    auto clock = std::make_shared<foundation::VirtualClock>(foundation::RealClock().now());
    foundation::RunLoop::main().setClock(clock);
    const auto loaded = loadPlugIns(verb, options, folders, true, failed);
    if (!loaded.empty()) {
        foundation::RunLoop::main().runFor(4.0);
    }
    return loaded;
}

int start(const mail::HostOptions& options, const std::vector<std::string>& folders) {
    bool failed = false;
    const auto loaded = boot("start", options, folders, &failed);
    if (loaded.empty()) {
        return 1;
    }
    std::cout << "host: Mail 10." << options.osMinorVersion
              << (options.classPrefix.empty() ? "" : ", classes prefixed " + options.classPrefix)
              << "\n";
    for (const std::string& name : loaded) {
        std::cout << "loaded: " << name << "\n";
    }
    return failed ? 1 : 0;
}

// The e-mails of the arguments: .eml files, mbox files, Maildir folders
// (cur/ and new/). Each unreadable one is said on stderr; *failed counts it.
std::vector<std::pair<std::string, std::shared_ptr<mail::MailMessage>>>
readMails(const std::vector<std::string>& arguments, bool* failed) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        std::error_code ec;
        if (foundation::fs::is_directory(argument, ec)) {
            std::vector<std::string> found;
            for (const char* sub : {"cur", "new"}) {
                for (const auto& entry :
                     foundation::fs::directory_iterator(foundation::fs::path(argument) / sub, ec)) {
                    if (entry.is_regular_file(ec)) {
                        found.push_back(entry.path().string());
                    }
                }
            }
            std::sort(found.begin(), found.end());
            if (found.empty()) {
                std::cerr << "quillbox quick: " << foundation::terminalSafe(argument)
                          << ": no e-mails in cur/ or new/\n";
                *failed = true;
            }
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(argument);
        }
    }
    std::vector<std::pair<std::string, std::shared_ptr<mail::MailMessage>>> mails;
    const bool progress = isatty(STDERR_FILENO) && files.size() > 5;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (progress) {
            std::cerr << "\rreading e-mails " << i + 1 << "/" << files.size() << std::flush;
        }
        const std::string& file = files[i];
        std::string problem;
        const auto bytes = foundation::readFile(file, &problem);
        if (!bytes) {
            std::cerr << "quillbox quick: " << foundation::terminalSafe(file) << ": " << problem
                      << "\n";
            *failed = true;
            continue;
        }
        std::vector<std::string_view> parts{*bytes};
        if (const auto box = mail::MailMessage::splitMbox(*bytes)) {
            parts = *box;
        }
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const std::string label = parts.size() > 1 ? file + "#" + std::to_string(k + 1) : file;
            const auto message = mail::MailMessage::fromBytes(parts[k], &problem);
            if (!message) {
                std::cerr << "quillbox quick: " << foundation::terminalSafe(label) << ": "
                          << problem << "\n";
                *failed = true;
                continue;
            }
            mails.emplace_back(label, message);
        }
    }
    if (progress) {
        std::cerr << "\n";
    }
    return mails;
}

using Mails = std::vector<std::pair<std::string, std::shared_ptr<mail::MailMessage>>>;

// One line per e-mail: created or delayed (title, notebook, link) or failed
// (subject, why, where the e-mail came from), tab-separated. False when any failed.
bool printOutcomes(const Mails& mails, const std::string& problem) {
    bool failed = false;
    const auto entry = objc::classHandle(objc::lookUpClass("HVQuillboxEntryPoints"));
    for (const auto& [label, message] : mails) {
        const auto messageID = message->firstMessageIDForKey("Message-ID");
        const objc::Value outcome = messageID && entry
                                        ? objc::sendFromHost(entry, "noteOutcomeForMessageID:",
                                                             std::array{objc::Value(*messageID)})
                                        : objc::Value();
        const std::string state = outcome["state"].stringValue();
        using foundation::terminalSafe;
        if (state == "created" || state == "delayed") {
            std::cout << state << '\t' << terminalSafe(outcome["title"].stringValue()) << '\t'
                      << terminalSafe(outcome["notebook"].stringValue()) << '\t'
                      << terminalSafe(outcome["noteLink"].stringValue()) << '\n';
            continue;
        }
        failed = true;
        std::string why = outcome["error"].stringValue();
        if (why.empty() && !problem.empty()) {
            why = problem;
        }
        if (why.empty()) {
            why = !messageID ? "the e-mail has no Message-ID"
                  : state == "submitted"
                      ? "no answer from the note service"
                      : "no note was made (is the account linked? quillbox link)";
        }
        std::cout << "failed\t" << terminalSafe(message->subject()) << "\t\t" << terminalSafe(why)
                  << '\t' << terminalSafe(label) << '\n';
    }
    return !failed;
}

// What the user answers in the quick-note dialog, when it comes up.
struct QuickAnswers {
    std::optional<std::string> notebook;
    bool business = false;
    std::vector<std::string> tags;
    bool given() const { return notebook || !tags.empty(); }
};

std::shared_ptr<appkit::NSView> viewWithIdentifier(const std::shared_ptr<appkit::NSView>& root,
                                                   const std::string& identifier) {
    if (!root) {
        return nullptr;
    }
    if (root->identifier == identifier) {
        return root;
    }
    for (const auto& view : root->subviews()) {
        if (auto found = viewWithIdentifier(view, identifier)) {
            return found;
        }
    }
    return nullptr;
}

// Answers the quick-note dialog as a user would: picks the notebook, types
// the tags, presses Create. A notebook the pop-up does not list cancels the
// dialog; *problem then says why.
void answerQuickDialog(const QuickAnswers& answers, bool* asked, std::string* problem) {
    appkit::NSApplication::sharedApplication().setModalResponder([=](const objc::Id& shown) {
        *asked = true;
        const auto window = std::dynamic_pointer_cast<appkit::NSWindow>(shown);
        const auto root = window ? window->contentView : nullptr;
        const auto popUp =
            std::dynamic_pointer_cast<appkit::NSPopUpButton>(viewWithIdentifier(root, "notebook"));
        const auto tags =
            std::dynamic_pointer_cast<appkit::NSTokenField>(viewWithIdentifier(root, "tags"));
        const auto create =
            std::dynamic_pointer_cast<appkit::NSButton>(viewWithIdentifier(root, "create"));
        const auto cancel =
            std::dynamic_pointer_cast<appkit::NSButton>(viewWithIdentifier(root, "cancel"));
        if (!popUp || !tags || !create || !cancel) {
            *problem = "the quick-note dialog has no notebook, tag or Create button";
            appkit::NSApplication::sharedApplication().stopModalWithCode(1);
            return;
        }
        if (answers.notebook) {
            // A pop-up title is the notebook's name, then a no-break space and a mark
            // for a business or the default notebook.
            static const std::string kBusinessMark = "\u00a0\U0001F4BC";
            std::optional<std::int64_t> found;
            std::vector<std::string> listed;
            for (std::size_t i = 0; i < popUp->menu->items.size(); ++i) {
                const std::string& title = popUp->menu->items[i]->title;
                listed.push_back(title);
                const bool business = title.ends_with(kBusinessMark);
                if (title.substr(0, title.find("\u00a0")) == *answers.notebook &&
                    business == answers.business) {
                    found = static_cast<std::int64_t>(i);
                }
            }
            if (!found) {
                *problem = "no " + std::string(answers.business ? "business " : "") +
                           "notebook named \"" + *answers.notebook +
                           "\" (quillbox service notebooks lists them)";
                cancel->click();
                return;
            }
            popUp->selectItemAtIndex(*found);
        }
        if (!answers.tags.empty()) {
            std::string text;
            for (const auto& tag : answers.tags) {
                text += (text.empty() ? "" : ",") + tag;
            }
            tags->typeText(text);
            tags->endEditing();
        }
        create->click();
    });
}

// Selects the e-mails in a viewer and chooses "Create quick note", as the
// user would; one line per e-mail: created, delayed or failed.
int quick(const std::vector<std::string>& arguments, const QuickAnswers& answers,
          const mail::HostOptions& options, const std::vector<std::string>& folders) {
    bool failed = false;
    const auto mails = readMails(arguments, &failed);
    if (mails.empty()) {
        return 1;
    }
    bool bundleFailed = false;
    if (boot("quick", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    auto& host = mail::MailHost::shared();
    std::vector<std::shared_ptr<mail::MailMessage>> selection;
    for (const auto& [label, message] : mails) {
        selection.push_back(message);
    }
    host.openViewer(selection);
    auto asked = std::make_shared<bool>(false);
    auto problem = std::make_shared<std::string>();
    answerQuickDialog(answers, asked.get(), problem.get());
    auto item = appkit::NSMenuItem::make("Create quick note", "createNote:");
    item->tag = 4121;
    objc::sendFromHost(host.application(), "createNote:", std::array{objc::Value(item)});
    foundation::RunLoop::main().runFor(5.0);
    appkit::NSApplication::sharedApplication().setModalResponder(nullptr);
    if (answers.given() && !*asked) {
        std::cerr << "quillbox quick: the quick-note dialog did not come up, so --notebook and "
                     "--tag were not used (quillbox prefs HVQBShowQuickNoteDialog yes)\n";
    }

    if (!printOutcomes(mails, *problem)) {
        failed = true;
    }
    return failed ? 1 : 0;
}

// --- The plug-in's menu, as the user sees it ---------------------------------

// Boots the host and selects the e-mails in a viewer; false (said) when
// nothing can be shown.
bool selectMails(const char* verb, const Mails& mails, const mail::HostOptions& options,
                 const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    if (mails.empty() || boot(verb, options, folders, &bundleFailed).empty()) {
        return false;
    }
    std::vector<std::shared_ptr<mail::MailMessage>> selection;
    for (const auto& [label, message] : mails) {
        selection.push_back(message);
    }
    auto& host = mail::MailHost::shared();
    host.closeViewers();
    host.openViewer(selection);
    return true;
}

// The plug-in's pop-up menu after the validation opening it runs.
std::shared_ptr<appkit::NSMenu> openedMenu() {
    const objc::Value menu =
        objc::sendFromHost(mail::MailHost::shared().application(), "quillboxMenu");
    auto opened = std::dynamic_pointer_cast<appkit::NSMenu>(menu.object());
    if (opened) {
        opened->update();
    }
    return opened;
}

std::string shortcutText(const appkit::NSMenuItem& item) {
    if (item.keyEquivalent.empty()) {
        return "";
    }
    std::string text;
    const std::pair<std::uint64_t, const char*> names[] = {
        {appkit::NSEventModifierFlagControl, "ctrl+"},
        {appkit::NSEventModifierFlagOption, "alt+"},
        {appkit::NSEventModifierFlagShift, "shift+"},
        {appkit::NSEventModifierFlagCommand, "cmd+"}};
    for (const auto& [flag, name] : names) {
        if (item.keyEquivalentModifierMask & flag) {
            text += name;
        }
    }
    return text + item.keyEquivalent;
}

std::vector<std::shared_ptr<appkit::NSMenuItem>> noteItems(const appkit::NSMenu& menu) {
    std::vector<std::shared_ptr<appkit::NSMenuItem>> items;
    for (const auto& item : menu.items) {
        if (item->action.name == "openNote:") {
            items.push_back(item);
        }
    }
    return items;
}

// Performs the item as a click does: its action to its target.
void perform(const std::shared_ptr<appkit::NSMenuItem>& item) {
    if (const objc::Id target = item->target.lock()) {
        objc::sendFromHost(target, item->action.name, std::array{objc::Value(item)});
    }
    foundation::RunLoop::main().runFor(5.0);
}

int showMenu(const Mails& mails, const mail::HostOptions& options,
             const std::vector<std::string>& folders) {
    if (!selectMails("menu", mails, options, folders)) {
        return 1;
    }
    const auto menu = openedMenu();
    if (!menu) {
        std::cerr << "quillbox menu: the plug-in has no menu\n";
        return 1;
    }
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const auto& item = *menu->items[i];
        const char* kind = item.separator                    ? "separator"
                           : item.action.name == "openNote:" ? "note"
                           : item.tag == 541243              ? "header"
                           : item.title.empty()              ? "face"
                                                             : "command";
        std::cout << i << '\t' << kind << '\t'
                  << foundation::terminalSafe((item.indentationLevel > 0 ? "  " : "") + item.title)
                  << '\t'
                  << (item.separator ? ""
                      : item.enabled ? "enabled"
                                     : "disabled")
                  << '\t' << shortcutText(item) << '\n';
    }
    return 0;
}

int chooseItem(const std::string& title, const Mails& mails, const mail::HostOptions& options,
               const std::vector<std::string>& folders) {
    if (!selectMails("choose", mails, options, folders)) {
        return 1;
    }
    const auto menu = openedMenu();
    const auto found =
        menu ? std::ranges::find_if(
                   menu->items,
                   [&](const auto& item) { return !item->separator && item->title == title; })
             : decltype(menu->items.end()){};
    if (!menu || found == menu->items.end()) {
        std::cerr << "quillbox choose: the menu has no item \"" << foundation::terminalSafe(title)
                  << "\" for these e-mails (quillbox menu MAIL... lists them)\n";
        return 1;
    }
    const auto item = *found;
    if (!item->enabled) {
        std::cerr << "quillbox choose: \"" << foundation::terminalSafe(title)
                  << "\" is disabled for " << mails.size() << " e-mail(s)"
                  << (item->tag == 4122 ? " (it takes exactly one)" : "") << "\n";
        return 1;
    }
    gNoteMissing = false;
    perform(item);
    if (item->tag == 4121 || item->tag == 4122) {
        return printOutcomes(mails, "") ? 0 : 1;
    }
    if (item->action.name == "openEvernote:") {
        const auto& launched = foundation::Workspace::shared().launchedApplications();
        std::cout << (launched.empty() ? "not installed\tcom.evernote.Evernote"
                                       : "launched\tcom.evernote.Evernote")
                  << '\n';
    }
    return gNoteMissing ? 1 : 0;
}

// The message list as the host draws it: per e-mail its indicator and notes.
int listMails(const Mails& mails, const mail::HostOptions& options,
              const std::vector<std::string>& folders) {
    if (mails.empty() || !selectMails("list", {mails.front()}, options, folders)) {
        return 1;
    }
    auto& host = mail::MailHost::shared();
    for (const auto& [label, message] : mails) {
        host.closeViewers();
        host.openViewer({message});
        const objc::Value targeted = objc::sendFromHost(host.application(), "targetedEmails");
        const objc::Id shown = targeted.array() && !targeted.array()->empty()
                                   ? targeted.array()->front().object()
                                   : nullptr;
        std::string indicator = "none";
        const auto mark = [&](const std::string& image) {
            if (image == "evernote_green") {
                indicator = "noted";
            } else if (image == "evernote_gray") {
                indicator = "pending";
            }
        };
        if (options.osMinorVersion >= 10) {
            const objc::Id proxy = objc::createInstance(
                objc::lookUpClass((options.classPrefix + "MessageListObjectProxy").c_str()));
            objc::setValueForKey(proxy, objc::Value(shown), "message");
            const objc::Value images = objc::sendFromHost(proxy, "flagImages");
            if (images.array()) {
                for (const auto& image : *images.array()) {
                    mark(objc::sendFromHost(image.object(), "name").stringValue());
                }
            }
        } else if (options.osMinorVersion == 9) {
            const objc::Id cell = objc::createInstance(
                objc::lookUpClass((options.classPrefix + "RichTableCellView").c_str()));
            objc::sendFromHost(cell, "setObjectValue:", std::array{objc::Value(shown)});
            if (const auto view = std::dynamic_pointer_cast<appkit::NSView>(cell)) {
                for (const auto& subview : view->subviews()) {
                    if (subview->tag == 125423) {
                        mark(subview->identifier);
                    }
                }
            }
        } else {
            indicator = "-"; // the client of that version shows none
        }
        std::string notes;
        if (const auto menu = openedMenu()) {
            for (const auto& item : noteItems(*menu)) {
                notes += (notes.empty() ? "" : ", ") + item->title;
            }
        }
        std::cout << foundation::terminalSafe(message->subject()) << '\t' << indicator << '\t'
                  << foundation::terminalSafe(notes) << '\t' << foundation::terminalSafe(label)
                  << '\n';
    }
    return 0;
}

int openNote(const Mails& mails, int which, const mail::HostOptions& options,
             const std::vector<std::string>& folders) {
    if (!selectMails("open", mails, options, folders)) {
        return 1;
    }
    const auto menu = openedMenu();
    const auto notes = menu ? noteItems(*menu) : decltype(noteItems(*menu)){};
    if (notes.empty()) {
        std::cerr
            << "quillbox open: no note was made from this e-mail (quillbox quick makes one)\n";
        return 1;
    }
    if (which < 1 || static_cast<std::size_t>(which) > notes.size()) {
        std::cerr << "quillbox open: the e-mail has " << notes.size() << " note(s); choose 1 to "
                  << notes.size() << "\n";
        return 2;
    }
    gNoteMissing = false;
    perform(notes[static_cast<std::size_t>(which - 1)]);
    return gNoteMissing ? 1 : 0;
}

// --- The account as the plug-in knows it -----------------------------------------

objc::Value entryPoint(const char* selector, std::span<const objc::Value> args = {}) {
    const auto entry = objc::classHandle(objc::lookUpClass("HVQuillboxEntryPoints"));
    return entry ? objc::sendFromHost(entry, selector, args) : objc::Value();
}

// A list entry of a dictionary, empty when it is none.
objc::Array listIn(const objc::Value& dictionary, const std::string& key) {
    const objc::Value entry = dictionary[key];
    return entry.array() ? *entry.array() : objc::Array{};
}

int status(const mail::HostOptions& options, const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    if (boot("status", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    const objc::Value state = entryPoint("status");
    using foundation::terminalSafe;
    std::cout << "linked\t" << (state["linked"].boolValue() ? "yes" : "no") << '\n';
    std::cout << "account\t" << terminalSafe(state["account"].stringValue()) << '\n';
    for (const auto& [list, label] :
         {std::pair("notebooks", "notebook"), std::pair("tags", "tag")}) {
        for (const auto& item : listIn(state, list)) {
            std::cout << label << '\t' << terminalSafe(item.stringValue()) << '\n';
        }
    }
    std::cout << "associations\t" << state["associations"].integerValue() << '\n';
    std::int64_t queued = 0;
    for (const auto& entry : listIn(state, "queue")) {
        ++queued;
        std::cout << "queued\t" << terminalSafe(entry["title"].stringValue()) << '\t'
                  << terminalSafe(entry["messageID"].stringValue()) << "\tretries "
                  << entry["retries"].integerValue() << "\tnext pass within 300 s\n";
    }
    std::cout << "queue\t" << queued << '\n';
    return 0;
}

int notesOf(const Mails& mails, const mail::HostOptions& options,
            const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    if (mails.empty() || boot("notes", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    using foundation::terminalSafe;
    for (const auto& [label, message] : mails) {
        const auto messageID = message->firstMessageIDForKey("Message-ID");
        const objc::Value notes =
            messageID ? entryPoint("notesForMessageID:", std::array{objc::Value(*messageID)})
                      : objc::Value();
        if (!notes.array() || notes.array()->empty()) {
            std::cout << terminalSafe(label) << "\t\t"
                      << (messageID ? "(no notes)" : "(no Message-ID)") << '\n';
            continue;
        }
        for (const auto& note : *notes.array()) {
            std::cout << terminalSafe(label) << '\t' << terminalSafe(note["title"].stringValue())
                      << '\t' << terminalSafe(note["link"].stringValue()) << '\n';
        }
    }
    return 0;
}

int syncAccount(bool force, const mail::HostOptions& options,
                const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    if (boot("sync", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    if (!entryPoint("status")["linked"].boolValue()) {
        std::cerr << "quillbox sync: the account is not linked (quillbox link)\n";
        return 1;
    }
    entryPoint("syncWithForce:", std::array{objc::Value(force)});
    foundation::RunLoop::main().runFor(10.0);
    const objc::Value result = entryPoint("lastSync");
    if (result["state"].stringValue() != "done") {
        std::cerr << "quillbox sync: "
                  << (result["error"].stringValue().empty() ? "no answer from the note service"
                                                            : result["error"].stringValue())
                  << '\n';
        return 1;
    }
    const objc::Value state = entryPoint("status");
    std::cout << "synced\tnotebooks " << listIn(state, "notebooks").size() << "\ttags "
              << listIn(state, "tags").size() << "\tassociations "
              << state["associations"].integerValue() << '\n';
    return 0;
}

// --- Staying resident -----------------------------------------------------------

volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void requestStop(int) {
    gStopRequested = 1;
}

// Like the mail client left running: the plug-in's timers fire (the queue
// retries every 300 s, the sync every 600 s) until the time is up or
// SIGINT/SIGTERM arrives; then the settings are written out.
int stayResident(double seconds, const mail::HostOptions& options,
                 const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    if (boot("run", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    auto& loop = foundation::RunLoop::main();
    loop.setClock(std::make_shared<foundation::RealClock>());
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::cerr << "quillbox run: resident"
              << (seconds > 0 ? " for " + std::to_string(static_cast<long>(seconds)) + " s" : "")
              << "; Ctrl-C stops\n";
    const double end = loop.now() + (seconds > 0 ? seconds : 1e12);
    while (!gStopRequested && loop.now() < end) {
        // Short slices, so a signal is noticed within half a second.
        loop.runFor(std::min(0.5, end - loop.now()));
    }
    entryPoint("flushAssociation");
    const bool saved = foundation::UserDefaults::standard().synchronize();
    const objc::Value state = entryPoint("status");
    std::cout << "stopped\t" << (gStopRequested ? "signal" : "time") << "\tqueue "
              << listIn(state, "queue").size() << "\tassociations "
              << state["associations"].integerValue() << (saved ? "" : "\tsettings not saved")
              << '\n';
    return saved ? 0 : 1;
}

// Alerts in the command: the answers given with --alert-answers, in order;
// then, on a terminal, a prompt; else the default button.
void answerAlerts(std::vector<int> answers) {
    auto queue = std::make_shared<std::vector<int>>(answers.rbegin(), answers.rend());
    appkit::NSAlert::setResponder([queue](appkit::NSAlert& alert) -> std::int64_t {
        std::cerr << "\n[alert] " << alert.messageText << "\n";
        if (!alert.informativeText.empty()) {
            std::cerr << alert.informativeText << "\n";
        }
        for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
            std::cerr << "  " << i + 1 << ") " << alert.buttons[i] << "\n";
        }
        int choice = 1;
        if (!queue->empty()) {
            choice = queue->back();
            queue->pop_back();
        } else if (isatty(STDIN_FILENO)) {
            std::cerr << "choose [1]: ";
            std::string line;
            std::getline(std::cin, line);
            try {
                choice = line.empty() ? 1 : std::stoi(line);
            } catch (const std::exception&) {
                choice = 1;
            }
        }
        std::cerr << "  -> " << choice << "\n";
        return appkit::NSAlertFirstButtonReturn + choice - 1;
    });
}

} // namespace

// In a sanitizer build: fontconfig keeps its font cache until the process
// ends (pango never calls FcFini); that is not a leak of ours.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    CLI::App app{"Quillbox turns e-mails into notes. This command is a headless mail host that\n"
                 "loads the Quillbox plug-in and drives it from the command line.",
                 "quillbox"};
    app.set_version_flag("--version", std::string(QUILLBOX_VERSION));
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "Mirror the system log lines to stderr");
    mail::HostOptions hostOptions;
    app.add_option("--os-minor", hostOptions.osMinorVersion,
                   "The system version the host reports: 10.N")
        ->capture_default_str()
        ->check(CLI::Range(0, 99));
    std::vector<int> alertAnswers;
    app.add_option("--alert-answers", alertAnswers,
                   "Buttons to press in the alerts that come up, in order (1, 2, 3)")
        ->delimiter(',')
        ->check(CLI::Range(1, 3));
    app.add_option("--host-class-prefix", hostOptions.classPrefix,
                   "Prefix of the mail client's classes")
        ->check(CLI::IsMember({"", "MF", "MC"}));
    app.footer("Data lives in $QUILLBOX_HOME (default ~/.local/share/quillbox).");

    std::vector<std::string> bundleFolders{
        (foundation::libraryDirectory() / "Mail" / "Bundles").string(), QUILLBOX_BUILD_BUNDLES};
    std::string source = "-";
    CLI::App* convertVerb = app.add_subcommand(
        "convert", "Convert HTML (or an e-mail file's body) into a note's ENML content\n"
                   "Example: quillbox convert page.html > note.enml");
    convertVerb
        ->add_option("FILE", source, "HTML file, e-mail file (*.eml), or - for standard input")
        ->capture_default_str();
    convertVerb
        ->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    const auto runService = addServiceCommands(app);
    const auto runAccount = addAccountCommands(
        app,
        [&](const char* verb) {
            bool failed = false;
            return !boot(verb, hostOptions, bundleFolders, &failed).empty() && !failed;
        },
        &bundleFolders);
    CLI::App* startVerb = app.add_subcommand(
        "start", "Boot the mail host, load its plug-ins and run until start-up is done\n"
                 "Example: quillbox --os-minor 9 start");
    startVerb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    std::vector<std::string> quickMails;
    CLI::App* quickVerb = app.add_subcommand(
        "quick", "Select the e-mails and choose \"Create quick note\" (e-mail files, mbox files, "
                 "Maildir folders)\nExample: quillbox quick --tag urgent mail.eml");
    quickVerb->add_option("MAIL", quickMails, "E-mails")->required();
    QuickAnswers quickAnswers;
    quickVerb->add_option("--notebook", quickAnswers.notebook,
                          "In the quick-note dialog, choose this notebook");
    quickVerb->add_flag("--business", quickAnswers.business,
                        "The --notebook is a business notebook");
    quickVerb->add_option("--tag", quickAnswers.tags,
                          "In the quick-note dialog, type this tag (repeatable)");
    quickVerb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    std::vector<std::string> menuMails;
    CLI::App* menuVerb = app.add_subcommand(
        "menu", "Select the e-mails and print the plug-in's pop-up menu as it opens "
                "(index, kind, title, enabled, shortcut)\nExample: quillbox menu mail.eml");
    menuVerb->add_option("MAIL", menuMails, "E-mails (files, mbox files, Maildir folders)")
        ->required();
    std::string chosenTitle;
    std::vector<std::string> chooseMails;
    CLI::App* chooseVerb = app.add_subcommand(
        "choose", "Select the e-mails and choose a menu item by its title, as a click does\n"
                  "Example: quillbox choose \"Create quick note\" mail.eml");
    chooseVerb->add_option("TITLE", chosenTitle, "The item's title")->required();
    chooseVerb->add_option("MAIL", chooseMails, "E-mails")->required();
    std::vector<std::string> listMailsArgs;
    CLI::App* listVerb = app.add_subcommand(
        "list", "The message list as the host draws it: subject, indicator (none, noted, "
                "pending), notes, file\nExample: quillbox list samples/*.eml");
    listVerb->add_option("MAIL", listMailsArgs, "E-mails")->required();
    std::string openMail;
    int openWhich = 1;
    CLI::App* openVerb =
        app.add_subcommand("open", "Open the N-th note made from the e-mail (its page, read-only)\n"
                                   "Example: quillbox open mail.eml 1");
    openVerb->add_option("MAIL", openMail, "The e-mail")->required();
    openVerb->add_option("N", openWhich, "Which of its notes (from 1)")->capture_default_str();
    for (CLI::App* verb : {menuVerb, chooseVerb, listVerb, openVerb}) {
        verb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
            ->capture_default_str();
    }
    CLI::App* statusVerb = app.add_subcommand(
        "status", "What the plug-in knows of the account: linked, account, notebooks, tags, "
                  "associations, the queue\nExample: quillbox status");
    std::vector<std::string> notesMails;
    CLI::App* notesVerb = app.add_subcommand(
        "notes", "The notes made from each e-mail, with their links\nExample: quillbox notes "
                 "samples/*.eml");
    notesVerb->add_option("MAIL", notesMails, "E-mails")->required();
    bool forceSync = false;
    CLI::App* syncVerb = app.add_subcommand(
        "sync", "Refresh the account's notebooks, tags and notes made from e-mails\n"
                "Example: quillbox sync --force");
    syncVerb->add_flag("--force", forceSync, "Whatever the service's update count says");
    for (CLI::App* verb : {statusVerb, notesVerb, syncVerb}) {
        verb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
            ->capture_default_str();
    }
    double residentSeconds = 0;
    CLI::App* runVerb = app.add_subcommand(
        "run", "Stay resident like the mail client: timers fire, the queue retries, the sync "
               "runs; SIGINT/SIGTERM stop it\nExample: quillbox run --for 900");
    runVerb->add_option("--for", residentSeconds, "Seconds to stay (default: until stopped)")
        ->check(CLI::NonNegativeNumber);
    runVerb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    std::vector<std::string> mails;
    CLI::App* showVerb =
        app.add_subcommand("show", "Show what the host makes of each e-mail (RFC 822 files)\n"
                                   "Example: quillbox show mail.eml");
    showVerb->add_option("MAIL", mails, "E-mail files")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are answers; anything else is a usage error.
        return app.exit(e) == 0 ? 0 : 2;
    }
    foundation::setLogToStderr(verbose);
    answerAlerts(alertAnswers);

    if (*convertVerb) {
        return convert(source, hostOptions, bundleFolders);
    }
    if (*startVerb) {
        return start(hostOptions, bundleFolders);
    }
    if (*showVerb) {
        return show(mails);
    }
    const auto mailsOf = [](const std::vector<std::string>& arguments) {
        bool failed = false;
        return readMails(arguments, &failed);
    };
    if (*runVerb) {
        return stayResident(residentSeconds, hostOptions, bundleFolders);
    }
    if (*statusVerb) {
        return status(hostOptions, bundleFolders);
    }
    if (*notesVerb) {
        return notesOf(mailsOf(notesMails), hostOptions, bundleFolders);
    }
    if (*syncVerb) {
        return syncAccount(forceSync, hostOptions, bundleFolders);
    }
    if (*menuVerb) {
        return showMenu(mailsOf(menuMails), hostOptions, bundleFolders);
    }
    if (*chooseVerb) {
        return chooseItem(chosenTitle, mailsOf(chooseMails), hostOptions, bundleFolders);
    }
    if (*listVerb) {
        return listMails(mailsOf(listMailsArgs), hostOptions, bundleFolders);
    }
    if (*openVerb) {
        return openNote(mailsOf({openMail}), openWhich, hostOptions, bundleFolders);
    }
    if (*quickVerb) {
        if (quickAnswers.business && !quickAnswers.notebook) {
            std::cerr << "quillbox quick: --business needs --notebook NAME\n";
            return 2;
        }
        return quick(quickMails, quickAnswers, hostOptions, bundleFolders);
    }
    if (app.got_subcommand("service")) {
        return runService();
    }
    if (const auto status = runAccount()) {
        return *status;
    }
    std::cout << app.help();
    return 0;
}
