#pragma once

// Substring search with the platform's compare options, on ICU.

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

} // namespace foundation
