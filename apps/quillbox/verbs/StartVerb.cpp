// The `quillbox start` verb.

#include "../HostSession.h"
#include "../Verb.h"

#include <iostream>

namespace cli {

namespace {

int start(const mail::HostOptions& options, const std::vector<std::string>& folders) {
    bool failed = false;
    // boot returns the names it loaded and sets failed when a plug-in failed to load or start.
    const auto loaded = boot("start", options, folders, &failed);
    // If nothing loaded, the verb exits 1 and prints nothing on stdout.
    if (loaded.empty()) {
        return 1;
    }
    // For example, "--os-minor 9" with prefix "MF" prints "host: Mail 10.9, classes prefixed MF".
    // An empty prefix adds nothing after the version.
    std::cout << "host: Mail 10." << options.osMinorVersion
              << (options.classPrefix.empty() ? "" : ", classes prefixed " + options.classPrefix)
              << "\n";
    for (const std::string& name : loaded) {
        std::cout << "loaded: " << name << "\n";
    }
    // When some plug-ins loaded but another failed, the loaded ones are still listed and the verb
    // exits 1.
    return failed ? 1 : 0;
}

const VerbRegistration kVerb(30, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    CLI::App* verb =
        addVerb(app, globals, "start",
                "Boot the mail host, load its plug-ins and run until start-up is done\n"
                "Example: quillbox --os-minor 9 start");
    return {{verb, [&globals]() -> int { return start(globals.host, globals.bundleFolders); }}};
});

} // namespace

} // namespace cli
