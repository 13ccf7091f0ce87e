// The `quillbox notes` verb.

#include "../MailViewCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(120, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    // Filled at parse time and read only when the verb runs.
    auto mails = std::make_shared<std::vector<std::string>>();
    CLI::App* verb = addVerb(app, globals, "notes",
                             "The notes made from each e-mail, with their links\n"
                             "Example: quillbox notes samples/*.eml");
    verb->add_option("MAIL", *mails, "E-mails")->required();
    return {{verb, [mails, &globals]() -> int {
                 // notes is one of main's looking verbs, so a missing data home is not created by
                 // it.
                 return notesOf(readMails(*mails), globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
