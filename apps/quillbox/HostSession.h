#pragma once

// What the verbs share: the headless mail host booted with the plug-in on
// the embedded service, e-mails read from files, the plug-in's entry points,
// and the lines that say what became of each e-mail.

#include "mail/MailHost.h"
#include "mail/MailMessage.h"
#include "objc/Runtime.h"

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
// One line per e-mail: created or delayed (title, notebook, link) or failed
// (subject, why, where the e-mail came from), tab-separated. False when any failed.
bool printOutcomes(const Mails& mails, const std::string& problem);

// A class method of the plug-in's entry points; nil without the plug-in.
objc::Value entryPoint(const char* selector, std::span<const objc::Value> args = {});
// A list entry of a dictionary, empty when it is none.
objc::Array listIn(const objc::Value& dictionary, const std::string& key);

} // namespace cli
