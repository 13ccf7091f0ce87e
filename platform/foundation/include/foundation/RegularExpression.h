#pragma once

// Regular expressions in ICU's syntax over UTF-8 text. Positions are byte
// offsets into the text. Matching that exceeds the engine's stack limit
// fails cleanly (no crash) and is reported as a failure.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

class RegularExpression {
public:
    struct Range {
        std::size_t location;
        std::size_t length;
    };
    // Group 0 is the whole match; a group that took no part is absent.
    using Match = std::vector<std::optional<Range>>;

    // The compiled pattern, or nothing with ICU's reason in *error.
    [[nodiscard]] static std::optional<RegularExpression> compile(std::string_view pattern,
                                                                  std::string* error = nullptr);

    [[nodiscard]] const std::string& pattern() const { return pattern_; }
    [[nodiscard]] std::size_t numberOfCaptureGroups() const { return groups_; }

    // Every match in order; nothing when matching failed (stack limit).
    [[nodiscard]] std::optional<std::vector<Match>> matches(std::string_view text) const;
    // The first match, an empty optional when none (or on failure).
    [[nodiscard]] std::optional<Match> firstMatch(std::string_view text) const;
    // Every match replaced by the template ("$1" expands); nothing on failure.
    [[nodiscard]] std::optional<std::string> replaceAll(std::string_view text,
                                                        std::string_view replacement) const;

    struct Compiled; // ICU's compiled pattern and its idle matchers

private:
    RegularExpression() = default;
    // Up to `limit` matches in order; nothing when matching failed.
    [[nodiscard]] std::optional<std::vector<Match>> collect(std::string_view text,
                                                            std::size_t limit) const;
    std::string pattern_;
    std::shared_ptr<const Compiled> compiled_;
    std::size_t groups_ = 0;
};

} // namespace foundation
