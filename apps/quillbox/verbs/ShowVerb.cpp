// The `quillbox show` verb.

#include "../HostSession.h"
#include "../Verb.h"

#include "foundation/Text.h"
#include "mail/MailMessage.h"

#include <iostream>

namespace cli {

namespace {

// What the host makes of each e-mail, as the plug-in will read it.
int show(const std::vector<std::string>& files) {
    // Becomes 1 when any file cannot be parsed. The remaining files are still shown.
    int status = 0;
    bool first = true;
    for (const std::string& file : files) {
        std::string problem;
        const auto message = mail::MailMessage::fromFile(file, &problem);
        // An unreadable file gets a line on stderr and is skipped, so stdout holds only whole
        // records.
        if (!message) {
            std::cerr << "quillbox show: " << file << ": " << foundation::terminalSafe(problem)
                      << "\n";
            status = 1;
            continue;
        }
        if (!message->warning().empty()) {
            // Warnings go to stderr, so stdout keeps the record format below.
            std::cerr << "quillbox show: " << foundation::terminalSafe(file)
                      << ": warning: " << message->warning() << "\n";
        }
        // A blank line separates records, with none before the first printed record.
        std::cout << (first ? "" : "\n");
        first = false;
        // The body line reads "none" without a preferred part, "html" for text/html, and "text"
        // for any other type.
        const auto body = message->preferredBodyPart();
        using foundation::joined;
        using foundation::terminalSafe;
        // Header values go through terminalSafe before printing. A missing Message-ID or Date
        // prints as an empty value.
        std::cout << "file: " << terminalSafe(file) << "\n"
                  << "message-id: "
                  << terminalSafe(message->firstMessageIDForKey("Message-ID").value_or("")) << "\n"
                  << "subject: " << terminalSafe(message->subject()) << "\n"
                  << "sender: " << terminalSafe(message->sender()) << "\n"
                  << "date: " << terminalSafe(message->rawHeaderForKey("Date").value_or("")) << "\n"
                  << "to: " << terminalSafe(joined(message->addressListForKey("To"))) << "\n"
                  << "cc: " << terminalSafe(joined(message->addressListForKey("Cc"))) << "\n"
                  << "body: "
                  << (!body                                ? "none"
                      : body->contentType() == "text/html" ? "html"
                                                           : "text")
                  << "\n"
                  << "attachments: " << message->attachments().size() << "\n";
        // Printed only when some parts could not be read. The attachment count above then covers
        // only what was read.
        if (message->structureCut()) {
            std::cout << "structure: too deep or damaged; not every part could be read\n";
        }
        // One line per attachment: its file name, a tab, then its data size in bytes.
        for (const auto& attachment : message->attachments()) {
            std::cout << "attachment: " << foundation::terminalSafe(attachment.fileName) << '\t'
                      << attachment.data()->size() << "\n";
        }
    }
    return status;
}

const VerbRegistration kVerb(20, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    auto mails = std::make_shared<std::vector<std::string>>();
    // false: show loads no plug-in, so it gets no --bundles option.
    CLI::App* verb = addVerb(app, globals, "show",
                             "Show what the host makes of each e-mail (RFC 822 files)\n"
                             "Example: quillbox show mail.eml",
                             false);
    verb->add_option("MAIL", *mails, "E-mail files")->required();
    return {{verb, [mails]() -> int { return show(*mails); }}};
});

} // namespace

} // namespace cli
