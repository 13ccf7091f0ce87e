#pragma once

// The plug-in's own bundle as the layers below the start-up reach it, and its
// string table: user-facing texts are looked up with their English wording
// as the key.

#include "foundation/Bundle.h"

#include <initializer_list>
#include <memory>
#include <string>

// The table's text for the English wording; the wording itself when there
// is no bundle yet or the table lacks it.
[[nodiscard]] std::string HVQBLocalizedString(const std::string& english);

// The format with each "%@" (or "%ld", "%lu", "%d", for a number the caller
// wrote out) filled, in order, by the next argument; a placeholder inside an
// argument stays as it is, and those beyond the arguments too.
[[nodiscard]] std::string HVQBFormat(std::string format,
                                     std::initializer_list<std::string> arguments);

// The plug-in's bundle, as the start-up found it; null before.
[[nodiscard]] std::shared_ptr<foundation::Bundle> HVQBPluginBundle();
void HVQBSetPluginBundle(std::shared_ptr<foundation::Bundle> bundle);
