// The `quillbox menu` verb.

#include "../MailViewCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(70, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    // Filled at parse time. Mail files, mbox files and Maildir folders all go through readMails
    // when the verb runs.
    auto mails = std::make_shared<std::vector<std::string>>();
    CLI::App* verb =
        addVerb(app, globals, "menu",
                "Select the e-mails and print the plug-in's pop-up menu as it opens "
                "(index, kind, title, enabled, shortcut)\nExample: quillbox menu mail.eml");
    verb->add_option("MAIL", *mails, "E-mails (files, mbox files, Maildir folders)")->required();
    return {{verb, [mails, &globals]() -> int {
                 // menu is one of main's looking verbs: if the data home does not exist, settings
                 // writes are held so that it is not created.
                 return showMenu(readMails(*mails), globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
