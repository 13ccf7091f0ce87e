#pragma once

// Substring search and comparison with the platform's compare options, on ICU.

#include <string_view>

namespace foundation {

// The platform's string compare options (bit values as there).
enum CompareOptions : unsigned {
    NSCaseInsensitiveSearch = 1,
    NSLiteralSearch = 2,
    NSDiacriticInsensitiveSearch = 128,
    NSWidthInsensitiveSearch = 256,
};

// True when needle occurs in haystack under the options. Without
// NSLiteralSearch, canonically equivalent texts match (a precomposed "é"
// matches "e" + combining acute) and a match never splits a character from
// its combining marks. Case-insensitive search uses full Unicode case
// folding. An empty needle is never found, as on the platform.
[[nodiscard]] bool containsString(std::string_view haystack, std::string_view needle,
                                  unsigned options = 0);

// True when text begins with prefix under the options (same rules as
// containsString; an empty prefix is never found).
[[nodiscard]] bool hasPrefix(std::string_view text, std::string_view prefix, unsigned options = 0);

// Order of two texts by full case folding, then code point: negative,
// zero or positive.
[[nodiscard]] int caseInsensitiveCompare(std::string_view a, std::string_view b);

// The order a file browser shows names in: the current locale's collation
// (LC_ALL / LC_COLLATE / LANG), case-insensitive, with runs of digits
// compared by their numeric value ("Notes 9" before "Notes 10").
[[nodiscard]] int localizedStandardCompare(std::string_view a, std::string_view b);

} // namespace foundation
