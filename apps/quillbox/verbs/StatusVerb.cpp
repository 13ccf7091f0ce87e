// The `quillbox status` verb.

#include "../StateCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(110, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    CLI::App* verb =
        addVerb(app, globals, "status",
                "What the plug-in knows of the account: linked, account, notebooks, tags, "
                "associations, the queue\nExample: quillbox status");
    // status is one of main's looking verbs: if the data home does not exist, settings writes are
    // held so that it is not created.
    return {{verb, [&globals]() -> int { return status(globals.host, globals.bundleFolders); }}};
});

} // namespace

} // namespace cli
