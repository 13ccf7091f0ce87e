#pragma once

// Declarations of a style attribute that could run code or load from
// elsewhere in old engines are dropped: expression(), behavior,
// -moz-binding, @import, script addresses and url() addresses the note's
// address check refuses — also when CSS escapes or comments hide them.
// The declarations that stay are kept as written.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The style attribute's declarations, split at the semicolons that end
// them (not those inside strings, comments or parentheses), as written.
[[nodiscard]] std::vector<std::string_view> ENCSSDeclarations(std::string_view style);

// A declaration as an engine reads it: comments removed, escapes undone,
// ASCII lowered.
[[nodiscard]] std::string ENCSSUnescaped(std::string_view declaration);

// The style with the unsafe declarations dropped (the input itself when
// none is). acceptsAddress decides on each url() address.
[[nodiscard]] std::string
ENCSSFilterStyle(std::string_view style,
                 const std::function<bool(const std::string&)>& acceptsAddress);
