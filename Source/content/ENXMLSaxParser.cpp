/*
 * Wraps libxml2's push parser, in XML or HTML mode, and forwards its SAX events to a delegate. The
 * first appendBytes builds the context, wiring only the callbacks the delegate reports
 * implementing and handing libxml2 that first chunk; later chunks are pushed while a HoldDelegate
 * pins the parser and its delegate, and finalizeParser sends the end marker and drops the context.
 * Each parse entry point restarts, feeds and finalizes in that order, while stopParser and
 * stopWithError halt a parse in progress. Character data and comments that are not valid UTF-8 are
 * dropped, and such names and attribute values become the null marker.
 */
#include "ENXMLSaxParser.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Text.h"
#include "foundation/URLConnection.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

// A view of exactly length bytes, not stopping at a NUL, for the characters and CDATA callbacks.
std::string_view view(const xmlChar* s, int length) {
    return std::string_view(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length));
}

// Null stays null, and bytes that are not valid UTF-8 also become the null marker.
std::optional<std::string> decoded(const xmlChar* s) {
    if (!s) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(s));
    if (!foundation::isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

// vsnprintf cuts the message at 2047 bytes; trailing line breaks are removed so it fits one log
// line.
std::string formatMessage(const char* format, va_list args) {
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string message(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}

// Entities from the entity tables, handed to libxml2 as internal entities
// of the parser's own: libxml2 marks entities it has expanded, and the
// tables' declarations are shared. One copy per thread, so no two parsers
// ever write to the same one.
xmlEntityPtr resolvedEntity(const std::string& name, xmlEntityPtr declaration) {
    struct Copy {
        std::string name;
        std::string content;
        xmlEntity entity;
    };
    // Keyed by name and created on first use, so later calls for the same name return the cached
    // copy; the map lives as long as the thread, and the entity points into its Copy's own
    // strings.
    thread_local std::map<std::string, std::unique_ptr<Copy>> copies;
    auto& copy = copies[name];
    if (!copy) {
        copy = std::make_unique<Copy>();
        copy->name = name;
        copy->content =
            declaration->content ? reinterpret_cast<const char*>(declaration->content) : "";
        // Zeroed first so every field not set below is null or zero; orig equals content, and
        // length counts bytes, e.g. 2 for a single two-byte UTF-8 character.
        std::memset(&copy->entity, 0, sizeof(xmlEntity));
        copy->entity.type = XML_ENTITY_DECL;
        copy->entity.name = BAD_CAST copy->name.c_str();
        copy->entity.content = BAD_CAST copy->content.c_str();
        copy->entity.orig = copy->entity.content;
        copy->entity.length = static_cast<int>(copy->content.size());
        copy->entity.etype = XML_INTERNAL_GENERAL_ENTITY;
    }
    return &copy->entity;
}

} // namespace

// Holds the parser and its delegate for the length of a parse call; nested
// calls leave the outer hold in place.
struct ENXMLSaxParser::HoldDelegate {
    // outer is true when an enclosing parse call's hold already set parsing_; this hold then
    // neither sets nor clears it. keepAlive keeps the parser alive even if a callback drops the
    // last other reference.
    explicit HoldDelegate(ENXMLSaxParser& parser)
        : parser(parser)
        , keepAlive(parser.shared_from_this())
        , outer(parser.parsing_ != nullptr) {
        if (!outer) {
            // A strong reference to the delegate is held in parsing_ for the call; it is null when
            // the delegate is already gone.
            parser.parsing_ = parser.delegate_.lock();
        }
    }
    ~HoldDelegate() {
        if (!outer) {
            parser.parsing_.reset();
        }
    }
    HoldDelegate(const HoldDelegate&) = delete;
    HoldDelegate& operator=(const HoldDelegate&) = delete;
    ENXMLSaxParser& parser;
    std::shared_ptr<ENXMLSaxParser> keepAlive;
    bool outer;
};

// The libxml2 callbacks. Each receives the parser as its context; the parse
// calls (appendBytes, finalizeParser) hold it and its delegate meanwhile.
struct ENXMLSaxParser::Callbacks {
    static ENXMLSaxParser* parser(void* user) { return static_cast<ENXMLSaxParser*>(user); }

    static void startDocument(void* user) {
        auto* self = parser(user);
        if (auto* d = self->eventDelegate()) {
            d->parserDidStartDocument(*self);
        }
    }
    static void endDocument(void* user) {
        auto* self = parser(user);
        if (auto* d = self->eventDelegate()) {
            d->parserDidEndDocument(*self);
        }
    }
    static void startElement(void* user, const xmlChar* name, const xmlChar** attributes) {
        auto* self = parser(user);
        if (auto* d = self->eventDelegate()) {
            d->parserDidStartElementRaw(*self, reinterpret_cast<const char*>(name),
                                        reinterpret_cast<const char* const*>(attributes));
        }
    }
    static void endElement(void* user, const xmlChar* name) {
        auto* self = parser(user);
        if (auto* d = self->eventDelegate()) {
            d->parserDidEndElementRaw(*self, reinterpret_cast<const char*>(name));
        }
    }
    static void characters(void* user, const xmlChar* text, int length) {
        const std::string_view s = view(text, length);
        if (!foundation::isValidUtf8(s)) {
            return;
        }
        auto* self = parser(user);
        if (auto* d = self->eventDelegate()) {
            d->parserFoundCharacters(*self, s);
        }
    }
    static void cdata(void* user, const xmlChar* text, int length) {
        const std::string_view s = view(text, length);
        if (!foundation::isValidUtf8(s)) {
            return;
        }
        auto* self = parser(user);
        if (auto* d = self->eventDelegate()) {
            d->parserFoundCDATA(*self, s);
        }
    }
    static void comment(void* user, const xmlChar* text) {
        const auto s = decoded(text);
        if (!s) {
            return;
        }
        auto* self = parser(user);
        if (auto* d = self->eventDelegate()) {
            d->parserFoundComment(*self, *s);
        }
    }
    // Predefined entities such as amp and lt come first; then the tables are searched in the order
    // the constructor stored them, lat1, symbol, special, and the first declaring table wins.
    static xmlEntityPtr getEntity(void* user, const xmlChar* name) {
        if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) {
            return predefined;
        }
        auto* self = static_cast<ENXMLSaxParser*>(user);
        const std::string key(reinterpret_cast<const char*>(name));
        for (const auto& dtd : self->dtds_) {
            if (xmlEntityPtr declaration = dtd->xmlEntityNamed(key)) {
                return resolvedEntity(key, declaration);
            }
        }
        foundation::NSLog("Ignoring unknown entity '" + key + "'");
        return nullptr;
    }
    // libxml2 reports fatal errors through this slot too; the context's last
    // error tells them apart.
    static void error(void* user, const char* format, ...) {
        auto* raw = static_cast<ENXMLSaxParser*>(user);
        const xmlParserCtxtPtr ctxt = raw->parserContext_.get();
        const bool fatal = ctxt && ctxt->lastError.level == XML_ERR_FATAL;
        // Real e-mails make many nonfatal complaints: each is written out only
        // when the log reaches someone.
        if (!fatal && !foundation::isLogHeard()) {
            return;
        }
        va_list args;
        va_start(args, format);
        const std::string message = formatMessage(format, args);
        va_end(args);
        if (fatal) {
            reportFatal(raw, message);
        } else {
            foundation::NSLog("ENXMLSaxParser: " + message + " (nonfatal)");
        }
    }
    static void fatalError(void* user, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const std::string message = formatMessage(format, args);
        va_end(args);
        reportFatal(static_cast<ENXMLSaxParser*>(user), message);
    }
    // Logs, then reports to the delegate only when the mask recorded at context creation includes
    // DidFailWithError; shared_from_this keeps the parser alive while the delegate runs.
    static void reportFatal(ENXMLSaxParser* raw, const std::string& message) {
        foundation::NSLog("ENXMLSaxParser: fatal error " + message);
        auto self = raw->shared_from_this();
        if (auto d = self->delegate();
            d && (self->events_ & ENXMLSaxParserDelegate::DidFailWithError)) {
            foundation::NSError error{
                ENXMLSaxParserErrorDomain, ENXMLSaxParserLibXMLFatalError, {{"message", message}}};
            d->parserDidFailWithError(*self, error);
        }
    }
};

// Attribute names are lowered, so "HREF" and "href" fall on one key, while the element name keeps
// its case; a fresh map is built for each element.
void ENXMLSaxParserDelegate::parserDidStartElementRaw(ENXMLSaxParser& parser, const char* name,
                                                      const char* const* attributes) {
    ENXMLAttributes map;
    // The list alternates name and value and ends at a null name; a null list means no attributes.
    for (const char* const* a = attributes; a && a[0]; a += 2) {
        std::string key = foundation::asciiLowercase(a[0]);
        map.insert_or_assign(std::move(key), decoded(BAD_CAST a[1])); // the later value wins
    }
    parserDidStartElement(parser, decoded(BAD_CAST name), map);
}

void ENXMLSaxParserDelegate::parserDidEndElementRaw(ENXMLSaxParser& parser, const char* name) {
    parserDidEndElement(parser, decoded(BAD_CAST name));
}

std::shared_ptr<ENXMLSaxParser> ENXMLSaxParser::create() {
    return std::shared_ptr<ENXMLSaxParser>(new ENXMLSaxParser());
}

ENXMLSaxParser::ENXMLSaxParser() {
    ENXMLInstallExternalEntityLoader();
    // Tables are taken in order up to the first one that failed to load, and any after it are left
    // out too, e.g. a missing symbol table leaves only lat1.
    for (auto table : {ENXMLDTD::lat1DTD(), ENXMLDTD::symbolDTD(), ENXMLDTD::specialDTD()}) {
        if (!table) {
            break;
        }
        dtds_.push_back(std::move(table));
    }
}

ENXMLSaxParser::~ENXMLSaxParser() {
    delegate_.reset();
    stopParser();
    discardContext();
}

void ENXMLSaxParser::ContextFree::operator()(xmlParserCtxtPtr ctxt) const {
    // In SAX mode libxml2 keeps a document of its own for the entities a
    // document's internal subset declares; it is not freed with the context.
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    // The context remembers the mode it was made in, not isHTML_, which may
    // have changed since.
    if (ctxt->html) {
        htmlFreeParserCtxt(ctxt);
    } else {
        xmlFreeParserCtxt(ctxt);
    }
}

void ENXMLSaxParser::discardContext() {
    parserContext_.reset();
}

void ENXMLSaxParser::restart() {
    stopParser();
    // A parse that was stopped but never finished is dropped, not continued.
    discardContext();
    // Cleared after stopParser has set it, so the next load is not cancelled at once.
    cancelLoad_ = false;
}

void ENXMLSaxParser::appendBytes(const char* bytes, std::size_t length) {
    // libxml2 counts a chunk in an int: larger input goes in several chunks.
    constexpr std::size_t kMaxChunk = 1u << 30;
    // E.g. 2.5 GiB goes as two 1 GiB recursive calls, then 0.5 GiB below; each recursive call
    // receives at most the limit.
    while (length > kMaxChunk) {
        appendBytes(bytes, kMaxChunk);
        bytes += kMaxChunk;
        length -= kMaxChunk;
    }
    // This branch pushes nothing itself: the chunk is handed to the creation function as the
    // context's initial input, and the call returns.
    if (!parserContext_) {
        xmlSAXHandler handler{};
        handler.initialized = 1; // SAX1: flat attribute lists, no namespace events
        // Without a delegate no event callback is set; the error, fatal error and entity callbacks
        // are set in every case. events_ keeps the mask for reportFatal.
        const unsigned wanted = delegate() ? delegate()->implementedEvents() : 0;
        using D = ENXMLSaxParserDelegate;
        if (wanted & D::DidStartDocument) {
            handler.startDocument = &Callbacks::startDocument;
        }
        if (wanted & D::DidEndDocument) {
            handler.endDocument = &Callbacks::endDocument;
        }
        if (wanted & D::DidStartElement) {
            handler.startElement = &Callbacks::startElement;
        }
        if (wanted & D::DidEndElement) {
            handler.endElement = &Callbacks::endElement;
        }
        if (wanted & D::FoundCharacters) {
            handler.characters = &Callbacks::characters;
        }
        if (wanted & D::FoundCDATA) {
            handler.cdataBlock = &Callbacks::cdata;
        }
        if (wanted & D::FoundComment) {
            handler.comment = &Callbacks::comment;
        }
        handler.error = &Callbacks::error;
        handler.fatalError = &Callbacks::fatalError;
        handler.getEntity = &Callbacks::getEntity;
        events_ = wanted;
        const int size = static_cast<int>(length);
        if (isHTML_) {
            parserContext_.reset(htmlCreatePushParserCtxt(&handler, this, bytes, size, nullptr,
                                                          XML_CHAR_ENCODING_UTF8));
            // The input is text already: a <meta charset> must not make libxml2
            // read it again in another encoding.
            if (parserContext_) {
                htmlCtxtUseOptions(parserContext_.get(), HTML_PARSE_IGNORE_ENC | HTML_PARSE_NONET);
            }
        } else {
            parserContext_.reset(xmlCreatePushParserCtxt(&handler, this, bytes, size, nullptr));
            // Entities are substituted: otherwise libxml2 keeps only the first
            // byte of an entity's text inside an attribute value.
            if (parserContext_) {
                xmlCtxtUseOptions(parserContext_.get(), XML_PARSE_RECOVER | XML_PARSE_NOENT);
            }
        }
        if (!parserContext_) {
            foundation::NSLog("ENXMLSaxParser: libxml2 could not make a parser context");
            // A failed context halts the file and URL reading loops; a further appendBytes still
            // tries to build a context again, since the context test comes before the halt test.
            parserHalted_ = true;
            return;
        }
        parserHalted_ = false;
        return;
    }
    // Set by stopParser, by a failed context, or by finalizeParser.
    if (parserHalted_) {
        return;
    }
    // The callbacks reach this parser and its delegate through plain pointers.
    const HoldDelegate hold(*this);
    if (isHTML_) {
        // Terminate is 0: more input may follow until finalizeParser.
        htmlParseChunk(parserContext_.get(), bytes, static_cast<int>(length), 0);
    } else {
        xmlParseChunk(parserContext_.get(), bytes, static_cast<int>(length), 0);
    }
}

void ENXMLSaxParser::appendData(const objc::Data& data) {
    appendBytes(reinterpret_cast<const char*>(data.data()), data.size());
}

void ENXMLSaxParser::finalizeParser() {
    if (!parserContext_) {
        return;
    }
    const HoldDelegate hold(*this);
    xmlParserCtxtPtr ctxt = parserContext_.get();
    // A stopped parser, whose disableSAX xmlStopParser sets, is not sent the end marker, so no
    // end-of-document event follows a stop.
    if (!ctxt->disableSAX) {
        if (isHTML_) {
            htmlParseChunk(ctxt, nullptr, 0, 1);
        } else {
            xmlParseChunk(ctxt, nullptr, 0, 1);
        }
    }
    // The context is dropped and the parser halted even after a stop, so the next appendBytes
    // starts a fresh parse.
    discardContext();
    parserHalted_ = true;
}

bool ENXMLSaxParser::parseData(const objc::Data& data) {
    restart();
    appendData(data);
    finalizeParser();
    // Returns true whenever input was fed; failures reach the delegate instead.
    return true;
}

bool ENXMLSaxParser::parseContents(std::string_view text) {
    restart();
    appendBytes(text.data(), text.size());
    finalizeParser();
    return true;
}

bool ENXMLSaxParser::parseContentsOfFile(const std::filesystem::path& path) {
    restart();
    // Without a delegate nothing is read; an empty or unreadable file also returns false, without
    // finalizing.
    if (!delegate()) {
        return false;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // Keeps the parser alive across the loop even if a callback drops the last other reference to
    // it.
    auto keepAlive = shared_from_this();
    const long page = sysconf(_SC_PAGESIZE);
    // One page per read, or 4096 bytes when the page size is unknown; the loop stops at end of
    // file or when a callback stops the parser.
    std::vector<char> buffer(static_cast<std::size_t>(page > 0 ? page : 4096), 0);
    parserHalted_ = false;
    while (!parserHalted_) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = in.gcount();
        if (n <= 0) {
            parserHalted_ = true;
            break;
        }
        appendBytes(buffer.data(), static_cast<std::size_t>(n));
    }
    finalizeParser();
    return true;
}

bool ENXMLSaxParser::parseContentsOfURL(const foundation::URL& url) {
    if (url.isFileURL()) {
        return url.path() && parseContentsOfFile(*url.path());
    }
    return parseContentsOfURLWithRequest(ENURLRequest{url});
}

bool ENXMLSaxParser::parseContentsOfURLWithRequest(const std::optional<ENURLRequest>& request) {
    restart();
    if (!delegate() || !request) {
        return false;
    }
    auto keepAlive = shared_from_this();
    parserHalted_ = false;
    foundation::URLConnection::Delegate events;
    // Any status but 200 stops the parse with an HTTP error holding the status and URL; the
    // lambdas capture this, which keepAlive keeps valid while the connection lives.
    events.didReceiveResponse = [this](const foundation::URLResponse& response) {
        if (response.statusCode != 200) {
            stopWithError(foundation::NSError{
                ENXMLSaxParserErrorDomain,
                ENXMLSaxParserHTTPError,
                {{"response",
                  objc::Dictionary{{"statusCode", response.statusCode}, {"URL", response.url}}},
                 {foundation::NSLocalizedDescriptionKey,
                  "HTTP status " + std::to_string(response.statusCode)}}});
        }
    };
    events.didReceiveData = [this](std::string_view data) {
        if (!parserHalted_) {
            appendBytes(data.data(), data.size());
        }
    };
    events.didFinishLoading = [this] { finalizeParser(); };
    events.didFailWithError = [this](const foundation::NSError& error) { stopWithError(error); };
    foundation::URLConnection connection(request->url, request->timeoutSeconds, std::move(events));
    // Serve the run loop while waiting, as a connection scheduled on it would.
    while (!parserHalted_ && !cancelLoad_ && connection.runOnce(0.05)) {
        foundation::RunLoop::main().runPending();
    }
    // cancel ends the connection when the loop left early; finalizeParser is harmless if
    // didFinishLoading already ran, since it returns when there is no context.
    connection.cancel();
    finalizeParser();
    return true;
}

// Reports only when the delegate implements DidFailWithError, then stops in any case, so no
// further chunk is parsed.
void ENXMLSaxParser::stopWithError(const foundation::NSError& error) {
    if (auto d = delegate();
        d && (d->implementedEvents() & ENXMLSaxParserDelegate::DidFailWithError)) {
        d->parserDidFailWithError(*this, error);
    }
    stopParser();
}

void ENXMLSaxParser::stopParser() {
    // cancelLoad_ ends the URL wait loop and parserHalted_ the reading loops; xmlStopParser makes
    // libxml2 stop delivering events for the current chunk.
    cancelLoad_ = true;
    if (parserContext_) {
        xmlStopParser(parserContext_.get());
    }
    parserHalted_ = true;
}
