#pragma once

// The plug-in's application-level singleton: configures the service
// session, adds the plug-in's items to the host's main menu, greets the user
// on the first start (and offers the maker's other plug-ins on later ones),
// answers whether the plug-in is linked, and asks the external update tool
// to look for a newer version.

#include "objc/Runtime.h"

#include <functional>
#include <string>

class HVQuillboxPluginDelegate {
public:
    static constexpr const char* kConsumerKey = "mxqplvta";
    static constexpr const char* kConsumerSecret = "3b9d0c4a7e21f865";
    // Tags of the main menu items.
    static constexpr std::int64_t kQuickNoteMenuTag = 4121;
    static constexpr std::int64_t kNoteMenuTag = 4122;

    // Created once (thread-safe); configures the session and adds the menu items.
    static HVQuillboxPluginDelegate& sharedDelegate();
    // The second component of the running system's version (10.9 gives 9).
    static unsigned systemVersionMinor();

    // Whether the account is linked, as last refreshed (the preferences
    // page's record of it).
    [[nodiscard]] bool linked() const { return linked_; }
    void setLinked(bool linked) { linked_ = linked; }
    // Re-reads the session's state; through the preferences page when it is
    // there, so its switch follows.
    void refreshAuthenticationState();
    // The preferences page's refresh, installed when the page's module exists.
    void setAuthenticationRefresher(std::function<void()> refresher) {
        refresher_ = std::move(refresher);
    }

    // Timer actions of the start-up.
    void showWelcome();
    void checkForUpdate();

    // The host's application object (the client's MailApp instance).
    [[nodiscard]] static objc::Id hostApplication();
    // Opens the host's preferences window on the plug-in's page.
    static void showPreferencesPane();
    // Asks (Yes / Not now) and opens the preferences on Yes.
    static void offerPreferences(const std::string& title, const std::string& message);

private:
    HVQuillboxPluginDelegate();
    void addMainMenuItems();
    void log(const std::string& macro, const std::string& message) const;

    bool linked_ = false;
    std::function<void()> refresher_;
};
