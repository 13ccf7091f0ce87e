#pragma once

#include <CLI/CLI.hpp>

#include <functional>

// Adds the "service" verb and its sub-verbs, which administer the embedded
// local note service. Returns what runs the chosen sub-verb (its exit code).
std::function<int()> addServiceCommands(CLI::App& app);
