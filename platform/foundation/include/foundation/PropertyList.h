#pragma once

// XML property lists to and from Values, exactly: what is read is what was
// written, and nothing is written that could not be read back the same.

#include "objc/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// Larger property lists are refused unread.
inline constexpr std::size_t kMaxPropertyListSize = 64u << 20;

// Parses an XML property list. Nothing, with the reason in *error, when the
// bytes are not one, or hold a value no Value holds exactly: an integer
// beyond 64 bits, a date, invalid base64 data. Binary property lists, lists
// that declare entities and nesting deeper than libxml2's limit are refused.
// With skipped, such a value in an entry of a top-level dictionary leaves out
// that entry alone ("key: reason" added to *skipped).
[[nodiscard]] std::optional<objc::Value>
parsePropertyList(std::string_view bytes, std::string* error = nullptr,
                  std::vector<std::string>* skipped = nullptr);

// Serialises a Value as an XML property list. Nothing, with the reason, when
// the value holds something a property list cannot carry exactly (nil inside
// a collection, objects, selectors, blocks, pointers; text with a NUL or
// another character XML forbids, or that is not valid UTF-8).
[[nodiscard]] std::optional<std::string> xmlPropertyList(const objc::Value& value,
                                                         std::string* error = nullptr);

// True when the value can be stored in a property list (see above); the
// reason in *why otherwise.
[[nodiscard]] bool isPropertyListValue(const objc::Value& value, std::string* why = nullptr);

} // namespace foundation
