#pragma once

// OAuth 1.0a as the note service's sign-in uses it: form-encoded exchanges
// at /oauth, signed with PLAINTEXT (over TLS) or HMAC-SHA1.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace evernote::wire::oauth {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// RFC 3986 percent-encoding: every byte but letters, digits and -._~.
[[nodiscard]] std::string percentEncoded(std::string_view text);
// An "a=1&b=2" form (or query), "+" a space, escapes undone; later wins.
[[nodiscard]] std::map<std::string, std::string> parseForm(std::string_view form);
// The parameters of an "Authorization: OAuth a="1", b="2"" header.
[[nodiscard]] Parameters parseAuthorizationHeader(std::string_view header);

// A signed request's form body (PLAINTEXT): the consumer's key, the extra
// parameters, a timestamp and a nonce.
[[nodiscard]] std::string requestParameters(const std::string& consumerKey,
                                            const std::string& consumerSecret,
                                            const std::string& tokenSecret,
                                            const Parameters& extra);

// Whether the request's parameters carry a valid signature for the method
// and address (scheme://host[:port]/path, as the client asked it).
[[nodiscard]] bool verify(const Parameters& parameters, std::string_view method,
                          std::string_view baseURL, const std::string& consumerSecret,
                          const std::string& tokenSecret);

} // namespace evernote::wire::oauth
