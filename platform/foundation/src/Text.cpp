/*
 * UTF-8 helpers for validating, measuring and decoding sequences, for repairing or escaping bytes
 * that are not UTF-8, and for percent-encoding and XML-escaping. sequenceLength is the single
 * check of a UTF-8 sequence, rejecting truncated, overlong and surrogate forms. utf8CharacterAt,
 * utf8OrWindows1252, terminalSafe, detail::isValidUtf8Sequences and utf16Length all step through
 * text with it, so they agree on which bytes are valid.
 */
#include "foundation/Text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace foundation {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t length;
    char32_t min;
    // The lead byte's high bits give the length. A continuation byte (0x80-0xBF) or a byte of 0xF8
    // or above in the lead position returns 0.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4.
    char32_t c = b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, which is below the 0x80 minimum for two bytes, so it is rejected as overlong.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Assumes length came from sequenceLength, so continuation bytes are not checked again.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t length) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (length == 1) {
        return b0;
    }
    char32_t c = b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return c;
}

// Matches the bidirectional embedding, override and isolate controls, the left-to-right,
// right-to-left and Arabic letter marks, and the line and paragraph separators.
bool isFormatControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C || c == 0x2028 || c == 0x2029;
}

} // namespace

std::pair<char32_t, std::size_t> utf8CharacterAt(std::string_view text, std::size_t i) {
    const std::size_t n = sequenceLength(text, i);
    // For an invalid byte, the byte value itself is returned with length 0, so callers must
    // advance by one on their own.
    return {n == 0 ? static_cast<unsigned char>(text[i]) : decodeAt(text, i, n), n};
}

std::string utf8OrWindows1252(std::string_view bytes) {
    // 0x80-0x9F in windows-1252; the five it leaves undefined keep their
    // Latin-1 code points, as the rest of the upper half does.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceLength(bytes, i);
        if (n != 0) {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        // Only a byte at or above 0x80 can fail sequenceLength. So b - 0x80 indexes the table for
        // 0x80-0x9F, while 0xA0-0xFF keep their own value: a lone 0xE9 becomes U+00E9, written as
        // C3 A9.
        const auto b = static_cast<unsigned char>(bytes[i++]);
        const char32_t c = b < 0xA0 ? kHigh[b - 0x80] : b;
        // Every mapped value is below U+10000, so two or three bytes always suffice.
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escaped[16];
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, n] = utf8CharacterAt(text, i);
        if (n == 0) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
        } else if ((c >= 0x80 && c <= 0x9F) || isFormatControl(c)) {
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

bool detail::isValidUtf8Sequences(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Eight ASCII bytes at a time: most text is mostly ASCII.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            // memcpy reads the eight bytes without alignment or aliasing concerns, and the mask
            // tests the top bit of each byte.
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string asciiLowercase(std::string_view text) {
    // Only A-Z are changed, whatever the locale, so UTF-8 sequences pass through intact.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text, i);
        // A four-byte sequence needs a surrogate pair, and each invalid byte counts as one unit.
        // "a" plus U+1F600 gives 1 + 2 = 3.
        units += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return units;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two more characters after it, so "%4" or a trailing '%' fails. A '+' is not
        // turned into a space.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // The decoded bytes must form valid UTF-8: "%C3%A9" passes as é, but a lone "%E9" does not.
    if (!isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::string percentEncode(std::string_view text, std::string_view kept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII letters and digits and any byte found in kept are left alone. Every other byte
        // becomes %XX with uppercase hex, so a space becomes %20.
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || kept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

void appendXmlEscaped(std::string& out, std::string_view text, bool keepCarriageReturns) {
    // run marks the start of the text not yet copied, so each plain stretch is appended in one
    // piece.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
        case '&':
            reference = "&amp;";
            break;
        case '<':
            reference = "&lt;";
            break;
        case '>':
            reference = "&gt;";
            break;
        case '"':
            reference = "&quot;";
            break;
        // A carriage return is kept raw when asked; otherwise it becomes &#13;. Single quotes are
        // not escaped.
        case '\r':
            if (keepCarriageReturns) {
                continue;
            }
            reference = "&#13;";
            break;
        default:
            continue;
        }
        out.append(text.substr(run, i - run)).append(reference);
        run = i + 1;
    }
    out.append(text.substr(run));
}

std::string xmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendXmlEscaped(out, text);
    return out;
}

// The separator goes only between items, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out.append(separator);
        }
        out.append(items[i]);
    }
    return out;
}

} // namespace foundation
