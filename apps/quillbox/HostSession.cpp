// What the verbs share: the headless mail host booted with the plug-in on
// the embedded service, e-mails read from files, the plug-in's entry points,
// and the lines that say what became of each e-mail.

#include "HostSession.h"

#include "HostHarness.h"
#include "ServiceWire.h"
#include "Verb.h"

#include "LocalNoteService.h"
#include "NotePage.h"
#include "appkit/AppKit.h"
#include "evernote/EDAMErrors.h"
#include "evernote/NoteServiceBackend.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "foundation/Text.h"
#include "foundation/Workspace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

// Each bundle failure is printed and also sets the process-wide partlyFailed flag; *failed is set
// only when a pointer is given. The returned list holds the loaded bundles, and an empty one also
// prints the searched folders.
std::vector<std::string> loadPlugIns(const char* verb, const mail::HostOptions& options,
                                     const std::vector<std::string>& folders, bool initialize,
                                     bool* failed) {
    const harness::Booted booted =
        harness::boot({.host = options, .bundleFolders = folders, .initialize = initialize});
    for (const std::string& failure : booted.failures) {
        std::cerr << "quillbox " << verb << ": plug-in " << foundation::terminalSafe(failure)
                  << "\n";
    }
    if (failed) {
        *failed = !booted.failures.empty();
    }
    if (!booted.failures.empty()) {
        partlyFailed() = true;
    }
    if (booted.loaded.empty()) {
        std::cerr << "quillbox " << verb << ": no plug-in bundle could be loaded from";
        for (const std::string& folder : folders) {
            std::cerr << " " << folder;
        }
        std::cerr << "\n";
    }
    return booted.loaded;
}

namespace {

// Opening a note link with the embedded service: the note as a read-only
// page in a private folder, handed to the desktop's opener when that is on,
// else its path printed ("page", tab, path).

void showNotePage(const std::string& link) {
    // Any failure prints a reason and sets noteOpenFailed instead of returning an error, because
    // this runs as a URL receiver with no caller to answer.
    const auto guid = evernote::noteGuidOfLink(link);
    std::string problem;
    if (!guid) {
        std::cerr << "quillbox: cannot open " << foundation::terminalSafe(link)
                  << ": not a note link\n";
        noteOpenFailed() = true;
        return;
    }
    const auto note = noteForPage(*guid);
    if (evernote::failed(note)) {
        const auto& error = evernote::errorOf(note);
        // An unavailable shard gets the service's own description; every other error is reported
        // as the note no longer being in the account.
        if (error.code == evernote::EDAMErrorCode_SHARD_UNAVAILABLE) {
            std::cerr << "quillbox: cannot open " << foundation::terminalSafe(link) << ": "
                      << error.localizedDescription() << "\n";
        } else {
            std::cerr << "quillbox: the note " << *guid
                      << " is not in the account any more (quillbox notes lists "
                         "the notes of e-mails)\n";
        }
        noteOpenFailed() = true;
        return;
    }
    const auto page = evernote::writeNotePage(evernote::valueOf(note),
                                              foundation::temporaryDirectory(), &problem);
    if (!page) {
        std::cerr << "quillbox: cannot write the note's page: " << problem << "\n";
        noteOpenFailed() = true;
        return;
    }
    auto& workspace = foundation::Workspace::shared();
    // The desktop opener is used only when enabled and the file URL parses; the "page" line with
    // the path is printed in either case.
    if (workspace.usesDesktopOpener()) {
        if (const auto url = foundation::URL::fromString("file://" + page->string())) {
            workspace.openURL(*url);
        }
    }
    std::cout << "page\t" << foundation::terminalSafe(page->string()) << "\n";
}

} // namespace

// One process-wide flag that is set on each failed note link and never cleared here.
bool& noteOpenFailed() {
    static bool failed = false;
    return failed;
}

// Installs the note service provider and sign-in browser, and registers this program for
// "evernote" links routed to showNotePage, all before loadPlugIns runs the plug-ins'
// initialization.
std::vector<std::string> boot(const char* verb, const mail::HostOptions& options,
                              const std::vector<std::string>& folders, bool* failed) {
    evernote::setNoteServiceProvider([](std::string* error) { return currentNoteService(error); });
    installSignInBrowser();
    auto& workspace = foundation::Workspace::shared();
    workspace.setDefaultHandlerForURLScheme("evernote", "org.quillbox.notes");
    workspace.setURLReceiver("org.quillbox.notes", [](const foundation::URL& url) {
        showNotePage(url.absoluteString());
    });
    // Virtual time: the start-up timers fire without waiting.
    return loadPlugIns(verb, options, folders, true, failed);
}

// The e-mails of the arguments: .eml files, mbox files, Maildir folders
// (cur/ and new/). Each unreadable one is said on stderr; *failed counts it.
namespace {

// The static flag lets standard input be read once per process, so a second "-" argument fails
// with a reason rather than reading nothing.
std::optional<objc::Data> readStandardInput(std::string* problem) {
    static bool taken = false;
    if (taken) {
        *problem = "standard input was read already";
        return std::nullopt;
    }
    taken = true;
    // A file given as input (quick - < mail.eml) is read into a buffer of
    // its size; a pipe in pieces.
    objc::Data bytes;
    struct stat info {};
    // Only a non-empty regular file gets its size reserved ahead; a pipe grows the buffer piece by
    // piece.
    if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    // Reads in pieces of 1 MiB (1 << 20 bytes); a call interrupted by a signal is retried and any
    // other error ends the read.
    std::vector<std::uint8_t> piece(1 << 20);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *problem = std::string("standard input could not be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + n);
    }
    if (bytes.empty()) {
        *problem = "nothing came on standard input";
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// Group size 0 disables grouping, so take runs once at the end with every e-mail, which is moved
// into the result.
Mails readMails(const std::vector<std::string>& arguments, bool* failed) {
    Mails all;
    readMailsInGroups(arguments, 0, failed, [&all](Mails& group) {
        std::move(group.begin(), group.end(), std::back_inserter(all));
    });
    return all;
}

// failedOut may be null; it is only ever set to true, never cleared, so the caller's earlier value
// stays.
void readMailsInGroups(const std::vector<std::string>& arguments, std::size_t groupSize,
                       bool* failedOut, const std::function<void(Mails& group)>& take) {
    bool ignored = false;
    bool* failed = failedOut ? failedOut : &ignored;
    const std::string verb = "quillbox " + currentVerb() + ": ";
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        std::error_code ec;
        // A directory is read as a Maildir: regular files of cur/ and new/, sorted by path, so
        // cur/ entries come before new/. A missing subfolder sets ec and contributes nothing, and
        // only a Maildir with no files at all counts as a failure.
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
                std::cerr << verb << foundation::terminalSafe(argument)
                          << ": no e-mails in cur/ or new/\n";
                *failed = true;
            }
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(argument);
        }
    }
    Mails group;
    // Progress appears only on a terminal and for more than 5 files; "\r" rewrites the same line
    // each time.
    const bool progress = isatty(STDERR_FILENO) && files.size() > 5;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (progress) {
            std::cerr << "\rreading e-mails " << i + 1 << "/" << files.size() << std::flush;
        }
        const std::string file = files[i] == "-" ? "stdin" : files[i];
        std::string problem;
        // "-": the e-mail (or mbox) a terminal mail client pipes in.
        auto bytes = files[i] == "-" ? readStandardInput(&problem)
                                     : foundation::readFileBytes(file, &problem);
        if (!bytes) {
            std::cerr << verb << foundation::terminalSafe(file) << ": " << problem << "\n";
            *failed = true;
            continue;
        }
        // One e-mail keeps the bytes read as its own (a large one is held once).
        auto whole = std::make_shared<const objc::Data>(std::move(*bytes));
        const std::string_view text(reinterpret_cast<const char*>(whole->data()), whole->size());
        const auto box = mail::MailMessage::splitMbox(text);
        const std::vector<std::string_view> parts = box ? *box : std::vector{text};
        for (std::size_t k = 0; k < parts.size(); ++k) {
            // Parts of a multi-message mbox are labelled with a 1-based index, e.g. "box.mbox#2";
            // a single message keeps the plain file name.
            const std::string label = parts.size() > 1 ? file + "#" + std::to_string(k + 1) : file;
            const auto message = box ? mail::MailMessage::fromBytes(parts[k], &problem)
                                     : mail::MailMessage::fromData(whole, &problem);
            if (!message) {
                std::cerr << verb << foundation::terminalSafe(label) << ": " << problem << "\n";
                *failed = true;
                continue;
            }
            group.emplace_back(label, message);
            // A full group is handed over and cleared at once; the last partial group goes out
            // only after all files are read.
            if (groupSize != 0 && group.size() == groupSize) {
                take(group);
                group.clear();
            }
        }
    }
    if (progress) {
        std::cerr << "\n";
    }
    // partlyFailed is set before the last group is taken, so that group's handler already sees it.
    if (*failed) {
        partlyFailed() = true;
    }
    if (!group.empty()) {
        take(group);
    }
}

// One line per e-mail: created or delayed (title, notebook, link) or failed
// (subject, why, where the e-mail came from), tab-separated. False when any failed.
bool printOutcomes(const Mails& mails, const std::string& problem,
                   std::map<std::string, std::size_t>* takenSoFar) {
    bool failed = false;
    const auto entry = objc::classHandle(objc::lookUpClass("HVQuillboxEntryPoints"));
    // E-mails that share a Message-ID take its outcomes in turn.
    std::map<std::string, std::size_t> takenHere;
    // With no map given, counting restarts for each call.
    std::map<std::string, std::size_t>& taken = takenSoFar ? *takenSoFar : takenHere;
    std::optional<bool> linked; // asked once, when a reason is missing
    for (const auto& [label, message] : mails) {
        // An empty Message-ID counts as none, so no outcome is looked up and the e-mail gets the
        // no-Message-ID reason.
        auto messageID = message->firstMessageIDForKey("Message-ID");
        if (messageID && messageID->empty()) {
            messageID.reset();
        }
        objc::Value outcome;
        if (messageID && entry) {
            const objc::Value all = objc::sendFromHost(
                entry, "noteOutcomesForMessageID:", std::array{objc::Value(*messageID)});
            // The turn advances even when no outcome exists for it. Two e-mails with the same ID
            // take outcomes 0 and 1 in order.
            const std::size_t turn = taken[*messageID]++;
            if (all.array() && turn < all.array()->size()) {
                outcome = (*all.array())[turn];
            }
        }
        // A missing outcome leaves state empty, which falls through to the failed line.
        const std::string state = outcome["state"].stringValue();
        using foundation::terminalSafe;
        if (state == "created" || state == "delayed") {
            const std::string notice = outcome["notice"].stringValue();
            std::cout << state << '\t' << terminalSafe(outcome["title"].stringValue()) << '\t'
                      << terminalSafe(outcome["notebook"].stringValue()) << '\t'
                      << terminalSafe(outcome["noteLink"].stringValue())
                      << (notice.empty() ? "" : "\t" + terminalSafe(notice)) << '\n';
            continue;
        }
        failed = true;
        std::string why = outcome["error"].stringValue();
        // One line per e-mail: the alert's lines joined.
        for (auto at = why.find('\n'); at != std::string::npos; at = why.find('\n', at)) {
            why.replace(at, 1, " — ");
        }
        // Why the command itself cancelled the dialog (a notebook it does
        // not list) says more than the plug-in's "cancelled".
        if (!problem.empty()) {
            // The command's own reason applies to every failed e-mail of this call and overrides
            // the plug-in's error.
            why = problem;
        }
        if (why.empty()) {
            if (!linked) {
                linked = entryPoint("status")["linked"].boolValue();
            }
            // Checked in order: no Message-ID, then a submitted request with no answer, then an
            // unlinked account, else the plug-in made no note.
            why = !messageID             ? "the e-mail has no Message-ID"
                  : state == "submitted" ? "no answer from the note service"
                  : !*linked             ? "the account is not linked (quillbox link)"
                                         : "the plug-in made no note of it";
        }
        // The empty third column keeps the reason in the column where a created line has its link.
        std::cout << "failed\t" << terminalSafe(message->subject()) << "\t\t" << terminalSafe(why)
                  << '\t' << terminalSafe(label) << '\n';
    }
    return !failed;
}

// update() runs before the items are read, so their enabled state reflects the current selection.
std::shared_ptr<appkit::NSMenu> openedMenu() {
    const objc::Value menu =
        objc::sendFromHost(mail::MailHost::shared().application(), "quillboxMenu");
    auto opened = std::dynamic_pointer_cast<appkit::NSMenu>(menu.object());
    if (opened) {
        opened->update();
    }
    return opened;
}

// Returns the first non-separator item whose title matches exactly; null when the menu or the item
// is missing.
std::shared_ptr<appkit::NSMenuItem> menuItemTitled(const std::string& title) {
    const auto menu = openedMenu();
    if (!menu) {
        return nullptr;
    }
    const auto found = std::ranges::find_if(
        menu->items, [&](const auto& item) { return !item->separator && item->title == title; });
    return found == menu->items.end() ? nullptr : *found;
}

// The action is sent with the item as sender only while its weakly held target lives; the main run
// loop then runs for settle seconds either way.
void perform(const std::shared_ptr<appkit::NSMenuItem>& item, double settle) {
    if (const objc::Id target = item->target.lock()) {
        objc::sendFromHost(target, item->action.name, std::array{objc::Value(item)});
    }
    foundation::RunLoop::main().runFor(settle);
}

// A missing or disabled item prints which one and performs nothing; callers stop on false.
bool performTitled(const char* verb, const std::string& title, double settle) {
    const auto item = menuItemTitled(title);
    if (!item || !item->enabled) {
        std::cerr << "quillbox " << verb << ": the plug-in's menu has "
                  << (item ? "\"" + title + "\" disabled" : "no \"" + title + "\"")
                  << " for these e-mails\n";
        return false;
    }
    perform(item, settle);
    return true;
}

// An empty Value when the entry-point class is not loaded, which reads as false or empty to every
// caller.
objc::Value entryPoint(const char* selector, std::span<const objc::Value> args) {
    const auto entry = objc::classHandle(objc::lookUpClass("HVQuillboxEntryPoints"));
    return entry ? objc::sendFromHost(entry, selector, args) : objc::Value();
}

// A list entry of a dictionary, empty when it is none.
objc::Array listIn(const objc::Value& dictionary, const std::string& key) {
    const objc::Value entry = dictionary[key];
    return entry.array() ? *entry.array() : objc::Array{};
}

// Fractional seconds are dropped; the result is empty when localtime_r fails.
std::string localTime(double seconds) {
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "";
    if (localtime_r(&whole, &parts)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

// Resumed notes go to stderr first, "created" ones with their link and every other state as given
// up; the waiting queue's earliest next attempt follows.
void reportQueue(const char* verb) {
    const objc::Value state = entryPoint("status");
    using foundation::terminalSafe;
    for (const auto& outcome : listIn(state, "resumed")) {
        const std::string title = terminalSafe(outcome["title"].stringValue());
        if (outcome["state"].stringValue() == "created") {
            std::cerr << "quillbox " << verb << ": a note queued earlier was created: " << title
                      << " " << terminalSafe(outcome["noteLink"].stringValue()) << "\n";
        } else {
            std::cerr << "quillbox " << verb << ": a note queued earlier was given up: " << title
                      << ": " << terminalSafe(outcome["error"].stringValue()) << "\n";
        }
    }
    const objc::Array queue = listIn(state, "queue");
    if (queue.empty()) {
        return;
    }
    // 0 means none yet, so the first entry's time is taken as it is and then the minimum is kept;
    // times 300 and 120 give 120.
    double next = 0;
    for (const auto& entry : queue) {
        const double at = entry["nextAttempt"].doubleValue();
        next = next == 0 ? at : std::min(next, at);
    }
    std::cerr << "quillbox " << verb << ": " << queue.size()
              << (queue.size() == 1 ? " note waits" : " notes wait")
              << " in the queue for the note service's rate limit; next attempt at "
              << localTime(next) << " by any later quillbox command (quillbox run keeps trying)\n";
}

} // namespace cli
