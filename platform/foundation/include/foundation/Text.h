#pragma once

// Small text helpers shared by the platform layers. Strings are UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

[[nodiscard]] bool isValidUtf8(std::string_view text);

// The text with A-Z lowered (names, schemes, MIME types: ASCII by definition).
[[nodiscard]] std::string asciiLowercase(std::string_view text);

// Length in UTF-16 code units, the unit the platform's string positions count.
// Invalid bytes count as one unit each.
[[nodiscard]] std::size_t utf16Length(std::string_view text);

// Replaces %XX escapes. Nothing when an escape is malformed or the result is
// not valid UTF-8.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text);

} // namespace foundation
