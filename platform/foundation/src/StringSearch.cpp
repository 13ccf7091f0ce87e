#include "foundation/StringSearch.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace foundation {

namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Brings a text into the form in which the options make equal texts equal.
icu::UnicodeString comparable(std::string_view text, unsigned options) {
    icu::UnicodeString s = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) {
        return s;
    }
    if (options & NSCaseInsensitiveSearch) {
        s.foldCase();
    }
    s = (options & NSWidthInsensitiveSearch ? nfkd : nfd)->normalize(s, status);
    if (options & NSDiacriticInsensitiveSearch) {
        icu::UnicodeString stripped;
        for (int32_t i = 0; i < s.length();) {
            const UChar32 c = s.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK) {
                stripped.append(c);
            }
            i += U16_LENGTH(c);
        }
        s = stripped;
    }
    if (options & NSCaseInsensitiveSearch) {
        s.foldCase(); // folding after decomposition catches what composition hid
    }
    return s;
}

bool isCombiningMark(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
           type == U_COMBINING_SPACING_MARK;
}

} // namespace

bool containsString(std::string_view haystack, std::string_view needle, unsigned options) {
    if (needle.empty()) {
        return false;
    }
    if ((options & ~static_cast<unsigned>(NSLiteralSearch)) == 0 && (options & NSLiteralSearch)) {
        return haystack.find(needle) != std::string_view::npos;
    }
    const icu::UnicodeString h = comparable(haystack, options);
    const icu::UnicodeString n = comparable(needle, options);
    if (n.isEmpty()) {
        return false;
    }
    for (int32_t at = h.indexOf(n); at >= 0; at = h.indexOf(n, at + 1)) {
        const int32_t end = at + n.length();
        if (end >= h.length() || !isCombiningMark(h.char32At(end))) {
            return true;
        }
    }
    return false;
}

} // namespace foundation
