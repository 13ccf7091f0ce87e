// The `quillbox open` verb.

#include "../MailViewCommands.h"
#include "../Verb.h"

namespace cli {

namespace {

const VerbRegistration kVerb(100, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    auto mail = std::make_shared<std::string>();
    // N defaults to 1, the first note. capture_default_str shows that default in the help.
    auto which = std::make_shared<int>(1);
    CLI::App* verb = addVerb(app, globals, "open",
                             "Open the N-th note made from the e-mail (its page, read-only)\n"
                             "Example: quillbox open mail.eml 1");
    verb->add_option("MAIL", *mail, "The e-mail")->required();
    verb->add_option("N", *which, "Which of its notes (from 1)")->capture_default_str();
    return {{verb, [mail, which, &globals]() -> int {
                 // The single path is wrapped in a one-element list so that the same readMails as
                 // the many-file verbs can be used.
                 return openNote(readMails({*mail}), *which, globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
