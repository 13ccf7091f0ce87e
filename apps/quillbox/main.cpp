// quillbox: a headless mail host that loads the Quillbox plug-in and lets a
// person drive it from the command line.

#include "ENHTMLtoENMLConverter.h"
#include "ServiceCommands.h"

#include "foundation/Log.h"
#include "objc/Runtime.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>

#ifndef QUILLBOX_VERSION
#define QUILLBOX_VERSION "0.0.0"
#endif

namespace {

// HTML in (a file, or "-" for standard input), ENML out on standard output.
int convert(const std::string& source) {
    std::string html;
    if (source == "-") {
        html.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::cerr << "quillbox convert: cannot read " << source << "\n";
            return 1;
        }
        html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    try {
        const std::string enml = ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html);
        if (enml.empty()) {
            std::cerr << "quillbox convert: " << source << " has no body to convert\n";
            return 1;
        }
        std::cout << enml;
        return 0;
    } catch (const objc::Exception& e) {
        std::cerr << "quillbox convert: " << e.name() << ": " << e.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Quillbox turns e-mails into notes. This command is a headless mail host that\n"
                 "loads the Quillbox plug-in and drives it from the command line.",
                 "quillbox"};
    app.set_version_flag("--version", std::string(QUILLBOX_VERSION));
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "Mirror the system log lines to stderr");
    app.footer("Data lives in $QUILLBOX_HOME (default ~/.local/share/quillbox).");

    std::string source = "-";
    CLI::App* convertVerb =
        app.add_subcommand("convert", "Convert HTML into a note's ENML content");
    convertVerb->add_option("FILE", source, "HTML file, or - for standard input")
        ->capture_default_str();
    const auto runService = addServiceCommands(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    foundation::setLogToStderr(verbose);

    if (*convertVerb) {
        return convert(source);
    }
    if (app.got_subcommand("service")) {
        return runService();
    }
    std::cout << app.help();
    return 0;
}
