/*
 * Runs one HTTP or HTTPS transfer through libcurl, which is loaded at run time with dlopen instead
 * of being linked. The constructor puts a configured easy handle into its own multi handle. The
 * caller then calls runOnce repeatedly to perform work, handle completion and wait. Every delegate
 * call is made from inside runOnce. The response comes once, before the first data or at the end,
 * then data arrives chunk by chunk, then either finish or failure. The State lives on the heap, so
 * the pointer handed to libcurl as write data keeps a fixed address.
 */
#include "foundation/URLConnection.h"

#define CURL_DISABLE_TYPECHECK // calls go through the pointers below
#include <curl/curl.h>
#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace foundation {

namespace {

// libcurl, opened on first use.
struct Curl {
    std::string problem; // why it could not be opened; empty when it was
    // Each pointer has the type of curl's own declaration and is filled by dlsym. It stays null
    // when the library or that symbol is missing.
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
};

// Loads the library once, under the thread-safe initialisation of a function-local static, and
// never frees it. An empty problem means every pointer is set and global initialisation succeeded.
const Curl& curl() {
    static const Curl* const library = [] {
        auto* lib = new Curl(); // kept until the process ends, like the library
        void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            lib->problem = "the network library could not be opened: " +
                           std::string(why ? why : "libcurl.so.4 not found");
            return lib;
        }
        bool complete = true;
        // Casts the void* from dlsym to the slot's own pointer type. Every symbol is still looked
        // up, but only the first missing name is recorded.
        const auto find = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
            if (!slot && complete) {
                complete = false;
                lib->problem = std::string("the network library lacks ") + name;
            }
        };
        find(lib->globalInit, "curl_global_init");
        find(lib->easyInit, "curl_easy_init");
        find(lib->easySetopt, "curl_easy_setopt");
        find(lib->easyGetinfo, "curl_easy_getinfo");
        find(lib->easyCleanup, "curl_easy_cleanup");
        find(lib->easyStrerror, "curl_easy_strerror");
        find(lib->multiInit, "curl_multi_init");
        find(lib->multiAddHandle, "curl_multi_add_handle");
        find(lib->multiRemoveHandle, "curl_multi_remove_handle");
        find(lib->multiPerform, "curl_multi_perform");
        find(lib->multiInfoRead, "curl_multi_info_read");
        find(lib->multiPoll, "curl_multi_poll");
        find(lib->multiCleanup, "curl_multi_cleanup");
        // Global initialisation is attempted only when every symbol was found.
        if (complete && lib->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            lib->problem = "the network library could not be started";
        }
        return lib;
    }();
    return *library;
}

// Turns curl result codes into the negative URL error codes given to the delegate. Any code not
// listed becomes -1.
std::int64_t urlErrorCode(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return -1002; // unsupported URL
    case CURLE_COULDNT_RESOLVE_HOST:
        return -1003; // cannot find host
    case CURLE_COULDNT_CONNECT:
        return -1004; // cannot connect to host
    case CURLE_OPERATION_TIMEDOUT:
        return -1001; // timed out
    case CURLE_TOO_MANY_REDIRECTS:
        return -1007;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return -1005; // connection lost
    default:
        return -1; // unknown
    }
}

} // namespace

// active stays true until the transfer finishes, fails or is cancelled. responded makes the
// response callback happen once, and cancelled silences all later callbacks.
struct URLConnection::State {
    std::string address;
    Delegate delegate;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool active = true;
    bool responded = false;
    bool cancelled = false;

    // Reads the status, the URL after redirects (falling back to the requested address) and the
    // content type. Any parameters are cut from the type, so "text/html; charset=utf-8" gives
    // "text/html".
    void respond() {
        if (responded) {
            return;
        }
        responded = true;
        URLResponse response;
        long status = 0;
        curl().easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.statusCode = status;
        char* effective = nullptr;
        curl().easyGetinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        response.url = effective ? effective : address;
        char* type = nullptr;
        curl().easyGetinfo(easy, CURLINFO_CONTENT_TYPE, &type);
        response.mimeType = type ? std::string(type).substr(0, std::string(type).find(';')) : "";
        if (delegate.didReceiveResponse) {
            delegate.didReceiveResponse(response);
        }
    }

    // Sends the response before the first chunk so the delegate always sees it before any data.
    // cancelled is checked again after each delegate call because a delegate may cancel. Returning
    // 0 instead of the full byte count makes curl abort the transfer.
    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        if (self->cancelled) {
            return 0; // aborts the transfer
        }
        self->respond();
        if (!self->cancelled && self->delegate.didReceiveData) {
            self->delegate.didReceiveData(std::string_view(data, size * count));
        }
        return self->cancelled ? 0 : size * count;
    }

    // Runs when curl reports the transfer done. On success, respond() covers a body that delivered
    // no data. On failure, the delegate gets the mapped code, curl's message for it and the
    // requested address.
    void finish(CURLcode code) {
        active = false;
        if (cancelled) {
            return;
        }
        if (code == CURLE_OK) {
            respond();
            if (!cancelled && delegate.didFinishLoading) {
                delegate.didFinishLoading();
            }
            return;
        }
        NSError error = NSError::make(NSURLErrorDomain, urlErrorCode(code),
                                      std::string(curl().easyStrerror(code)));
        error.userInfo[NSErrorFailingURLStringKey] = address;
        if (delegate.didFailWithError) {
            delegate.didFailWithError(error);
        }
    }
};

// When the library is unavailable, no handles are made and multi stays null, so the first runOnce
// reports the failure.
URLConnection::URLConnection(const URL& url, double timeoutSeconds, Delegate delegate)
    : state_(std::make_unique<State>()) {
    state_->address = url.absoluteString();
    state_->delegate = std::move(delegate);
    if (!curl().problem.empty()) {
        return; // told on the first turn, as any other failure
    }
    state_->multi = curl().multiInit();
    state_->easy = curl().easyInit();
    CURL* easy = state_->easy;
    curl().easySetopt(easy, CURLOPT_URL, state_->address.c_str());
    // Only http and https are allowed, for redirects too. Up to 10 redirects are followed.
    // NOSIGNAL keeps curl from using signals for its timeouts.
    curl().easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easySetopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl().easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Seconds become milliseconds, so 2.5 gives 2500. In curl, 0 means no time limit.
    curl().easySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutSeconds * 1000));
    curl().easySetopt(easy, CURLOPT_WRITEFUNCTION, &State::write);
    curl().easySetopt(easy, CURLOPT_WRITEDATA, state_.get());
    curl().multiAddHandle(state_->multi, easy);
}

// Cleans up only when the handles were made. The easy handle is taken out of the multi handle
// before either one is freed.
URLConnection::~URLConnection() {
    if (state_->multi) {
        curl().multiRemoveHandle(state_->multi, state_->easy);
        curl().easyCleanup(state_->easy);
        curl().multiCleanup(state_->multi);
    }
}

// Returns whether another call is needed. A transfer that was cancelled or has already ended
// returns false without any callback.
bool URLConnection::runOnce(double wait) {
    if (!state_->active) {
        return false;
    }
    // Library unavailable: the failure is reported once, with code -1 and the reason found at load
    // time.
    if (!state_->multi) {
        state_->active = false;
        if (!state_->cancelled && state_->delegate.didFailWithError) {
            NSError error = NSError::make(NSURLErrorDomain, -1, curl().problem);
            error.userInfo[NSErrorFailingURLStringKey] = state_->address;
            state_->delegate.didFailWithError(error);
        }
        return false;
    }
    int running = 0;
    curl().multiPerform(state_->multi, &running);
    int queued = 0;
    // Drains every queued message in one turn. Only completed transfers (DONE) lead to a callback.
    while (CURLMsg* message = curl().multiInfoRead(state_->multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
            state_->finish(message->data.result);
        }
    }
    if (state_->active && running) {
        // Waits for socket activity for up to wait seconds, so 0.25 gives 250 ms. The wait is
        // skipped when nothing is running or the transfer has just ended, so such a call returns
        // at once.
        curl().multiPoll(state_->multi, nullptr, 0, static_cast<int>(wait * 1000), nullptr);
    }
    return state_->active;
}

// Stops every further callback and makes runOnce return false. The curl handles stay until the
// connection is destroyed.
void URLConnection::cancel() {
    state_->cancelled = true;
    state_->active = false;
}

bool URLConnection::isActive() const {
    return state_->active;
}

} // namespace foundation
