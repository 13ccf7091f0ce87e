#include "foundation/URLConnection.h"

#include <curl/curl.h>
#include <mutex>

namespace foundation {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

struct URLConnection::State {
    std::string address;
    Delegate delegate;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool active = true;
    bool responded = false;
    bool cancelled = false;

    void respond() {
        if (responded) {
            return;
        }
        responded = true;
        URLResponse response;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.statusCode = status;
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        response.url = effective ? effective : address;
        char* type = nullptr;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
        response.mimeType = type ? std::string(type).substr(0, std::string(type).find(';')) : "";
        if (delegate.didReceiveResponse) {
            delegate.didReceiveResponse(response);
        }
    }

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
                                      std::string(curl_easy_strerror(code)));
        error.userInfo[NSErrorFailingURLStringKey] = address;
        if (delegate.didFailWithError) {
            delegate.didFailWithError(error);
        }
    }
};

URLConnection::URLConnection(const URL& url, double timeoutSeconds, Delegate delegate)
    : state_(std::make_unique<State>()) {
    globalInit();
    state_->address = url.absoluteString();
    state_->delegate = std::move(delegate);
    state_->multi = curl_multi_init();
    state_->easy = curl_easy_init();
    CURL* easy = state_->easy;
    curl_easy_setopt(easy, CURLOPT_URL, state_->address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutSeconds * 1000));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state_.get());
    curl_multi_add_handle(state_->multi, easy);
}

URLConnection::~URLConnection() {
    curl_multi_remove_handle(state_->multi, state_->easy);
    curl_easy_cleanup(state_->easy);
    curl_multi_cleanup(state_->multi);
}

bool URLConnection::runOnce(double wait) {
    if (!state_->active) {
        return false;
    }
    int running = 0;
    curl_multi_perform(state_->multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(state_->multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
            state_->finish(message->data.result);
        }
    }
    if (state_->active && running) {
        curl_multi_poll(state_->multi, nullptr, 0, static_cast<int>(wait * 1000), nullptr);
    }
    return state_->active;
}

void URLConnection::cancel() {
    state_->cancelled = true;
    state_->active = false;
}

bool URLConnection::isActive() const {
    return state_->active;
}

} // namespace foundation
