#pragma once

// The point in time of an e-mail's Date header.

#include "foundation/RunLoop.h"

#include <optional>
#include <string>

namespace HVQuillboxAdditions {

// Parses "Tue, 3 Jun 2008 11:05:30 +0200" (or without the weekday) in the
// fixed locale en_US_POSIX and the system's default time zone. A trailing
// comment from " (" on is cut off; the rest must fit the pattern whole.
// Seconds since 1970, or nothing.
[[nodiscard]] std::optional<foundation::TimeInterval>
dateFromMailHeaderString_Quillbox(const std::optional<std::string>& header);

} // namespace HVQuillboxAdditions
