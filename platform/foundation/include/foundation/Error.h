#pragma once

#include "objc/Runtime.h"

#include <cstdint>
#include <string>

namespace foundation {

inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
// What exactly went wrong, beside a general description (a file, a cause).
inline constexpr const char* NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

// An error value: domain, code and an information dictionary.
struct NSError {
    std::string domain;
    std::int64_t code = 0;
    objc::Dictionary userInfo;

    static NSError make(std::string domain, std::int64_t code, std::string description = {});

    // The user-info description, else a generic text naming domain and code.
    [[nodiscard]] std::string localizedDescription() const;
    [[nodiscard]] objc::Value userInfoValue(const std::string& key) const;

    friend bool operator==(const NSError&, const NSError&) = default;
};

// Raises an internal-consistency failure: a fault in the program, not in input.
[[noreturn]] void raiseInternalInconsistency(const std::string& reason);

// An assertion failure as the platform reports one: logs "*** Assertion
// failure in METHOD, FILE:LINE" naming the source file and line, then raises
// an internal-consistency failure with the reason.
// (The builtins, unlike std::source_location, work in every compiler here.)
[[noreturn]] void raiseAssertionFailure(const std::string& reason, const std::string& method,
                                        const char* file = __builtin_FILE(),
                                        int line = __builtin_LINE());

} // namespace foundation
