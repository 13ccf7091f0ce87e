#include "foundation/Log.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <syslog.h>

namespace foundation {

namespace {

struct LogState {
    std::mutex lock;
    std::string identifier = "Quillbox";
    bool opened = false;
    bool haveSyslog = false;
    int toStderr = -1; // -1: not decided yet
    std::vector<LogCapture*> captures;
};

LogState& state() {
    static LogState s;
    return s;
}

} // namespace

void setLogToStderr(bool on) {
    LogState& s = state();
    std::lock_guard lock(s.lock);
    s.toStderr = on ? 1 : 0;
}

namespace {

// Decides, on first use, where lines go. Called with the state locked.
void prepare(LogState& s) {
    if (s.toStderr < 0) {
        const char* env = std::getenv("QUILLBOX_LOG_STDERR");
        s.toStderr = env && *env && std::string_view(env) != "0" ? 1 : 0;
    }
    if (!s.opened) {
        // Without a system log socket every syslog call would try to connect
        // anew (a socket, a failed connect, a close): skip it instead.
        struct stat info {};
        s.haveSyslog = stat(_PATH_LOG, &info) == 0 && S_ISSOCK(info.st_mode);
        // openlog keeps the pointer: the identifier string must outlive it.
        if (s.haveSyslog) {
            openlog(s.identifier.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
        }
        s.opened = true;
    }
}

} // namespace

bool isLogHeard() {
    LogState& s = state();
    std::lock_guard lock(s.lock);
    prepare(s);
    return s.haveSyslog || s.toStderr == 1 || !s.captures.empty();
}

void NSLog(std::string_view line) {
    LogState& s = state();
    std::lock_guard lock(s.lock);
    prepare(s);
    const std::string text(line);
    if (s.haveSyslog) {
        syslog(LOG_NOTICE, "%s", text.c_str());
    }
    if (s.toStderr == 1) {
        std::cerr << text << '\n';
    }
    for (LogCapture* capture : s.captures) {
        std::lock_guard captureLock(capture->lock_);
        capture->lines_.push_back(text);
    }
}

LogCapture::LogCapture() {
    LogState& s = state();
    std::lock_guard lock(s.lock);
    s.captures.push_back(this);
}

LogCapture::~LogCapture() {
    LogState& s = state();
    std::lock_guard lock(s.lock);
    std::erase(s.captures, this);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(lock_);
    return lines_;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

void LogCapture::clear() {
    std::lock_guard lock(lock_);
    lines_.clear();
}

} // namespace foundation
