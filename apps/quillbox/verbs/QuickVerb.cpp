// The `quillbox quick` verb.

#include "../DialogCommands.h"
#include "../Verb.h"

#include <iostream>

namespace cli {

namespace {

const VerbRegistration kVerb(40, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    auto mails = std::make_shared<std::vector<std::string>>();
    // Filled by the dialog options below. notebook is tested for presence in the run lambda.
    auto answers = std::make_shared<QuickAnswers>();
    CLI::App* verb = addVerb(
        app, globals, "quick",
        "Select the e-mails and choose \"Create quick note\" (e-mail files, mbox files, "
        "Maildir folders)\nExample: quillbox quick --tag urgent --tag \"from mail\" a.eml b.eml");
    verb->add_option("MAIL", *mails, "E-mails")->required();
    verb->add_option("--notebook", answers->notebook,
                     "In the quick-note dialog, choose this notebook");
    verb->add_flag("--business", answers->business, "The --notebook is a business notebook");
    // Each --tag takes one value, so in "--tag urgent a.eml" the file stays a MAIL operand.
    addRepeatable(verb, "--tag", answers->tags,
                  "In the quick-note dialog, type this tag (repeatable)");
    return {{verb, [mails, answers, &globals]() -> int {
                 // --business without --notebook is refused here with exit 2, the same status main
                 // gives a usage error.
                 if (answers->business && !answers->notebook) {
                     std::cerr << "quillbox quick: --business needs --notebook NAME\n";
                     return 2;
                 }
                 return quick(*mails, *answers, globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
