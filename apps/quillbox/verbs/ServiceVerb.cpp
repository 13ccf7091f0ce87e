// The `quillbox service` verb.

#include "../ServiceCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(150, [](CLI::App& app, Globals& globals) -> VerbRunner {
    (void)globals;
    return [run = addServiceCommands(app), &app]() -> std::optional<int> {
        if (!app.got_subcommand("service")) {
            return std::nullopt;
        }
        return run();
    };
});

} // namespace

} // namespace cli
