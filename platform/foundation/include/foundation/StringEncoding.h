#pragma once

// Text encodings named by the platform's string-encoding identifiers, and
// strict conversion between them and UTF-8: a conversion that would lose or
// invent characters fails instead.

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

enum class StringEncoding : unsigned long {
    ASCII = 1,
    NEXTSTEP = 2,
    JapaneseEUC = 3,
    UTF8 = 4,
    ISOLatin1 = 5,
    ShiftJIS = 8,
    ISOLatin2 = 9,
    Unicode = 10, // UTF-16 with a byte-order mark (big-endian when it has none)
    WindowsCP1251 = 11,
    WindowsCP1252 = 12,
    WindowsCP1253 = 13,
    WindowsCP1254 = 14,
    WindowsCP1250 = 15,
    MacOSRoman = 30,
    UTF16BigEndian = 0x90000100,
    UTF16LittleEndian = 0x94000100,
};

// The bytes of UTF-8 text in the encoding; nothing when the text is not valid
// UTF-8 or holds a character the encoding cannot represent.
[[nodiscard]] std::optional<std::string> encodeText(std::string_view utf8, StringEncoding encoding);

// Bytes in the encoding read as UTF-8 text; nothing when they are not valid
// in that encoding.
[[nodiscard]] std::optional<std::string> decodeText(std::string_view bytes,
                                                    StringEncoding encoding);

// The same, by charset name as e-mails give it ("iso-8859-1", "utf-8",
// "windows-1252"...); nothing for an unknown name.
[[nodiscard]] std::optional<std::string> decodeText(std::string_view bytes,
                                                    const std::string& charset);

// The same, but bytes the charset cannot map read as U+FFFD, so damaged text
// still reads; nothing only for an unknown name.
[[nodiscard]] std::optional<std::string> decodeTextLeniently(std::string_view bytes,
                                                             const std::string& charset);

// The charset an HTML document declares for itself within its first bytes
// (<meta charset=...> or <meta http-equiv="Content-Type" content="...;
// charset=...">), lowered; "" when it declares none.
[[nodiscard]] std::string declaredHTMLCharset(std::string_view html, std::size_t within = 1024);

// An HTML file's bytes as UTF-8 text, decoded as a browser decodes a page:
// by its byte-order mark, else by the charset it declares in its first
// 1,024 bytes, else as UTF-8 when the bytes are valid UTF-8, else as
// windows-1252. Bytes the charset cannot map read as U+FFFD.
[[nodiscard]] std::string decodeHTMLDocument(std::string_view bytes);
// The same, taking the bytes over: UTF-8 that needs no change is not copied.
[[nodiscard]] std::string decodeHTMLDocument(std::string&& bytes);

} // namespace foundation
