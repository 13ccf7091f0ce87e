// The `quillbox screenshot` verb.

#include "../ScreenshotCommand.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(60, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    // Filled at parse time and read by the run lambda. WHAT picks the view, and ARGS carries what
    // that view needs.
    auto shot = std::make_shared<ScreenshotRequest>();
    CLI::App* verb =
        addVerb(app, globals, "screenshot",
                "Draw one of the plug-in's views into a PNG: preferences, quick-dialog MAIL, "
                "note-dialog MAIL (after link), tag-cloud TAG..., switch on|off|disabled\n"
                "Example: quillbox screenshot switch on --out switch.png");
    verb->add_option("WHAT", shot->what, "What to draw")->required();
    // Optional: preferences needs none, while quick-dialog takes an e-mail, tag-cloud takes tags,
    // and switch takes a state.
    verb->add_option("ARGS", shot->arguments, "The e-mail, the tags or the state");
    // Required, so a run always has a file to write the PNG to.
    verb->add_option("--out", shot->out, "The PNG file to write")->required();
    verb->add_option("--lang", shot->language,
                     "The language to show it in (de, en; as LANG is written)");
    return {{verb, [shot, &globals]() -> int {
                 return screenshot(*shot, globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
