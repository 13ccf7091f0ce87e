#pragma once

// One headless browser per process, driven over the DevTools protocol on a
// pipe (NUL-terminated JSON; the browser reads descriptor 3 and writes 4).
// Started lazily with a fresh profile in the private temp folder, no network
// (every host name resolves to nothing), no first run, no sync, no GPU; it
// dies with the process (parent-death signal) and is reaped at exit.
//
// Calls are synchronous for the caller and made on the main thread: while an
// answer is awaited, the work posted to the main run loop goes on (events
// reach their handlers that way), but no timer fires in the middle of the
// call. Every call has a timeout; a browser that cannot start, dies or stops
// answering raises BrowserError. Only awaited answers are kept, and each is
// dropped once taken or given up on, so a long session does not grow.

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace webkit {

using Json = nlohmann::json;

class BrowserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The browser to start: $QUILLBOX_BROWSER, else the first installed of
// chromium-headless-shell and chromium. Empty when there is none.
[[nodiscard]] std::string browserExecutable();

class Browser {
public:
    // The process's browser, started on first use.
    static Browser& shared();

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    ~Browser();

    // Sends a command (to a page's session, or to the browser when the
    // session is empty) and returns its "result"; an error answer raises.
    Json call(const std::string& method, const Json& params = Json::object(),
              const std::string& sessionId = {}, double timeoutSeconds = kDefaultTimeout);
    // Sends a command whose answer nobody waits for.
    void send(const std::string& method, const Json& params, const std::string& sessionId);

    // Events of a session, delivered on the main run loop.
    using EventHandler = std::function<void(const std::string& method, const Json& params)>;
    void setEventHandler(const std::string& sessionId, EventHandler handler);
    void removeEventHandler(const std::string& sessionId);

    struct Page {
        std::string targetId;
        std::string sessionId;
    };
    // A new blank page with a session attached to it.
    Page openPage();
    void closePage(const Page& page);

    [[nodiscard]] int processID() const { return pid_; }
    // Answers received and not yet taken by their call: none between calls.
    [[nodiscard]] std::size_t answersKept() const {
        const std::lock_guard guard(lock_);
        return answers_.size();
    }

    static constexpr double kDefaultTimeout = 20;

private:
    Browser();
    void start();
    // Writes a command; its id, under which the answer is kept when awaited.
    std::int64_t write(const std::string& method, const Json& params, const std::string& sessionId,
                       bool awaited);
    // Ends and reaps the browser, joins the reader, removes the profile.
    void shutDown();
    void readLoop();
    void dispatch(std::string message);
    [[noreturn]] void fail(const std::string& what);
    [[nodiscard]] std::string logTail() const;

    int pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string profile_;
    std::thread reader_;

    mutable std::mutex lock_; // the ids, the answers and the end, shared with the reader
    std::condition_variable changed_;
    std::int64_t nextID_ = 1;
    std::set<std::int64_t> awaited_;
    std::map<std::int64_t, Json> answers_;
    bool ended_ = false;

    std::map<std::string, EventHandler> handlers_; // main thread only
};

} // namespace webkit
