/*
 * Keeps a process-wide list of verb setups that static VerbRegistration objects fill before main()
 * runs, and returns them sorted by their order number. It also builds subcommands and single-value
 * options, and keeps two function-local statics: the running verb's name and a flag that turns a
 * success into exit 1.
 */
#include "Verb.h"

#include <algorithm>
#include <utility>

namespace cli {

namespace {

// A function-local static is built on first use, so it exists whichever file's registration runs
// first during static initialization.
std::vector<std::pair<int, VerbSetup>>& registry() {
    static std::vector<std::pair<int, VerbSetup>> verbs;
    return verbs;
}

} // namespace

VerbRegistration::VerbRegistration(int order, VerbSetup setup) {
    registry().emplace_back(order, std::move(setup));
}

std::vector<VerbSetup> registeredVerbs() {
    // The setups are moved out of a copy, so the registry stays intact. stable_sort keeps verbs
    // with equal order in registration order.
    auto sorted = registry();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VerbSetup> setups;
    for (auto& [order, setup] : sorted) {
        setups.push_back(std::move(setup));
    }
    return setups;
}

CLI::App* addVerb(CLI::App& app, Globals& globals, const std::string& name,
                  const std::string& description, bool bundles) {
    CLI::App* verb = app.add_subcommand(name, description);
    if (bundles) {
        verb->add_option("--bundles", globals.bundleFolders,
                         "Folders to load *.mailbundle plug-ins from")
            ->capture_default_str()
            ->allow_extra_args(false);
    }
    return verb;
}

CLI::Option* addRepeatable(CLI::App* verb, const std::string& name,
                           std::vector<std::string>& values, const std::string& description) {
    return verb->add_option(name, values, description)->allow_extra_args(false);
}

std::string& currentVerb() {
    static std::string verb = "quillbox";
    return verb;
}

bool& partlyFailed() {
    static bool failed = false;
    return failed;
}

} // namespace cli
