/*
 * Validates a text as an ENML document by having libxml2 parse it with DTD loading and validation
 * turned on. The parser uses the external entity loader this code installs, and network fetches
 * are turned off. A per-context error handler collects the first complaint into a string on the
 * stack, reached through the context's private pointer. A parse that passes still fails unless the
 * document has an internal subset, has children and has en-note as its root element.
 */
#include "ENMLValidation.h"

#include "ENXMLDTD.h"

#include <libxml/parser.h>
#include <memory>

namespace {

struct ContextFree {
    void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};
struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};

// Complaints stay with their context instead of going to stderr; the first
// one is kept for the caller.
void collect(void* user, xmlErrorPtr problem) {
    auto* context = static_cast<xmlParserCtxtPtr>(user);
    auto* first = static_cast<std::string*>(context->_private);
    // Keeps only the first complaint that is an error and not a warning. Later errors are dropped,
    // so the message the caller sees names the earliest problem.
    if (!first->empty() || !problem || problem->level == XML_ERR_WARNING) {
        return;
    }
    *first = problem->message ? problem->message : "unknown error";
    // libxml2 messages end in a newline, and this strips it; for example "Opening and ending tag
    // mismatch\n" becomes "...mismatch".
    while (!first->empty() && first->back() == '\n') {
        first->pop_back();
    }
}

} // namespace

bool ENMLIsValid(std::string_view enml, std::string* error) {
    // This is called before every parse so that the DTD named by the document resolves through the
    // installed loader.
    ENXMLInstallExternalEntityLoader();
    std::string first;
    std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
    if (!context) {
        if (error) {
            *error = "out of memory";
        }
        return false;
    }
    // The handler and its target are set before the parse. The target is a local string, so the
    // context must not outlive this call, and the unique_ptr frees it on return.
    context->sax->serror = collect;
    context->_private = &first;
    std::unique_ptr<xmlDoc, DocFree> document(
        xmlCtxtReadMemory(context.get(), enml.data(), static_cast<int>(enml.size()), nullptr,
                          "UTF-8", XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID | XML_PARSE_NONET));
    // A returned document is not enough: the wellFormed and valid flags carry the DTD verdict.
    bool valid = document && context->wellFormed && context->valid;
    // A document without a DOCTYPE has no intSubset, so there is nothing to validate it against. A
    // DTD-valid document with another root is also refused, with a message of its own.
    if (valid && (!document->intSubset || !document->children ||
                  xmlDocGetRootElement(document.get()) == nullptr ||
                  std::string_view(reinterpret_cast<const char*>(
                      xmlDocGetRootElement(document.get())->name)) != "en-note")) {
        valid = false;
        first = "the root element is not en-note";
    }
    if (!valid && error) {
        *error = first.empty() ? "not a valid ENML document" : first;
    }
    return valid;
}
