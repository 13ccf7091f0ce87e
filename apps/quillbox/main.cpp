// quillbox: a headless mail host that loads the Quillbox plug-in and lets a
// person drive it from the command line.

#include "AccountCommands.h"
#include "DialogCommands.h"
#include "HostSession.h"
#include "MailViewCommands.h"
#include "ScreenshotCommand.h"
#include "ServiceCommands.h"
#include "StateCommands.h"

#include "appkit/AppKit.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/StringEncoding.h"
#include "foundation/Text.h"

#include "mail/MailHost.h"
#include "mail/MailMessage.h"
#include "objc/Runtime.h"
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>

#ifndef QUILLBOX_VERSION
#define QUILLBOX_VERSION "0.0.0"
#endif

namespace {

using namespace cli;

// HTML in (a file, or "-" for standard input), ENML out on standard output.
// The loaded plug-in converts, as it does for a note.
int convert(const std::string& source, const mail::HostOptions& options,
            const std::vector<std::string>& folders) {
    std::string html;
    if (source == "-") {
        html.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::string problem;
        auto contents = foundation::readFile(source, &problem);
        if (!contents) {
            std::cerr << "quillbox convert: " << foundation::terminalSafe(problem) << "\n";
            return 1;
        }
        html = std::move(*contents);
    }
    // An e-mail file gives the HTML the mail client would show for it.
    if (source.size() > 4 && source.compare(source.size() - 4, 4, ".eml") == 0) {
        std::string problem;
        const auto message = mail::MailMessage::fromBytes(html, &problem);
        if (!message) {
            std::cerr << "quillbox convert: " << source << ": " << foundation::terminalSafe(problem)
                      << "\n";
            return 1;
        }
        html = message->renderedHTML();
        if (!message->warning().empty()) {
            std::cerr << "quillbox convert: " << source << ": warning: " << message->warning()
                      << "\n";
        }
        if (message->structureCut()) {
            std::cerr << "quillbox convert: " << source
                      << ": the e-mail's structure is too deep or damaged"
                      << (html.empty() ? "; no body could be read\n"
                                       : "; converting what could be read\n");
            if (html.empty()) {
                return 1;
            }
        }
    } else {
        // A page on its own is decoded as a browser would: the converter reads UTF-8.
        html = foundation::decodeHTMLDocument(std::move(html));
    }
    if (loadPlugIns("convert", options, folders, false).empty()) {
        return 1;
    }
    const auto entry = objc::classHandle(objc::lookUpClass("HVQuillboxEntryPoints"));
    if (!entry) {
        std::cerr << "quillbox convert: the loaded plug-in cannot convert HTML\n";
        return 1;
    }
    // The note goes out in pieces as it is made: a large page is never held
    // twice over.
    std::size_t written = 0;
    int writeError = 0;
    const objc::Block sink = [&](std::span<const objc::Value> pieces) {
        for (const auto& piece : pieces) {
            if (const std::string* text = piece.string(); text && writeError == 0) {
                if (std::fwrite(text->data(), 1, text->size(), stdout) != text->size()) {
                    writeError = errno;
                }
                written += text->size();
            }
        }
        return objc::Value();
    };
    objc::Value error;
    const objc::Value finished = objc::sendFromHost(
        entry, "ENMLFromHTML:inPiecesTo:error:",
        std::array{objc::Value(std::move(html)), objc::Value(sink), objc::Value::pointer(&error)});
    if (writeError == 0 && std::fflush(stdout) != 0) {
        writeError = errno;
    }
    if (writeError != 0) {
        std::cerr << "quillbox convert: " << source
                  << ": the note could not be written out: " << std::strerror(writeError) << "\n";
        return 1;
    }
    if (!finished.boolValue()) {
        std::cerr << "quillbox convert: " << source << ": "
                  << (error.isNil() ? "the conversion failed" : error.stringValue())
                  << (written > 0 ? " (what was written is incomplete)" : "") << "\n";
        return 1;
    }
    if (written == 0) {
        std::cerr << "quillbox convert: " << source << " has no body to convert\n";
        return 1;
    }
    return 0;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

// What the host makes of each e-mail, as the plug-in will read it.
int show(const std::vector<std::string>& files) {
    int status = 0;
    bool first = true;
    for (const std::string& file : files) {
        std::string problem;
        const auto message = mail::MailMessage::fromFile(file, &problem);
        if (!message) {
            std::cerr << "quillbox show: " << file << ": " << foundation::terminalSafe(problem)
                      << "\n";
            status = 1;
            continue;
        }
        if (!message->warning().empty()) {
            std::cerr << "quillbox show: " << foundation::terminalSafe(file)
                      << ": warning: " << message->warning() << "\n";
        }
        std::cout << (first ? "" : "\n");
        first = false;
        const auto body = message->preferredBodyPart();
        using foundation::terminalSafe;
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
        if (message->structureCut()) {
            std::cout << "structure: too deep or damaged; not every part could be read\n";
        }
        for (const auto& attachment : message->attachments()) {
            std::cout << "attachment: " << foundation::terminalSafe(attachment.fileName) << '\t'
                      << attachment.data.size() << "\n";
        }
    }
    return status;
}

int start(const mail::HostOptions& options, const std::vector<std::string>& folders) {
    bool failed = false;
    const auto loaded = boot("start", options, folders, &failed);
    if (loaded.empty()) {
        return 1;
    }
    std::cout << "host: Mail 10." << options.osMinorVersion
              << (options.classPrefix.empty() ? "" : ", classes prefixed " + options.classPrefix)
              << "\n";
    for (const std::string& name : loaded) {
        std::cout << "loaded: " << name << "\n";
    }
    return failed ? 1 : 0;
}

// Alerts in the command: the answers given with --alert-answers, in order;
// then, on a terminal, a prompt; else the default button.
void answerAlerts(std::vector<int> answers) {
    auto queue = std::make_shared<std::vector<int>>(answers.rbegin(), answers.rend());
    appkit::NSAlert::setResponder([queue](appkit::NSAlert& alert) -> std::int64_t {
        std::cerr << "\n[alert] " << alert.messageText << "\n";
        if (!alert.informativeText.empty()) {
            std::cerr << alert.informativeText << "\n";
        }
        for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
            std::cerr << "  " << i + 1 << ") " << alert.buttons[i] << "\n";
        }
        int choice = 1;
        if (!queue->empty()) {
            choice = queue->back();
            queue->pop_back();
        } else if (isatty(STDIN_FILENO)) {
            std::cerr << "choose [1]: ";
            std::string line;
            std::getline(std::cin, line);
            try {
                choice = line.empty() ? 1 : std::stoi(line);
            } catch (const std::exception&) {
                choice = 1;
            }
        }
        std::cerr << "  -> " << choice << "\n";
        return appkit::NSAlertFirstButtonReturn + choice - 1;
    });
}

} // namespace

// In a sanitizer build: fontconfig keeps its font cache until the process
// ends (pango never calls FcFini); that is not a leak of ours.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    CLI::App app{"Quillbox turns e-mails into notes. This command is a headless mail host that\n"
                 "loads the Quillbox plug-in and drives it from the command line.",
                 "quillbox"};
    app.set_version_flag("--version", std::string(QUILLBOX_VERSION));
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "Mirror the system log lines to stderr");
    mail::HostOptions hostOptions;
    app.add_option("--os-minor", hostOptions.osMinorVersion,
                   "The system version the host reports: 10.N")
        ->capture_default_str()
        ->check(CLI::Range(0, 99));
    std::vector<int> alertAnswers;
    app.add_option("--alert-answers", alertAnswers,
                   "Buttons to press in the alerts that come up, in order (1, 2, 3)")
        ->delimiter(',')
        ->check(CLI::Range(1, 3));
    app.add_option("--host-class-prefix", hostOptions.classPrefix,
                   "Prefix of the mail client's classes")
        ->check(CLI::IsMember({"", "MF", "MC"}));
    app.footer("Data lives in $QUILLBOX_HOME (default ~/.local/share/quillbox).");

    std::vector<std::string> bundleFolders{
        (foundation::libraryDirectory() / "Mail" / "Bundles").string(), QUILLBOX_BUILD_BUNDLES};
    std::string source = "-";
    CLI::App* convertVerb = app.add_subcommand(
        "convert", "Convert HTML (or an e-mail file's body) into a note's ENML content, written\n"
                   "out as it is made (exit status 1: what was written is incomplete)\n"
                   "Example: quillbox convert page.html > note.enml");
    convertVerb
        ->add_option("FILE", source, "HTML file, e-mail file (*.eml), or - for standard input")
        ->capture_default_str();
    convertVerb
        ->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    const auto runService = addServiceCommands(app);
    const auto runAccount = addAccountCommands(
        app,
        [&](const char* verb) {
            bool failed = false;
            return !boot(verb, hostOptions, bundleFolders, &failed).empty() && !failed;
        },
        &bundleFolders);
    CLI::App* startVerb = app.add_subcommand(
        "start", "Boot the mail host, load its plug-ins and run until start-up is done\n"
                 "Example: quillbox --os-minor 9 start");
    startVerb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    std::vector<std::string> quickMails;
    CLI::App* quickVerb = app.add_subcommand(
        "quick", "Select the e-mails and choose \"Create quick note\" (e-mail files, mbox files, "
                 "Maildir folders)\nExample: quillbox quick --tag urgent mail.eml");
    quickVerb->add_option("MAIL", quickMails, "E-mails")->required();
    QuickAnswers quickAnswers;
    quickVerb->add_option("--notebook", quickAnswers.notebook,
                          "In the quick-note dialog, choose this notebook");
    quickVerb->add_flag("--business", quickAnswers.business,
                        "The --notebook is a business notebook");
    quickVerb->add_option("--tag", quickAnswers.tags,
                          "In the quick-note dialog, type this tag (repeatable)");
    quickVerb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    ScreenshotRequest shot;
    CLI::App* screenshotVerb = app.add_subcommand(
        "screenshot", "Draw one of the plug-in's views into a PNG: preferences, quick-dialog MAIL, "
                      "note-dialog MAIL (after link), tag-cloud TAG..., switch on|off|disabled\n"
                      "Example: quillbox screenshot switch on --out switch.png");
    screenshotVerb->add_option("WHAT", shot.what, "What to draw")->required();
    screenshotVerb->add_option("ARGS", shot.arguments, "The e-mail, the tags or the state");
    screenshotVerb->add_option("--out", shot.out, "The PNG file to write")->required();
    screenshotVerb->add_option("--lang", shot.language,
                               "The language to show it in (de, en; as LANG is written)");
    screenshotVerb
        ->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    std::string noteMail;
    NoteAnswers noteAnswers;
    CLI::App* noteVerb = app.add_subcommand(
        "note", "Select one e-mail and choose \"Create note\": the note dialog opens with the "
                "e-mail in the editor; the options are typed into it, then Save\n"
                "Example: quillbox note --title \"Trip\" --tag travel --reminder \"2027-01-10 "
                "09:00\" mail.eml");
    noteVerb->add_option("MAIL", noteMail, "One e-mail (a file, or an mbox of one)")->required();
    noteVerb->add_option("--title", noteAnswers.title, "Type this title");
    noteVerb->add_option("--notebook", noteAnswers.notebook, "Choose this notebook");
    noteVerb->add_flag("--business", noteAnswers.business, "The --notebook is a business notebook");
    noteVerb->add_option("--tag", noteAnswers.tags, "Type this tag (repeatable)");
    noteVerb->add_option("--reminder", noteAnswers.reminder,
                         "Turn the reminder on at this date: YYYY-MM-DD HH:MM, local time");
    auto* htmlOption = noteVerb->add_option("--html", noteAnswers.htmlFile,
                                            "Replace the editor's content with this HTML file");
    noteVerb
        ->add_option("--edit", noteAnswers.editScript,
                     "Run this script file in the editor's page (its CKEDITOR.instances.editor)")
        ->excludes(htmlOption);
    noteVerb->add_flag("--no-attachments", noteAnswers.noAttachments,
                       "Untick \"Include email attachments\"");
    noteVerb->add_option("--screenshot", noteAnswers.screenshot,
                         "Write a PNG picture of the editor after it has loaded");
    noteVerb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    std::vector<std::string> menuMails;
    CLI::App* menuVerb = app.add_subcommand(
        "menu", "Select the e-mails and print the plug-in's pop-up menu as it opens "
                "(index, kind, title, enabled, shortcut)\nExample: quillbox menu mail.eml");
    menuVerb->add_option("MAIL", menuMails, "E-mails (files, mbox files, Maildir folders)")
        ->required();
    std::string chosenTitle;
    std::vector<std::string> chooseMails;
    CLI::App* chooseVerb = app.add_subcommand(
        "choose", "Select the e-mails and choose a menu item by its title, as a click does\n"
                  "Example: quillbox choose \"Create quick note\" mail.eml");
    chooseVerb->add_option("TITLE", chosenTitle, "The item's title")->required();
    chooseVerb->add_option("MAIL", chooseMails, "E-mails")->required();
    std::vector<std::string> listMailsArgs;
    CLI::App* listVerb = app.add_subcommand(
        "list", "The message list as the host draws it: subject, indicator (none, noted, "
                "pending), notes, file\nExample: quillbox list samples/*.eml");
    listVerb->add_option("MAIL", listMailsArgs, "E-mails")->required();
    std::string openMail;
    int openWhich = 1;
    CLI::App* openVerb =
        app.add_subcommand("open", "Open the N-th note made from the e-mail (its page, read-only)\n"
                                   "Example: quillbox open mail.eml 1");
    openVerb->add_option("MAIL", openMail, "The e-mail")->required();
    openVerb->add_option("N", openWhich, "Which of its notes (from 1)")->capture_default_str();
    for (CLI::App* verb : {menuVerb, chooseVerb, listVerb, openVerb}) {
        verb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
            ->capture_default_str();
    }
    CLI::App* statusVerb = app.add_subcommand(
        "status", "What the plug-in knows of the account: linked, account, notebooks, tags, "
                  "associations, the queue\nExample: quillbox status");
    std::vector<std::string> notesMails;
    CLI::App* notesVerb = app.add_subcommand(
        "notes", "The notes made from each e-mail, with their links\nExample: quillbox notes "
                 "samples/*.eml");
    notesVerb->add_option("MAIL", notesMails, "E-mails")->required();
    bool forceSync = false;
    CLI::App* syncVerb = app.add_subcommand(
        "sync", "Refresh the account's notebooks, tags and notes made from e-mails\n"
                "Example: quillbox sync --force");
    syncVerb->add_flag("--force", forceSync, "Whatever the service's update count says");
    for (CLI::App* verb : {statusVerb, notesVerb, syncVerb}) {
        verb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
            ->capture_default_str();
    }
    double residentSeconds = 0;
    CLI::App* runVerb = app.add_subcommand(
        "run", "Stay resident like the mail client: timers fire, the queue retries, the sync "
               "runs; SIGINT/SIGTERM stop it\nExample: quillbox run --for 900");
    runVerb->add_option("--for", residentSeconds, "Seconds to stay (default: until stopped)")
        ->check(CLI::NonNegativeNumber);
    runVerb->add_option("--bundles", bundleFolders, "Folders to load *.mailbundle plug-ins from")
        ->capture_default_str();
    std::vector<std::string> mails;
    CLI::App* showVerb =
        app.add_subcommand("show", "Show what the host makes of each e-mail (RFC 822 files)\n"
                                   "Example: quillbox show mail.eml");
    showVerb->add_option("MAIL", mails, "E-mail files")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are answers; anything else is a usage error.
        return app.exit(e) == 0 ? 0 : 2;
    }
    foundation::setLogToStderr(verbose);
    answerAlerts(alertAnswers);

    if (*convertVerb) {
        return convert(source, hostOptions, bundleFolders);
    }
    if (*startVerb) {
        return start(hostOptions, bundleFolders);
    }
    if (*showVerb) {
        return show(mails);
    }
    const auto mailsOf = [](const std::vector<std::string>& arguments) {
        bool failed = false;
        return readMails(arguments, &failed);
    };
    if (*runVerb) {
        return stayResident(residentSeconds, hostOptions, bundleFolders);
    }
    if (*statusVerb) {
        return status(hostOptions, bundleFolders);
    }
    if (*notesVerb) {
        return notesOf(mailsOf(notesMails), hostOptions, bundleFolders);
    }
    if (*syncVerb) {
        return syncAccount(forceSync, hostOptions, bundleFolders);
    }
    if (*menuVerb) {
        return showMenu(mailsOf(menuMails), hostOptions, bundleFolders);
    }
    if (*chooseVerb) {
        return chooseItem(chosenTitle, mailsOf(chooseMails), hostOptions, bundleFolders);
    }
    if (*listVerb) {
        return listMails(mailsOf(listMailsArgs), hostOptions, bundleFolders);
    }
    if (*openVerb) {
        return openNote(mailsOf({openMail}), openWhich, hostOptions, bundleFolders);
    }
    if (*screenshotVerb) {
        return screenshot(shot, hostOptions, bundleFolders);
    }
    if (*noteVerb) {
        if (noteAnswers.business && !noteAnswers.notebook) {
            std::cerr << "quillbox note: --business needs --notebook NAME\n";
            return 2;
        }
        return note(noteMail, noteAnswers, hostOptions, bundleFolders);
    }
    if (*quickVerb) {
        if (quickAnswers.business && !quickAnswers.notebook) {
            std::cerr << "quillbox quick: --business needs --notebook NAME\n";
            return 2;
        }
        return quick(quickMails, quickAnswers, hostOptions, bundleFolders);
    }
    if (app.got_subcommand("service")) {
        return runService();
    }
    if (const auto status = runAccount()) {
        return *status;
    }
    std::cout << app.help();
    return 0;
}
