#pragma once

// Base64 and MD5 on byte buffers. Nothing in the product calls
// base64EncodedString (resources travel as bytes); it stays as the codec's
// other half, tested with it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objc/Value.h"

// Base64 text of the buffer. With separateLines, lines of 64 characters (48
// input bytes) are joined by CR LF, with no line break at the end. Nothing
// when memory for the text cannot be had.
[[nodiscard]] std::optional<std::string> NewBase64Encode(const void* buffer, std::size_t length,
                                                         bool separateLines);

// objc::Data of base64 text. Every byte outside the alphabet ("=", blanks, line
// breaks, non-ASCII) is skipped; padding is neither required nor checked; a
// last group of 3 characters gives 2 bytes, of 2 gives 1, of 1 gives none.
// A length of -1 reads the input up to its first zero byte.
[[nodiscard]] objc::Data NewBase64Decode(const char* input, std::ptrdiff_t length);

namespace HVAdditions {

// objc::Data of base64 text; a text holding any non-ASCII character gives none.
[[nodiscard]] objc::Data dataFromBase64String(std::string_view text);
// Base64 with CR LF line breaks every 64 characters.
[[nodiscard]] std::optional<std::string> base64EncodedString(const objc::Data& data);

using MD5 = std::array<std::uint8_t, 16>;
[[nodiscard]] MD5 MD5Digest(std::string_view bytes);
[[nodiscard]] MD5 MD5Digest(const objc::Data& data);
// 32 lower-case hexadecimal characters.
[[nodiscard]] std::string MD5HexDigest(std::string_view bytes);
[[nodiscard]] std::string MD5HexDigest(const objc::Data& data);

} // namespace HVAdditions
