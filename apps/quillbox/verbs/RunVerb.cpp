// The `quillbox run` verb.

#include "../StateCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(140, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    auto seconds = std::make_shared<double>(0);
    CLI::App* verb =
        addVerb(app, globals, "run",
                "Stay resident like the mail client: timers fire, the queue retries, the "
                "sync runs; SIGINT/SIGTERM stop it\nExample: quillbox run --for 900");
    verb->add_option("--for", *seconds, "Seconds to stay (default: until stopped)")
        ->check(CLI::NonNegativeNumber);
    return {{verb, [seconds, &globals]() -> int {
                 return stayResident(*seconds, globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
