#pragma once

// The account and settings verbs: "link" and "unlink" flip the preferences
// page's switch as a user would; "prefs" reads and writes the settings.

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What boots the host with its plug-ins (start-up timers run), given the verb
// for messages; false when no plug-in could be loaded.
using BootHost = std::function<bool(const char* verb)>;

// Adds the verbs; returns what runs the chosen one (its exit code), or
// nothing when none of them was chosen.
std::function<std::optional<int>()>
addAccountCommands(CLI::App& app, BootHost boot, const std::vector<std::string>* bundleFolders);
