#pragma once

// The client library's session: one per process, configured once at start.
// Signing in goes through the service's callback URL: the service answers an
// authorisation by opening "en-" + consumer key + "://..." with the token, the
// host routes that URL to the plug-in, and the plug-in hands it back here
// through canHandleOpenURL.

#include "foundation/Error.h"
#include "foundation/URL.h"
#include "objc/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace evernote {

// The library's US production host, here the embedded local service.
inline constexpr const char* BootstrapServerBaseURLStringUS = "evernote.local";

class EvernoteSession {
public:
    using Completion = std::function<void(const std::optional<foundation::NSError>& error)>;

    static void setSharedSessionHost(const std::string& host, const std::string& consumerKey,
                                     const std::string& consumerSecret);
    static EvernoteSession& sharedSession();

    [[nodiscard]] const std::string& host() const { return host_; }
    [[nodiscard]] const std::string& consumerKey() const { return consumerKey_; }
    [[nodiscard]] const std::string& consumerSecret() const { return consumerSecret_; }
    // True once linked; the link survives a restart (kept in the settings).
    [[nodiscard]] bool isAuthenticated() const;
    [[nodiscard]] std::optional<std::string> authenticationToken() const;
    void logout();

    // Starts a sign-in; the completion runs later on the main run loop: with
    // an error when the service refused, without one when the user is signed
    // in or cancelled (then not authenticated).
    void authenticateWithWindow(const objc::Id& window, Completion completion);
    // True when the URL is the sign-in callback (scheme "en-" + key, compared
    // exactly); completes a sign-in under way.
    bool canHandleOpenURL(const foundation::URL& url);

    // Forgets everything but the settings (tests).
    void resetForTesting();

private:
    EvernoteSession() = default;
    void finish(const std::optional<foundation::NSError>& error);

    std::string host_;
    std::string consumerKey_;
    std::string consumerSecret_;
    std::optional<std::string> pendingToken_;
    // The service whose authorisation page the user answers, while it does.
    std::shared_ptr<class NoteServiceBackend> pendingService_;
    Completion pending_;
};

} // namespace evernote
