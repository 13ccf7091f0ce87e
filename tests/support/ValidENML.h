#pragma once

// The plug-in's output checked as the note service checks it.

#include "ENMLValidation.h"

#include <string>
#include <string_view>

inline bool ENMLIsValid(std::string_view enml, std::string* error = nullptr) {
    return evernote::checkENML(enml, error) == evernote::ENMLCheck::Valid;
}
