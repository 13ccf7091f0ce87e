#pragma once

// The running system's version as the host reports it (the stand-in for the
// platform's version query). A host configures it; the plug-in reads it.

namespace foundation {

struct OperatingSystemVersion {
    int major = 10;
    int minor = 10;
    int patch = 0;
};

[[nodiscard]] OperatingSystemVersion systemVersion();
void setSystemVersion(OperatingSystemVersion version);

// The version query by selector: 'sys1' major, 'sys2' minor, 'sys3' bug-fix.
// Returns false for any other selector.
bool gestalt(unsigned selector, int* response);
constexpr unsigned gestaltSelector(const char (&code)[5]) {
    return (static_cast<unsigned>(code[0]) << 24) | (static_cast<unsigned>(code[1]) << 16) |
           (static_cast<unsigned>(code[2]) << 8) | static_cast<unsigned>(code[3]);
}

} // namespace foundation
