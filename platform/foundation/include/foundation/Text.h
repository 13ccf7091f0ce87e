#pragma once

// Small text helpers shared by the platform layers. Strings are UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

namespace detail {
[[nodiscard]] bool isValidUtf8Sequences(std::string_view text);
}

// Asked of every text run and attribute a parser reports: plain ASCII, the
// common case, is settled inline without a call.
[[nodiscard]] inline bool isValidUtf8(std::string_view text) {
    unsigned char seen = 0;
    for (const char c : text) {
        seen |= static_cast<unsigned char>(c);
    }
    return seen < 0x80 || detail::isValidUtf8Sequences(text);
}

// The character at byte i of UTF-8 text and its length in bytes; the length
// is 0 when the bytes there are not a valid UTF-8 sequence.
[[nodiscard]] std::pair<char32_t, std::size_t> utf8CharacterAt(std::string_view text,
                                                               std::size_t i);

// Bytes as text whatever they hold: valid UTF-8 sequences as they are, every
// other byte read as windows-1252 (so each byte gives a character).
[[nodiscard]] std::string utf8OrWindows1252(std::string_view bytes);

// The text with A-Z lowered (names, schemes, MIME types: ASCII by definition).
[[nodiscard]] std::string asciiLowercase(std::string_view text);

// Length in UTF-16 code units, the unit the platform's string positions count.
// Invalid bytes count as one unit each.
[[nodiscard]] std::size_t utf16Length(std::string_view text);

// Replaces %XX escapes. Nothing when an escape is malformed or the result is
// not valid UTF-8.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text);
// %XX escapes for every byte but ASCII letters, digits and those of kept.
[[nodiscard]] std::string percentEncode(std::string_view text, std::string_view kept);

// The text as it may be shown on a terminal: control characters (C0, DEL,
// C1), bidirectional and line-separator controls and bytes that are not
// UTF-8 become \xNN or \u{NNNN}, so outside text can neither drive the
// terminal nor seem to be something it is not.
[[nodiscard]] std::string terminalSafe(std::string_view text);

// Text as XML or HTML character data or attribute value: &, <, > and "
// escaped, and for XML a carriage return as &#13; (an XML parser reads a bare
// one as a line feed; an HTML parser would keep the reference's as text).
void appendXmlEscaped(std::string& out, std::string_view text, bool keepCarriageReturns = false);
[[nodiscard]] std::string xmlEscaped(std::string_view text);

// The items with the separator between each two.
[[nodiscard]] std::string joined(const std::vector<std::string>& items,
                                 std::string_view separator = ", ");

} // namespace foundation
