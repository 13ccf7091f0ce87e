/*
 * Tests for substrings and prefixes and compares UTF-8 texts with ICU, under NS search option
 * bits. containsString and hasPrefix bring both texts into a comparable form: canonically
 * decomposed and, as the options ask, case-folded, width-folded or stripped of nonspacing marks.
 * They then reject any match that ends just before a combining mark. localizedStandardCompare
 * orders texts with a collator for the environment's locale, built once and shared, and falls back
 * to caseInsensitiveCompare.
 */
#include "foundation/StringSearch.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace foundation {

namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Brings a text into the form in which the options make equal texts equal.
icu::UnicodeString comparable(std::string_view text, unsigned options) {
    icu::UnicodeString s = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    // If a normalizer is missing, the text is returned unnormalized and unfolded, so the options
    // then have no effect. For "É" with the case and diacritic options: folding gives "é", NFD
    // gives e plus U+0301, and stripping leaves "e".
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) {
        return s;
    }
    if (options & NSCaseInsensitiveSearch) {
        s.foldCase();
    }
    // Width-insensitive search uses compatibility decomposition (NFKD), which also maps full-width
    // forms to their plain ones.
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
    // Raw bytes are compared only when NSLiteralSearch is the sole option. With no options at all,
    // the texts still go through NFD, so canonically equal spellings match.
    if ((options & ~static_cast<unsigned>(NSLiteralSearch)) == 0 && (options & NSLiteralSearch)) {
        return haystack.find(needle) != std::string_view::npos;
    }
    const icu::UnicodeString h = comparable(haystack, options);
    const icu::UnicodeString n = comparable(needle, options);
    // A needle that reduces to nothing matches nothing. An example is a needle made only of marks
    // under NSDiacriticInsensitiveSearch.
    if (n.isEmpty()) {
        return false;
    }
    // A hit followed by a combining mark would split a character. With no options, "e" in
    // decomposed "é" (e, U+0301) matches at 0, but U+0301 follows, so the search goes on from the
    // next position.
    for (int32_t at = h.indexOf(n); at >= 0; at = h.indexOf(n, at + 1)) {
        const int32_t end = at + n.length();
        if (end >= h.length() || !isCombiningMark(h.char32At(end))) {
            return true;
        }
    }
    return false;
}

bool hasPrefix(std::string_view text, std::string_view prefix, unsigned options) {
    if (prefix.empty()) {
        return false;
    }
    if ((options & ~static_cast<unsigned>(NSLiteralSearch)) == 0 && (options & NSLiteralSearch)) {
        return text.starts_with(prefix);
    }
    const icu::UnicodeString t = comparable(text, options);
    const icu::UnicodeString p = comparable(prefix, options);
    if (p.isEmpty() || !t.startsWith(p)) {
        return false;
    }
    // Same rule as in containsString: the prefix must not end between a base character and its
    // marks.
    return p.length() >= t.length() || !isCombiningMark(t.char32At(p.length()));
}

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
    // Compares after default full case folding, so "STRASSE" and "straße" compare equal.
    return fromUtf8(a).caseCompare(fromUtf8(b), U_FOLD_CASE_DEFAULT);
}

namespace {

// The locale named by the environment, as the C library reads it ("de_DE.UTF-8" -> "de_DE").
icu::Locale collationLocale() {
    // The first of these variables that is set and nonempty decides. C and POSIX give the root
    // locale, as does having none of them set.
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            std::string locale(value);
            locale = locale.substr(0, locale.find_first_of(".@"));
            if (locale == "C" || locale == "POSIX") {
                return icu::Locale::getRoot();
            }
            return icu::Locale(locale.c_str());
        }
    }
    return icu::Locale::getRoot();
}

std::unique_ptr<icu::Collator> makeStandardCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(collationLocale(), status));
    if (U_FAILURE(status) || !collator) {
        return nullptr;
    }
    collator->setStrength(icu::Collator::SECONDARY); // accents count, case does not
    // Numeric collation orders digit runs by their value, so "file2" sorts before "file10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

} // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
    // The collator is built once, on the first call, and kept for the life of the process. If
    // building it fails, the pointer stays null and every call uses caseInsensitiveCompare.
    static const std::unique_ptr<icu::Collator> collator = makeStandardCollator();
    if (!collator) {
        return caseInsensitiveCompare(a, b);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto order =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) {
        return caseInsensitiveCompare(a, b);
    }
    if (order == UCOL_EQUAL) {
        return caseInsensitiveCompare(a, b); // a stable order for texts that differ in case only
    }
    return order == UCOL_LESS ? -1 : 1;
}

} // namespace foundation
