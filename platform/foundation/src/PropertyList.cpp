/*
 * Reads and writes XML property lists, converting between bytes and objc::Value trees. Parsing
 * first makes cheap checks on the bytes, then lets libxml2 build a document, refuses entity
 * declarations, and walks the single value under <plist> recursively. Each element helper throws a
 * Refusal, whose reason becomes the caller's error string. When a skipped list is given, a
 * dictionary at the top drops bad entries instead of failing. Writing first checks the whole tree
 * with writable(), then appends tab-indented XML, so the appender never meets a kind it cannot
 * express.
 */
#include "foundation/PropertyList.h"

#include "foundation/Base64.h"

#include "foundation/Text.h"
#include "foundation/XmlHandles.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace foundation {

namespace {

// What one element could not give: the reason, for the caller's message.
struct Refusal {
    std::string reason;
};

std::string_view nameOf(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

// Joins the text and CDATA children in order, so "a<![CDATA[b]]>c" gives "abc". Comments and
// processing instructions are passed over, while a child element or an unexpanded entity reference
// refuses the element.
std::string textOf(const xmlNode* node) {
    std::string text;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            text += reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ELEMENT_NODE || child->type == XML_ENTITY_REF_NODE) {
            throw Refusal{"<" + std::string(nameOf(node)) + "> holds markup"};
        }
    }
    return text;
}

// Only space, tab, line feed and carriage return are trimmed, the same white space that
// nextElement treats as blank.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Surrounding white space and one leading plus sign are allowed, since from_chars accepts neither,
// so " +42 " reads as 42. Overflow is tested first so that it gets its own message.
std::int64_t integerOf(const std::string& raw) {
    std::string_view text = trimmed(raw);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        throw Refusal{"the integer " + std::string(text) + " is beyond 64 bits"};
    }
    // An empty text, text that does not start with a number, or trailing characters as in "12abc"
    // all refuse the element.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw Refusal{"\"" + std::string(text) + "\" is not an integer"};
    }
    return value;
}

double realOf(const std::string& raw) {
    const std::string_view text = trimmed(raw);
    // from_chars takes no leading plus, so "+infinity" needs this branch. The writer emits "nan",
    // "+infinity" and "-infinity", and all three read back here.
    if (text == "nan") {
        return std::nan("");
    }
    if (text == "+infinity" || text == "infinity" || text == "inf") {
        return HUGE_VAL;
    }
    if (text == "-infinity" || text == "-inf") {
        return -HUGE_VAL;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw Refusal{"\"" + std::string(text) + "\" is not a number"};
    }
    return value;
}

// Strict: white space may separate the characters, padding only at the end,
// nothing else.
objc::Data base64Of(const std::string& text) {
    // An empty optional from base64Decoded means the text was not valid base64, and the whole
    // <data> element is refused.
    const auto bytes = base64Decoded(text);
    if (!bytes) {
        throw Refusal{"<data> is not valid base64"};
    }
    return objc::Data(bytes->begin(), bytes->end());
}

// Skips comments, processing instructions and blank text to reach the next element, returning null
// at the end of the siblings. Any text with non-blank characters between elements refuses the
// enclosing element.
const xmlNode* nextElement(const xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) {
        if (node->type == XML_TEXT_NODE &&
            !trimmed(reinterpret_cast<const char*>(node->content)).empty()) {
            throw Refusal{"text between elements"};
        }
        node = node->next;
    }
    return node;
}

objc::Value valueOf(const xmlNode* node);

// Entries of a <dict>, in order; with skipped, an entry whose value cannot be
// held is left out and named there instead of failing the whole dictionary.
objc::Dictionary dictionaryOf(const xmlNode* node, std::vector<std::string>* skipped) {
    // Each round of the loop takes one <key> and the element after it. A missing value, or
    // anything other than <key> in a key position, refuses the whole dictionary even when a
    // skipped list is given.
    objc::Dictionary dict;
    for (const xmlNode* key = nextElement(node->children); key; key = nextElement(key->next)) {
        if (nameOf(key) != "key") {
            throw Refusal{"<" + std::string(nameOf(key)) + "> where a <key> belongs"};
        }
        std::string name = textOf(key);
        const xmlNode* value = nextElement(key->next);
        if (!value) {
            throw Refusal{"the key \"" + name + "\" has no value"};
        }
        // Moving key onto the value makes the loop's next search start after the value, so a value
        // is never taken for the next key.
        key = value;
        try {
            // insert_or_assign lets a repeated key keep the later value. When entries are being
            // skipped, a refused later value leaves the earlier one in place.
            dict.insert_or_assign(std::move(name), valueOf(value));
        } catch (const Refusal& refusal) {
            // Nested dictionaries are always read with no skipped list, so skipping happens only
            // at the top dictionary. For {a: {b: <date>}}, the entry a is skipped with the reason
            // a: "b": dates are not kept…
            if (!skipped) {
                throw Refusal{"\"" + name + "\": " + refusal.reason};
            }
            skipped->push_back(name + ": " + refusal.reason);
        }
    }
    return dict;
}

// Recursion is bounded by libxml2's own nesting limit (256 levels).
objc::Value valueOf(const xmlNode* node) {
    // Element names are compared exactly, so case matters. Any name not listed below, <date>
    // included, throws a Refusal.
    const std::string_view name = nameOf(node);
    if (name == "string") {
        return objc::Value(textOf(node));
    }
    if (name == "integer") {
        return objc::Value(integerOf(textOf(node)));
    }
    if (name == "real") {
        return objc::Value(realOf(textOf(node)));
    }
    if (name == "true" || name == "false") {
        // The element name alone gives the value; the text of <true/> and <false/> is never read.
        return objc::Value(name == "true");
    }
    if (name == "data") {
        return objc::Value(base64Of(textOf(node)));
    }
    if (name == "array") {
        objc::Array array;
        for (const xmlNode* item = nextElement(node->children); item;
             item = nextElement(item->next)) {
            array.push_back(valueOf(item));
        }
        return objc::Value(std::move(array));
    }
    if (name == "dict") {
        return objc::Value(dictionaryOf(node, nullptr));
    }
    if (name == "date") {
        throw Refusal{"dates are not kept (no value type holds them exactly)"};
    }
    throw Refusal{"<" + std::string(name) + "> is not a property-list element"};
}

// Only the text before the first line feed of a libxml2 message goes into the error.
std::string firstLine(std::string message) {
    if (const auto end = message.find('\n'); end != std::string::npos) {
        message.resize(end);
    }
    return message;
}

// --- Writing ---------------------------------------------------------------

// Text XML 1.0 can carry back exactly: valid UTF-8 without the characters it
// forbids (C0 controls other than tab, line feed and carriage return; U+FFFE
// and U+FFFF).
bool writableText(std::string_view text, std::string* why) {
    if (!isValidUtf8(text)) {
        *why = "text that is not valid UTF-8";
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            *why = c == 0 ? "text with a NUL character" : "text with a control character";
            return false;
        }
        // Masking the low bit lets one test cover both endings, since 0xBE & 0xFE and 0xBF & 0xFE
        // are both 0xBE. The text was already checked as valid UTF-8, so an 0xEF byte here always
        // leads a three-byte sequence.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            *why = "text with U+FFFE or U+FFFF";
            return false;
        }
    }
    return true;
}

// Bools, integers, doubles and data are always writable. Strings and every dictionary key must
// pass writableText, checked recursively. Any other kind puts its name in why, and the walk stops
// at the first value that cannot be written.
bool writable(const objc::Value& value, std::string* why) {
    switch (value.kind()) {
    case objc::Value::Kind::Bool:
    case objc::Value::Kind::Integer:
    case objc::Value::Kind::Double:
    case objc::Value::Kind::Data:
        return true;
    case objc::Value::Kind::String:
        return writableText(*value.string(), why);
    case objc::Value::Kind::Array:
        for (const auto& item : *value.array()) {
            if (!writable(item, why)) {
                return false;
            }
        }
        return true;
    case objc::Value::Kind::Dictionary:
        for (const auto& [key, item] : *value.dictionary()) {
            if (!writableText(key, why) || !writable(item, why)) {
                return false;
            }
        }
        return true;
    default:
        *why = std::string("a value of kind ") + objc::kindName(value.kind());
        return false;
    }
}

// 64 characters are enough for any 64-bit integer or the shortest form of a double. If to_chars
// fails, nothing is appended.
template <class Number> void appendNumber(std::string& out, Number n) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, error == std::errc() ? end : buffer);
}

void append(std::string& out, const objc::Value& value, int depth) {
    // Each level of nesting adds one tab. At depth 0, "<dict>" has no tab, while its "<key>" lines
    // and their values sit one tab in.
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    out += indent;
    switch (value.kind()) {
    case objc::Value::Kind::Bool:
        out += value.boolValue() ? "<true/>\n" : "<false/>\n";
        return;
    case objc::Value::Kind::Integer:
        out += "<integer>";
        appendNumber(out, value.integerValue());
        out += "</integer>\n";
        return;
    case objc::Value::Kind::Double: {
        const double d = value.doubleValue();
        out += "<real>";
        if (std::isnan(d)) {
            out += "nan";
        } else if (std::isinf(d)) {
            out += d > 0 ? "+infinity" : "-infinity";
        } else {
            appendNumber(out, d); // the shortest text that reads back as the same double
        }
        out += "</real>\n";
        return;
    }
    case objc::Value::Kind::String:
        out += "<string>";
        appendXmlEscaped(out, *value.string());
        out += "</string>\n";
        return;
    case objc::Value::Kind::Data:
        out += "<data>";
        appendBase64(out, *value.data());
        out += "</data>\n";
        return;
    case objc::Value::Kind::Array:
        // Empty containers are written self-closing, as "<array/>" or "<dict/>", and valueOf reads
        // them back as empty containers.
        if (value.array()->empty()) {
            out += "<array/>\n";
            return;
        }
        out += "<array>\n";
        for (const auto& item : *value.array()) {
            append(out, item, depth + 1);
        }
        out += indent + "</array>\n";
        return;
    case objc::Value::Kind::Dictionary:
        if (value.dictionary()->empty()) {
            out += "<dict/>\n";
            return;
        }
        out += "<dict>\n";
        // Entries are written in the dictionary's own iteration order.
        for (const auto& [key, item] : *value.dictionary()) {
            out += indent + "\t<key>";
            appendXmlEscaped(out, key);
            out += "</key>\n";
            append(out, item, depth + 1);
        }
        out += indent + "</dict>\n";
        return;
    default:
        return; // refused by writable() before
    }
}

} // namespace

// Cheap checks on the raw bytes (empty input, the size cap, the "bplist" prefix) come before
// libxml2 is used at all. On failure the result is nullopt, and the reason goes to error only when
// error is given.
std::optional<objc::Value> parsePropertyList(std::string_view bytes, std::string* error,
                                             std::vector<std::string>* skipped) {
    auto fail = [&](const std::string& why) -> std::optional<objc::Value> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    if (bytes.empty()) {
        return fail("empty property list");
    }
    if (bytes.size() > kMaxPropertyListSize) {
        // The cap is shown in MiB by shifting out 20 bits; a cap of 8388608 bytes reads as "8
        // MiB".
        return fail("property list larger than " + std::to_string(kMaxPropertyListSize >> 20) +
                    " MiB");
    }
    if (bytes.starts_with("bplist")) {
        return fail("binary property lists are not read (property lists here are XML)");
    }
    xmlInitParser();
    // The context is kept so that its wellFormed flag and its last error can be read after the
    // parse.
    foundation::XmlParserContext context(xmlNewParserCtxt());
    if (!context) {
        return fail("out of memory");
    }
    // No network, no external definitions; libxml2 keeps its nesting limit.
    foundation::XmlDocument document(
        xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                          nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // Either a missing document or a cleared wellFormed flag refuses the input. The message is
    // libxml2's last error cut to one line, or a fixed text when there is none.
    if (!document || !context->wellFormed) {
        const char* message = context->lastError.message;
        return fail("not a property list: " +
                    (message ? firstLine(message) : std::string("not well-formed XML")));
    }
    // Entities of its own would let a small file expand without bound.
    if (document->intSubset && document->intSubset->entities) {
        // This is checked after parsing and before any node is read; with no entities declared
        // there is nothing to expand, and textOf also refuses entity references.
        return fail("the property list declares entities");
    }
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root || nameOf(root) != "plist") {
        return fail("not a property list: the root element is not <plist>");
    }
    try {
        const xmlNode* top = nextElement(root->children);
        // <plist> must hold exactly one element. With none, or with a second one as in
        // "<plist><string/><string/></plist>", the parse fails.
        if (!top || nextElement(top->next)) {
            return fail("a property list holds exactly one value");
        }
        // Only a dictionary at the top honours skipped. Any other top value, or a call with no
        // skipped list, goes through valueOf, where one refusal fails the whole parse.
        if (skipped && nameOf(top) == "dict") {
            return objc::Value(dictionaryOf(top, skipped));
        }
        return valueOf(top);
    } catch (const Refusal& refusal) {
        return fail(refusal.reason);
    }
}

std::optional<std::string> xmlPropertyList(const objc::Value& value, std::string* error) {
    std::string why;
    // The whole tree is checked before anything is written, so on failure no partial XML is
    // returned.
    if (!writable(value, &why)) {
        if (error) {
            *error = "a property list cannot hold " + why;
        }
        return std::nullopt;
    }
    // The declaration, the doctype and the root start tag are fixed text. append then writes the
    // value at depth 0, directly under <plist>.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    append(out, value, 0);
    out += "</plist>\n";
    return out;
}

// Uses the same writable() check as the writer, so true here means xmlPropertyList accepts the
// value. why is set only on failure and only when it is given.
bool isPropertyListValue(const objc::Value& value, std::string* why) {
    std::string reason;
    const bool ok = writable(value, &reason);
    if (!ok && why) {
        *why = reason;
    }
    return ok;
}

} // namespace foundation
