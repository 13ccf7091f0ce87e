// The `quillbox link, unlink and prefs` verb.

#include "../AccountCommands.h"
#include "../HostSession.h"
#include "../Verb.h"

namespace cli {

namespace {

// One setup yields three verbs, link, unlink and prefs. All three share the single run function
// that addAccountCommands returns, and an empty result from it exits 2.
const VerbRegistration kVerb(35, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    const auto run = addAccountCommands(
        app,
        [&globals](const char* verb) {
            bool failed = false;
            // Booting counts as success only when boot returned some name and did not set failed.
            return !boot(verb, globals.host, globals.bundleFolders, &failed).empty() && !failed;
        },
        &globals.bundleFolders);
    std::vector<Verb> verbs;
    for (const char* name : {"link", "unlink", "prefs"}) {
        verbs.push_back({app.get_subcommand(name), [run] { return run().value_or(2); }});
    }
    return verbs;
});

} // namespace

} // namespace cli
