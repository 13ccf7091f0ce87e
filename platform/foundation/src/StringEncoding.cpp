#include "foundation/StringEncoding.h"

#include "foundation/Text.h"

#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace foundation {

namespace {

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
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

std::optional<std::string> convert(std::string_view bytes, const char* from, const char* to,
                                   bool lenient = false) {
    Converter source = openConverter(from, lenient);
    Converter target = openConverter(to);
    if (!source || !target) {
        return std::nullopt;
    }
    std::string out(bytes.size() * 4 + 16, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        char* targetStart = out.data();
        const char* sourceStart = bytes.data();
        ucnv_reset(source.get());
        ucnv_reset(target.get());
        ucnv_convertEx(target.get(), source.get(), &targetStart, out.data() + out.size(),
                       &sourceStart, bytes.data() + bytes.size(), nullptr, nullptr, nullptr,
                       nullptr, true, true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(targetStart - out.data()));
        return out;
    }
}

} // namespace

std::optional<std::string> encodeText(std::string_view utf8, StringEncoding encoding) {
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
    if (encoding == StringEncoding::UTF8) {
        return isValidUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    }
    const char* name = icuName(encoding);
    return name ? convert(bytes, name, "UTF-8") : std::nullopt;
}

std::optional<std::string> decodeText(std::string_view bytes, const std::string& charset) {
    if (charset.empty()) {
        return std::nullopt;
    }
    return convert(bytes, charset.c_str(), "UTF-8");
}

std::optional<std::string> decodeTextLeniently(std::string_view bytes, const std::string& charset) {
    if (charset.empty()) {
        return std::nullopt;
    }
    return convert(bytes, charset.c_str(), "UTF-8", true);
}

} // namespace foundation
