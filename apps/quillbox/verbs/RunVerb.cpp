// The `quillbox run` verb.

#include "../StateCommands.h"
#include "../Verb.h"

#include <cstdlib>
#include <string>

namespace cli {

namespace {

const VerbRegistration kVerb(140, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    // When --for is absent, 0 is passed; the help describes that as staying until stopped.
    auto seconds = std::make_shared<double>(0);
    CLI::App* verb =
        addVerb(app, globals, "run",
                "Stay resident like the mail client: timers fire, the queue retries, the "
                "sync runs; SIGINT/SIGTERM stop it\nExample: quillbox run --for 900");
    verb->add_option("--for", *seconds, "Seconds to stay (default: until stopped)")
        ->check(
            [](const std::string& text) {
                // strtod must consume the whole text. "900" passes, while "90s" fails because end
                // stops at 's'. An empty text, a negative number, NaN (which fails value >= 0),
                // and 1e9 or more (including infinity) are all rejected.
                char* end = nullptr;
                const double value = std::strtod(text.c_str(), &end);
                return !text.empty() && end && *end == '\0' && value >= 0 && value < 1e9
                           ? std::string()
                           : "a number of seconds, such as 900, not " + text;
            },
            "SECONDS");
    return {{verb, [seconds, &globals]() -> int {
                 return stayResident(*seconds, globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
