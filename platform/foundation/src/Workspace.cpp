/*
 * Keeps a process-wide registry of URL scheme handlers, URL receivers keyed by bundle identifier
 * and application paths, and records every URL opened and every application launched. openURL
 * looks up the URL's scheme case-insensitively and passes the URL to the receiver registered for
 * the handler's bundle identifier. Otherwise it falls back to the desktop opener, which is on only
 * when an environment variable is set to "1". reset clears all of this state and rereads that
 * variable; the constructor calls it, so the shared instance starts empty.
 */
#include "foundation/Workspace.h"

#include "foundation/Log.h"

#include "foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

// Declared so posix_spawnp hands the current environment to the child.
extern char** environ;

namespace foundation {

namespace {

// Runs xdg-open without a shell, so nothing in the URL is interpreted.
bool desktopOpen(const std::string& text) {
    const char* argv[] = {"xdg-open", text.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0) {
        NSLog("Workspace: could not start xdg-open for " + text);
        return false;
    }
    int status = 0;
    // Waits for xdg-open itself to exit; true means it exited normally with status 0, not that
    // anything was shown.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

Workspace::Workspace() {
    reset();
}

void Workspace::reset() {
    opened_.clear();
    launched_.clear();
    schemeHandlers_.clear();
    receivers_.clear();
    applications_.clear();
    // Only the exact value "1" turns the desktop opener on; an unset variable or any other value,
    // such as "true", leaves it off.
    const char* env = std::getenv("QUILLBOX_OPEN_URLS");
    desktopOpener_ = env && std::string(env) == "1";
}

bool Workspace::openURL(const URL& url) {
    // Recorded before dispatch, so the URL is kept even when no receiver or opener takes it.
    opened_.push_back(url.absoluteString());
    if (url.scheme()) {
        if (auto handler = defaultHandlerForURLScheme(*url.scheme())) {
            // A registered but empty receiver counts as none, and the URL falls through to the
            // desktop opener.
            if (auto it = receivers_.find(*handler); it != receivers_.end() && it->second) {
                // Copy: the receiver may change the registrations.
                URLReceiver receiver = it->second;
                receiver(url);
                return true;
            }
        }
    }
    return desktopOpener_ && desktopOpen(url.absoluteString());
}

void Workspace::setDefaultHandlerForURLScheme(const std::string& scheme,
                                              const std::string& bundleIdentifier) {
    // Schemes are stored lowercased and looked up lowercased, so "MAILTO" and "mailto" share one
    // entry; setting again replaces it.
    schemeHandlers_[foundation::asciiLowercase(scheme)] = bundleIdentifier;
}

std::optional<std::string> Workspace::defaultHandlerForURLScheme(const std::string& scheme) const {
    auto it = schemeHandlers_.find(foundation::asciiLowercase(scheme));
    return it == schemeHandlers_.end() ? std::nullopt : std::optional(it->second);
}

void Workspace::setURLReceiver(const std::string& bundleIdentifier, URLReceiver receiver) {
    receivers_[bundleIdentifier] = std::move(receiver);
}

void Workspace::registerApplication(const std::string& bundleIdentifier, fs::path path) {
    applications_[bundleIdentifier] = std::move(path);
}

std::optional<fs::path> Workspace::pathForApplication(const std::string& bundleIdentifier) const {
    auto it = applications_.find(bundleIdentifier);
    return it == applications_.end() ? std::nullopt : std::optional(it->second);
}

bool Workspace::launchApplication(const std::string& bundleIdentifier) {
    if (!applications_.count(bundleIdentifier)) {
        return false;
    }
    // Only registered identifiers are recorded; nothing is started.
    launched_.push_back(bundleIdentifier);
    return true;
}

} // namespace foundation
