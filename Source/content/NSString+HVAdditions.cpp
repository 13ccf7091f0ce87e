/*
 * Provides text helpers: base64 of text in a chosen encoding, substring and word-list searches
 * passed to foundation::containsString, and a quoted-printable decoder. The base64 pair converts
 * between text and bytes with foundation's encodeText and decodeText and hands the bytes to the
 * NSData+HVAdditions codecs. The quoted-printable decoder first turns escapes into raw bytes and
 * only then reads them as text, trying UTF-8 before the fallback encoding.
 */
#include "NSString+HVAdditions.h"

#include "NSData+HVAdditions.h"

#include "foundation/Error.h"

namespace HVAdditions {

std::optional<std::string> stringByEncodingBase64(std::string_view text,
                                                  foundation::StringEncoding encoding) {
    const auto bytes = foundation::encodeText(text, encoding);
    if (!bytes) {
        return std::nullopt;
    }
    return NewBase64Encode(bytes->data(), bytes->size(), true);
}

std::optional<std::string> stringByDecodingBase64(std::string_view base64,
                                                  foundation::StringEncoding encoding) {
    // Non-ASCII input gives empty bytes here, and those go to decodeText like any other bytes
    // instead of producing nothing at this step.
    const objc::Data bytes = dataFromBase64String(base64);
    return foundation::decodeText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), encoding);
}

bool containsString(std::string_view text, std::string_view needle, unsigned options) {
    return foundation::containsString(text, needle, options);
}

bool containsWordsInArray(std::string_view text, const std::vector<std::string>& words,
                          unsigned options) {
    // Only the yes/no answer counts, so the order of the tests does not matter.
    return firstContainingWordFromArray(text, words, options).has_value();
}

std::optional<std::string> firstContainingWordFromArray(std::string_view text,
                                                        const std::vector<std::string>& words,
                                                        unsigned options) {
    // Words are tested in list order and the first hit is returned, so earlier entries win when
    // several of them occur.
    for (const std::string& word : words) {
        if (foundation::containsString(text, word, options)) {
            return word;
        }
    }
    return std::nullopt;
}

namespace {

constexpr const char* kQuotedPrintableMethod =
    "+[NSString(HVAdditions) stringWithQuotedPrintableString:encoding:]";

// Only upper-case hex digits are accepted; a lower-case digit gives -1 and leads to a raised
// failure in the caller.
int qpDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::string>
stringWithQuotedPrintableString(std::string_view quotedPrintable,
                                foundation::StringEncoding fallbackEncoding) {
    // Input stops at the first zero byte, and whole keeps that shortened text for the failure
    // messages.
    const std::string_view in = quotedPrintable.substr(0, quotedPrintable.find('\0'));
    const std::string whole(in);
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out += in[i];
            continue;
        }
        // For example, "a=\r\nb" and "a=\nb" both decode to "ab".
        if (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
            // Soft line break: "=" and CR LF, a lone CR or a lone LF vanish.
            i += (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n') ? 2 : 1;
            continue;
        }
        // An escape needs two more characters, so "=4" at the end of the input raises here.
        if (i + 2 >= in.size()) {
            foundation::raiseAssertionFailure("Premature end in quoted printable string: " + whole,
                                              kQuotedPrintableMethod);
        }
        const int hi = qpDigit(in[i + 1]);
        if (hi < 0) {
            foundation::raiseAssertionFailure(std::string("Invalid character '") + in[i + 1] +
                                                  "' in quoted printable string: " + whole,
                                              kQuotedPrintableMethod);
        }
        const int lo = qpDigit(in[i + 2]);
        if (lo < 0) {
            foundation::raiseAssertionFailure(std::string("Invalid character '") + in[i + 2] +
                                                  "' in quoted printable string: " + whole,
                                              kQuotedPrintableMethod);
        }
        // For example, "=3D" gives hi 3 and lo 13, so the byte written is 3*16 + 13 = 61.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Cuts the decoded bytes at the first zero byte they hold. When there is none, find returns
    // npos and min keeps the whole string. For example, "a=00b" gives "a".
    out.resize(std::min(out.size(), out.find('\0')));
    if (auto text = foundation::decodeText(out, foundation::StringEncoding::UTF8)) {
        return text;
    }
    return foundation::decodeText(out, fallbackEncoding);
}

} // namespace HVAdditions
