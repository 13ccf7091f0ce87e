/*
 * Runs one headless browser as a child process and exchanges NUL-terminated JSON with it over two
 * pipes. `start` forks the child with the pipes at descriptors 3 and 4, starts the `readLoop`
 * thread, and waits for a first answer. The reader splits the stream: answers to awaited ids are
 * filed in `answers_` under `lock_`, and events are posted to the main run loop, where `handlers_`
 * is looked up by session. `call` registers its id through `write` before sending, then polls for
 * its answer while running posted main-loop work. `shutDown` reverses `start` and can be called
 * repeatedly.
 */
#include "webkit/Browser.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace webkit {

namespace fs = std::filesystem;

std::string browserExecutable() {
    // An empty variable counts as unset.
    if (const char* chosen = std::getenv("QUILLBOX_BROWSER"); chosen && *chosen) {
        return chosen;
    }
    // The first executable candidate wins; only the execute permission is checked.
    for (const char* candidate : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// If construction throws, the static is not initialized, so the next call tries to start the
// browser again.
Browser& Browser::shared() {
    // Lives until exit, when its destructor ends and reaps the browser.
    static Browser browser;
    return browser;
}

Browser::Browser() {
    start();
}

namespace {

// A descriptor at 10 or above, so that moving it to 3 or 4 cannot overwrite
// the other end of the pipes.
int highDescriptor(int fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

} // namespace

void Browser::start() {
    const std::string executable = browserExecutable();
    if (executable.empty()) {
        throw BrowserError("no browser to run the editor in: install chromium-headless-shell "
                           "(scripts/install-deps.sh) or set QUILLBOX_BROWSER");
    }
    // Needed for a path chosen through the variable; the fallback candidates were already checked.
    if (::access(executable.c_str(), X_OK) != 0) {
        throw BrowserError(executable + " is no program this process may run (QUILLBOX_BROWSER)");
    }
    std::string tempError;
    const fs::path temp = foundation::temporaryDirectory();
    // mkdtemp rewrites the XXXXXX in place, so `pattern` then holds the created folder.
    std::string pattern = (temp / "browser-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw BrowserError("cannot make the browser's profile folder in " + temp.string() + ": " +
                           std::strerror(errno));
    }
    profile_ = pattern;

    int commands[2];
    int answers[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; dup2 clears the flag on the
    // copies placed at 0 to 4.
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        throw BrowserError(std::string("cannot make the browser's pipes: ") + std::strerror(errno));
    }
    const int childReads = highDescriptor(commands[0]);
    const int childWrites = highDescriptor(answers[1]);
    // The log lives in the profile, so it goes when the profile is removed and is read back by
    // `logTail`.
    const int log = ::open((fs::path(profile_) / "browser.log").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    std::vector<std::string> args = {
        executable,
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile_,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-sync",
        "--disable-gpu",
        "--disable-extensions",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-breakpad",
        "--disable-dev-shm-usage",
        "--mute-audio",
        // Only the editor's own files are ever loaded; no name resolves.
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--proxy-server=127.0.0.1:9",
        // The page is the plug-in's own; a sandbox needs namespaces that
        // containers and root sessions rarely allow.
        "--no-sandbox",
        "about:blank",
    };
    // The pointers refer into `args`, built before the fork, so the child's copy is valid up to
    // execv.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // Taken before the fork so the child can tell whether the parent died before the death signal
    // was armed.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw BrowserError(std::string("cannot start the browser: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A changed parent means the parent already exited, so the signal would never come.
        // Standard input is then /dev/null, output goes to the log, the pipes move to 3 and 4, and
        // all higher descriptors are closed.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(devNull, 0);
        // Without a log file, the child keeps the parent's stdout and stderr.
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::dup2(childReads, 3);
        ::dup2(childWrites, 4);
        ::close_range(5, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must drop the child's pipe ends; otherwise its own copy of the answer pipe's
    // write end would keep `readLoop` from ever seeing end of file.
    pid_ = pid;
    ::close(childReads);
    ::close(childWrites);
    if (log >= 0) {
        ::close(log);
    }
    if (devNull >= 0) {
        ::close(devNull);
    }
    toBrowser_ = commands[1];
    fromBrowser_ = answers[0];
    // Started before the first call, because `call` only sees answers that the reader files.
    reader_ = std::thread([this] { readLoop(); });
    // The first answer shows the browser is up.
    try {
        // A longer timeout than usual, to allow for startup.
        call("Browser.getVersion", Json::object(), {}, 30);
    } catch (const BrowserError& error) {
        shutDown(); // a constructor that throws runs no destructor
        throw BrowserError(executable + " did not start: " + error.what());
    }
}

Browser::~Browser() {
    shutDown();
}

// Each step resets its field, so a second call does nothing. The order matters: the browser is
// reaped before the reader is joined, and the read end is closed only after the join, so the
// reader never reads a closed or reused descriptor.
void Browser::shutDown() {
    if (toBrowser_ >= 0) {
        ::close(toBrowser_); // the browser quits when its command pipe closes
        toBrowser_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        bool reaped = false;
        // Polls up to 200 times at 10 ms, about 2 s, before killing the browser.
        for (int i = 0; i < 200 && !reaped; ++i) {
            reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!reaped) {
                ::usleep(10'000);
            }
        }
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    // With the browser dead, its write end is closed, `read` returns 0 and the loop ends.
    if (reader_.joinable()) {
        reader_.join();
    }
    if (fromBrowser_ >= 0) {
        ::close(fromBrowser_);
        fromBrowser_ = -1;
    }
    if (!profile_.empty()) {
        std::error_code ignored;
        fs::remove_all(profile_, ignored);
        profile_.clear();
    }
}

void Browser::readLoop() {
    std::string buffer;
    char chunk[65536];
    // `buffer` carries a partial message across reads: the chunk "A\0B" dispatches A and keeps B
    // until its NUL arrives.
    for (;;) {
        const ssize_t got = ::read(fromBrowser_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is end of file, and any other error also ends the loop.
        if (got <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos;
             start = end + 1) {
            dispatch(buffer.substr(start, end - start));
        }
        buffer.erase(0, start);
    }
    // Set under the lock and broadcast, so every waiting `call` wakes and fails instead of running
    // to its timeout.
    const std::lock_guard guard(lock_);
    ended_ = true;
    changed_.notify_all();
}

void Browser::dispatch(std::string message) {
    // Parsing without exceptions: malformed or non-object messages are silently dropped.
    Json parsed = Json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return;
    }
    // Answers carry an integer id. Answers nobody awaits, from `send` or from calls that gave up,
    // are discarded, so `answers_` does not grow.
    if (parsed.contains("id") && parsed["id"].is_number_integer()) {
        const auto id = parsed["id"].get<std::int64_t>();
        const std::lock_guard guard(lock_);
        if (awaited_.contains(id)) {
            answers_[id] = std::move(parsed);
            changed_.notify_all();
        }
        return;
    }
    // A message without a sessionId goes to the handler registered under the empty session.
    const std::string method = parsed.value("method", "");
    const std::string session = parsed.value("sessionId", "");
    foundation::RunLoop::main().post(
        [this, method, session, params = parsed.value("params", Json::object())] {
            // The handler is looked up when the work runs, not when it was posted, so events for a
            // session removed in between are dropped.
            if (const auto handler = handlers_.find(session); handler != handlers_.end()) {
                // A copy: the handler may replace itself.
                const EventHandler run = handler->second;
                try {
                    run(method, params);
                } catch (const std::exception& error) {
                    foundation::NSLog(std::string("Quillbox: a browser event (") + method +
                                      ") failed: " + error.what());
                }
            }
        });
    // Wakes a waiting `call` so it runs the posted event at once instead of after up to 10 ms.
    const std::lock_guard guard(lock_);
    changed_.notify_all();
}

// Returns the last non-empty line of the browser's log, or empty if there is no log.
std::string Browser::logTail() const {
    std::ifstream in(fs::path(profile_) / "browser.log");
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

void Browser::fail(const std::string& what) {
    const std::string tail = logTail();
    throw BrowserError(what + (tail.empty() ? std::string() : " (browser: " + tail + ")"));
}

void Browser::send(const std::string& method, const Json& params, const std::string& sessionId) {
    (void)write(method, params, sessionId, false);
}

// The id is taken, and marked awaited, under the lock before any byte is written, so an answer
// that arrives at once is not discarded by `dispatch`.
std::int64_t Browser::write(const std::string& method, const Json& params,
                            const std::string& sessionId, bool awaited) {
    Json message = {{"method", method}, {"params", params}};
    std::int64_t id = 0;
    {
        const std::lock_guard guard(lock_);
        if (ended_) {
            fail("the browser has ended");
        }
        id = nextID_++;
        if (awaited) {
            awaited_.insert(id);
        }
    }
    message["id"] = id;
    if (!sessionId.empty()) {
        message["sessionId"] = sessionId;
    }
    // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing.
    std::string bytes = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes.push_back('\0');
    std::size_t done = 0;
    // Loops because a pipe write may be partial.
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(toBrowser_, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            const std::lock_guard guard(lock_);
            // The id is unregistered so no stale entry remains in `awaited_`.
            awaited_.erase(id);
            fail("the browser's command pipe is closed");
        }
        done += static_cast<std::size_t>(wrote);
    }
    return id;
}

Json Browser::call(const std::string& method, const Json& params, const std::string& sessionId,
                   double timeoutSeconds) {
    // `forget` takes no lock itself; every use below holds `guard`.
    const std::int64_t id = write(method, params, sessionId, true);
    // Given up on or taken, the answer is no longer kept.
    const auto forget = [this, id] {
        awaited_.erase(id);
        answers_.erase(id);
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        {
            // The answer is checked before `ended_`, so an answer filed just before the browser
            // ended is still returned.
            std::unique_lock guard(lock_);
            if (const auto answer = answers_.find(id); answer != answers_.end()) {
                Json found = std::move(answer->second);
                forget();
                // Unlocked before throwing or returning, since `fail` reads the log file and the
                // caller may call again.
                guard.unlock();
                if (found.contains("error")) {
                    throw BrowserError(
                        method + " failed: " + found["error"].value("message", std::string("?")));
                }
                // A missing "result" gives an empty object.
                return found.value("result", Json::object());
            }
            if (ended_) {
                forget();
                guard.unlock();
                fail("the browser ended while answering " + method);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                forget();
                guard.unlock();
                // The seconds are truncated in the message: a 0.5 s timeout reads "0 s".
                fail("the browser did not answer " + method + " within " +
                     std::to_string(static_cast<int>(timeoutSeconds)) + " s");
            }
            // The wait is capped at 10 ms, so the loop also notices the deadline and posted work
            // without a notification.
            changed_.wait_for(guard, std::chrono::milliseconds(10));
        }
        // Events and other posted work go on while we wait; timers wait for us.
        foundation::RunLoop::main().runPosted();
    }
}

// No lock, since `handlers_` is used only on the main thread.
void Browser::setEventHandler(const std::string& sessionId, EventHandler handler) {
    handlers_[sessionId] = std::move(handler);
}

void Browser::removeEventHandler(const std::string& sessionId) {
    handlers_.erase(sessionId);
}

Browser::Page Browser::openPage() {
    Page page;
    page.targetId =
        call("Target.createTarget", {{"url", "about:blank"}}).value("targetId", std::string());
    // Flatten makes the session's traffic share this pipe, tagged with its sessionId.
    page.sessionId = call("Target.attachToTarget", {{"targetId", page.targetId}, {"flatten", true}})
                         .value("sessionId", std::string());
    if (page.targetId.empty() || page.sessionId.empty()) {
        fail("the browser made no page");
    }
    return page;
}

void Browser::closePage(const Page& page) {
    // Removed first, so no further event reaches the page's handler. Failure to close is logged,
    // not raised.
    removeEventHandler(page.sessionId);
    try {
        call("Target.closeTarget", {{"targetId", page.targetId}}, {}, 5);
    } catch (const BrowserError& error) {
        foundation::NSLog(std::string("Quillbox: closing a browser page: ") + error.what());
    }
}

} // namespace webkit
