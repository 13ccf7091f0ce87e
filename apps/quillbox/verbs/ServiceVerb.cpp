// The `quillbox service` verb.

#include "../ServiceCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(150, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    (void)globals;
    auto run = addServiceCommands(app);
    return {{app.get_subcommand("service"), std::move(run)}};
});

} // namespace

} // namespace cli
