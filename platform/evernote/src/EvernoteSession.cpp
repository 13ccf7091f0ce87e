/*
 * Keeps the shared session's sign-in state and finds the note service through a provider that is
 * set at run time. The account token lives in the service link when one can be read, and otherwise
 * in user defaults; both authenticationToken and storeToken follow that choice.
 * authenticateWithWindow holds the completion as pending, then on the main run loop asks the
 * service for a request token. It either opens the callback URL itself or waits for the service's
 * page. canHandleOpenURL matches the callback against the pending token, exchanges it when a
 * service is pending, stores the result and calls finish, which clears the pending state before
 * running the completion.
 */
#include "evernote/EvernoteSession.h"

#include "evernote/EDAMErrors.h"
#include "evernote/NoteServiceBackend.h"
#include "evernote/ServiceLink.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "foundation/Workspace.h"

#include <mutex>

namespace evernote {

namespace {

constexpr const char* kTokenKey = "EvernoteSessionAuthenticationToken";

// Guards gProvider, which setNoteServiceProvider may replace while noteService copies it.
std::mutex gProviderLock;
NoteServiceProvider gProvider;

// The callback's query parameters: "a=1&b=2".
std::optional<std::string> queryValue(const std::optional<std::string>& query,
                                      const std::string& name) {
    if (!query) {
        return std::nullopt;
    }
    std::size_t start = 0;
    // Splits on '&' and returns the rest of the first pair that begins with name=, so "a=1&b=2"
    // with "b" gives "2". When no '&' remains, find's npos is clamped to the size, and the next
    // start passes the end, which stops the loop.
    while (start <= query->size()) {
        const std::size_t end = std::min(query->find('&', start), query->size());
        const std::string pair = query->substr(start, end - start);
        if (pair.starts_with(name + "=")) {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The account's token: in the service link when the service is not the
// embedded one (a file only its owner reads), else in the settings.
void storeToken(const std::optional<std::string>& token) {
    if (auto link = readServiceLink()) {
        // An empty token in the link means signed out, and authenticationToken reads it as none.
        link->token = token.value_or("");
        if (!token) {
            link->presetToken.clear(); // unlinked: no credential stays behind
        }
        std::string problem;
        if (!writeServiceLink(*link, &problem)) {
            foundation::NSLog("EvernoteSession: the sign-in could not be kept: " + problem);
        }
        // With a link present, any token left in the settings is dropped, so only one of the two
        // stores holds it.
        foundation::UserDefaults::standard().removeObjectForKey(kTokenKey);
        return;
    }
    if (token) {
        foundation::UserDefaults::standard().setString(*token, kTokenKey);
    } else {
        foundation::UserDefaults::standard().removeObjectForKey(kTokenKey);
    }
}

} // namespace

void setNoteServiceProvider(NoteServiceProvider provider) {
    std::lock_guard guard(gProviderLock);
    gProvider = std::move(provider);
}

// Copies the provider under the lock and calls it after releasing the lock, so a slow provider
// never blocks setNoteServiceProvider.
std::shared_ptr<NoteServiceBackend> noteService(std::string* error) {
    NoteServiceProvider provider;
    {
        std::lock_guard guard(gProviderLock);
        provider = gProvider;
    }
    if (!provider) {
        if (error) {
            *error = "no note service is configured";
        }
        return nullptr;
    }
    return provider(error);
}

void EvernoteSession::setSharedSessionHost(const std::string& host, const std::string& consumerKey,
                                           const std::string& consumerSecret) {
    EvernoteSession& session = sharedSession();
    session.host_ = host;
    session.consumerKey_ = consumerKey;
    session.consumerSecret_ = consumerSecret;
}

EvernoteSession& EvernoteSession::sharedSession() {
    static EvernoteSession session;
    return session;
}

std::optional<std::string> EvernoteSession::authenticationToken() const {
    if (auto link = readServiceLink()) {
        // An empty token counts as no token in either store.
        return link->token.empty() ? std::nullopt : std::optional<std::string>(link->token);
    }
    auto token = foundation::UserDefaults::standard().stringForKey(kTokenKey);
    return token && !token->empty() ? token : std::nullopt;
}

bool EvernoteSession::isAuthenticated() const {
    return authenticationToken().has_value();
}

void EvernoteSession::logout() {
    storeToken(std::nullopt);
}

void EvernoteSession::resetForTesting() {
    pending_ = nullptr;
    pendingToken_.reset();
    pendingService_.reset();
}

void EvernoteSession::finish(const std::optional<foundation::NSError>& error) {
    // The completion is taken and the pending state cleared before the call, so a completion that
    // starts a new sign-in finds nothing pending.
    Completion completion = std::move(pending_);
    pending_ = nullptr;
    pendingToken_.reset();
    pendingService_.reset();
    if (completion) {
        completion(error);
    }
}

void EvernoteSession::authenticateWithWindow(const objc::Id& /*window*/, Completion completion) {
    if (pending_) {
        // A second sign-in replaces the first, which ends without a session.
        finish(std::nullopt);
    }
    pending_ = std::move(completion);
    // The authorization runs later on the main run loop. An unavailable service, a failed
    // authorize or a cancellation each end the sign-in through finish.
    foundation::RunLoop::main().post([this] {
        std::string problem;
        auto service = noteService(&problem);
        if (!service) {
            finish(EDAMServiceUnavailableError(problem));
            return;
        }
        const auto answer = service->authorize(consumerKey_);
        if (failed(answer)) {
            finish(errorOf(answer));
            return;
        }
        if (!valueOf(answer)) {
            finish(std::nullopt); // cancelled: no error, no session
            return;
        }
        pendingToken_ = *valueOf(answer);
        // Such a service sends the callback itself with its own verifier, and pendingService_
        // keeps the service for completeAuthorization.
        if (service->callbackComesFromService()) {
            pendingService_ = service; // the user answers the service's page
            return;
        }
        const std::string callback = "en-" + consumerKey_ +
                                     "://oauth-callback?oauth_token=" + *pendingToken_ +
                                     "&oauth_verifier=verified";
        const auto url = foundation::URL::fromString(callback);
        if (!url || !foundation::Workspace::shared().openURL(*url)) {
            foundation::NSLog("EvernoteSession: no application took the sign-in callback of "
                              "scheme en-" +
                              consumerKey_);
            finish(foundation::NSError::make(
                EvernoteSDKErrorDomain, EDAMErrorCode_UNKNOWN,
                "No application handles the sign-in callback scheme en-" + consumerKey_ + "."));
        }
    });
}

bool EvernoteSession::canHandleOpenURL(const foundation::URL& url) {
    // Only this consumer's en- scheme is claimed, and any other URL returns false so other
    // handlers can take it.
    if (!url.scheme() || *url.scheme() != "en-" + consumerKey_) {
        return false;
    }
    const auto token = queryValue(url.query(), "oauth_token");
    // A callback in our scheme that matches no waiting sign-in is still reported as handled, so it
    // goes no further, but it changes nothing.
    if (!pending_ || !pendingToken_ || token != pendingToken_) {
        foundation::NSLog(
            "EvernoteSession: ignored a sign-in callback that no sign-in is waiting for");
        return true;
    }
    if (pendingService_) {
        const auto verifier = queryValue(url.query(), "oauth_verifier");
        if (!verifier || verifier->empty()) {
            finish(std::nullopt); // the user declined: no error, no session
            return true;
        }
        const auto access = pendingService_->completeAuthorization(*token, *verifier);
        if (failed(access)) {
            finish(errorOf(access));
            return true;
        }
        storeToken(valueOf(access));
        finish(std::nullopt);
        return true;
    }
    // When no service is pending, the request token itself becomes the account token.
    storeToken(*token);
    finish(std::nullopt);
    return true;
}

} // namespace evernote
