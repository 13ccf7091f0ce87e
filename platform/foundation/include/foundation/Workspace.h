#pragma once

// The desktop workspace: opening URLs, finding and launching applications by
// bundle identifier, and routing URL schemes to the application that
// registered as their handler.

#include "foundation/Files.h"
#include "foundation/URL.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

class Workspace {
public:
    using URLReceiver = std::function<void(const URL& url)>;

    static Workspace& shared();

    // Opens the URL: a scheme with a registered handler application that has
    // a receiver goes to that receiver; anything else is handed to xdg-open
    // when that is switched on. Every URL is recorded. False when nothing
    // could take it.
    bool openURL(const URL& url);
    [[nodiscard]] const std::vector<std::string>& openedURLs() const { return opened_; }

    // Hands URLs without a receiver to the desktop's opener (xdg-open). Off
    // unless switched on here or by QUILLBOX_OPEN_URLS=1.
    void setUsesDesktopOpener(bool on) { desktopOpener_ = on; }
    [[nodiscard]] bool usesDesktopOpener() const { return desktopOpener_; }

    // Makes the application the default handler of a URL scheme (schemes
    // compare without regard to case, as the system's do).
    void setDefaultHandlerForURLScheme(const std::string& scheme,
                                       const std::string& bundleIdentifier);
    [[nodiscard]] std::optional<std::string>
    defaultHandlerForURLScheme(const std::string& scheme) const;
    // Where an application in this process receives the URLs routed to it.
    void setURLReceiver(const std::string& bundleIdentifier, URLReceiver receiver);

    // Applications known to the system, by bundle identifier.
    void registerApplication(const std::string& bundleIdentifier, fs::path path);
    [[nodiscard]] std::optional<fs::path>
    pathForApplication(const std::string& bundleIdentifier) const;
    // Records the launch; false when the application is unknown.
    bool launchApplication(const std::string& bundleIdentifier);
    [[nodiscard]] const std::vector<std::string>& launchedApplications() const { return launched_; }

    // Forgets everything (tests).
    void reset();

private:
    Workspace();
    std::vector<std::string> opened_;
    std::vector<std::string> launched_;
    std::map<std::string, std::string> schemeHandlers_;
    std::map<std::string, URLReceiver> receivers_;
    std::map<std::string, fs::path> applications_;
    bool desktopOpener_ = false;
};

} // namespace foundation
