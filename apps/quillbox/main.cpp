// quillbox: a headless mail host that loads the Quillbox plug-in and lets a
// person drive it from the command line.

#include "foundation/Log.h"

#include <CLI/CLI.hpp>

#include <iostream>

#ifndef QUILLBOX_VERSION
#define QUILLBOX_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    CLI::App app{"Quillbox turns e-mails into notes. This command is a headless mail host that\n"
                 "loads the Quillbox plug-in and drives it from the command line.",
                 "quillbox"};
    app.set_version_flag("--version", std::string(QUILLBOX_VERSION));
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "Mirror the system log lines to stderr");
    app.footer("Data lives in $QUILLBOX_HOME (default ~/.local/share/quillbox).");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    foundation::setLogToStderr(verbose);

    if (app.get_subcommands().empty()) {
        std::cout << app.help();
    }
    return 0;
}
