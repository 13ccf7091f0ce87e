#pragma once

// What the style sheet's reading and matching share: a rule as read, the
// pieces of CSS syntax both step over, and the reading of one selector.

#include "ENCSSStyleSheet.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace encss {

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

inline bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// The position just after the string that starts at `at`, or after the
// text's end when it is not closed.
inline std::size_t skipString(std::string_view css, std::size_t at) {
    const char quote = css[at];
    for (std::size_t i = at + 1; i < css.size(); ++i) {
        if (css[i] == '\\') {
            ++i;
        } else if (css[i] == quote || css[i] == '\n') {
            return i + 1;
        }
    }
    return css.size();
}

// The first of the characters at the top level (outside strings and
// brackets) from `at`, or npos.
inline std::size_t findTopLevel(std::string_view css, std::size_t at, std::string_view characters) {
    int depth = 0;
    for (std::size_t i = at; i < css.size(); ++i) {
        const char c = css[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"' || c == '\'') {
            i = skipString(css, i) - 1;
        } else if (depth == 0 && characters.find(c) != std::string_view::npos) {
            return i;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

} // namespace encss

struct ENCSSStyleSheet::Rule {
    struct Condition {
        enum class Kind : unsigned char {
            Id,
            Class,
            Exists,     // [a]
            Equals,     // [a=v]
            Word,       // [a~=v]
            DashPrefix, // [a|=v]
            Prefix,     // [a^=v]
            Suffix,     // [a$=v]
            Contains,   // [a*=v]
            NthChild,   // :first-child, :nth-child(an+b)
            Link,       // :link, :any-link
            Root,       // :root
            Not,        // :not(simple selector)
        };
        Kind kind;
        std::string name;  // the attribute's (lowered), the id or the class
        std::string value; // lowered when caseless
        bool caseless = false;
        int a = 0, b = 0;
        std::string notType; // :not(type)
        std::vector<Condition> negated;
    };
    struct Compound {
        std::string type; // lowered; empty for any
        std::vector<Condition> conditions;
    };
    struct Declaration {
        std::string property;
        std::string text; // as written
        bool important = false;
    };

    std::vector<Compound> compounds; // left to right
    std::string combinators;         // between them: ' ', '>' or '+'
    unsigned specificity = 0;
    std::size_t order = 0;
    std::shared_ptr<const std::vector<Declaration>> declarations;
};

namespace encss {

enum class SelectorRead {
    Parsed,
    Invalid,     // not CSS: its whole rule is dropped
    Unmatchable, // CSS, but never true of a still, streamed document
};

// One selector of a rule's list (no comma) into the rule's compounds,
// combinators and specificity.
SelectorRead readSelector(std::string_view text, ENCSSStyleSheet::Rule& rule);

} // namespace encss
