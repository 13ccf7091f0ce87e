/*
 * Drops the declarations of a style attribute that could run code or fetch from elsewhere, and
 * keeps the others byte for byte. ENCSSFilterStyle first runs a cheap text scan. Only a style
 * holding a backslash, a comment opener or one of a few keywords is split by ENCSSDeclarations.
 * Each piece is then read as an engine would read it by ENCSSUnescaped, and judged by keywords and
 * by the caller's acceptsAddress on each url() address. A dropped declaration is logged, and the
 * kept ones are joined again with semicolons.
 */
#include "ENCSSFilter.h"

#include "foundation/Log.h"
#include "foundation/Text.h"

#include <cctype>

namespace {

// ASCII-only lowering: bytes of UTF-8 sequences pass through unchanged whatever the C locale is.
char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Most style attributes hold nothing that could be unsafe; those are kept
// without taking them apart.
bool mayBeUnsafe(std::string_view style) {
    // A backslash or a comment opener can hide any word from the scan below, so either one sends
    // the style to the full check.
    if (style.find('\\') != std::string_view::npos || style.find("/*") != std::string_view::npos) {
        return true;
    }
    std::string plain(style);
    for (char& c : plain) {
        c = lowered(c);
    }
    // The words are looked for anywhere, not as whole words, so "import" also catches "@import"
    // and "script" catches "javascript:". A false hit only costs the slower path, since the full
    // check still decides.
    for (const char* word : {"url", "expression", "behavior", "binding", "import", "script"}) {
        if (plain.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isCSSSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

void appendUtf8(std::string& out, unsigned long code) {
    // Zero, values beyond U+10FFFF and UTF-16 surrogates cannot stand as characters, so they
    // become U+FFFD.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD; // as the CSS syntax says
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string withoutSpaces(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Control bytes below 0x20 are dropped along with CSS white space, so "expr ession(" or
        // "java\tscript:" still meet the keyword checks once squeezed.
        if (!isCSSSpace(c) && static_cast<unsigned char>(c) >= 0x20) {
            out += c;
        }
    }
    return out;
}

// The addresses of every url( ... ) in an unescaped declaration.
std::vector<std::string> urlArguments(const std::string& declaration) {
    std::vector<std::string> addresses;
    for (std::size_t at = declaration.find("url("); at != std::string::npos;
         at = declaration.find("url(", at + 4)) {
        // The declaration is already lowered, so only the lower-case opener needs finding. Leading
        // spaces before the address are skipped.
        std::size_t from = at + 4;
        while (from < declaration.size() && isCSSSpace(declaration[from])) {
            ++from;
        }
        std::string address;
        if (from < declaration.size() && (declaration[from] == '"' || declaration[from] == '\'')) {
            const char quote = declaration[from];
            const std::size_t end = declaration.find(quote, from + 1);
            // A quoted address ends at the same quote. An unclosed one runs to the end of the
            // declaration, because substr takes npos as the rest.
            address = declaration.substr(from + 1, end == std::string::npos ? end : end - from - 1);
        } else {
            const std::size_t end = declaration.find(')', from);
            // An unquoted address ends at the next ')' or at the declaration's end, with trailing
            // spaces trimmed. For example, "url( a.png )" gives "a.png".
            address = declaration.substr(from, end == std::string::npos ? end : end - from);
            while (!address.empty() && isCSSSpace(address.back())) {
                address.pop_back();
            }
        }
        addresses.push_back(address);
    }
    return addresses;
}

} // namespace

// One pass that tracks a single open quote and the parenthesis depth. A backslash skips the next
// byte, and an unclosed comment swallows the rest. For example, "a:url(x;y);b:'c;d'" yields
// "a:url(x;y)" and "b:'c;d'".
std::vector<std::string_view> ENCSSDeclarations(std::string_view style) {
    std::vector<std::string_view> declarations;
    std::size_t start = 0;
    char quote = 0;
    int depth = 0;
    for (std::size_t i = 0; i < style.size(); ++i) {
        const char c = style[i];
        if (c == '\\') {
            ++i; // the escaped character is never a delimiter
        } else if (quote) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '/' && i + 1 < style.size() && style[i + 1] == '*') {
            const std::size_t end = style.find("*/", i + 2);
            i = end == std::string_view::npos ? style.size() : end + 1;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == ';' && depth == 0) {
            declarations.push_back(style.substr(start, i - start));
            start = i + 1;
        }
    }
    // The piece after the last semicolon is always added, so an empty style gives one empty
    // declaration and a trailing ';' gives an empty last one.
    declarations.push_back(style.substr(std::min(start, style.size())));
    return declarations;
}

// Every byte that is kept is lowered here, so the checks downstream compare against lower-case
// words only.
std::string ENCSSUnescaped(std::string_view declaration) {
    std::string out;
    for (std::size_t i = 0; i < declaration.size(); ++i) {
        const char c = declaration[i];
        if (c == '/' && i + 1 < declaration.size() && declaration[i + 1] == '*') {
            const std::size_t end = declaration.find("*/", i + 2);
            i = end == std::string_view::npos ? declaration.size() : end + 1;
            continue;
        }
        if (c != '\\') {
            out += lowered(c);
            continue;
        }
        // A backslash as the very last byte is dropped with nothing after it.
        if (i + 1 >= declaration.size()) {
            break;
        }
        std::size_t j = i + 1;
        // Up to six hex digits form one code point. For example, "\75 rl(" decodes 0x75 to "u",
        // and the space after it is eaten, giving "url(".
        if (isHex(declaration[j])) {
            unsigned long code = 0;
            std::size_t digits = 0;
            while (j < declaration.size() && digits < 6 && isHex(declaration[j])) {
                code = code * 16 + static_cast<unsigned long>(
                                       std::stoi(std::string(1, declaration[j]), nullptr, 16));
                ++j;
                ++digits;
            }
            if (j < declaration.size() && isCSSSpace(declaration[j])) {
                ++j; // one white space ends the escape
            }
            std::string decoded;
            appendUtf8(decoded, code);
            out += foundation::asciiLowercase(decoded);
            // The loop's ++i then lands on j, the first byte after the escape.
            i = j - 1;
        } else if (declaration[j] == '\n' || declaration[j] == '\r' || declaration[j] == '\f') {
            // The backslash and the line break both vanish, producing nothing.
            i = j; // an escaped newline continues the line
        } else {
            out += lowered(declaration[j]);
            i = j;
        }
    }
    return out;
}

std::string ENCSSFilterStyle(std::string_view style,
                             const std::function<bool(const std::string&)>& acceptsAddress) {
    // Fast path: the input comes back unchanged, without being split or unescaped.
    if (!mayBeUnsafe(style)) {
        return std::string(style);
    }
    std::string kept;
    bool dropped = false;
    bool first = true;
    for (const std::string_view declaration : ENCSSDeclarations(style)) {
        const std::string plain = ENCSSUnescaped(declaration);
        const std::string squeezed = withoutSpaces(plain);
        // The property is the squeezed text before the first colon, or all of it when there is no
        // colon.
        const std::string property = squeezed.substr(0, squeezed.find(':'));
        bool unsafe = squeezed.find("expression(") != std::string::npos || property == "behavior" ||
                      property == "-ms-behavior" || property == "-moz-binding" ||
                      squeezed.find("@import") != std::string::npos ||
                      squeezed.find("javascript:") != std::string::npos ||
                      squeezed.find("vbscript:") != std::string::npos;
        if (!unsafe) {
            // Addresses are checked only for declarations that passed the keyword test, in order,
            // stopping at the first one acceptsAddress refuses.
            for (const auto& address : urlArguments(plain)) {
                if (!acceptsAddress(address)) {
                    unsafe = true;
                    break;
                }
            }
        }
        if (unsafe) {
            foundation::NSLog("Unable to keep style declaration: " + std::string(declaration));
            dropped = true;
            continue;
        }
        if (!first) {
            kept += ';';
        }
        kept += declaration;
        first = false;
    }
    // When nothing was dropped, the original comes back with its exact separators. Otherwise the
    // kept pieces, as written, are rejoined with single semicolons: "color:red;background:url(x)"
    // with x refused becomes "color:red".
    return dropped ? kept : std::string(style);
}
