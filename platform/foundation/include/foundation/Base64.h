#pragma once

// Base64 (the standard alphabet with "+", "/" and "=" padding), without line
// breaks: property-list data, page pictures, export files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace foundation {

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string base64Encoded(std::string_view bytes);
[[nodiscard]] std::string base64Encoded(std::span<const std::uint8_t> bytes);

// Strict: white space may separate the characters and padding may only end
// them; anything else gives none.
[[nodiscard]] std::optional<std::string> base64Decoded(std::string_view text);

} // namespace foundation
