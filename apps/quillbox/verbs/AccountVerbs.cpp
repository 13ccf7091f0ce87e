// The `quillbox link, unlink and prefs` verb.

#include "../AccountCommands.h"
#include "../HostSession.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(35, [](CLI::App& app, Globals& globals) -> VerbRunner {
    return addAccountCommands(
        app,
        [&globals](const char* verb) {
            bool failed = false;
            return !boot(verb, globals.host, globals.bundleFolders, &failed).empty() && !failed;
        },
        &globals.bundleFolders);
});

} // namespace

} // namespace cli
