#pragma once

// A network load of one address (http and https only) whose events arrive on
// the thread that runs it, in order: response, data..., then finished or
// failed. Built on libcurl.

#include "foundation/Error.h"
#include "foundation/URL.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace foundation {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

struct URLResponse {
    std::int64_t statusCode = 0; // 0 when the scheme has none
    std::string url;             // after redirects
    std::string mimeType;
};

class URLConnection {
public:
    struct Delegate {
        std::function<void(const URLResponse&)> didReceiveResponse;
        std::function<void(std::string_view)> didReceiveData;
        std::function<void()> didFinishLoading;
        std::function<void(const NSError&)> didFailWithError;
    };

    URLConnection(const URL& url, double timeoutSeconds, Delegate delegate);
    ~URLConnection();
    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;

    // Moves the load on, waiting up to `wait` seconds for the network, and
    // delivers what arrived. False once the load has ended.
    bool runOnce(double wait);
    // Ends the load; no further event is delivered.
    void cancel();
    [[nodiscard]] bool isActive() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace foundation
