/*
 * Thin wrappers over foundation::RegularExpression: compiling with a log line on failure, testing
 * for a match anywhere or across the whole text, collecting captures, and replacing every match.
 */
#include "NSRegularExpression+ENAGRegex.h"

#include "foundation/Log.h"

namespace ENAGRegex {

std::optional<RegularExpression> enRegexWithPattern(std::string_view pattern) {
    std::string error;
    auto regex = RegularExpression::compile(pattern, &error);
    if (!regex) {
        foundation::NSLog("regularExpressionWithPattern:" + std::string(pattern) +
                          " returned error:" + error);
    }
    return regex;
}

bool enFindInString(const RegularExpression& regex, std::string_view text) {
    return regex.firstMatch(text).has_value();
}

bool enMatchesString(const RegularExpression& regex, std::string_view text) {
    const auto match = regex.firstMatch(text);
    // A full match needs the first match's whole range to start at 0 and cover the text's full
    // length. Later matches are never checked, so for pattern "a|ab" on "ab" the first match "a"
    // makes this false.
    return match && match->front() && match->front()->location == 0 &&
           match->front()->length == text.size();
}

std::vector<std::string> enCapturedSubstringsOfString(const RegularExpression& regex,
                                                      std::string_view text) {
    std::vector<std::string> captured;
    const auto matches = regex.matches(text);
    if (!matches) {
        return captured;
    }
    for (const auto& match : *matches) {
        for (const auto& group : match) {
            // Groups that took no part become empty strings, so every match adds the same number
            // of entries and their positions stay aligned across matches.
            captured.emplace_back(group ? text.substr(group->location, group->length)
                                        : std::string_view());
        }
    }
    return captured;
}

std::optional<std::string> enReplaceWithString(const RegularExpression& regex,
                                               std::string_view replacement,
                                               std::string_view text) {
    return regex.replaceAll(text, replacement);
}

} // namespace ENAGRegex
