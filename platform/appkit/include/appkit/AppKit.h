#pragma once

// The headless toolkit. So far: windows with toolbars, as runtime classes
// ("NSWindow", "NSToolbar", "NSToolbarItem") that host and plug-in reach by
// name and key.

#include "objc/Runtime.h"

#include <string>

namespace appkit {

// Registers the toolkit's classes once.
void registerClasses();

// A window with the title and an empty toolbar of that identifier.
[[nodiscard]] objc::Id makeWindow(const std::string& title, const std::string& toolbarIdentifier);
// A toolbar item.
[[nodiscard]] objc::Id makeToolbarItem(const std::string& identifier);

} // namespace appkit
