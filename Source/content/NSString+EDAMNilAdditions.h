#pragma once

#include <optional>
#include <string_view>

namespace EDAMNilAdditions {

// Equality in which an empty text equals an absent one: with other absent,
// true exactly when the receiver is empty; otherwise plain equality.
[[nodiscard]] inline bool
enIsEqualToStringWithEmptyEqualToNull(std::string_view receiver,
                                      std::optional<std::string_view> other) {
    return other ? receiver == *other : receiver.empty();
}

} // namespace EDAMNilAdditions
