#pragma once

// What the verbs share: the headless mail host booted with the plug-in on
// the embedded service, e-mails read from files, the plug-in's entry points,
// and the lines that say what became of each e-mail.

#include "mail/MailHost.h"
#include "mail/MailMessage.h"
#include "objc/Runtime.h"

namespace appkit {
class NSMenu;
class NSMenuItem;
} // namespace appkit

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// E-mails with where each came from (a file, an mbox entry...).
using Mails = std::vector<std::pair<std::string, std::shared_ptr<mail::MailMessage>>>;

// Loads the plug-in bundles of the folders (the host started first); with
// initialize, each runs its start-up as in the mail client. A bundle that
// failed to load or start is said on stderr and, with failed, counted.
std::vector<std::string> loadPlugIns(const char* verb, const mail::HostOptions& options,
                                     const std::vector<std::string>& folders, bool initialize,
                                     bool* failed = nullptr);
// Boots the host on the embedded service (note links open as pages), loads
// its plug-ins and runs until the start-up timers have fired; the loaded
// plug-ins' names, none (said) when nothing could be loaded.
std::vector<std::string> boot(const char* verb, const mail::HostOptions& options,
                              const std::vector<std::string>& folders, bool* failed);
// True once a note link could not be opened; the verbs reset it.
bool& noteOpenFailed();

// The e-mails of the arguments: .eml files, mbox files, Maildir folders
// (cur/ and new/). Each unreadable one is said on stderr; *failed counts it,
// and so does partlyFailed(), so that the command's exit status says it.
Mails readMails(const std::vector<std::string>& arguments, bool* failed = nullptr);
// The same handed over in groups of at most groupSize (0: all at once) as
// they are read, so that many e-mails are never all held at once.
void readMailsInGroups(const std::vector<std::string>& arguments, std::size_t groupSize,
                       bool* failed, const std::function<void(Mails& group)>& take);
// One line per e-mail: created or delayed (title, notebook, link) or failed
// (subject, why, where the e-mail came from), tab-separated. False when any
// failed. E-mails that share a Message-ID take its outcomes in turn, counted
// across calls in *taken when one is given. A problem (why the command
// cancelled the dialog) is the reason given for every e-mail that failed.
bool printOutcomes(const Mails& mails, const std::string& problem,
                   std::map<std::string, std::size_t>* taken = nullptr);

// The plug-in's pop-up menu for the viewer's selection, after the validation
// opening it runs; nil without the plug-in.
std::shared_ptr<appkit::NSMenu> openedMenu();
// The opened menu's item with that title (as the user reads it), nil when none.
std::shared_ptr<appkit::NSMenuItem> menuItemTitled(const std::string& title);
// Performs the item as a click does (its action to its target), then runs the
// host for settle seconds.
void perform(const std::shared_ptr<appkit::NSMenuItem>& item, double settle);
// The plug-in's two capture commands, by the titles the user reads.
inline constexpr const char* kQuickNoteItem = "Create quick note";
inline constexpr const char* kNoteItem = "Create note";
// Opens the menu and performs its enabled item with that title; false, said
// under the verb's name, when the menu has no such item or it is disabled.
bool performTitled(const char* verb, const std::string& title, double settle);

// A class method of the plug-in's entry points; nil without the plug-in.
objc::Value entryPoint(const char* selector, std::span<const objc::Value> args = {});
// A list entry of a dictionary, empty when it is none.
objc::Array listIn(const objc::Value& dictionary, const std::string& key);

// A moment (seconds since 1970) as local "YYYY-MM-DD HH:MM:SS".
std::string localTime(double seconds);
// Under the verb's name on standard error: what became of notes that
// earlier runs queued, and how many wait now and until when.
void reportQueue(const char* verb);

} // namespace cli
