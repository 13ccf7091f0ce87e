#pragma once

// Interface files are authored in English; each has a string table per
// language (Resources/<language>.lproj/<name>.strings) whose keys are the
// English texts. Right after a file loads, its objects' texts are looked up
// in the table of the user's language: titles, alternate titles, string
// values, placeholders, tool tips, menu items, segment labels.

#include "objc/Runtime.h"

#include <optional>
#include <string>
#include <vector>

// Passed as the default of every lookup: getting it back means the table
// has no entry.
inline constexpr const char* kHVQBLocalizationSentinel = "I AM THE DEFAULT VALUE";

// The table's translation; the text itself when the table lacks it; none for
// an empty text.
[[nodiscard]] std::optional<std::string> HVQBLocalizedStringForString(const std::string& text,
                                                                      const std::string& table);

// Translates an object (a window, view, control, menu, item) or a list of
// them in place, with everything inside.
void HVQBLocalizeStringsInObject(const objc::Value& object, const std::string& table);

// The table for one of the plug-in's interface files when translation is
// needed: it exists and is not the English one. None otherwise.
[[nodiscard]] std::optional<std::string> HVQBTranslationTableForInterface(const std::string& name);

// Loads one of the plug-in's interface files with the owner, translated
// into the user's language. None (logged) when it cannot be loaded.
std::optional<std::vector<objc::Id>> HVQBLoadInterface(const std::string& name,
                                                       const objc::Id& owner);
