// The `quillbox choose` verb.

#include "../MailViewCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(80, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    // CLI11 writes the parsed values into these at parse time, after this setup has returned, and
    // the run lambda reads them later. Shared pointers keep them alive for both.
    auto title = std::make_shared<std::string>();
    auto mails = std::make_shared<std::vector<std::string>>();
    CLI::App* verb =
        addVerb(app, globals, "choose",
                "Select the e-mails and choose a menu item by its title, as a click does\n"
                "Example: quillbox choose \"Create quick note\" mail.eml");
    verb->add_option("TITLE", *title, "The item's title")->required();
    verb->add_option("MAIL", *mails, "E-mails")->required();
    // globals refers to main's object, which outlives every run.
    return {{verb, [title, mails, &globals]() -> int {
                 return chooseItem(*title, readMails(*mails), globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
