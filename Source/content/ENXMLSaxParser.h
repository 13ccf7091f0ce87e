#pragma once

// HTML or XML bytes in, a stream of events out: libxml2's push parsers with a
// SAX1 handler table, fed from memory, a file or the network.

#include "ENXMLDTD.h"

#include "foundation/Error.h"
#include "foundation/URL.h"
#include "objc/Value.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ENXMLSaxParser;
struct _xmlParserCtxt;

inline constexpr const char* ENXMLSaxParserErrorDomain = "ENXMLSaxParserErrorDomain";
inline constexpr std::int64_t ENXMLSaxParserLibXMLFatalError = 1001;
inline constexpr std::int64_t ENXMLSaxParserHTTPError = 1002;

// Every method is optional: a delegate names the events it implements and is
// told of no others.
class ENXMLSaxParserDelegate {
public:
    enum Event : unsigned {
        DidStartDocument = 1u << 0,
        DidEndDocument = 1u << 1,
        DidStartElement = 1u << 2,
        DidEndElement = 1u << 3,
        FoundCharacters = 1u << 4,
        FoundCDATA = 1u << 5,
        FoundComment = 1u << 6,
        DidFailWithError = 1u << 7,
    };

    virtual ~ENXMLSaxParserDelegate() = default;
    [[nodiscard]] virtual unsigned implementedEvents() const = 0;

    virtual void parserDidStartDocument(ENXMLSaxParser&) {}
    virtual void parserDidEndDocument(ENXMLSaxParser&) {}
    // A name that is not valid UTF-8 arrives absent.
    virtual void parserDidStartElement(ENXMLSaxParser&, const std::optional<std::string>& /*name*/,
                                       const ENXMLAttributes& /*attributes*/) {}
    // The same event as libxml2 reports it: the name and the attributes as
    // "name, value, name, value, ..., null" (a value may be null). By default
    // the attribute map is built and parserDidStartElement told; a delegate
    // that can do without the map overrides this.
    virtual void parserDidStartElementRaw(ENXMLSaxParser& parser, const char* name,
                                          const char* const* attributes);
    virtual void parserDidEndElement(ENXMLSaxParser&, const std::optional<std::string>& /*name*/) {}
    // The end as libxml2 reports it; by default the name is checked and
    // parserDidEndElement told.
    virtual void parserDidEndElementRaw(ENXMLSaxParser& parser, const char* name);
    virtual void parserFoundCharacters(ENXMLSaxParser&, std::string_view /*text*/) {}
    virtual void parserFoundCDATA(ENXMLSaxParser&, std::string_view /*text*/) {}
    virtual void parserFoundComment(ENXMLSaxParser&, std::string_view /*comment*/) {}
    virtual void parserDidFailWithError(ENXMLSaxParser&, const foundation::NSError& /*error*/) {}
};

// A network request: the address and an optional time limit.
struct ENURLRequest {
    foundation::URL url;
    double timeoutSeconds = 60;
};

class ENXMLSaxParser : public std::enable_shared_from_this<ENXMLSaxParser> {
public:
    // A parser in XML mode with the entity tables loaded.
    static std::shared_ptr<ENXMLSaxParser> create();
    ~ENXMLSaxParser();
    ENXMLSaxParser(const ENXMLSaxParser&) = delete;
    ENXMLSaxParser& operator=(const ENXMLSaxParser&) = delete;

    [[nodiscard]] bool isHTML() const { return isHTML_; }
    // Set before the first chunk.
    void setIsHTML(bool isHTML) { isHTML_ = isHTML; }
    [[nodiscard]] std::shared_ptr<ENXMLSaxParserDelegate> delegate() const {
        return delegate_.lock();
    }
    void setDelegate(const std::shared_ptr<ENXMLSaxParserDelegate>& delegate) {
        delegate_ = delegate;
        if (parsing_) {
            parsing_ = delegate; // a change during a parse counts from the next event
        }
    }
    [[nodiscard]] bool parserHalted() const { return parserHalted_; }

    // Feeds one chunk; the first creates the libxml2 context.
    void appendBytes(const char* bytes, std::size_t length);
    void appendData(const objc::Data& data);
    // Ends the input: open elements close, the document ends, the context goes.
    void finalizeParser();

    // The whole input at once (stop, feed, finish); always true. Nothing in
    // the product calls the Data form: it reads text or streams chunks.
    bool parseData(const objc::Data& data);
    bool parseContents(std::string_view text);
    // False (and no event) when there is no delegate or the file is missing,
    // unreadable or empty.
    bool parseContentsOfFile(const std::filesystem::path& path);
    // A file address is read from disk, any other is loaded over the network.
    bool parseContentsOfURL(const foundation::URL& url);
    // Loads the request and parses the body as it arrives; returns when the
    // parse has ended. False when there is no delegate.
    bool parseContentsOfURLWithRequest(const std::optional<ENURLRequest>& request);
    // Cancels a network load, stops the libxml2 context and halts.
    void stopParser();

    // The entity tables that resolve named entities in XML mode, in order.
    [[nodiscard]] const std::vector<std::shared_ptr<ENXMLDTD>>& dtds() const { return dtds_; }

    struct Callbacks; // the libxml2 callbacks, which reach the private state

private:
    ENXMLSaxParser();
    void stopWithError(const foundation::NSError& error);
    void discardContext();
    void restart();

    // Frees a context and the entity document libxml2 keeps beside it.
    struct ContextFree {
        void operator()(_xmlParserCtxt* context) const;
    };

    std::weak_ptr<ENXMLSaxParserDelegate> delegate_;
    // The delegate held for the length of one parse call, so each event
    // reaches it without locking the weak reference again.
    std::shared_ptr<ENXMLSaxParserDelegate> parsing_;
    struct HoldDelegate;
    // The delegate an event goes to.
    [[nodiscard]] ENXMLSaxParserDelegate* eventDelegate() const {
        return parsing_ ? parsing_.get() : nullptr;
    }
    std::unique_ptr<_xmlParserCtxt, ContextFree> parserContext_;
    unsigned events_ = 0; // delegate events with a filled handler slot
    bool parserHalted_ = false;
    bool isHTML_ = false;
    bool cancelLoad_ = false;
    std::vector<std::shared_ptr<ENXMLDTD>> dtds_;
};
