/*
 * Parses one selector (no commas) into a rule's compounds, the combinators between them and a
 * packed specificity. It sorts each selector into parsed, invalid or never matching.
 * SelectorReader holds a view of the text and one cursor that all its read methods advance. read
 * walks compounds and combinators; readCompound takes the type and the #id, .class, [attribute]
 * and :pseudo pieces; those call readName and readValue for identifiers and strings. :not runs a
 * second reader over its argument. Counts of ids, classes and types pass by reference down the
 * calls and are packed only at the end.
 */
#include "ENCSSSelector.h"

#include "ENCSSFilter.h"

#include "foundation/Text.h"

#include <charconv>
#include <optional>

using namespace encss;
using foundation::asciiLowercase;

namespace {

using Rule = ENCSSStyleSheet::Rule;
using Condition = Rule::Condition;

// Selector text read one piece at a time.
class SelectorReader {
public:
    // The reader only views the text, which must outlive it. readSelector builds one per call.
    explicit SelectorReader(std::string_view text)
        : text_(text) {}

    using Result = encss::SelectorRead;

    // A selector that is read but can never match a still, streamed
    // document (:hover, :last-child, ::before...) is Unmatchable; one that is
    // not CSS at all is Invalid, and takes its whole rule with it.
    Result read(Rule& rule) {
        // Counts for specificity, shared by reference with every compound and pseudo-class read
        // below.
        unsigned ids = 0, classes = 0, types = 0;
        bool unmatchable = false;
        skipSpaces();
        while (true) {
            Rule::Compound compound;
            const Result result = readCompound(compound, ids, classes, types);
            if (result == Result::Invalid) {
                return Result::Invalid;
            }
            // An unmatchable compound does not stop the reading, so a later invalid piece can
            // still make the whole selector Invalid.
            unmatchable = unmatchable || result == Result::Unmatchable;
            rule.compounds.push_back(std::move(compound));
            // Whether spaces were skipped matters because spaces alone make a descendant
            // combinator: "a b" gives ' ', "a>b" and "a > b" both give '>', and "a)b" is Invalid.
            const bool spaced = skipSpaces();
            if (at_ >= text_.size()) {
                break;
            }
            char combinator = text_[at_];
            // After an explicit combinator, a compound must follow. For "a >", the next
            // readCompound finds nothing and reports Invalid.
            if (combinator == '>' || combinator == '+' || combinator == '~') {
                ++at_;
                skipSpaces();
            } else if (spaced) {
                combinator = ' ';
            } else {
                return Result::Invalid;
            }
            if (combinator == '~') {
                unmatchable = true; // later siblings are not kept
            }
            rule.combinators += combinator;
            // More than 32 compounds is reported as never matching, returning before the
            // specificity is set.
            if (rule.compounds.size() > 32) {
                return Result::Unmatchable;
            }
        }
        // Each count is capped at 1023 and packed into 10 bits, ids highest, so comparing the
        // numbers compares ids, then classes, then types. "div#a .b" gives (1 << 20) | (1 << 10) |
        // 1 = 1049601.
        rule.specificity =
            std::min(ids, 1023U) << 20 | std::min(classes, 1023U) << 10 | std::min(types, 1023U);
        return unmatchable ? Result::Unmatchable : Result::Parsed;
    }

private:
    bool skipSpaces() {
        const std::size_t from = at_;
        while (at_ < text_.size() && isSpace(text_[at_])) {
            ++at_;
        }
        // True when at least one space was stepped over.
        return at_ > from;
    }

    // Reads name characters and backslash escapes. A hex escape takes up to six digits plus one
    // trailing space and is decoded through ENCSSUnescaped; any other escape stands for the next
    // byte as it is. The cursor stops at the first other byte.
    std::optional<std::string> readName() {
        std::string name;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (isNameChar(c)) {
                name += c;
                ++at_;
            } else if (c == '\\' && at_ + 1 < text_.size()) {
                std::size_t end = at_ + 1;
                while (end < text_.size() && end - at_ <= 6 &&
                       std::isxdigit(static_cast<unsigned char>(text_[end]))) {
                    ++end;
                }
                if (end > at_ + 1) {
                    if (end < text_.size() && isSpace(text_[end])) {
                        ++end;
                    }
                    name += trimmed(ENCSSUnescaped(text_.substr(at_, end - at_)));
                } else {
                    name += text_[at_ + 1];
                    end = at_ + 2;
                }
                at_ = end;
            } else {
                break;
            }
        }
        // Empty names and names starting with a digit are refused, so "#1a" or a lone "." makes
        // the caller report Invalid.
        if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
            return std::nullopt;
        }
        return name;
    }

    // A quoted string, taken as written between its quotes with its escapes left as they are, or
    // else an identifier.
    std::optional<std::string> readValue() {
        skipSpaces();
        if (at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\'')) {
            const std::size_t end = skipString(text_, at_);
            // skipString stops after the closing quote, after a newline or at the text's end, so
            // the byte before the end must be the opening quote again. end == at_ + 1 catches a
            // lone quote as the last byte, which would pass that test. An empty "" is accepted as
            // an empty value.
            if (end > text_.size() || text_[end - 1] != text_[at_] || end == at_ + 1) {
                return std::nullopt;
            }
            std::string value(text_.substr(at_ + 1, end - at_ - 2));
            at_ = end;
            return value;
        }
        return readName();
    }

    // Starts on the '[' and, on success, leaves the cursor after the ']'. Reads either "[name]" or
    // "[name op value flag]".
    Result readAttribute(Condition& condition) {
        ++at_; // [
        skipSpaces();
        auto name = readName();
        if (!name) {
            return Result::Invalid;
        }
        condition.name = asciiLowercase(*name);
        condition.kind = Condition::Kind::Exists;
        skipSpaces();
        if (at_ < text_.size() && text_[at_] != ']') {
            // The operators differ in their first byte, so the order of the table does not change
            // which one matches.
            static constexpr std::pair<std::string_view, Condition::Kind> kOperators[] = {
                {"=", Condition::Kind::Equals},      {"~=", Condition::Kind::Word},
                {"|=", Condition::Kind::DashPrefix}, {"^=", Condition::Kind::Prefix},
                {"$=", Condition::Kind::Suffix},     {"*=", Condition::Kind::Contains},
            };
            bool known = false;
            for (const auto& [text, kind] : kOperators) {
                if (text_.substr(at_, text.size()) == text) {
                    condition.kind = kind;
                    at_ += text.size();
                    known = true;
                    break;
                }
            }
            // No value is read unless an operator from the table matched, so "[a!=b]" or "[a b]"
            // is Invalid.
            auto value = known ? readValue() : std::nullopt;
            if (!value) {
                return Result::Invalid;
            }
            condition.value = std::move(*value);
            skipSpaces();
            // The i flag stores the value lowered and sets caseless: "[type='A' i]" keeps "a". The
            // s flag is accepted and leaves the case alone.
            if (at_ < text_.size() && (text_[at_] == 'i' || text_[at_] == 'I')) {
                condition.caseless = true;
                condition.value = asciiLowercase(condition.value);
                ++at_;
                skipSpaces();
            } else if (at_ < text_.size() && (text_[at_] == 's' || text_[at_] == 'S')) {
                ++at_;
                skipSpaces();
            }
        }
        if (at_ >= text_.size() || text_[at_] != ']') {
            return Result::Invalid;
        }
        ++at_;
        return Result::Parsed;
    }

    // an+b, odd, even.
    static bool readNth(std::string_view text, int& a, int& b) {
        const std::string formula = asciiLowercase(trimmed(text));
        std::string compact;
        for (const char c : formula) {
            if (!isSpace(c)) {
                compact += c;
            }
        }
        if (compact == "odd") {
            a = 2, b = 1;
            return true;
        }
        if (compact == "even") {
            a = 2, b = 0;
            return true;
        }
        const auto number = [](std::string_view digits, int& out) {
            const auto* end = digits.data() + digits.size();
            const auto [ptr, error] = std::from_chars(digits.data(), end, out);
            return error == std::errc() && ptr == end;
        };
        const std::size_t n = compact.find('n');
        if (n == std::string::npos) {
            a = 0;
            // An empty formula reaches here with compact[0] as the string's terminating null. No
            // sign is stripped, and the empty number fails.
            return number(compact[0] == '+' ? std::string_view(compact).substr(1) : compact, b);
        }
        const std::string_view coefficient = std::string_view(compact).substr(0, n);
        if (coefficient.empty() || coefficient == "+") {
            a = 1;
        } else if (coefficient == "-") {
            a = -1;
        } else if (!number(coefficient[0] == '+' ? coefficient.substr(1) : coefficient, a)) {
            return false;
        }
        std::string_view offset = std::string_view(compact).substr(n + 1);
        if (offset.empty()) {
            b = 0;
            return true;
        }
        // After the n, the offset needs its own sign, so "2n3" fails. The sign is taken off before
        // from_chars and applied afterwards.
        if (offset[0] != '+' && offset[0] != '-') {
            return false;
        }
        const bool negative = offset[0] == '-';
        offset.remove_prefix(1);
        if (!number(offset, b)) {
            return false;
        }
        b = negative ? -b : b;
        return true;
    }

    Result readPseudo(Condition& condition, unsigned& ids, unsigned& classes, unsigned& types) {
        ++at_; // :
        // A pseudo-element such as "::before" never matches and adds no specificity. With no name
        // after the two colons, it is Invalid.
        if (at_ < text_.size() && text_[at_] == ':') {
            ++at_;
            return readName() ? Result::Unmatchable : Result::Invalid; // ::before and the like
        }
        auto name = readName();
        if (!name) {
            return Result::Invalid;
        }
        const std::string pseudo = asciiLowercase(*name);
        std::string_view argument;
        bool hasArgument = false;
        if (at_ < text_.size() && text_[at_] == '(') {
            // The argument runs to the first ')' outside strings and brackets, so ":not([a=')'])"
            // keeps its whole argument.
            const std::size_t close = findTopLevel(text_, at_ + 1, ")");
            if (close == std::string_view::npos) {
                return Result::Invalid;
            }
            argument = text_.substr(at_ + 1, close - at_ - 1);
            hasArgument = true;
            at_ = close + 1;
        }
        // Every pseudo-class counts as a class for specificity, including those reported
        // Unmatchable. :not below takes its own count back.
        ++classes;
        if (!hasArgument) {
            // Stored as nth-child with a = 0 and b = 1, which selects only position 1.
            if (pseudo == "first-child") {
                condition.kind = Condition::Kind::NthChild;
                condition.a = 0, condition.b = 1;
                return Result::Parsed;
            }
            if (pseudo == "link" || pseudo == "any-link") {
                condition.kind = Condition::Kind::Link;
                return Result::Parsed;
            }
            if (pseudo == "root") {
                condition.kind = Condition::Kind::Root;
                return Result::Parsed;
            }
            for (const char* unmatchable :
                 {"hover",        "active",      "focus",         "focus-within",  "focus-visible",
                  "visited",      "target",      "checked",       "disabled",      "enabled",
                  "last-child",   "only-child",  "empty",         "first-of-type", "last-of-type",
                  "only-of-type", "before",      "after",         "first-line",    "first-letter",
                  "selection",    "placeholder", "indeterminate", "default",       "required",
                  "optional",     "invalid",     "valid",         "read-only",     "read-write",
                  "scope",        "fullscreen",  "defined"}) {
                if (pseudo == unmatchable) {
                    return Result::Unmatchable;
                }
            }
            // Vendor-prefixed names (starting with '-') are kept as CSS that never matches. Any
            // other unknown name is not CSS and invalidates the rule.
            return pseudo.starts_with("-") ? Result::Unmatchable : Result::Invalid;
        }
        if (pseudo == "nth-child") {
            condition.kind = Condition::Kind::NthChild;
            if (!readNth(argument, condition.a, condition.b)) {
                return Result::Invalid;
            }
            // No list is that long: beyond this the arithmetic could overflow.
            constexpr int kFar = 1 << 20;
            return condition.a > -kFar && condition.a < kFar && condition.b > -kFar &&
                           condition.b < kFar
                       ? Result::Parsed
                       : Result::Unmatchable;
        }
        if (pseudo == "not") {
            condition.kind = Condition::Kind::Not;
            // A fresh reader over the trimmed argument reads exactly one compound. Its counts
            // start at zero so they can replace the :not's own class count.
            SelectorReader inner(trimmed(argument));
            Rule::Compound compound;
            unsigned innerIds = 0, innerClasses = 0, innerTypes = 0;
            const Result result = inner.readCompound(compound, innerIds, innerClasses, innerTypes);
            // Leftover text or an unmatchable inner compound makes the :not Unmatchable; only an
            // invalid inner compound makes it Invalid. For example, ":not(a b)" stops after "a"
            // with " b" left over.
            if (result != Result::Parsed || inner.at_ != inner.text_.size()) {
                return result == Result::Invalid ? Result::Invalid : Result::Unmatchable;
            }
            --classes; // :not counts as what it holds
            ids += innerIds;
            classes += innerClasses;
            types += innerTypes;
            condition.notType = std::move(compound.type);
            condition.negated = std::move(compound.conditions);
            return Result::Parsed;
        }
        // With an argument, nth-child and not are the only pseudo-classes that can parse; these
        // known ones are reported Unmatchable.
        for (const char* unmatchable : {"nth-last-child", "nth-of-type", "nth-last-of-type", "has",
                                        "lang", "dir", "is", "where", "matches"}) {
            if (pseudo == unmatchable) {
                return Result::Unmatchable;
            }
        }
        return pseudo.starts_with("-") ? Result::Unmatchable : Result::Invalid;
    }

public:
    // Lowers the type name but stores id and class names as readName returned them. A run of
    // pieces ends at the first byte that starts none of them.
    Result readCompound(Rule::Compound& compound, unsigned& ids, unsigned& classes,
                        unsigned& types) {
        bool unmatchable = false;
        bool any = false;
        // '*' makes the compound non-empty but adds nothing to the specificity.
        if (at_ < text_.size() && text_[at_] == '*') {
            ++at_;
            any = true;
        } else if (at_ < text_.size() && (isNameChar(text_[at_]) || text_[at_] == '\\')) {
            auto name = readName();
            if (!name) {
                return Result::Invalid;
            }
            compound.type = asciiLowercase(*name);
            ++types;
            any = true;
        }
        while (at_ < text_.size()) {
            const char c = text_[at_];
            Condition condition;
            Result result = Result::Parsed;
            if (c == '#' || c == '.') {
                ++at_;
                auto name = readName();
                if (!name) {
                    return Result::Invalid;
                }
                condition.kind = c == '#' ? Condition::Kind::Id : Condition::Kind::Class;
                condition.name = std::move(*name);
                // An id adds to ids and a class adds to classes.
                ++(c == '#' ? ids : classes);
            } else if (c == '[') {
                result = readAttribute(condition);
                // An attribute counts as a class whatever its result.
                ++classes;
            } else if (c == ':') {
                result = readPseudo(condition, ids, classes, types);
            } else {
                break;
            }
            if (result == Result::Invalid) {
                return Result::Invalid;
            }
            unmatchable = unmatchable || result == Result::Unmatchable;
            // Unmatchable pieces are left out of the stored conditions but still set unmatchable,
            // so only the returned result tells that the compound cannot match.
            if (result == Result::Parsed) {
                compound.conditions.push_back(std::move(condition));
            }
            any = true;
        }
        // A compound with no type, '*' or piece, as after a trailing combinator or in empty text,
        // is Invalid.
        if (!any) {
            return Result::Invalid;
        }
        return unmatchable ? Result::Unmatchable : Result::Parsed;
    }

private:
    // A view only: the reader never owns the text.
    std::string_view text_;
    // The cursor that the read methods share. They leave it on the first byte they did not take.
    std::size_t at_ = 0;
};

} // namespace

namespace encss {

// The rule is filled as reading goes, so after Invalid it may hold the compounds and combinators
// read before the failure.
SelectorRead readSelector(std::string_view text, ENCSSStyleSheet::Rule& rule) {
    return SelectorReader(text).read(rule);
}

} // namespace encss
