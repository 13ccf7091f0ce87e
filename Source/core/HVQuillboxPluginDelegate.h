#pragma once

// The plug-in delegate: link state, welcome, update request. So far what the
// start-up needs of it. Stubs until the delegate's own work lands:
// showWelcome and checkForUpdate only log that they are not built yet.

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

private:
    HVQuillboxPluginDelegate();
    bool linked_ = false;
};
