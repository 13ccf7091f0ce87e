#include "foundation/StringsFile.h"

#include <cctype>

namespace foundation {

// Encodes one code point as UTF-8; values above U+10FFFF and surrogates become U+FFFD. For U+00E9:
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// UTF-16 with a byte-order mark to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? static_cast<char16_t>((a << 8) | b)
                         : static_cast<char16_t>((b << 8) | a);
    };
    // A trailing odd byte is dropped.
    const std::size_t n = bytes.size() & ~std::size_t(1);
    for (std::size_t i = 0; i < n; i += 2) {
        char16_t u = unit(i);
        // The i + 3 < n check makes sure a low unit follows. D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600. A high unit with no low partner reaches appendUtf8 as a surrogate
        // and becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            const char16_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

class Parser {
public:
    explicit Parser(std::string_view text)
        : text_(text) {}

    // Returns the table, or std::nullopt on an error, in which case it writes "line N: reason" to
    // error when error is not null.
    std::optional<StringTable> parse(std::string* error) {
        StringTable table;
        for (;;) {
            // Fails only on an unterminated block comment. Reaching the end of input ends the loop
            // and returns the table built so far, which may be empty.
            if (!skipSpaceAndComments()) {
                return fail(error, "unterminated comment");
            }
            if (atEnd()) {
                return table;
            }
            auto key = token();
            if (!key) {
                return fail(error, problem_);
            }
            // The result is ignored here. An unterminated comment leaves pos_ at the end, so peek
            // returns '\0' and the check below reports a missing '='.
            skipSpaceAndComments();
            if (peek() == ';') { // "key"; stands for "key" = "key";
                ++pos_;
                table.insert_or_assign(*key, *key);
                continue;
            }
            if (peek() != '=') {
                return fail(error, "expected '=' after a key");
            }
            ++pos_;
            skipSpaceAndComments();
            auto value = token();
            if (!value) {
                return fail(error, problem_);
            }
            skipSpaceAndComments();
            if (peek() != ';') {
                return fail(error, "expected ';' after a value");
            }
            ++pos_;
            table.insert_or_assign(std::move(*key), std::move(*value));
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    // The line number is 1 plus the count of newlines before pos_, so it names the line where
    // parsing stopped.
    std::optional<StringTable> fail(std::string* error, const std::string& reason) const {
        if (error) {
            int line = 1;
            for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
                line += text_[i] == '\n';
            }
            *error = "line " + std::to_string(line) + ": " + reason;
        }
        return std::nullopt;
    }

    bool skipSpaceAndComments() {
        for (;;) {
            while (!atEnd() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
                ++pos_;
            }
            if (text_.substr(pos_, 2) == "//") {
                while (!atEnd() && text_[pos_] != '\n') {
                    ++pos_;
                }
            } else if (text_.substr(pos_, 2) == "/*") {
                const auto end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    pos_ = text_.size();
                    return false;
                }
                pos_ = end + 2;
            } else {
                return true;
            }
        }
    }

    // The characters allowed in an unquoted key or value.
    static bool isBareChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
               c == '$' || c == ':' || c == '/';
    }

    std::optional<std::string> token() {
        if (peek() == '"') {
            return quoted();
        }
        // A bare word is the longest run of isBareChar characters. An empty run is an error, whose
        // message depends on whether any input remains.
        const std::size_t start = pos_;
        while (!atEnd() && isBareChar(text_[pos_])) {
            ++pos_;
        }
        if (pos_ == start) {
            problem_ = atEnd() ? "unexpected end of file" : "unexpected character";
            return std::nullopt;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // Reads exactly digits hex digits, moving pos_ past each one. A non-hex character, or the end
    // of input, gives std::nullopt.
    std::optional<unsigned> hex(std::size_t digits) {
        unsigned v = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = peek();
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(c) - 'a' + 10);
            ++pos_;
        }
        return v;
    }

    std::optional<std::string> quoted() {
        ++pos_; // opening quote
        std::string out;
        // A high surrogate from \U is held here until the next character shows whether a low
        // surrogate pairs with it. A value of 0 means none is held, which no real high surrogate
        // can be.
        char16_t pendingHigh = 0;
        // Writes any held high surrogate that found no partner as U+FFFD.
        auto flushHigh = [&] {
            if (pendingHigh) {
                appendUtf8(out, 0xFFFD);
                pendingHigh = 0;
            }
        };
        // Bytes other than escapes are copied as they are, without any UTF-8 check.
        while (!atEnd()) {
            const char c = text_[pos_++];
            if (c == '"') {
                flushHigh();
                return out;
            }
            if (c != '\\') {
                flushHigh();
                out += c;
                continue;
            }
            if (atEnd()) {
                // A backslash as the last byte leaves the string unterminated.
                break;
            }
            const char e = text_[pos_++];
            if (e == 'U' || e == 'u') {
                auto v = hex(4);
                if (!v) {
                    problem_ = "bad \\U escape";
                    return std::nullopt;
                }
                const auto u = static_cast<char16_t>(*v);
                if (u >= 0xD800 && u <= 0xDBFF) {
                    flushHigh();
                    pendingHigh = u;
                } else if (u >= 0xDC00 && u <= 0xDFFF && pendingHigh) {
                    appendUtf8(out,
                               0x10000 + ((char32_t(pendingHigh) - 0xD800) << 10) + (u - 0xDC00));
                    pendingHigh = 0;
                } else {
                    flushHigh();
                    appendUtf8(out, u);
                }
                continue;
            }
            flushHigh();
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7': {
                // One to three octal digits give a code point, written as UTF-8 rather than as a
                // raw byte. For example, \101 is 'A', and the largest, \777, is U+01FF.
                unsigned v = static_cast<unsigned>(e - '0');
                for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) {
                    v = v * 8 + static_cast<unsigned>(text_[pos_++] - '0');
                }
                appendUtf8(out, v);
                break;
            }
            default:
                out += e;
                break; // \" \\ \' and anything else stand for themselves
            }
        }
        problem_ = "unterminated string";
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string problem_;
};

} // namespace

std::optional<StringTable> parseStringsFile(std::string_view bytes, std::string* error) {
    std::string converted;
    // The UTF-16 result is kept in converted, which lives until the function returns, so the view
    // handed to Parser stays valid while parsing.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        converted = utf16ToUtf8(bytes.substr(2), false);
        bytes = converted;
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        converted = utf16ToUtf8(bytes.substr(2), true);
        bytes = converted;
    } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    return Parser(bytes).parse(error);
}

} // namespace foundation
