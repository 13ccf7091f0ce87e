/*
 * Compiles ICU regular expressions from UTF-8 and finds or replaces their matches in UTF-8 text.
 * compile builds an icu::RegexPattern held in a Compiled block that copies of a RegularExpression
 * share. That block also keeps idle matchers under a mutex. BorrowedMatcher takes one from that
 * pool, or makes a new one, and puts it back when it goes out of scope. Matching reads the text in
 * place through a UText, so reported ranges are byte offsets into the given string, with group 0
 * first.
 */
#include "foundation/RegularExpression.h"

#include <mutex>
#include <unicode/regex.h>
#include <unicode/utext.h>

namespace foundation {

// Shared as const through compiled_, so the pattern never changes after compile. Only the idle
// pool changes, and only under lock, which is why those two members are mutable.
struct RegularExpression::Compiled {
    explicit Compiled(std::unique_ptr<icu::RegexPattern> p)
        : pattern(std::move(p)) {}
    std::unique_ptr<icu::RegexPattern> pattern;
    // Matchers cost more to make than most matches do: idle ones are kept
    // for the next match, on any thread.
    mutable std::mutex lock;
    mutable std::vector<std::unique_ptr<icu::RegexMatcher>> idle;
};

namespace {

struct UTextClose {
    void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextClose>;

// Reads the UTF-8 text in place: native indexes are byte offsets.
UTextPtr openUtf8(std::string_view text, UErrorCode& status) {
    return UTextPtr(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
}

// Builds one Range per group, from 0 through groups. A group that took no part (start -1), or one
// ICU could not report, gets a default-constructed Range. For "(a)|(b)" against "b", group 1 is
// default and group 2 is {0, 1}.
RegularExpression::Match currentMatch(icu::RegexMatcher& matcher, std::size_t groups,
                                      UErrorCode& status) {
    RegularExpression::Match match;
    match.reserve(groups + 1);
    for (std::size_t g = 0; g <= groups; ++g) {
        const int64_t start = matcher.start64(static_cast<int32_t>(g), status);
        const int64_t end = matcher.end64(static_cast<int32_t>(g), status);
        if (U_FAILURE(status) || start < 0) {
            match.emplace_back();
        } else {
            match.push_back(RegularExpression::Range{static_cast<std::size_t>(start),
                                                     static_cast<std::size_t>(end - start)});
        }
    }
    return match;
}

// A matcher of the pattern, handed back to its idle list when done.
class BorrowedMatcher {
public:
    // If a new matcher cannot be made, the failure stays in status for the caller to test. The
    // guard then holds no matcher, and nothing goes back to the pool.
    BorrowedMatcher(const RegularExpression::Compiled& compiled, UErrorCode& status)
        : compiled_(compiled) {
        {
            std::lock_guard guard(compiled.lock);
            if (!compiled.idle.empty()) {
                matcher_ = std::move(compiled.idle.back());
                compiled.idle.pop_back();
            }
        }
        if (!matcher_) {
            matcher_.reset(compiled.pattern->matcher(status));
        }
    }
    ~BorrowedMatcher() {
        if (matcher_) {
            // Let go of the caller's text before the matcher waits for reuse.
            static const icu::UnicodeString kNothing;
            matcher_->reset(kNothing);
            std::lock_guard guard(compiled_.lock);
            compiled_.idle.push_back(std::move(matcher_));
        }
    }
    BorrowedMatcher(const BorrowedMatcher&) = delete;
    BorrowedMatcher& operator=(const BorrowedMatcher&) = delete;
    icu::RegexMatcher* operator->() const { return matcher_.get(); }
    icu::RegexMatcher& operator*() const { return *matcher_; }

private:
    const RegularExpression::Compiled& compiled_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

} // namespace

std::optional<RegularExpression> RegularExpression::compile(std::string_view pattern,
                                                            std::string* error) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    UTextPtr text = openUtf8(pattern, status);
    std::unique_ptr<icu::RegexPattern> compiled;
    if (U_SUCCESS(status)) {
        // The pattern is compiled straight from the UTF-8 UText, with no flags. A failure is
        // reported as ICU's error name followed by the parse error offset.
        compiled.reset(icu::RegexPattern::compile(text.get(), 0, parseError, status));
    }
    if (U_FAILURE(status) || !compiled) {
        if (error) {
            *error = std::string(u_errorName(status)) + " at offset " +
                     std::to_string(parseError.offset);
        }
        return std::nullopt;
    }
    // A throwaway matcher reads the group count once, and collect relies on that count for every
    // match. A pattern whose matcher cannot be made is refused here rather than at its first use.
    std::unique_ptr<icu::RegexMatcher> probe(compiled->matcher(status));
    if (U_FAILURE(status)) {
        if (error) {
            *error = u_errorName(status);
        }
        return std::nullopt;
    }
    RegularExpression regex;
    regex.pattern_ = std::string(pattern);
    regex.groups_ = static_cast<std::size_t>(probe->groupCount());
    regex.compiled_ = std::make_shared<const Compiled>(std::move(compiled));
    return regex;
}

std::optional<std::vector<RegularExpression::Match>>
RegularExpression::collect(std::string_view text, std::size_t limit) const {
    UErrorCode status = U_ZERO_ERROR;
    UTextPtr input = openUtf8(text, status);
    // Declared after input, so it is destroyed first and resets its matcher while that UText is
    // still open.
    BorrowedMatcher matcher(*compiled_, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    matcher->reset(input.get());
    std::vector<Match> found;
    // limit caps how many matches are kept, and each find resumes after the previous match. A
    // failure while reading groups stops the loop, and the whole result becomes nullopt rather
    // than a partial list.
    while (found.size() < limit && matcher->find(status)) {
        found.push_back(currentMatch(*matcher, groups_, status));
    }
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return found;
}

std::optional<std::vector<RegularExpression::Match>>
RegularExpression::matches(std::string_view text) const {
    // SIZE_MAX puts no cap on the number of matches.
    return collect(text, SIZE_MAX);
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text) const {
    auto found = collect(text, 1);
    if (!found || found->empty()) {
        return std::nullopt;
    }
    // Both "no match" and a matching failure give nullopt here.
    return std::move(found->front());
}

std::optional<std::string> RegularExpression::replaceAll(std::string_view text,
                                                         std::string_view replacement) const {
    UErrorCode status = U_ZERO_ERROR;
    // Uses its own matcher outside the pool and works on UTF-16 copies, so the replacement follows
    // ICU's syntax ($1 for group 1, backslash escapes). The result is converted back to UTF-8.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString with = icu::UnicodeString::fromUTF8(
        icu::StringPiece(replacement.data(), static_cast<int32_t>(replacement.size())));
    matcher->reset(input);
    const icu::UnicodeString result = matcher->replaceAll(with, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

} // namespace foundation
