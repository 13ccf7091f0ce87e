// quillbox: a headless mail host that loads the Quillbox plug-in and lets a
// person drive it from the command line. Each verb registers itself from its
// own file (verbs/); this file holds what all verbs share.

#include "Verb.h"

#include "appkit/AppKit.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef QUILLBOX_VERSION
#define QUILLBOX_VERSION "0.0.0"
#endif

namespace {

// One answer to an alert: the button (1, 2, 3) and whether "don't ask
// again" is ticked, written "2+"; nothing when the text is no answer.
struct AlertAnswer {
    int button = 1;
    bool dontAskAgain = false;
};
std::optional<AlertAnswer> parseAlertAnswer(const std::string& text) {
    if (text.empty() || text.size() > 2 || text[0] < '1' || text[0] > '3' ||
        (text.size() == 2 && text[1] != '+')) {
        return std::nullopt;
    }
    return AlertAnswer{text[0] - '0', text.size() == 2};
}

// Alerts in the command: the answers given with --alert-answers, in order;
// then, on a terminal, a prompt; else the alternate button ("Not now",
// "Cancel"), which opens nothing.
void answerAlerts(const std::vector<std::string>& given) {
    auto queue = std::make_shared<std::vector<AlertAnswer>>();
    for (auto it = given.rbegin(); it != given.rend(); ++it) {
        queue->push_back(*parseAlertAnswer(*it)); // checked when parsed
    }
    appkit::NSAlert::setResponder([queue](appkit::NSAlert& alert) -> std::int64_t {
        std::cerr << "\n[alert] " << alert.messageText << "\n";
        if (!alert.informativeText.empty()) {
            std::cerr << alert.informativeText << "\n";
        }
        for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
            std::cerr << "  " << i + 1 << ") " << alert.buttons[i] << "\n";
        }
        AlertAnswer answer{alert.buttons.size() >= 2 ? 2 : 1, false};
        if (!queue->empty()) {
            answer = queue->back();
            queue->pop_back();
        } else if (isatty(STDIN_FILENO)) {
            std::cerr << "choose [" << answer.button << "]"
                      << (alert.showsSuppressionButton ? " (add + not to be asked again)" : "")
                      << ": ";
            std::string line;
            std::getline(std::cin, line);
            if (const auto typed = parseAlertAnswer(line)) {
                answer = *typed;
            }
        }
        if (answer.button > static_cast<int>(std::max<std::size_t>(alert.buttons.size(), 1))) {
            answer.button = 1;
        }
        const bool ticked = answer.dontAskAgain && alert.showsSuppressionButton;
        alert.suppressionButtonState = ticked;
        std::cerr << "  -> " << answer.button << (ticked ? " (don't ask again)" : "") << "\n";
        return appkit::NSAlertFirstButtonReturn + answer.button - 1;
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
    cli::Globals globals;
    globals.bundleFolders = {(foundation::libraryDirectory() / "Mail" / "Bundles").string(),
                             QUILLBOX_BUILD_BUNDLES};
    app.add_option("--os-minor", globals.host.osMinorVersion,
                   "The system version the host reports: 10.N")
        ->capture_default_str()
        ->check(CLI::Range(0, 99));
    std::vector<std::string> alertAnswers;
    app.add_option("--alert-answers", alertAnswers,
                   "Buttons to press in the alerts that come up, in order (1, 2, 3); a + "
                   "after one (2+) also ticks \"don't ask again\"")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(
            [](const std::string& text) {
                return parseAlertAnswer(text) ? std::string()
                                              : "an answer is 1, 2 or 3, with + to not be "
                                                "asked again: " +
                                                    text;
            },
            "1|2|3[+]");
    app.add_option("--host-class-prefix", globals.host.classPrefix,
                   "Prefix of the mail client's classes")
        ->check(CLI::IsMember({"", "MF", "MC"}));
    app.footer("Data lives in $QUILLBOX_HOME (default ~/.local/share/quillbox).");

    std::vector<cli::Verb> verbs;
    for (const cli::VerbSetup& setup : cli::registeredVerbs()) {
        for (cli::Verb& verb : setup(app, globals)) {
            verbs.push_back(std::move(verb));
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are answers; anything else is a usage error.
        return app.exit(e) == 0 ? 0 : 2;
    }
    foundation::setLogToStderr(verbose);
    answerAlerts(alertAnswers);
    for (const cli::Verb& verb : verbs) {
        if (verb.command && verb.command->parsed()) {
            cli::currentVerb() = verb.command->get_name();
            // Verbs that only look leave a data home that does not exist uncreated.
            static const std::set<std::string> kLooking = {"status", "list", "notes", "menu",
                                                           "show"};
            std::error_code ec;
            if (kLooking.contains(cli::currentVerb()) &&
                !std::filesystem::exists(foundation::quillboxHome(), ec)) {
                foundation::UserDefaults::holdWrites(true);
            }
            const int status = verb.run();
            // An input that could not be read, or a plug-in that failed to
            // start, fails the command even when the rest went well.
            return status == 0 && cli::partlyFailed() ? 1 : status;
        }
    }
    std::cout << app.help();
    return 0;
}
