// HTML bytes of any kind through the converter, whole and in pieces: no
// crash, no sanitizer report, no hang, and every ENML it gives is well-formed
// XML.
#include "ENHTMLtoENMLConverter.h"

#include <cstdlib>
#include <libxml/parser.h>

namespace {

// Gathers what a converter fed in pieces gives.
struct Collector : ENHTMLtoENMLConverterDelegate {
    std::string enml;
    void htmlConverterDidGenerateString(ENHTMLtoENMLConverter&, std::string_view s) override {
        enml += s;
    }
};

void requireWellFormed(const std::string& enml) {
    if (enml.empty()) {
        return;
    }
    xmlDocPtr document = xmlReadMemory(enml.data(), static_cast<int>(enml.size()), nullptr, "UTF-8",
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) {
        std::abort();
    }
    xmlFreeDoc(document);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    requireWellFormed(ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html));

    // Pieces of 1 to 64 bytes, the size taken from the input's first byte.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    auto converter = ENHTMLtoENMLConverter::create();
    auto collector = std::make_shared<Collector>();
    converter->setDelegate(collector);
    for (std::size_t at = 0; at < html.size(); at += piece) {
        converter->writeData(html.substr(at, piece));
    }
    converter->finish();
    requireWellFormed(collector->enml);
    return 0;
}
