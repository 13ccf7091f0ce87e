/*
 * Converts text between UTF-8 and other character sets through ICU converters, and decodes HTML
 * bytes to UTF-8. Each public conversion maps its encoding to an ICU name, then runs convert,
 * which pairs a source converter with a target converter and returns std::nullopt on any failure.
 * decodeHTMLDocument tries four sources in turn: a byte-order mark, then a charset declared in a
 * meta tag (found by declaredHTMLCharset), then plain UTF-8, then windows-1252. The rvalue
 * overload returns its buffer unchanged when the bytes are already valid UTF-8 and nothing in them
 * says otherwise.
 */
#include "foundation/StringEncoding.h"

#include "foundation/Text.h"

#include <cctype>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace foundation {

namespace {

// Returns the ICU converter name for an encoding, or nullptr for a value not listed here. For such
// a value, encodeText and decodeText return std::nullopt.
const char* icuName(StringEncoding encoding) {
    switch (encoding) {
    case StringEncoding::ASCII:
        return "US-ASCII";
    case StringEncoding::NEXTSTEP:
        return "x-nextstep";
    case StringEncoding::JapaneseEUC:
        return "EUC-JP";
    case StringEncoding::UTF8:
        return "UTF-8";
    case StringEncoding::ISOLatin1:
        return "ISO-8859-1";
    case StringEncoding::ShiftJIS:
        return "Shift_JIS";
    case StringEncoding::ISOLatin2:
        return "ISO-8859-2";
    case StringEncoding::Unicode:
        return "UTF-16";
    case StringEncoding::WindowsCP1251:
        return "windows-1251";
    case StringEncoding::WindowsCP1252:
        return "windows-1252";
    case StringEncoding::WindowsCP1253:
        return "windows-1253";
    case StringEncoding::WindowsCP1254:
        return "windows-1254";
    case StringEncoding::WindowsCP1250:
        return "windows-1250";
    case StringEncoding::MacOSRoman:
        return "macintosh";
    case StringEncoding::UTF16BigEndian:
        return "UTF-16BE";
    case StringEncoding::UTF16LittleEndian:
        return "UTF-16LE";
    }
    return nullptr;
}

// Deleter that lets Converter release an ICU converter with ucnv_close when the converter goes out
// of scope.
struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// A converter that stops at the first byte or character it cannot map, or
// (lenient) reads such bytes as U+FFFD.
Converter openConverter(const char* name, bool lenient = false) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    if (lenient) {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr,
                            nullptr, &status);
    } else {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
    }
    // Writing to the target never substitutes, so a character the target charset cannot hold fails
    // the conversion. All the setup calls share status, so a failure in any of them makes the
    // function return nullptr.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

std::optional<std::string> convert(std::string_view bytes, const char* from, const char* to,
                                   bool lenient = false) {
    // Leniency only affects reading. The target converter is always strict, so output that cannot
    // be mapped still yields std::nullopt.
    Converter source = openConverter(from, lenient);
    Converter target = openConverter(to);
    if (!source || !target) {
        return std::nullopt;
    }
    // The starting room is four bytes per input byte plus 16. For 10 input bytes that is 56, and
    // each overflow doubles it to 112, then 224, and so on.
    std::string out(bytes.size() * 4 + 16, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        char* targetStart = out.data();
        const char* sourceStart = bytes.data();
        // Both converters are reset so that a retry after an overflow converts again from the
        // first byte, with no state left over from the failed pass.
        ucnv_reset(source.get());
        ucnv_reset(target.get());
        ucnv_convertEx(target.get(), source.get(), &targetStart, out.data() + out.size(),
                       &sourceStart, bytes.data() + bytes.size(), nullptr, nullptr, nullptr,
                       nullptr, true, true, &status);
        // After an overflow the whole conversion is redone into the larger buffer rather than
        // resumed.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        // targetStart now points just past the last written byte, so the string is cut to the
        // converted length.
        out.resize(static_cast<std::size_t>(targetStart - out.data()));
        return out;
    }
}

} // namespace

std::optional<std::string> encodeText(std::string_view utf8, StringEncoding encoding) {
    // The input must be valid UTF-8. UTF-8 output is then a plain copy, made without any
    // converter.
    if (!isValidUtf8(utf8)) {
        return std::nullopt;
    }
    if (encoding == StringEncoding::UTF8) {
        return std::string(utf8);
    }
    const char* name = icuName(encoding);
    return name ? convert(utf8, "UTF-8", name) : std::nullopt;
}

std::optional<std::string> decodeText(std::string_view bytes, StringEncoding encoding) {
    // UTF-8 input is only validated and copied; ICU is not involved.
    if (encoding == StringEncoding::UTF8) {
        return isValidUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    }
    const char* name = icuName(encoding);
    return name ? convert(bytes, name, "UTF-8") : std::nullopt;
}

// The charset name goes to ICU exactly as given, so an empty or unknown name yields std::nullopt.
std::optional<std::string> decodeText(std::string_view bytes, const std::string& charset) {
    if (charset.empty()) {
        return std::nullopt;
    }
    return convert(bytes, charset.c_str(), "UTF-8");
}

// Works like decodeText with a charset name, except that unreadable input bytes become U+FFFD
// instead of failing the conversion.
std::optional<std::string> decodeTextLeniently(std::string_view bytes, const std::string& charset) {
    if (charset.empty()) {
        return std::nullopt;
    }
    return convert(bytes, charset.c_str(), "UTF-8", true);
}

std::string declaredHTMLCharset(std::string_view html, std::size_t within) {
    // Only the first within bytes are searched (substr clamps this to the text's length). They are
    // lowercased, so tags are matched case-insensitively and the returned name is always
    // lowercase.
    const std::string head = asciiLowercase(html.substr(0, within));
    for (std::size_t meta = head.find("<meta"); meta != std::string::npos;
         meta = head.find("<meta", meta + 5)) {
        const std::size_t end = head.find('>', meta);
        // The tag runs to the next '>' or, if there is none, to the end of the searched text. A
        // charset= inside a content attribute is found too.
        const std::string tag = head.substr(meta, end == std::string::npos ? end : end - meta);
        const std::size_t at = tag.find("charset=");
        if (at == std::string::npos) {
            continue;
        }
        std::size_t from = at + 8;
        // Quotes and spaces after charset= are skipped, then the name is the run of letters,
        // digits and the characters - _ : . that follows. For <meta charset="UTF-8"> this gives
        // utf-8.
        while (from < tag.size() && (tag[from] == '"' || tag[from] == '\'' || tag[from] == ' ')) {
            ++from;
        }
        std::size_t to = from;
        while (to < tag.size() &&
               (std::isalnum(static_cast<unsigned char>(tag[to])) || tag[to] == '-' ||
                tag[to] == '_' || tag[to] == ':' || tag[to] == '.')) {
            ++to;
        }
        // A charset= with no name after it falls through to the next meta tag.
        if (to > from) {
            return tag.substr(from, to - from);
        }
    }
    return {};
}

std::string decodeHTMLDocument(std::string_view bytes) {
    // A UTF-8 byte-order mark wins over any declaration. After the mark is dropped, invalid bytes
    // are still read as windows-1252.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return utf8OrWindows1252(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        // If the UTF-16 decode fails, the bytes, mark included, go on to the checks below.
        if (auto text = decodeTextLeniently(bytes.substr(2), little ? "utf-16le" : "utf-16be")) {
            return *text;
        }
    }
    const std::string declared = declaredHTMLCharset(bytes);
    // A page that calls itself UTF-8 (or UTF-16, which an 8-bit page cannot be) is read as UTF-8.
    if (!declared.empty() && declared != "utf-8" && declared != "utf8" &&
        !declared.starts_with("utf-16")) {
        // A declared charset that ICU cannot open falls through to the UTF-8 and windows-1252
        // steps.
        if (auto text = decodeTextLeniently(bytes, declared)) {
            return *text;
        }
    }
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    // As a last resort the bytes are read as windows-1252 with substitution, or by
    // utf8OrWindows1252 when ICU cannot do it.
    return decodeTextLeniently(bytes, "windows-1252").value_or(utf8OrWindows1252(bytes));
}

std::string decodeHTMLDocument(std::string&& bytes) {
    // These are the view overload's conditions for returning the bytes unchanged. When they hold,
    // the buffer is moved out instead of copied; every other case is handed to the view overload.
    if (!bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFF\xFE") &&
        !bytes.starts_with("\xFE\xFF")) {
        const std::string declared = declaredHTMLCharset(bytes);
        const bool utf8 = declared.empty() || declared == "utf-8" || declared == "utf8" ||
                          declared.starts_with("utf-16");
        if (utf8 && isValidUtf8(bytes)) {
            return std::move(bytes);
        }
    }
    return decodeHTMLDocument(std::string_view(bytes));
}

} // namespace foundation
