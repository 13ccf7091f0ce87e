/*
 * OAuth 1.0a helpers: form bodies and Authorization headers are decoded into name/value
 * parameters, a PLAINTEXT-signed request body is built from consumer and token secrets, and a
 * received parameter set is checked with PLAINTEXT or HMAC-SHA1. Header and form parsers produce
 * the parameters that verify() consumes together with the request method, base URL and both
 * secrets. Decoding tolerates bad escapes by keeping the raw text, and signatures are compared
 * with a length check followed by CRYPTO_memcmp.
 */
#include "OAuth.h"

#include "foundation/Text.h"

#include <algorithm>
#include <chrono>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace evernote::wire::oauth {

namespace {

// A form's value: "+" a space, escapes undone (kept as written when they
// are not escapes).
std::string decoded(std::string_view text) {
    std::string plain(text);
    // Plus signs become spaces before percent-decoding, so an escaped "%2B" still decodes to a
    // literal plus.
    std::replace(plain.begin(), plain.end(), '+', ' ');
    auto unescaped = foundation::percentDecode(plain);
    return unescaped ? std::move(*unescaped) : plain;
}

std::string base64(const unsigned char* data, std::size_t size) {
    // EVP_EncodeBlock writes four characters per three bytes, padded, plus a NUL; a 20-byte SHA-1
    // digest needs 4*(22/3)+1 = 29 bytes and yields 28 characters.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    // Trimming to the written count drops the NUL; a non-positive count leaves an empty string.
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

bool sameText(const std::string& a, const std::string& b) {
    // Sizes are checked first because CRYPTO_memcmp only compares a.size() bytes, and its running
    // time does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::string percentEncoded(std::string_view text) {
    return foundation::percentEncode(text, "-._~");
}

std::map<std::string, std::string> parseForm(std::string_view form) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < form.size()) {
        // With no further '&', find returns npos and the end clamps to the form's size; empty
        // pairs such as the gap in "a=1&&b" are skipped.
        const std::size_t end = std::min(form.find('&', start), form.size());
        const std::string_view pair = form.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            // A pair without '=' maps its name to an empty value; a repeated name keeps its last
            // value.
            out[decoded(pair.substr(0, equals))] =
                equals == std::string_view::npos ? "" : decoded(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return out;
}

Parameters parseAuthorizationHeader(std::string_view header) {
    Parameters out;
    // Only the exact prefixes "OAuth " and "oauth " are accepted; anything else yields no
    // parameters.
    if (header.size() < 6 || (header.substr(0, 6) != "OAuth " && header.substr(0, 6) != "oauth ")) {
        return out;
    }
    std::string_view rest = header.substr(6);
    while (!rest.empty()) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) {
            rest.remove_prefix(1);
        }
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) {
            break;
        }
        const std::string name = decoded(rest.substr(0, equals));
        rest.remove_prefix(equals + 1);
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            // An unclosed quote takes the rest of the header as the value.
            const std::size_t close = rest.find('"', 1);
            value = decoded(
                rest.substr(1, close == std::string_view::npos ? rest.size() - 1 : close - 1));
            rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        } else {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            value = decoded(rest.substr(0, comma));
            rest.remove_prefix(comma);
        }
        // realm is dropped so it never enters the signed parameter set.
        if (name != "realm") {
            out.emplace_back(name, value);
        }
    }
    return out;
}

std::string requestParameters(const std::string& consumerKey, const std::string& consumerSecret,
                              const std::string& tokenSecret, const Parameters& extra) {
    unsigned char random[16];
    // Sixteen random bytes become a 32-character lowercase hex nonce.
    RAND_bytes(random, sizeof random);
    std::string nonce;
    for (const unsigned char byte : random) {
        nonce += "0123456789abcdef"[byte >> 4];
        nonce += "0123456789abcdef"[byte & 0xF];
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // The PLAINTEXT signature is the two encoded secrets joined by '&'; consumer secret "abc" with
    // an empty token secret gives "abc&".
    Parameters all = {
        {"oauth_consumer_key", consumerKey},
        {"oauth_signature_method", "PLAINTEXT"},
        {"oauth_signature", percentEncoded(consumerSecret) + "&" + percentEncoded(tokenSecret)},
        {"oauth_timestamp", std::to_string(seconds)},
        {"oauth_nonce", nonce},
        {"oauth_version", "1.0"}};
    // Extra parameters follow the oauth_ fields, in the order given.
    all.insert(all.end(), extra.begin(), extra.end());
    std::string body;
    for (const auto& [name, value] : all) {
        body += (body.empty() ? "" : "&") + percentEncoded(name) + "=" + percentEncoded(value);
    }
    return body;
}

bool verify(const Parameters& parameters, std::string_view method, std::string_view baseURL,
            const std::string& consumerSecret, const std::string& tokenSecret) {
    std::string signature;
    std::string signatureMethod;
    Parameters signed_;
    // Only oauth_signature is left out of the signed set; oauth_signature_method stays in it, as
    // the signature base string requires.
    for (const auto& [name, value] : parameters) {
        if (name == "oauth_signature") {
            signature = value;
        } else {
            if (name == "oauth_signature_method") {
                signatureMethod = value;
            }
            signed_.emplace_back(name, value);
        }
    }
    const std::string key = percentEncoded(consumerSecret) + "&" + percentEncoded(tokenSecret);
    if (signatureMethod == "PLAINTEXT") {
        return sameText(signature, key);
    }
    // Any other method, including a missing one, fails verification.
    if (signatureMethod != "HMAC-SHA1") {
        return false;
    }
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : signed_) {
        encoded.emplace_back(percentEncoded(name), percentEncoded(value));
    }
    // Pairs are sorted by encoded name, then by encoded value, as the signature base string
    // requires.
    std::ranges::sort(encoded);
    std::string normalized;
    for (const auto& [name, value] : encoded) {
        normalized += (normalized.empty() ? "" : "&") + name + "=" + value;
    }
    const std::string base =
        std::string(method) + "&" + percentEncoded(baseURL) + "&" + percentEncoded(normalized);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(base.data()), base.size(), digest, &length);
    // The expected signature is the base64 of the HMAC-SHA1 digest keyed with the same joined
    // secrets.
    return sameText(signature, base64(digest, length));
}

} // namespace evernote::wire::oauth
