#pragma once

// The ".strings" text format of string tables: "key" = "value"; entries with
// C and C++ comments, in UTF-8 or UTF-16 with a byte-order mark.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

using StringTable = std::map<std::string, std::string>;

// The table, or nothing with "line N: reason" in *error.
[[nodiscard]] std::optional<StringTable> parseStringsFile(std::string_view bytes,
                                                          std::string* error = nullptr);

// Appends the UTF-8 form of a code point (U+FFFD for one that is not valid).
void appendUtf8(std::string& out, char32_t codePoint);

} // namespace foundation
