/*
 * Encodes bytes as standard base64 with "=" padding, and decodes such text back while skipping
 * spaces, tabs and line breaks. appendBase64 does the encoding, and both base64Encoded overloads
 * wrap it. base64Decoded gathers six-bit values four at a time into three bytes, then handles a
 * short final group after the loop.
 */
#include "foundation/Base64.h"

#include <cstring>

namespace foundation {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

void appendBase64(std::string& out, std::span<const std::uint8_t> data) {
    // Each started group of three bytes gives four characters: 4 bytes make (4+2)/3 = 2 groups, so
    // 8 characters.
    out.reserve(out.size() + 4 * ((data.size() + 2) / 3));
    std::size_t i = 0;
    // Only whole groups of three are handled here; the one or two bytes left over go to the padded
    // tail below.
    for (; i + 2 < data.size(); i += 3) {
        const std::uint32_t g =
            (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kBase64[g >> 18];
        out += kBase64[(g >> 12) & 63];
        out += kBase64[(g >> 6) & 63];
        out += kBase64[g & 63];
    }
    // Tail example: the single byte 0x4D gives g = 0x4D0000 and the characters "TQ", then "==".
    if (i < data.size()) {
        const std::uint32_t g = (std::uint32_t(data[i]) << 16) |
                                (i + 1 < data.size() ? std::uint32_t(data[i + 1]) << 8 : 0);
        out += kBase64[g >> 18];
        out += kBase64[(g >> 12) & 63];
        out += i + 1 < data.size() ? kBase64[(g >> 6) & 63] : '=';
        out += '=';
    }
}

std::string base64Encoded(std::span<const std::uint8_t> bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

std::string base64Encoded(std::string_view bytes) {
    return base64Encoded({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::optional<std::string> base64Decoded(std::string_view text) {
    std::string out;
    std::uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        // Testing for zero first keeps strchr from matching the table's terminating NUL.
        const char* at = c ? std::strchr(kBase64, c) : nullptr;
        // A data character after any "=" is refused, so padding can only end the text.
        if (!at || padding > 0) {
            return std::nullopt;
        }
        group = (group << 6) | static_cast<std::uint32_t>(at - kBase64);
        if (++count == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            count = 0;
        }
    }
    // Refuses a lone leftover character (it cannot fill a byte), padding with no partial group,
    // and padding that does not bring the group to four. Padding itself is optional, so "TQ" and
    // "TQ==" both decode.
    if (count == 1 || (count == 0 && padding != 0) ||
        (count > 0 && padding != 0 && count + padding != 4)) {
        return std::nullopt;
    }
    // Two characters hold 12 bits, which is one byte after dropping the low 4. Three hold 18 bits,
    // which is two bytes after dropping the low 2.
    if (count == 2) {
        out.push_back(static_cast<char>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

} // namespace foundation
