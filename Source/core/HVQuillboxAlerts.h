#pragma once

// The plug-in's alerts and its offer of the maker's other plug-ins.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A modal alert with the plug-in's icon. The message is shown as it is ("%"
// included). Returns 1 for the default button, 0 for the alternate, -1 for
// the other; an absent title means no such button.
int HVQBRunAlertPanel(const std::string& title, const std::string& message,
                      const std::optional<std::string>& defaultButton,
                      const std::optional<std::string>& alternateButton,
                      const std::optional<std::string>& otherButton);

class HVMailPluginHelper {
public:
    // Offers one of the maker's plug-ins that is not loaded, picked at
    // random, unless the user asked not to be asked; at most once a process.
    static void checkForHalvornPlugins();

    // Where the random pick comes from (tests make it deterministic).
    static void setRandomSource(std::function<std::uint32_t()> source);
    // Lets the offer come again in this process (tests).
    static void resetForTesting();
};
