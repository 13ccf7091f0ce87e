#pragma once

// MD5 of bytes: the note service names resources by it.

#include <array>
#include <cstdint>
#include <string_view>

namespace foundation {

using MD5Digest = std::array<std::uint8_t, 16>;

// The whole buffer is hashed whatever its size.
[[nodiscard]] MD5Digest md5(std::string_view bytes);

} // namespace foundation
