/*
 * Parses a URL string into its parts. uriparser checks the whole text and supplies the user info,
 * host and port. The remainder after the scheme is split by hand into fragment, query and path.
 * Empty text, text with a NUL byte, or text the parser rejects gives no URL.
 */
#include "foundation/URL.h"

#include "foundation/Text.h"

#include <memory>
#include <uriparser/Uri.h>

namespace foundation {

namespace {

// Deleter for the parse result: frees what uriparser allocated inside the struct, then the struct,
// so every early return after parsing releases both.
struct UriFree {
    void operator()(UriUriA* uri) const {
        uriFreeUriMembersA(uri);
        delete uri;
    }
};

// A null first pointer means the part is absent (nullopt), which differs from a part that is
// present but empty.
std::optional<std::string> rangeText(const UriTextRangeA& range) {
    if (!range.first) {
        return std::nullopt;
    }
    return std::string(range.first, range.afterLast);
}

} // namespace

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const std::string owned(text);
    if (owned.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::unique_ptr<UriUriA, UriFree> uri(new UriUriA{});
    const char* errorPos = nullptr;
    if (uriParseSingleUriExA(uri.get(), owned.data(), owned.data() + owned.size(), &errorPos) !=
        URI_SUCCESS) {
        return std::nullopt;
    }

    URL url;
    url.text_ = owned;
    url.scheme_ = rangeText(uri->scheme);

    // The text is well-formed by now, so the generic split of RFC 3986
    // (Appendix B) finds the same components the parser did.
    std::string_view rest = text;
    if (url.scheme_) {
        // Drops the scheme and its colon: for "mailto:a@b" the scheme has 6 characters, so 7 are
        // removed, leaving "a@b".
        rest.remove_prefix(url.scheme_->size() + 1);
    }
    url.resourceSpecifier_ = std::string(rest);
    // A scheme followed by something other than a slash, as in "mailto:a@b", is opaque. Only the
    // scheme, resource specifier, query and fragment are filled in then.
    url.opaque_ = url.scheme_ && !rest.starts_with("/");

    // The fragment is cut first so that a '?' inside it is not taken as the start of the query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (url.opaque_) {
        return url;
    }
    if (rest.starts_with("//")) {
        // Skips the authority up to the next slash. "//h:80/a" leaves "/a", and "//h" with no
        // slash leaves an empty path.
        const auto slash = rest.find('/', 2);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (auto userInfo = rangeText(uri->userInfo)) {
            const auto colon = userInfo->find(':');
            url.user_ = percentDecode(userInfo->substr(0, colon));
            if (colon != std::string::npos) {
                url.password_ = percentDecode(userInfo->substr(colon + 1));
            }
        }
        if (auto host = rangeText(uri->hostText); host && !host->empty()) {
            url.host_ = percentDecode(*host);
        }
        if (auto port = rangeText(uri->portText); port && !port->empty()) {
            // The parser admits only digits here, so stoll is given at most nine of them.
            if (port->size() > 9) {
                return std::nullopt; // beyond any port number
            }
            url.port_ = std::stoll(*port);
        }
    }
    // "/a/b/" becomes "/a/b", but "/" stays as it is. If decoding fails, the path keeps its
    // default.
    if (auto decoded = percentDecode(rest)) {
        if (decoded->size() > 1 && decoded->back() == '/') {
            decoded->pop_back();
        }
        url.path_ = std::move(*decoded);
    }
    return url;
}

} // namespace foundation
