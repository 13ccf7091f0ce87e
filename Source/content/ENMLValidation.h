#pragma once

// Checks that a text is a well-formed ENML document, valid against the ENML 2
// DTD from the plug-in's resources.

#include <string>
#include <string_view>

// True when valid; otherwise false with libxml2's first complaint in *error.
[[nodiscard]] bool ENMLIsValid(std::string_view enml, std::string* error = nullptr);
