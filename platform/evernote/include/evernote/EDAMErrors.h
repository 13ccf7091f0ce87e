#pragma once

// The service's error codes and the errors the client library hands on.

#include "foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace evernote {

inline constexpr const char* EvernoteSDKErrorDomain = "EvernoteSDKErrorDomain";
// The service names the offending field under this key.
inline constexpr const char* EDAMErrorParameterKey = "parameter";
// With an error for a missing record: what was asked for.
inline constexpr const char* EDAMErrorNotFoundIdentifierKey = "identifier";
// With a rate-limit error: seconds to wait before calling again.
inline constexpr const char* EDAMErrorRateLimitDurationKey = "rateLimitDuration";

enum EDAMErrorCode : std::int32_t {
    EDAMErrorCode_UNKNOWN = 1,
    EDAMErrorCode_BAD_DATA_FORMAT = 2,
    EDAMErrorCode_PERMISSION_DENIED = 3,
    EDAMErrorCode_INTERNAL_ERROR = 4,
    EDAMErrorCode_DATA_REQUIRED = 5,
    EDAMErrorCode_LIMIT_REACHED = 6,
    EDAMErrorCode_QUOTA_REACHED = 7,
    EDAMErrorCode_INVALID_AUTH = 8,
    EDAMErrorCode_AUTH_EXPIRED = 9,
    EDAMErrorCode_DATA_CONFLICT = 10,
    EDAMErrorCode_ENML_VALIDATION = 11,
    EDAMErrorCode_SHARD_UNAVAILABLE = 12,
    EDAMErrorCode_LEN_TOO_SHORT = 13,
    EDAMErrorCode_LEN_TOO_LONG = 14,
    EDAMErrorCode_TOO_FEW = 15,
    EDAMErrorCode_TOO_MANY = 16,
    EDAMErrorCode_UNSUPPORTED_OPERATION = 17,
    EDAMErrorCode_TAKEN_DOWN = 18,
    EDAMErrorCode_RATE_LIMIT_REACHED = 19,
};

// An error of the library's domain with its own description of the code,
// and the offending field when the service named one.
[[nodiscard]] foundation::NSError
EDAMError(std::int32_t code, const std::optional<std::string>& parameter = std::nullopt);

// The error of a call that found no note service to talk to.
[[nodiscard]] foundation::NSError EDAMServiceUnavailableError(const std::string& reason);

// The library's wording for a code ("EDAMErrorCode_RATE_LIMIT_REACHED" style).
[[nodiscard]] std::string EDAMErrorCodeName(std::int32_t code);

} // namespace evernote
