// HTML bytes of any kind through the converter: no crash, no sanitizer
// report, no hang, and every ENML it gives is well-formed XML.
#include "ENHTMLtoENMLConverter.h"

#include <cstdlib>
#include <libxml/parser.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const std::string enml = ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html);
    if (!enml.empty()) {
        xmlDocPtr document =
            xmlReadMemory(enml.data(), static_cast<int>(enml.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!document) {
            std::abort();
        }
        xmlFreeDoc(document);
    }
    return 0;
}
