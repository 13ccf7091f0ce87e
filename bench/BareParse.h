/*
 * Runs libxml2's HTML push parser with SAX callbacks that do nothing, so the measured cost is the
 * parse alone. It feeds the input in 64 KiB chunks and then one terminating call.
 */
#pragma once

// The floor of HTML conversion on libxml2: a bare HTML push parse with empty
// SAX callbacks, fed in 64 KiB chunks.

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <string_view>

namespace barehtml {

inline void emptyStart(void*, const xmlChar*, const xmlChar**) {}
inline void emptyEnd(void*, const xmlChar*) {}
inline void emptyCharacters(void*, const xmlChar*, int) {}
// Swallowing errors keeps malformed input from printing messages that would be timed too.
inline void quiet(void*, const char*, ...) {}

inline void parse(std::string_view html) {
    htmlSAXHandler handler{};
    handler.initialized = 1;
    handler.startElement = emptyStart;
    handler.endElement = emptyEnd;
    handler.characters = emptyCharacters;
    handler.error = quiet;
    handler.fatalError = quiet;
    htmlParserCtxtPtr context =
        htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    // The parser keeps the UTF-8 encoding given at creation even if the page declares another, and
    // never fetches anything over the network.
    htmlCtxtUseOptions(context, HTML_PARSE_IGNORE_ENC | HTML_PARSE_NONET);
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t at = 0; at < html.size(); at += kChunk) {
        htmlParseChunk(context, html.data() + at,
                       static_cast<int>(std::min(kChunk, html.size() - at)), 0);
    }
    // The terminate flag makes the parser flush what it still buffers and close open elements.
    htmlParseChunk(context, nullptr, 0, 1);
    htmlFreeParserCtxt(context);
}

} // namespace barehtml
