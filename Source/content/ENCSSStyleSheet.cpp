/*
 * Parses the text of style elements into rules, then gives each element of a streamed document the
 * declarations its matching rules supply. ENCSSStyleSheet::addRules strips comments and splits the
 * sheet into rule blocks. It parses each selector list and files every rule under the id, class or
 * type that its rightmost compound needs, while recording which attributes and sibling places any
 * selector can test. ENCSSCascade keeps a stack of open nodes: start builds each node from the
 * sheet's view of the element and digests it with its ancestors. It calls declarationsFor only
 * when that digest and the element's own style are not already cached. Rules must be added before
 * the elements they should style, and adding them clears the cache.
 */
#include "ENCSSStyleSheet.h"

#include "ENCSSSelector.h"

#include "ENCSSFilter.h"
#include "ENNameTable.h"

#include "foundation/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <numeric>
#include <optional>

using namespace encss;
using foundation::asciiLowercase;

namespace {

// The sheet without its comments (each a space), strings left as they are.
std::string withoutComments(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    char quote = 0;
    for (std::size_t i = 0; i < css.size(); ++i) {
        const char c = css[i];
        // An escape is copied together with the character it protects, so an escaped quote neither
        // opens nor closes a string, and an escaped slash never starts a comment.
        if (c == '\\' && i + 1 < css.size()) {
            out += c;
            out += css[++i];
        } else if (quote) {
            quote = c == quote || c == '\n' ? 0 : quote;
            out += c;
        } else if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            // An unclosed comment swallows the rest of the text; otherwise i lands on the closing
            // '/' and the loop's ++i steps past it.
            i = end == std::string_view::npos ? css.size() : end + 1;
            out += ' ';
        } else {
            quote = c == '"' || c == '\'' ? c : 0;
            out += c;
        }
    }
    return out;
}

// The position just after the block that opens at `open`, or after the
// text's end when it is not closed.
std::size_t skipBlock(std::string_view css, std::size_t open) {
    // Depth counts braces starting at `open`, which callers pass as a '{'; the block ends when the
    // count falls back to zero.
    int depth = 0;
    for (std::size_t i = open; i < css.size(); ++i) {
        const char c = css[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"' || c == '\'') {
            // Braces inside a string do not count: scanning resumes where skipString says the
            // string ends, and the -1 offsets the loop's ++i.
            i = skipString(css, i) - 1;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return css.size();
}

using Rule = ENCSSStyleSheet::Rule;
using Condition = Rule::Condition;

// Only the attributes that nodeOf kept are visible here, so an attribute no selector reads is
// never found.
const std::string* attributeOf(const ENCSSElement& node, std::string_view name) {
    for (const auto& [key, value] : node.attributes) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// With caseless, only the candidate is lowered, so word must already be in lower case. An empty
// word never matches.
bool hasWord(std::string_view words, std::string_view word, bool caseless) {
    if (word.empty()) {
        return false;
    }
    for (std::size_t start = 0; start < words.size();) {
        while (start < words.size() && isSpace(words[start])) {
            ++start;
        }
        std::size_t end = start;
        while (end < words.size() && !isSpace(words[end])) {
            ++end;
        }
        const std::string_view candidate = words.substr(start, end - start);
        if (caseless ? asciiLowercase(candidate) == word : candidate == word) {
            return true;
        }
        start = end;
    }
    return false;
}

bool conditionHolds(const Condition& condition, const ENCSSElement& node, bool isRoot) {
    using Kind = Condition::Kind;
    switch (condition.kind) {
    case Kind::Id: {
        const std::string* id = attributeOf(node, "id");
        return id && *id == condition.name;
    }
    case Kind::Class: {
        const std::string* classes = attributeOf(node, "class");
        return classes && hasWord(*classes, condition.name, false);
    }
    case Kind::NthChild: {
        const int index = static_cast<int>(node.index);
        if (condition.a == 0) {
            return index == condition.b;
        }
        // For an+b, a place matches when index - b is a multiple of a with a non-negative
        // quotient. With 2n+1 and index 5, steps is 4, 4 % 2 is 0 and 4 / 2 is 2, so it holds.
        // With -n+3 and index 4, steps is 1 and 1 / -1 is -1, so it fails.
        const int steps = index - condition.b;
        return steps % condition.a == 0 && steps / condition.a >= 0;
    }
    case Kind::Link:
        return (node.name == "a" || node.name == "area") && attributeOf(node, "href");
    case Kind::Root:
        return isRoot;
    // The negation holds when the negated type differs or any negated condition fails, that is,
    // when the negated simple selector as a whole does not match.
    case Kind::Not: {
        if (!condition.notType.empty() && condition.notType != node.name) {
            return true;
        }
        for (const auto& negated : condition.negated) {
            if (!conditionHolds(negated, node, isRoot)) {
                return true;
            }
        }
        return false;
    }
    default:
        break;
    }
    // The remaining kinds all test an attribute value, so an absent attribute fails every one of
    // them.
    const std::string* found = attributeOf(node, condition.name);
    if (!found) {
        return false;
    }
    // With caseless, the element's value is lowered before comparing; wanted is compared as
    // stored.
    const std::string value = condition.caseless ? asciiLowercase(*found) : *found;
    const std::string& wanted = condition.value;
    switch (condition.kind) {
    case Kind::Exists:
        return true;
    case Kind::Equals:
        return value == wanted;
    case Kind::Word:
        return hasWord(value, wanted, false);
    case Kind::DashPrefix:
        // The value must equal wanted or begin with wanted and a hyphen: "en" matches "en" and
        // "en-GB" but not "english".
        return value == wanted || value.starts_with(wanted + "-");
    case Kind::Prefix:
        // An empty wanted value never matches a prefix, suffix or substring test.
        return !wanted.empty() && value.starts_with(wanted);
    case Kind::Suffix:
        return !wanted.empty() && value.ends_with(wanted);
    case Kind::Contains:
        return !wanted.empty() && value.find(wanted) != std::string::npos;
    default:
        return false;
    }
}

bool compoundMatches(const Rule::Compound& compound, const ENCSSElement& node, bool isRoot) {
    if (node.name.empty()) {
        return false; // an element opened before the sheet was known
    }
    // An empty compound type accepts any element name.
    if (!compound.type.empty() && compound.type != node.name) {
        return false;
    }
    return std::ranges::all_of(compound.conditions, [&](const Condition& condition) {
        return conditionHolds(condition, node, isRoot);
    });
}

// Matching from the right: the compound `at` against the node, whose
// parent is ancestors[parent] (none when parent < 0). Backtracking is
// bounded by a budget shared by the element's rules.
bool matchesFrom(const Rule& rule, std::size_t at, const ENCSSElement& node,
                 const ENCSSElement* previous, std::span<const ENCSSNode> ancestors, long parent,
                 long& budget) {
    // Each compound test spends one unit of the shared budget, whether it matches or not; once the
    // budget is spent, every further test fails. An element with no open parent is treated as the
    // root.
    if (--budget < 0 || !compoundMatches(rule.compounds[at], node, parent < 0)) {
        return false;
    }
    // The leftmost compound has matched, so the whole selector holds.
    if (at == 0) {
        return true;
    }
    const auto ancestor = [&](long up) -> const ENCSSNode& {
        return ancestors[static_cast<std::size_t>(up)];
    };
    const auto before = [](const ENCSSNode& node) {
        return node.hasPrevious ? &node.previous : nullptr;
    };
    // combinators[at - 1] joins compound at - 1 to compound at.
    switch (rule.combinators[at - 1]) {
    case '>':
        // The parent's own previous sibling is passed along so that a '+' further left can still
        // be checked; the parent's parent is one level up.
        return parent >= 0 && matchesFrom(rule, at - 1, ancestor(parent), before(ancestor(parent)),
                                          ancestors, parent - 1, budget);
    case '+':
        // The element before it is kept without its own: a chain of two
        // such steps matches nothing.
        return previous && matchesFrom(rule, at - 1, *previous, nullptr, ancestors, parent, budget);
    case ' ':
        // Tries each ancestor from the nearest outward. For "div p" with open ancestors html,
        // body, div, the div at the last place is tried first. The loop also stops early once the
        // budget is spent.
        for (long up = parent; up >= 0 && budget > 0; --up) {
            if (matchesFrom(rule, at - 1, ancestor(up), before(ancestor(up)), ancestors, up - 1,
                            budget)) {
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

// Splits a block into declarations, each rebuilt as "property:value" with a lower-case property
// and " !important" appended when flagged.
std::vector<Rule::Declaration> declarationsOf(std::string_view block) {
    std::vector<Rule::Declaration> declarations;
    for (const std::string_view piece : ENCSSDeclarations(block)) {
        const std::string_view text = trimmed(piece);
        const std::size_t colon = text.find(':');
        // Pieces without a colon or holding a brace are skipped, as are properties that are empty
        // or contain anything but name characters.
        if (colon == std::string_view::npos || text.find_first_of("{}") != std::string_view::npos) {
            continue;
        }
        Rule::Declaration declaration;
        declaration.property = asciiLowercase(trimmed(text.substr(0, colon)));
        if (declaration.property.empty() ||
            !std::ranges::all_of(declaration.property, isNameChar)) {
            continue;
        }
        // Hints for one desktop client's Word engine change nothing a note
        // shows: they would only lengthen every element they land on.
        if (declaration.property.starts_with("mso-") || declaration.property.starts_with("-ms-")) {
            continue;
        }
        std::string_view value = trimmed(text.substr(colon + 1));
        // Only the text after the last '!' decides importance: it must be the word important in
        // any case. So "red ! Important" becomes the value "red" with important set.
        if (const std::size_t bang = value.rfind('!');
            bang != std::string_view::npos &&
            asciiLowercase(trimmed(value.substr(bang + 1))) == "important") {
            declaration.important = true;
            value = trimmed(value.substr(0, bang));
        }
        // A declaration left with no value, such as "color: !important", is dropped.
        if (value.empty()) {
            continue;
        }
        declaration.text = declaration.property + ':' + std::string(value) +
                           (declaration.important ? " !important" : "");
        declarations.push_back(std::move(declaration));
    }
    return declarations;
}

} // namespace

ENCSSStyleSheet::ENCSSStyleSheet() = default;
ENCSSStyleSheet::~ENCSSStyleSheet() = default;

bool ENCSSStyleSheet::empty() const {
    return rules_.empty();
}

void ENCSSStyleSheet::addRules(std::string_view text) {
    // The byte budget spans all calls and counts text before comments are removed. Text that
    // crosses the budget is cut short, and text after it is ignored.
    if (textBytes_ >= kMaxTextBytes) {
        return;
    }
    text = text.substr(0, kMaxTextBytes - textBytes_);
    textBytes_ += text.size();
    const std::string css = withoutComments(text);
    const std::string_view sheet = css;
    std::size_t at = 0;
    // Each pass consumes one top-level item; the rule cap also ends the loop.
    while (at < sheet.size() && rules_.size() < kMaxRules) {
        while (at < sheet.size() && isSpace(sheet[at])) {
            ++at;
        }
        if (at >= sheet.size()) {
            break;
        }
        if (sheet.substr(at, 4) == "<!--" || sheet.substr(at, 3) == "-->") {
            at += sheet[at] == '<' ? 4 : 3; // old hiding of styles from old browsers
            continue;
        }
        // For an at-rule, the first top-level '{' or ';' ends its head. For an ordinary rule a '}'
        // is also sought, so a stray one is found before the next '{'.
        const std::size_t open = findTopLevel(sheet, at, sheet[at] == '@' ? "{;" : "{};");
        // With no brace or terminator left, the rest is an unfinished rule and is dropped.
        if (open == std::string_view::npos) {
            break;
        }
        if (sheet[at] == '@' || sheet[open] != '{') {
            // @media, @font-face, @import...: a desktop reader's view has none
            // of them; a stray ; or } is skipped.
            at = sheet[open] == '{' ? skipBlock(sheet, open) : open + 1;
            continue;
        }
        const std::size_t end = skipBlock(sheet, open);
        const std::string_view prelude = trimmed(sheet.substr(at, open - at));
        const std::string_view block =
            sheet.substr(open + 1, end - open - 1 - (sheet[end - 1] == '}' ? 1 : 0));
        at = end;

        std::vector<Rule> selectors;
        bool invalid = prelude.empty();
        // The list is split at top-level commas; allowing from == size lets the last, comma-less
        // piece be read. One invalid selector drops the whole rule, while an unmatchable one is
        // only left out.
        for (std::size_t from = 0; !invalid && from <= prelude.size();) {
            std::size_t comma = findTopLevel(prelude, from, ",");
            comma = comma == std::string_view::npos ? prelude.size() : comma;
            Rule rule;
            switch (readSelector(trimmed(prelude.substr(from, comma - from)), rule)) {
            case SelectorRead::Parsed:
                selectors.push_back(std::move(rule));
                break;
            case SelectorRead::Invalid:
                invalid = true;
                break;
            case SelectorRead::Unmatchable:
                break;
            }
            from = comma + 1;
        }
        if (invalid || selectors.empty()) {
            continue;
        }
        // Every selector of the list shares this one declaration vector.
        auto declarations =
            std::make_shared<const std::vector<Rule::Declaration>>(declarationsOf(block));
        if (declarations->empty()) {
            continue;
        }
        for (Rule& rule : selectors) {
            // order is the rule's place in rules_; the indexes store it, and it breaks specificity
            // ties in declarationsFor.
            rule.order = rules_.size();
            rule.declarations = declarations;
            const Rule::Compound& last = rule.compounds.back();
            const std::string* key = nullptr;
            auto* index = &universal_;
            // Each rule goes into exactly one index, chosen by its rightmost compound: an id wins
            // over a class, a class over a type, and otherwise the rule is universal.
            // declarationsFor looks up the same keys from the element, so every rule that can
            // match becomes a candidate.
            for (const Condition& condition : last.conditions) {
                if (condition.kind == Condition::Kind::Id) {
                    byId_[condition.name].push_back(rule.order);
                    index = nullptr;
                    break;
                }
            }
            if (index) {
                for (const Condition& condition : last.conditions) {
                    if (condition.kind == Condition::Kind::Class) {
                        key = &condition.name;
                        break;
                    }
                }
                if (key) {
                    byClass_[*key].push_back(rule.order);
                } else if (!last.type.empty()) {
                    byType_[last.type].push_back(rule.order);
                } else {
                    universal_.push_back(rule.order);
                }
            }
            // The names recorded here are the only attributes nodeOf keeps, so every attribute a
            // condition reads must be noted.
            const auto lookAt = [&](const std::string& name) { lookedAt_.insert(name, true); };
            const auto noteAttributes = [&](const auto& self, const std::string& type,
                                            const std::vector<Condition>& conditions) -> void {
                for (const Condition& condition : conditions) {
                    switch (condition.kind) {
                    case Condition::Kind::Id:
                        lookAt("id");
                        break;
                    case Condition::Kind::Class:
                        lookAt("class");
                        break;
                    case Condition::Kind::Link:
                        lookAt("href");
                        break;
                    case Condition::Kind::Not:
                        // A :not without its own type has its place tests counted under the
                        // enclosing compound's type.
                        self(self, condition.notType.empty() ? type : condition.notType,
                             condition.negated);
                        break;
                    case Condition::Kind::NthChild:
                        noteIndexTest(type, condition.a, condition.b);
                        break;
                    case Condition::Kind::Root:
                        break;
                    default:
                        lookAt(condition.name);
                        break;
                    }
                }
            };
            for (const Rule::Compound& compound : rule.compounds) {
                noteAttributes(noteAttributes, compound.type, compound.conditions);
            }
            usesSibling_ = usesSibling_ || rule.combinators.find('+') != std::string::npos;
            rules_.push_back(std::move(rule));
            // Reaching the cap ends this block, and the outer loop's test then ends the whole
            // call.
            if (rules_.size() >= kMaxRules) {
                break;
            }
        }
    }
}

void ENCSSStyleSheet::noteIndexTest(const std::string& type, int a, int b) {
    if (std::ranges::find(indexTypes_, type) == indexTypes_.end()) {
        indexTypes_.push_back(type);
    }
    // indexBound_ is the largest |b| seen, capped at 1 << 20, and indexPeriod_ is the least common
    // multiple of the positive steps a. For 2n+1 and then 3n, the period goes 1, 2, 6. Past 720 it
    // becomes 0 and stays 0, since the lcm is no longer taken.
    indexBound_ = std::max(indexBound_, static_cast<unsigned>(std::min(std::abs(b), 1 << 20)));
    if (a > 0 && indexPeriod_ != 0) {
        indexPeriod_ = std::lcm(indexPeriod_, static_cast<unsigned>(a));
        indexPeriod_ = indexPeriod_ > 720 ? 0 : indexPeriod_; // past it, every place counts
    }
}

// Places that no selector can tell apart share a key, which keeps start's context digest, and so
// the cache entry, the same for them. A type whose place is never tested always gets 0. With bound
// 1 and period 2, indexes 5 and 7 both give 1 + 1 + 1 = 3.
std::uint64_t ENCSSStyleSheet::indexKey(std::string_view name, unsigned index) const {
    const bool tested = std::ranges::any_of(
        indexTypes_, [&](const std::string& type) { return type.empty() || type == name; });
    if (!tested) {
        return 0;
    }
    if (index <= indexBound_) {
        return index;
    }
    if (indexPeriod_ == 0) {
        return index;
    }
    return indexBound_ + 1 + index % indexPeriod_;
}

void ENCSSStyleSheet::nodeOf(std::string_view name, ENXMLAttributeList attributes,
                             ENCSSElement& node) const {
    node.name = name;
    // Existing pairs are overwritten in place so their strings keep their buffers, and the surplus
    // is cut off afterwards. Attributes without a value, and those no selector reads, are skipped.
    std::size_t kept = 0;
    for (const auto& attribute : attributes) {
        if (attribute.value && lookedAt_.find(attribute.name)) {
            if (kept == node.attributes.size()) {
                node.attributes.emplace_back();
            }
            node.attributes[kept].first = attribute.name;
            node.attributes[kept].second = *attribute.value;
            ++kept;
        }
    }
    node.attributes.resize(kept);
}

std::string ENCSSStyleSheet::declarationsFor(const ENCSSNode& element,
                                             std::span<const ENCSSNode> ancestors,
                                             std::string_view ownStyle) const {
    if (rules_.empty() || element.name.empty()) {
        return {};
    }
    // Candidates are rule orders taken from the id, each class word, the type and the universal
    // list; a repeated class word adds its rules twice.
    std::vector<std::size_t> candidates;
    const auto add = [&](const auto& index, const std::string& key) {
        if (const auto found = index.find(key); found != index.end()) {
            candidates.insert(candidates.end(), found->second.begin(), found->second.end());
        }
    };
    if (const std::string* id = attributeOf(element, "id")) {
        add(byId_, *id);
    }
    if (const std::string* classes = attributeOf(element, "class"); classes && !byClass_.empty()) {
        std::string_view words = *classes;
        for (std::size_t start = 0; start < words.size();) {
            while (start < words.size() && isSpace(words[start])) {
                ++start;
            }
            std::size_t end = start;
            while (end < words.size() && !isSpace(words[end])) {
                ++end;
            }
            if (end > start) {
                add(byClass_, std::string(words.substr(start, end - start)));
            }
            start = end;
        }
    }
    add(byType_, element.name);
    candidates.insert(candidates.end(), universal_.begin(), universal_.end());
    if (candidates.empty()) {
        return {};
    }
    // Sorting and then removing repeats tests each rule once, in sheet order.
    std::ranges::sort(candidates);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    long budget = 20000; // compound tests for this element, however hostile the sheet
    std::vector<const Rule*> matched;
    for (const std::size_t order : candidates) {
        const Rule& rule = rules_[order];
        // Matching starts at the rightmost compound, with the element's parent as the last
        // ancestor.
        if (matchesFrom(rule, rule.compounds.size() - 1, element,
                        element.hasPrevious ? &element.previous : nullptr, ancestors,
                        static_cast<long>(ancestors.size()) - 1, budget)) {
            matched.push_back(&rule);
        }
    }
    if (matched.empty()) {
        return {};
    }
    std::ranges::stable_sort(matched, {}, &Rule::specificity); // already in order of the sheet

    // Declarations are listed in ascending specificity, with sheet order among equals, so a later
    // entry beats an earlier one.
    std::vector<const Rule::Declaration*> cascade;
    for (const Rule* rule : matched) {
        for (const auto& declaration : *rule->declarations) {
            cascade.push_back(&declaration);
        }
    }
    // Of each property only the declaration that wins is written (an
    // important one, else the last; the element's own style wins over any
    // other), the winners in their order, which matters between a shorthand
    // and its parts.
    std::vector<std::string> ownProperties;
    // These are the lowered property names of the element's style attribute, used to leave out the
    // sheet declarations it overrides.
    for (const std::string_view declaration : ENCSSDeclarations(ownStyle)) {
        const std::string_view text = trimmed(declaration);
        if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
            ownProperties.push_back(asciiLowercase(trimmed(text.substr(0, colon))));
        }
    }
    std::string style;
    for (std::size_t i = 0; i < cascade.size(); ++i) {
        const Rule::Declaration& declaration = *cascade[i];
        // A declaration loses to the own style unless it is important. It also loses to another
        // declaration of the same property that is important where it is not, or, at equal
        // importance, that comes later. For color:red from .a and then color:blue from #x, red
        // loses; were red important, blue would lose instead.
        bool overridden =
            !declaration.important &&
            std::ranges::find(ownProperties, declaration.property) != ownProperties.end();
        for (std::size_t j = 0; j < cascade.size() && !overridden; ++j) {
            const Rule::Declaration& other = *cascade[j];
            overridden = j != i && other.property == declaration.property &&
                         (other.important != declaration.important ? other.important : j > i);
        }
        if (!overridden) {
            style += style.empty() ? "" : "; ";
            style += declaration.text;
        }
    }
    return style;
}

namespace {

std::uint64_t mixed(std::uint64_t digest, std::uint64_t value) {
    // As boost's hash_combine, widened.
    return digest ^ (value + 0x9e3779b97f4a7c15ULL + (digest << 12) + (digest >> 4));
}

// Strings are folded in through their standard hash.
std::uint64_t mixed(std::uint64_t digest, std::string_view text) {
    return mixed(digest, std::hash<std::string_view>{}(text));
}

} // namespace

std::string_view ENCSSCascade::start(std::string_view name, ENXMLAttributeList attributes,
                                     bool isVoid, bool wanted) {
    // open_ grows only when the stack is deeper than it has ever been; other entries are reused
    // with their buffers.
    if (depth_ == open_.size()) {
        open_.emplace_back();
    }
    ENCSSNode& node = open_[depth_];
    sheet_.nodeOf(name, attributes, node);
    // A reused entry's child count and last child are reset, since they belonged to the element
    // that held the entry before.
    node.children = 0;
    node.hasLast = false;
    std::uint64_t context = 0x51ed2701;
    if (depth_ > 0) {
        ENCSSNode& parent = open_[depth_ - 1];
        // The place counts every child the parent has started, including void elements and those
        // from startUnknown.
        node.index = ++parent.children;
        node.hasPrevious = parent.hasLast;
        if (parent.hasLast) {
            node.previous = parent.last; // into the buffers it has
        }
        // The digest chains from the parent's context, which already includes all ancestors.
        context = parent.context;
    } else {
        node.index = 1;
        node.hasPrevious = false;
    }
    // What the sheet sees of the element itself, then where it stands.
    std::uint64_t own = mixed(0x2545f491, node.name);
    for (const auto& [key, value] : node.attributes) {
        own = mixed(mixed(own, key), value);
    }
    own = mixed(own, sheet_.indexKey(node.name, node.index));
    node.own = own;
    context = mixed(context, own);
    // The previous sibling's digest is added only when some selector uses '+'; otherwise, siblings
    // that differ only in what precedes them share a cache entry.
    if (sheet_.usesSibling()) {
        context = mixed(context, node.hasPrevious ? node.previous.own : 1);
    }
    node.context = context;
    std::string_view declarations;
    if (wanted) {
        const auto style =
            std::ranges::find(attributes, std::string_view("style"), &ENXMLAttribute::name);
        const std::string_view ownStyle =
            style != attributes.end() && style->value ? *style->value : "";
        // The own style is part of the key because it changes which sheet declarations are left
        // out.
        const std::uint64_t key = mixed(context, ownStyle);
        auto known = known_.find(key);
        if (known == known_.end()) {
            if (known_.size() >= 4096) {
                known_.clear(); // a bound, whatever the e-mail
            }
            // The ancestors passed are the open entries below this one, root first.
            known = known_
                        .emplace(key, sheet_.declarationsFor(
                                          node, std::span<const ENCSSNode>(open_.data(), depth_),
                                          ownStyle))
                        .first;
        }
        // The view points into the cached string.
        declarations = known->second;
    }
    // The node is counted as open only after matching, so it is never among its own ancestors.
    ++depth_;
    // A void element closes at once and becomes its parent's last child for the next sibling.
    if (isVoid) {
        close();
    }
    return declarations;
}

void ENCSSCascade::addRules(std::string_view css) {
    sheet_.addRules(css);
    // Cached results were computed without the new rules, so they are cleared.
    known_.clear();
}

void ENCSSCascade::startUnknown() {
    // The empty name makes every compound reject this node, and wanted false skips matching
    // altogether.
    start("", {}, false, false);
}

void ENCSSCascade::end() {
    // An end with nothing open is ignored.
    if (depth_ > 0) {
        close();
    }
}

void ENCSSCascade::close() {
    --depth_;
    if (depth_ > 0) {
        ENCSSNode& parent = open_[depth_ - 1];
        // Only the element part is copied, into the parent's existing buffers, to serve as the
        // next sibling's previous; the entry at depth_ stays for reuse.
        parent.last = static_cast<const ENCSSElement&>(open_[depth_]);
        parent.hasLast = true;
    }
}
