// The `quillbox convert` verb.

#include "../HostSession.h"
#include "../Verb.h"

#include "foundation/Files.h"
#include "foundation/StringEncoding.h"
#include "foundation/Text.h"
#include "mail/MailMessage.h"
#include "objc/Runtime.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <span>

namespace cli {

namespace {

// HTML in (a file, or "-" for standard input), ENML out on standard output.
// The loaded plug-in converts, as it does for a note.
int convert(const std::string& source, const mail::HostOptions& options,
            const std::vector<std::string>& folders) {
    std::string html;
    if (source == "-") {
        // Standard input is read whole, up to end of file, before anything is converted.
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
        // Only a source ending in ".eml" is parsed as an e-mail. "-" fails the suffix test, so
        // standard input is always treated as a page.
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
        // A cut structure still converts whatever body was read. Only an empty body ends the
        // command with 1 here.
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
    // Plug-ins load only after the input has been read and checked, so a bad input fails before
    // any bundle starts.
    if (loadPlugIns("convert", options, folders, false).empty()) {
        return 1;
    }
    // The converter is found by class name among the loaded bundles. When none provides it, the
    // command exits 1.
    const auto entry = objc::classHandle(objc::lookUpClass("HVQuillboxEntryPoints"));
    if (!entry) {
        std::cerr << "quillbox convert: the loaded plug-in cannot convert HTML\n";
        return 1;
    }
    // The note goes out in pieces as it is made: a large page is never held
    // twice over.
    std::size_t written = 0;
    // Holds the errno of the first failed fwrite or fflush. Once it is set, later pieces are
    // neither written nor counted in written.
    int writeError = 0;
    // The plug-in calls this with batches of values. Pieces that are not strings are skipped, and
    // a nil value is returned to it.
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
        std::array{objc::Value(std::move(html)), objc::Value(sink), objc::Value::out(&error)});
    // fflush reports errors that appear only when stdout's buffer is actually written out, after
    // every fwrite had succeeded.
    if (writeError == 0 && std::fflush(stdout) != 0) {
        writeError = errno;
    }
    // A write error is reported ahead of the conversion's own result, because the output is
    // incomplete either way.
    if (writeError != 0) {
        std::cerr << "quillbox convert: " << source
                  << ": the note could not be written out: " << std::strerror(writeError) << "\n";
        return 1;
    }
    // For example, if two pieces went out and then the conversion failed, stderr carries the
    // plug-in's error (or a generic text) and adds that the output is incomplete.
    if (!finished.boolValue()) {
        std::cerr << "quillbox convert: " << source << ": "
                  << (error.isNil() ? "the conversion failed" : error.stringValue())
                  << (written > 0 ? " (what was written is incomplete)" : "") << "\n";
        return 1;
    }
    // A conversion that reports success but writes no bytes still exits 1.
    if (written == 0) {
        std::cerr << "quillbox convert: " << source << " has no body to convert\n";
        return 1;
    }
    return 0;
}

const VerbRegistration kVerb(10, [](CLI::App& app, Globals& globals) -> std::vector<Verb> {
    // Defaults to "-", so `quillbox convert` with no FILE reads standard input.
    auto source = std::make_shared<std::string>("-");
    CLI::App* verb =
        addVerb(app, globals, "convert",
                "Convert HTML (or an e-mail file's body) into a note's ENML content, written\n"
                "out as it is made (exit status 1: what was written is incomplete)\n"
                "Example: quillbox convert page.html > note.enml");
    verb->add_option("FILE", *source, "HTML file, e-mail file (*.eml), or - for standard input")
        ->capture_default_str();
    return {{verb, [source, &globals]() -> int {
                 return convert(*source, globals.host, globals.bundleFolders);
             }}};
});

} // namespace

} // namespace cli
