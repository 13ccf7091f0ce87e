// The `quillbox note` verb.

#include "../DialogCommands.h"
#include "../Verb.h"

#include <iostream>

namespace cli {

namespace {

const VerbRegistration kVerb(50, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    auto mail = std::make_shared<std::string>();
    // The options below write straight into this object. The run lambda tests notebook for
    // presence before using it.
    auto answers = std::make_shared<NoteAnswers>();
    CLI::App* verb =
        addVerb(app, globals, "note",
                "Select one e-mail and choose \"Create note\": the note dialog opens with the "
                "e-mail in the editor; the options are typed into it, then Save\n"
                "Example: quillbox note --title \"Trip\" --tag travel --reminder \"2027-01-10 "
                "09:00\" mail.eml");
    // Exactly one positional is taken, unlike the many-file verbs.
    verb->add_option("MAIL", *mail, "One e-mail (a file, or an mbox of one)")->required();
    verb->add_option("--title", answers->title, "Type this title");
    verb->add_option("--notebook", answers->notebook, "Choose this notebook");
    verb->add_flag("--business", answers->business, "The --notebook is a business notebook");
    // Each --tag takes one value, so the MAIL operand after the last tag is not read as another
    // tag.
    addRepeatable(verb, "--tag", answers->tags, "Type this tag (repeatable)");
    verb->add_option("--reminder", answers->reminder,
                     "Turn the reminder on at this date: YYYY-MM-DD HH:MM, local time");
    // The option is kept so that --edit can exclude it. Giving both is a parse error, which main
    // turns into exit 2.
    auto* html = verb->add_option("--html", answers->htmlFile,
                                  "Replace the editor's content with this HTML file");
    verb->add_option("--edit", answers->editScript,
                     "Run this script file in the editor's page (its CKEDITOR.instances.editor)")
        ->excludes(html);
    verb->add_flag("--no-attachments", answers->noAttachments,
                   "Untick \"Include email attachments\"");
    verb->add_option("--screenshot", answers->screenshot,
                     "Write a PNG picture of the editor after it has loaded");
    return {{verb, [mail, answers, &globals]() -> int {
                 // --business only qualifies a notebook. The check runs here rather than in CLI11,
                 // and it exits 2, the same status main gives a usage error.
                 if (answers->business && !answers->notebook) {
                     std::cerr << "quillbox note: --business needs --notebook NAME\n";
                     return 2;
                 }
                 return note(*mail, *answers, globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
