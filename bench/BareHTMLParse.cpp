// The floor for `quillbox convert`: a bare libxml2 HTML push parse of a file
// with empty SAX callbacks, fed in 64 KiB chunks, as a whole process. The
// conversion benchmark script times both on the same input.
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void emptyStart(void*, const xmlChar*, const xmlChar**) {}
void emptyEnd(void*, const xmlChar*) {}
void emptyCharacters(void*, const xmlChar*, int) {}
void quiet(void*, const char*, ...) {}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_html_parse FILE.html\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    close(fd);

    htmlSAXHandler handler{};
    handler.initialized = 1;
    handler.startElement = emptyStart;
    handler.endElement = emptyEnd;
    handler.characters = emptyCharacters;
    handler.error = quiet;
    handler.fatalError = quiet;
    htmlParserCtxtPtr context =
        htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    htmlCtxtUseOptions(context, HTML_PARSE_IGNORE_ENC | HTML_PARSE_NONET);
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t at = 0; at < filled; at += kChunk) {
        const std::size_t size = std::min(kChunk, filled - at);
        htmlParseChunk(context, bytes.data() + at, static_cast<int>(size), 0);
    }
    htmlParseChunk(context, nullptr, 0, 1);
    htmlFreeParserCtxt(context);
    return 0;
}
