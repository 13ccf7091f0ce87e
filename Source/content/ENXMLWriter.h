#pragma once

// An XML document written to a delegate chunk by chunk or into an in-memory
// text. A DTD, when set, decides which elements and attributes may be
// written. The output is byte for byte what libxml2's text writer gives for
// the same calls (self-closing empty elements, its escaping of text and
// attribute values; a test replays the converter's fixtures into both),
// except that a "]]>" inside CDATA is split instead of ending the section.
// It is written here, by appending to one growing buffer, for speed.

#include "ENXMLDTD.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

class ENXMLWriter;

class ENXMLWriterDelegate {
public:
    virtual ~ENXMLWriterDelegate() = default;
    // The next chunk of output; chunks never split a UTF-8 character.
    virtual void xmlWriterDidGenerateData(ENXMLWriter& writer, std::string_view data) = 0;
    virtual void xmlWriterDidEndWritingDocument(ENXMLWriter& writer) = 0;
};

// The exception raised when the writer is used out of order (output with no
// document started, an end with no open element); its reason reads
// "<method> returned result=-1, error=<why>". The name is kept for callers
// that catch it by name.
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
    // The same with a sorted attribute list.
    virtual bool startElementWithAttributeList(const std::string& name,
                                               ENXMLAttributeList attributes);
    void endElement();
    bool writeElement(const std::string& name, const ENXMLAttributes& attributes,
                      const std::optional<std::string>& content);
    // One attribute of the element just started, unless the DTD refuses it.
    bool writeAttributeName(const std::string& name, const std::optional<std::string>& value);
    bool writeAttribute(std::string_view name, std::optional<std::string_view> value);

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
    // The same, taken out of the writer.
    [[nodiscard]] std::string takeContents() { return std::exchange(contents_, {}); }
    // Room for that much output, made once instead of as it grows.
    void reserveContents(std::size_t size) { contents_.reserve(size); }
    [[nodiscard]] const std::shared_ptr<ENXMLDTD>& dtd() const { return dtd_; }
    void setDtd(std::shared_ptr<ENXMLDTD> dtd) { dtd_ = std::move(dtd); }
    [[nodiscard]] unsigned openElementCount() const { return openElementCount_; }
    // Between startDocument and endDocument.
    [[nodiscard]] bool isDocumentOpen() const { return documentOpen_; }
    [[nodiscard]] const std::optional<std::string>& currentElementName() const {
        return currentElementName_;
    }
    [[nodiscard]] std::shared_ptr<ENXMLWriterDelegate> delegate() const { return delegate_.lock(); }

private:
    // Asked around every piece written, so the common answers are inline.
    // Raises ENXMLWriterLibXMLError unless a document is open.
    void requireDocument(const char* function) const {
        if (!documentOpen_) {
            failWithoutDocument(function);
        }
    }
    [[noreturn]] static void failWithoutDocument(const char* function);
    // Ends a start tag that is still open (">"), as any content does.
    void closeStartTag() {
        if (startTagOpen_) {
            out() += '>';
            startTagOpen_ = false;
        }
    }
    // Hands complete characters to the delegate once enough has gathered.
    void flush(bool all) {
        if (toDelegate_ && !pending_.empty() && (all || pending_.size() >= kFlushSize)) {
            handOver(all);
        }
    }
    void handOver(bool all);
    static constexpr std::size_t kFlushSize = 64 * 1024; // pieces for the delegate
    // Where output goes: the pending buffer with a delegate, else contents.
    std::string& out() { return toDelegate_ ? pending_ : contents_; }

    std::weak_ptr<ENXMLWriterDelegate> delegate_;
    std::string contents_;
    std::shared_ptr<ENXMLDTD> dtd_;
    std::optional<std::string> currentElementName_;
    unsigned openElementCount_ = 0;
    bool documentOpen_ = false;
    bool toDelegate_ = false;
    bool startTagOpen_ = false;
    bool inCDATA_ = false;
    std::vector<std::string> openNames_;
    std::string pending_;    // output not yet handed to the delegate
    std::string handedOver_; // what the delegate is being given, then emptied
    // What the DTD declares for the element just started.
    const ENXMLDTD::AttributeNames* currentDeclaration_ = nullptr;
};
