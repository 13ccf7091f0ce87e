#pragma once

// Text operations: base64 of text in an encoding, substring tests with compare
// options, quoted-printable decoding. Nothing in the product calls the
// base64 and quoted-printable codecs (the mail host decodes parts) or the
// word searches; they stay as tested utilities for the code that will.

#include "foundation/StringEncoding.h"
#include "foundation/StringSearch.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HVAdditions {

// Base64 (with line breaks) of the text's bytes in the encoding; nothing when
// the text cannot be represented there.
[[nodiscard]] std::optional<std::string>
stringByEncodingBase64(std::string_view text, foundation::StringEncoding encoding);
// The decoded bytes read as text in the encoding; nothing if not valid there.
[[nodiscard]] std::optional<std::string>
stringByDecodingBase64(std::string_view base64, foundation::StringEncoding encoding);

[[nodiscard]] bool containsString(std::string_view text, std::string_view needle,
                                  unsigned options = 0);
// True when any element occurs in the text (as a plain substring); false for
// an empty list.
[[nodiscard]] bool containsWordsInArray(std::string_view text,
                                        const std::vector<std::string>& words,
                                        unsigned options = 0);
// The first element, in list order, that occurs in the text.
[[nodiscard]] std::optional<std::string>
firstContainingWordFromArray(std::string_view text, const std::vector<std::string>& words,
                             unsigned options = 0);

// Decodes quoted-printable bytes (up to the first zero byte). The decoded
// bytes, up to the first zero byte they hold, are read as UTF-8, else in the
// fallback encoding; nothing if neither reads them. A malformed escape raises
// an internal-consistency failure ("Premature end in quoted printable
// string: %s", "Invalid character '%c' in quoted printable string: %s").
[[nodiscard]] std::optional<std::string>
stringWithQuotedPrintableString(std::string_view quotedPrintable,
                                foundation::StringEncoding fallbackEncoding);

} // namespace HVAdditions
