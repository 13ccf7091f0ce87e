/*
 * Checks note content against the ENML 2 definition and looks up the definition's named entities.
 * The definition is read once per process from the service resource directory, with the three
 * XHTML entity-set files spliced in where the DTD references them, and the parsed DTD (or the
 * reason it failed) is kept for the life of the process. checkENML parses the content with a fresh
 * parser context whose handler records the first error. It then requires an en-note root and a
 * document type declaration, and validates the tree against the loaded DTD. enmlEntityText reads
 * the same loaded DTD's entity table, falling back to the predefined XML entities.
 */
#include "ENMLValidation.h"

#include "foundation/Files.h"
#include "foundation/XmlHandles.h"

#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/valid.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#ifndef QUILLBOX_SERVICE_RESOURCES
#define QUILLBOX_SERVICE_RESOURCES "Resources"
#endif

namespace evernote {

namespace {

// Deleters that let unique_ptr release libxml2's DTD and validation contexts with their own free
// functions.
struct DtdFree {
    void operator()(xmlDtdPtr d) const { xmlFreeDtd(d); }
};
struct ValidFree {
    void operator()(xmlValidCtxtPtr c) const { xmlFreeValidCtxt(c); }
};

// The definition with its three entity sets written in place of their
// references, so parsing it loads nothing from outside: no entity loader (the
// plug-in installs one of its own in the same process) is asked.
struct Definition {
    // Null when loading failed; problem then holds the reason, and the public functions report it
    // instead of checking.
    std::unique_ptr<xmlDtd, DtdFree> dtd;
    std::string problem;
};

// call_once runs the load for the first caller only. Later callers, on any thread, get the same
// result, including a failure: nothing is retried until the process restarts.
const Definition& definition() {
    static Definition loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        const auto directory = serviceResourceDirectory();
        std::string problem;
        auto text = foundation::readFile(directory / "enml2.dtd", &problem);
        if (!text) {
            loaded.problem = "cannot read the ENML definition: " + problem;
            return;
        }
        // Each reference is replaced at its first occurrence only. A reference absent from the DTD
        // text is reported the same way as an unreadable entity file.
        for (const auto& [reference, file] : {std::pair{"%HTMLlat1;", "xhtml-lat1.ent"},
                                              std::pair{"%HTMLsymbol;", "xhtml-symbol.ent"},
                                              std::pair{"%HTMLspecial;", "xhtml-special.ent"}}) {
            const auto set = foundation::readFile(directory / file, &problem);
            const auto at = text->find(reference);
            if (!set || at == std::string::npos) {
                loaded.problem = std::string("cannot read the entity set ") + file + ": " + problem;
                return;
            }
            text->replace(at, std::string_view(reference).size(), *set);
        }
        // The buffer points into text, which must stay alive until xmlIOParseDTD returns; it does,
        // because text is local to this call.
        xmlParserInputBufferPtr input = xmlParserInputBufferCreateMem(
            text->data(), static_cast<int>(text->size()), XML_CHAR_ENCODING_UTF8);
        // xmlIOParseDTD takes the buffer over, also when it fails.
        loaded.dtd.reset(input ? xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_UTF8) : nullptr);
        // Also reached when the memory buffer could not be created, since a null input leaves dtd
        // null.
        if (!loaded.dtd) {
            loaded.problem = "the ENML definition does not parse";
        }
    });
    return loaded;
}

// Complaints stay with the check; the first error is kept. libxml2 hands the
// parser context to this callback; its _private slot holds the text.
void collect(void* user, xmlErrorPtr error) {
    // user is the parser context; checkENML sets its _private slot to the local string that
    // collects the first error, so this must only be installed together with that slot.
    auto* first = static_cast<std::string*>(static_cast<xmlParserCtxtPtr>(user)->_private);
    // Warnings, null errors and every error after the first are ignored; trailing newlines from
    // libxml2's message are stripped.
    if (!first->empty() || !error || error->level == XML_ERR_WARNING) {
        return;
    }
    *first = error->message ? error->message : "unknown error";
    while (!first->empty() && first->back() == '\n') {
        first->pop_back();
    }
}

// The validation context's userData is the string itself, not a parser context. The formatted
// message is cut at 511 bytes by vsnprintf.
void collectValidity(void* user, const char* format, ...) {
    auto* first = static_cast<std::string*>(user);
    if (!first->empty()) {
        return;
    }
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    *first = message;
    while (!first->empty() && first->back() == '\n') {
        first->pop_back();
    }
}

} // namespace

std::filesystem::path serviceResourceDirectory() {
    // The environment variable wins only when set and non-empty; otherwise the compile-time
    // QUILLBOX_SERVICE_RESOURCES, which defaults to the relative path "Resources".
    if (const char* set = std::getenv("QUILLBOX_SERVICE_RESOURCES"); set && *set) {
        return set;
    }
    return QUILLBOX_SERVICE_RESOURCES;
}

// Returns Unavailable when the definition or a parser context cannot be had, Invalid with the
// first reason when any check fails, and Valid otherwise. problem is written only in the first two
// cases, never on Valid.
ENMLCheck checkENML(std::string_view enml, std::string* problem) {
    const Definition& enml2 = definition();
    if (!enml2.dtd) {
        if (problem) {
            *problem = enml2.problem;
        }
        return ENMLCheck::Unavailable;
    }
    std::string first;
    foundation::XmlParserContext context(xmlNewParserCtxt());
    if (!context) {
        if (problem) {
            *problem = "out of memory";
        }
        return ENMLCheck::Unavailable;
    }
    // Only the structured handler reports; the older error and warning callbacks are cleared so
    // messages are not also printed.
    context->sax->serror = collect;
    context->sax->error = nullptr;
    context->sax->warning = nullptr;
    context->_private = &first;
    // Named entities of the content are not expanded from outside: the
    // document's own declaration is ignored and ours is checked against.
    foundation::XmlDocument document(
        xmlCtxtReadMemory(context.get(), enml.data(), static_cast<int>(enml.size()), nullptr,
                          "UTF-8", XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    // Both a parsed tree and the well-formed flag are required; each later check runs only while
    // valid still holds, so first keeps the earliest reason.
    bool valid = document && context->wellFormed;
    if (valid &&
        (!root || std::string_view(reinterpret_cast<const char*>(root->name)) != "en-note")) {
        valid = false;
        first = "the root element is not en-note";
    }
    // The declaration must be present even though validation below uses the service's DTD, not the
    // one the content declares.
    if (valid && !document->intSubset) {
        valid = false;
        first = "the content has no ENML document type declaration";
    }
    if (valid) {
        std::unique_ptr<xmlValidCtxt, ValidFree> validity(xmlNewValidCtxt());
        std::string invalid;
        validity->userData = &invalid;
        validity->error = collectValidity;
        validity->warning = nullptr;
        // xmlValidateDtd returns 1 for a valid document; any other value counts as invalid.
        valid = xmlValidateDtd(validity.get(), document.get(), enml2.dtd.get()) == 1;
        if (!valid) {
            first = invalid.empty() ? "the content is not valid ENML" : invalid;
        }
    }
    if (!valid && problem) {
        *problem = first.empty() ? "not a valid ENML document" : first;
    }
    return valid ? ENMLCheck::Valid : ENMLCheck::Invalid;
}

// Returns the stored replacement text of an entity declared in the ENML definition, or of a
// predefined XML entity (amp, lt, gt, quot, apos), and nothing when the definition is unavailable
// or the entity has no content.
std::optional<std::string> enmlEntityText(std::string_view name) {
    const Definition& enml2 = definition();
    if (!enml2.dtd) {
        return std::nullopt;
    }
    const std::string key(name);
    xmlEntityPtr entity =
        enml2.dtd->entities
            ? static_cast<xmlEntityPtr>(xmlHashLookup(
                  static_cast<xmlHashTablePtr>(enml2.dtd->entities), BAD_CAST key.c_str()))
            : nullptr;
    if (!entity) {
        entity = xmlGetPredefinedEntity(BAD_CAST key.c_str());
    }
    if (!entity || !entity->content) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(entity->content));
}

} // namespace evernote
