#pragma once

// Owning handles for the libxml2 objects the layers parse with, so each
// document and parser context is freed on every path out.

#include <memory>

struct _xmlDoc;
struct _xmlParserCtxt;

namespace foundation {

struct XmlDocumentFree {
    void operator()(_xmlDoc* document) const noexcept;
};
using XmlDocument = std::unique_ptr<_xmlDoc, XmlDocumentFree>;

struct XmlParserContextFree {
    void operator()(_xmlParserCtxt* context) const noexcept;
};
using XmlParserContext = std::unique_ptr<_xmlParserCtxt, XmlParserContextFree>;

} // namespace foundation
