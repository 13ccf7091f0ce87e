#pragma once

// How a verb of the `quillbox` command is made: each verb's file registers
// it, adding its subcommand (options, help with an example) and returning
// what runs it. main() knows no verb by name.

#include "mail/MailHost.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The options every verb shares, filled in before the verb runs.
struct Globals {
    mail::HostOptions host{};
    std::vector<std::string> bundleFolders{};
};

// A verb's subcommand, and what runs it when it was chosen (its exit status).
struct Verb {
    CLI::App* command = nullptr;
    std::function<int()> run;
};
// Adds the verbs' subcommands to the app (a file may define a few that share
// their code); what runs them may read globals later.
using VerbSetup = std::function<std::vector<Verb>(CLI::App& app, Globals& globals)>;

// Registers a verb; order places it in the help.
struct VerbRegistration {
    VerbRegistration(int order, VerbSetup setup);
};
// The registered verbs, in help order.
[[nodiscard]] std::vector<VerbSetup> registeredVerbs();

// A subcommand; with bundles, its --bundles option too.
CLI::App* addVerb(CLI::App& app, Globals& globals, const std::string& name,
                  const std::string& description, bool bundles = true);
// An option that takes exactly one value each time it is given, so it never
// swallows the operands after it: --tag a --tag b FILE...
CLI::Option* addRepeatable(CLI::App* verb, const std::string& name,
                           std::vector<std::string>& values, const std::string& description);

// The verb being run, for messages ("quick" in "quillbox quick: ...").
std::string& currentVerb();
// Set when an input could not be read or a plug-in failed to load or start:
// the command then exits 1 whatever its verb made of the rest.
bool& partlyFailed();

} // namespace cli
