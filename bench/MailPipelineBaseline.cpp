// The floor for making notes of many e-mails: what any such tool must do —
// parse each e-mail (GMime) and convert its HTML — without the mail host,
// the plug-in or the note service. Also writes the benchmark's e-mails.
//
//   mail_pipeline_baseline --generate N FILE.mbox [FIRST]
//                                                   N e-mails of mixed sizes, some with
//                                                   attachments, numbered from FIRST (0): distinct
//                                                   batches
//   mail_pipeline_baseline FILE.mbox                parse and convert each; prints the count
#include "ENHTMLtoENMLConverter.h"
#include "mail/MailMessage.h"

#include "foundation/Files.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string generated(int index) {
    const int paragraphs = 1 + (index * 7) % 40; // from a line to a long newsletter
    std::string html = "<html><body><h1>Report " + std::to_string(index) + "</h1>";
    for (int p = 0; p < paragraphs; ++p) {
        html += "<p>Paragraph " + std::to_string(p) +
                " with <b>bold</b>, <a href=\"https://example.org/item/" + std::to_string(p) +
                "\">a link</a> and &eacute;t&eacute; text that goes on for a while.</p>";
        if (p % 10 == 9) {
            html += "<table border=\"1\"><tr><td>a</td><td>b</td></tr><tr><td>1</td><td>2</td>"
                    "</tr></table>";
        }
    }
    html += "</body></html>";
    std::string mail = "From bench@example.org Sat Jun  7 10:00:00 2025\n"
                       "From: Bench <bench@example.org>\nTo: you@example.net\nSubject: Report " +
                       std::to_string(index) +
                       "\nDate: Sat, 7 Jun 2025 10:00:00 +0000\n"
                       "Message-ID: <bench-" +
                       std::to_string(index) + "@example.org>\nMIME-Version: 1.0\n";
    if (index % 5 == 0) { // every fifth carries an attachment
        mail += "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                "Content-Type: text/html; charset=utf-8\n\n" +
                html +
                "\n--b\nContent-Type: application/pdf; name=\"r.pdf\"\n"
                "Content-Disposition: attachment; filename=\"r.pdf\"\n"
                "Content-Transfer-Encoding: base64\n\n";
        for (int line = 0; line < 20 + index % 50; ++line) {
            mail += "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSL0ZpbHRlci9GbGF0\n";
        }
        mail += "--b--\n\n";
    } else {
        mail += "Content-Type: text/html; charset=utf-8\n\n" + html + "\n\n";
    }
    return mail;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--generate") {
        std::ofstream out(argv[3], std::ios::binary);
        const int first = argc == 5 ? std::stoi(argv[4]) : 0;
        for (int i = first; i < first + std::stoi(argv[2]); ++i) {
            out << generated(i);
        }
        return out ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: mail_pipeline_baseline [--generate N] FILE.mbox [FIRST]\n");
        return 2;
    }
    std::string problem;
    const auto bytes = foundation::readFile(argv[1], &problem);
    const auto mails = bytes ? mail::MailMessage::splitMbox(*bytes) : std::nullopt;
    if (!mails) {
        std::fprintf(stderr, "%s: %s\n", argv[1], bytes ? "not an mbox file" : problem.c_str());
        return 1;
    }
    std::size_t converted = 0;
    for (const auto& text : *mails) {
        const auto message = mail::MailMessage::fromBytes(text);
        if (message) {
            converted += ENHTMLtoENMLConverter::create()
                                 ->enmlFromHTMLContent(message->renderedHTML())
                                 .empty()
                             ? 0
                             : 1;
        }
    }
    std::printf("%zu e-mails converted\n", converted);
    return 0;
}
