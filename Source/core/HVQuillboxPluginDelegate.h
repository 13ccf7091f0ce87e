#pragma once

// The plug-in delegate: link state, welcome, update request. So far what the
// start-up needs of it; its behaviour comes with the delegate's own work.

#include <string>

class HVQuillboxPluginDelegate {
public:
    static constexpr const char* kConsumerKey = "mxqplvta";
    static constexpr const char* kConsumerSecret = "3b9d0c4a7e21f865";

    // Created once; configures the client library's session.
    static HVQuillboxPluginDelegate& sharedDelegate();
    // The second component of the running system's version (10.9 gives 9).
    static unsigned systemVersionMinor();

    [[nodiscard]] bool linked() const;
    void refreshAuthenticationState();
    void showWelcome();
    void checkForUpdate();

    [[nodiscard]] int welcomeCount() const { return welcomes_; }
    [[nodiscard]] int updateChecks() const { return updateChecks_; }

private:
    HVQuillboxPluginDelegate();
    bool linked_ = false;
    int welcomes_ = 0;
    int updateChecks_ = 0;
};
