#pragma once

// The plug-in's string table: user-facing texts are looked up with their
// English wording as the key, in the bundle the start-up names.

#include "foundation/Bundle.h"

#include <memory>
#include <string>

// The table's text for the English wording; the wording itself when there
// is no bundle yet or the table lacks it.
[[nodiscard]] std::string HVQBLocalizedString(const std::string& english);

// The bundle whose "Localizable" table answers (the plug-in's own).
void HVQBSetStringsBundle(std::shared_ptr<foundation::Bundle> bundle);
