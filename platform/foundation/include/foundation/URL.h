#pragma once

// A parsed URL with the parts the platform's URL type gives. Well-formedness
// is RFC 3986's (URI-reference: relative references are accepted).
//
// Where this reads differently from the platform's URL type:
// - user, password and host are percent-decoded (as there); the host of an
//   IPv6 literal is given without its brackets (as there);
// - text with non-ASCII characters or spaces is refused rather than escaped;
// - an empty text is refused.
// An opaque URL (the scheme followed by anything but "/": mailto:, tel:,
// javascript:) has no path, user, host or port; all after "scheme:" is its
// resource specifier.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class URL {
public:
    // Nothing when the text is not a well-formed URL.
    [[nodiscard]] static std::optional<URL> fromString(std::string_view text);

    // The text as given.
    [[nodiscard]] const std::string& absoluteString() const { return text_; }
    [[nodiscard]] const std::optional<std::string>& scheme() const { return scheme_; }
    [[nodiscard]] const std::optional<std::string>& user() const { return user_; }
    [[nodiscard]] const std::optional<std::string>& password() const { return password_; }
    [[nodiscard]] const std::optional<std::string>& host() const { return host_; }
    [[nodiscard]] const std::optional<std::int64_t>& port() const { return port_; }
    // Percent-decoded, without a trailing "/" (the root stays "/"); empty when
    // the URL has none; nothing for an opaque URL or escapes that do not
    // decode to UTF-8.
    [[nodiscard]] const std::optional<std::string>& path() const { return path_; }
    // Undecoded; present-but-empty differs from absent.
    [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
    [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }
    // All after "scheme:" (the whole text when there is no scheme).
    [[nodiscard]] const std::string& resourceSpecifier() const { return resourceSpecifier_; }
    [[nodiscard]] bool isOpaque() const { return opaque_; }
    [[nodiscard]] bool isFileURL() const { return scheme_ && *scheme_ == "file"; }

private:
    URL() = default;
    std::string text_;
    std::optional<std::string> scheme_, user_, password_, host_, path_, query_, fragment_;
    std::optional<std::int64_t> port_;
    std::string resourceSpecifier_;
    bool opaque_ = false;
};

} // namespace foundation
