/*
 * Deleters for owning handles that release libxml2 documents and parser contexts with the
 * library's own free functions.
 */
#include "foundation/XmlHandles.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace foundation {

void XmlDocumentFree::operator()(xmlDoc* document) const noexcept {
    xmlFreeDoc(document);
}

void XmlParserContextFree::operator()(xmlParserCtxt* context) const noexcept {
    xmlFreeParserCtxt(context);
}

} // namespace foundation
