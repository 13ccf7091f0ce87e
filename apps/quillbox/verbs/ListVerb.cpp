// The `quillbox list` verb.

#include "../MailViewCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(90, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    // Filled with the paths at parse time. The files are read only when the verb runs.
    auto mails = std::make_shared<std::vector<std::string>>();
    CLI::App* verb =
        addVerb(app, globals, "list",
                "The message list as the host draws it: subject, indicator (none, noted, "
                "pending), notes, file\nExample: quillbox list samples/*.eml");
    verb->add_option("MAIL", *mails, "E-mails")->required();
    // list is one of main's looking verbs: if the data home does not exist, settings writes are
    // held so that it is not created.
    return {{verb, [mails, &globals]() -> int {
                 return listMails(readMails(*mails), globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
