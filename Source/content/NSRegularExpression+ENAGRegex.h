#pragma once

// Regular-expression conveniences (ICU syntax, no options). The product
// compiles patterns and takes captures; nothing in it calls the find, match
// or replace forms, which stay as tested utilities.

#include "foundation/RegularExpression.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ENAGRegex {

using foundation::RegularExpression;

// The compiled pattern; on failure logs "regularExpressionWithPattern:%@
// returned error:%@" and gives nothing.
[[nodiscard]] std::optional<RegularExpression> enRegexWithPattern(std::string_view pattern);

// True when the expression matches anywhere in the text.
[[nodiscard]] bool enFindInString(const RegularExpression& regex, std::string_view text);
// True when the first match covers the whole text.
[[nodiscard]] bool enMatchesString(const RegularExpression& regex, std::string_view text);
// For each match in order: the whole match, then every group ("" for a group
// that took no part).
[[nodiscard]] std::vector<std::string> enCapturedSubstringsOfString(const RegularExpression& regex,
                                                                    std::string_view text);
// Every match replaced by the template ("$1" expands); nothing when matching
// failed.
[[nodiscard]] std::optional<std::string> enReplaceWithString(const RegularExpression& regex,
                                                             std::string_view replacement,
                                                             std::string_view text);

} // namespace ENAGRegex
