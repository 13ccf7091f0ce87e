#pragma once

// The plug-in's own bundle as the layers below the start-up reach it, and its
// string table: user-facing texts are looked up with their English wording
// as the key.

#include "foundation/Bundle.h"

#include <memory>
#include <string>

// The table's text for the English wording; the wording itself when there
// is no bundle yet or the table lacks it.
[[nodiscard]] std::string HVQBLocalizedString(const std::string& english);

// The plug-in's bundle, as the start-up found it; null before.
[[nodiscard]] std::shared_ptr<foundation::Bundle> HVQBPluginBundle();
void HVQBSetPluginBundle(std::shared_ptr<foundation::Bundle> bundle);
