#pragma once

// Property lists (XML or binary) to and from Values.

#include "objc/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

// Parses XML or binary property-list bytes. Nothing, with the reason in
// *error, when the bytes are not a property list. Dates read as seconds since
// 1970 (a Double).
[[nodiscard]] std::optional<objc::Value> parsePropertyList(std::string_view bytes,
                                                           std::string* error = nullptr);

// Serialises a Value as an XML property list. Nothing, with the reason, when
// the value holds something a property list cannot (nil inside a collection,
// objects, selectors, blocks, pointers).
[[nodiscard]] std::optional<std::string> xmlPropertyList(const objc::Value& value,
                                                         std::string* error = nullptr);

// True when the value can be stored in a property list.
[[nodiscard]] bool isPropertyListValue(const objc::Value& value);

} // namespace foundation
