#pragma once

// An XML document written through libxml2's text writer, to a delegate chunk
// by chunk or into an in-memory text. A DTD, when set, decides which elements
// and attributes may be written.

#include "ENXMLDTD.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ENXMLWriter;
struct _xmlTextWriter;

class ENXMLWriterDelegate {
public:
    virtual ~ENXMLWriterDelegate() = default;
    // The next chunk of output; chunks never split a UTF-8 character.
    virtual void xmlWriterDidGenerateData(ENXMLWriter& writer, std::string_view data) = 0;
    virtual void xmlWriterDidEndWritingDocument(ENXMLWriter& writer) = 0;
};

// The exception raised when a libxml2 writer call fails.
inline constexpr const char* ENXMLWriterLibXMLError = "ENXMLWriterLibXMLError";

class ENXMLWriter {
public:
    explicit ENXMLWriter(std::weak_ptr<ENXMLWriterDelegate> delegate = {});
    virtual ~ENXMLWriter();
    ENXMLWriter(const ENXMLWriter&) = delete;
    ENXMLWriter& operator=(const ENXMLWriter&) = delete;

    // Opens the output and writes the document head: with a DTD that has a
    // document type declaration, the XML declaration and that declaration;
    // then a line feed.
    virtual void startDocument();
    // Closes every open element, writes the final line feed, closes the output.
    virtual void endDocument();

    // Opens the element unless the DTD refuses it. True if written.
    bool startElement(const std::string& name);
    virtual bool startElementWithAttributes(const std::string& name,
                                            const ENXMLAttributes& attributes);
    void endElement();
    bool writeElement(const std::string& name, const ENXMLAttributes& attributes,
                      const std::optional<std::string>& content);
    // One attribute of the element just started, unless the DTD refuses it.
    bool writeAttributeName(const std::string& name, const std::optional<std::string>& value);

    // Escaped character data.
    void writeString(std::string_view text);
    // Text as it stands.
    void writeRawString(std::string_view text);
    void writeString(std::string_view text, bool raw) {
        raw ? writeRawString(text) : writeString(text);
    }
    // A CDATA section: start, text (any number of times), end.
    void startCDATA();
    void writeCDATA(std::string_view text);
    void endCDATA();

    // The output of the last document, when there was no delegate.
    [[nodiscard]] const std::string& contents() const { return contents_; }
    [[nodiscard]] const std::shared_ptr<ENXMLDTD>& dtd() const { return dtd_; }
    void setDtd(std::shared_ptr<ENXMLDTD> dtd) { dtd_ = std::move(dtd); }
    [[nodiscard]] unsigned openElementCount() const { return openElementCount_; }
    [[nodiscard]] const std::optional<std::string>& currentElementName() const {
        return currentElementName_;
    }
    [[nodiscard]] std::shared_ptr<ENXMLWriterDelegate> delegate() const { return delegate_.lock(); }

    struct Sink; // the output callbacks

private:
    struct TextWriterFree {
        void operator()(_xmlTextWriter* writer) const;
    };
    void freeWriter();
    // Raises the writer's exception for a failed libxml2 call: the delegate's
    // own exception when it threw, else what this writer's output reports.
    int check(int result, const char* function);

    std::weak_ptr<ENXMLWriterDelegate> delegate_;
    std::string contents_;
    std::shared_ptr<ENXMLDTD> dtd_;
    std::optional<std::string> currentElementName_;
    unsigned openElementCount_ = 0;
    std::string scratch_;
    // Before the text writer: freeing the writer closes its output, which
    // still talks to the sink.
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<_xmlTextWriter, TextWriterFree> writer_; // owns the output buffer
};
