#pragma once

// The rules of an e-mail's style elements, applied to its elements as they
// stream past, so that a note (which may hold no style element) keeps the
// looks they give: each element's matching declarations, in cascade order,
// go before its own style attribute, which still wins where it says
// otherwise, as !important rules still win over it.
//
// The selectors e-mails use are understood: type, universal, class, id and
// attribute selectors, descendant, child and next-sibling combinators,
// :first-child, :nth-child(), :link, :root and :not() of a simple selector.
// What a stream cannot know when an element starts (:last-child, :empty,
// later siblings) or what no reader sees in a still picture (:hover,
// ::before...) makes its selector match nothing. @media, @font-face and other
// at-rules are skipped: a note is read as the e-mail shows on a desktop.
// Declarations are kept as written; the note writer's style filter decides
// on them as on any style attribute.

#include "ENNameTable.h"
#include "ENXMLDTD.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// An element as selectors see it: its name and the attributes the sheet's
// selectors look at, with where it stands among its siblings.
struct ENCSSElement {
    std::string name; // lowered
    std::vector<std::pair<std::string, std::string>> attributes;
    unsigned index = 0;    // among its parent's element children, from 1
    std::uint64_t own = 0; // a digest of all the above
};

// An open element, with what selectors may ask of its surroundings.
struct ENCSSNode : ENCSSElement {
    std::uint64_t context = 0; // a digest of it, its ancestors and the element before it
    unsigned children = 0;     // its element children started so far
    bool hasPrevious = false;
    bool hasLast = false;
    ENCSSElement previous; // the element before it
    ENCSSElement last;     // its last ended child
};

class ENCSSStyleSheet {
public:
    ENCSSStyleSheet();
    ~ENCSSStyleSheet();
    ENCSSStyleSheet(const ENCSSStyleSheet&) = delete;
    ENCSSStyleSheet& operator=(const ENCSSStyleSheet&) = delete;

    // Adds the rules of one style element's text, after those already added.
    void addRules(std::string_view css);
    [[nodiscard]] bool empty() const;

    // Makes the node an element's: its name and those of its attributes
    // that selectors here may look at.
    void nodeOf(std::string_view name, ENXMLAttributeList attributes, ENCSSElement& node) const;

    // The declarations (as one style text, "" when none) of the rules that
    // match the element, given its open ancestors from the root down; those
    // its own style overrides are left out.
    [[nodiscard]] std::string declarationsFor(const ENCSSNode& element,
                                              std::span<const ENCSSNode> ancestors,
                                              std::string_view ownStyle = {}) const;

    // Bounds that keep a hostile sheet from costing more than a large one.
    static constexpr std::size_t kMaxTextBytes = 1024 * 1024;
    static constexpr std::size_t kMaxRules = 20000;

    // What of an element's place among its siblings selectors can tell
    // apart: two places with the same key match the same rules.
    [[nodiscard]] std::uint64_t indexKey(std::string_view name, unsigned index) const;
    // Whether any selector asks what comes before an element.
    [[nodiscard]] bool usesSibling() const { return usesSibling_; }

    struct Rule;

private:
    std::vector<Rule> rules_;
    std::size_t textBytes_ = 0;
    // Rules by what their last compound needs: an id, a class, a type, or
    // nothing of those.
    std::unordered_map<std::string, std::vector<std::size_t>> byId_, byClass_, byType_;
    std::vector<std::size_t> universal_;
    ENNameTable<bool> lookedAt_; // the attributes any selector looks at
    void noteIndexTest(const std::string& type, int a, int b);
    std::vector<std::string> indexTypes_; // the types whose place is tested ("" any)
    unsigned indexBound_ = 0;             // places up to it are told apart one by one
    unsigned indexPeriod_ = 1;            // beyond it, places by their remainder (0: each)
    bool usesSibling_ = false;
};

// Keeps the open elements' nodes beside a streaming parse, so that each
// element's declarations can be asked for when it starts.
class ENCSSCascade {
public:
    // Adds the rules of a style element's text.
    void addRules(std::string_view css);
    [[nodiscard]] bool active() const { return !sheet_.empty(); }

    // An element starts (and ends at once when void); the declarations for
    // it when wanted, else "" (valid until the next call).
    std::string_view start(std::string_view name, ENXMLAttributeList attributes, bool isVoid,
                           bool wanted = true);
    [[nodiscard]] bool hasOpen() const { return depth_ > 0; }
    void end();
    // Elements opened before the first rule was known stand as one node
    // that matches nothing.
    void startUnknown();

private:
    void close();
    ENCSSStyleSheet sheet_;
    // The open elements are open_'s first depth_ entries: the others are
    // kept for their buffers.
    std::vector<ENCSSNode> open_;
    std::size_t depth_ = 0;
    // E-mails repeat the same elements in the same places: the declarations
    // of an element are those of any other with the same context digest and
    // the same own style.
    std::unordered_map<std::uint64_t, std::string> known_;
};
