/*
 * Keeps one process-wide operating system version behind a mutex. setSystemVersion replaces it,
 * systemVersion copies it out, and gestalt answers queries for its major, minor and patch parts.
 */
#include "foundation/SystemVersion.h"

#include <mutex>

namespace foundation {

namespace {
std::mutex gLock;
OperatingSystemVersion gVersion;
} // namespace

OperatingSystemVersion systemVersion() {
    std::lock_guard guard(gLock);
    return gVersion;
}

void setSystemVersion(OperatingSystemVersion version) {
    std::lock_guard guard(gLock);
    gVersion = version;
}

bool gestalt(unsigned selector, int* response) {
    const OperatingSystemVersion v = systemVersion();
    if (selector == gestaltSelector("sys1")) {
        *response = v.major;
    } else if (selector == gestaltSelector("sys2")) {
        *response = v.minor;
    } else if (selector == gestaltSelector("sys3")) {
        *response = v.patch;
    } else {
        // Unknown selectors return false and leave *response untouched.
        return false;
    }
    return true;
}

} // namespace foundation
