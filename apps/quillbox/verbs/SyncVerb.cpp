// The `quillbox sync` verb.

#include "../StateCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

// The verb's callback runs only after CLI11 has parsed the command line, well after this
// registration lambda has returned.
const VerbRegistration kVerb(130, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    // CLI11 writes the flag during parsing, after this lambda has returned, so the bool lives in a
    // shared_ptr that the returned callback co-owns; a local bool would dangle.
    auto force = std::make_shared<bool>(false);
    CLI::App* verb = addVerb(app, globals, "sync",
                             "Refresh the account's notebooks, tags and notes made from e-mails\n"
                             "Example: quillbox sync --force");
    verb->add_flag("--force", *force, "Whatever the service's update count says");
    return {{verb, [force, &globals]() -> int {
                 return syncAccount(*force, globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
