#include "ENXMLWriter.h"

#include "objc/Runtime.h"

#include <libxml/encoding.h>
#include <libxml/xmlwriter.h>

#include <exception>
#include <utility>

namespace {

const xmlChar* chars(const std::string& s) {
    return BAD_CAST s.c_str();
}

// Length of the longest prefix that ends on a UTF-8 character boundary.
std::size_t completeUtf8Prefix(std::string_view bytes) {
    std::size_t end = bytes.size();
    // Step back over at most three continuation bytes to the lead byte.
    std::size_t lead = end;
    for (int back = 0; back < 4 && lead > 0; ++back) {
        --lead;
        const auto b = static_cast<unsigned char>(bytes[lead]);
        if ((b & 0xC0) != 0x80) {
            const std::size_t need = b < 0x80             ? 1
                                     : (b & 0xE0) == 0xC0 ? 2
                                     : (b & 0xF0) == 0xE0 ? 3
                                     : (b & 0xF8) == 0xF0 ? 4
                                                          : 1;
            return end - lead >= need ? end : lead;
        }
    }
    return end;
}

// Characters XML 1.0 does not allow anywhere (C0 controls other than tab,
// line feed and carriage return; U+FFFE and U+FFFF) are dropped from text
// and attribute values: written as they stand they would make the document
// unreadable, and the note unacceptable to the service.
void appendXmlSafe(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            continue;
        }
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
}

} // namespace

// Where libxml2's output goes. Output is passed on in pieces that end on a
// character boundary: libxml2 flushes its buffer wherever it happens to fill.
struct ENXMLWriter::Sink {
    ENXMLWriter* writer;
    // Chosen at the start of the document; held weakly, as the writer holds
    // its delegate (which often owns the writer).
    std::weak_ptr<ENXMLWriterDelegate> delegate;
    bool toDelegate;
    std::string carry;
    xmlOutputBufferPtr output = nullptr; // owned by the text writer
    // What the delegate threw: an exception must not cross libxml2's frames,
    // so it waits here until the failed call returns.
    std::exception_ptr pending;

    static int write(void* context, const char* buffer, int length) {
        auto* sink = static_cast<Sink*>(context);
        try {
            if (!sink->toDelegate) {
                sink->writer->contents_.append(buffer, static_cast<std::size_t>(length));
                return length;
            }
            const auto delegate = sink->delegate.lock();
            if (!delegate) {
                return length; // nobody is listening any more
            }
            sink->carry.append(buffer, static_cast<std::size_t>(length));
            const std::size_t ready = completeUtf8Prefix(sink->carry);
            if (ready > 0) {
                delegate->xmlWriterDidGenerateData(*sink->writer,
                                                   std::string_view(sink->carry).substr(0, ready));
                sink->carry.erase(0, ready);
            }
            return length;
        } catch (...) {
            sink->pending = std::current_exception();
            return -1;
        }
    }

    static int close(void* context) {
        auto* sink = static_cast<Sink*>(context);
        try {
            const auto delegate = sink->delegate.lock();
            if (!delegate) {
                return 0;
            }
            if (!sink->carry.empty()) {
                delegate->xmlWriterDidGenerateData(*sink->writer, sink->carry);
                sink->carry.clear();
            }
            delegate->xmlWriterDidEndWritingDocument(*sink->writer);
            return 0;
        } catch (...) {
            sink->pending = std::current_exception();
            return -1;
        }
    }
};

ENXMLWriter::ENXMLWriter(std::weak_ptr<ENXMLWriterDelegate> delegate)
    : delegate_(std::move(delegate)) {}

ENXMLWriter::~ENXMLWriter() {
    try {
        freeWriter();
    } catch (...) {
        // A destructor cannot report a failed flush.
    }
}

void ENXMLWriter::TextWriterFree::operator()(xmlTextWriterPtr writer) const {
    xmlFreeTextWriter(writer); // closes the output, which tells the delegate
}

void ENXMLWriter::freeWriter() {
    writer_.reset();
    if (sink_ && sink_->pending) {
        std::rethrow_exception(std::exchange(sink_->pending, nullptr));
    }
}

int ENXMLWriter::check(int result, const char* function) {
    if (result >= 0) {
        return result;
    }
    if (sink_ && sink_->pending) {
        std::rethrow_exception(std::exchange(sink_->pending, nullptr));
    }
    std::string message = "(unknown)";
    if (sink_ && sink_->output && sink_->output->error != 0) {
        message = "output error " + std::to_string(sink_->output->error);
    } else if (const xmlError* error = xmlGetLastError();
               error && error->domain == XML_FROM_WRITER && error->message) {
        message = error->message;
        xmlResetLastError();
    }
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    throw objc::Exception(ENXMLWriterLibXMLError, std::string(function) +
                                                      " returned result=" + std::to_string(result) +
                                                      ", error=" + message);
}

void ENXMLWriter::startDocument() {
    freeWriter();
    const bool toDelegate = !delegate_.expired();
    sink_ = std::make_unique<Sink>(Sink{this, delegate_, toDelegate, {}, nullptr, nullptr});
    if (!toDelegate) {
        contents_.clear();
    }
    xmlOutputBufferPtr output = xmlOutputBufferCreateIO(
        &Sink::write, toDelegate ? &Sink::close : nullptr, sink_.get(), nullptr);
    if (!output) {
        check(-1, "xmlOutputBufferCreateIO");
    }
    writer_.reset(xmlNewTextWriter(output));
    if (!writer_) {
        xmlOutputBufferClose(output);
        check(-1, "xmlNewTextWriter");
    }
    sink_->output = output;
    xmlTextWriterPtr w = writer_.get();
    openElementCount_ = 0;
    currentElementName_.reset();
    check(xmlTextWriterSetIndent(w, 0), "xmlTextWriterSetIndent");
    if (dtd_ && dtd_->docTypeDeclaration()) {
        check(xmlTextWriterStartDocument(w, nullptr, xmlGetCharEncodingName(XML_CHAR_ENCODING_UTF8),
                                         "no"),
              "xmlTextWriterStartDocument");
        writeRawString(*dtd_->docTypeDeclaration());
    }
    writeRawString("\n");
}

void ENXMLWriter::endDocument() {
    if (!writer_) {
        check(-1, "xmlTextWriterEndDocument");
    }
    check(xmlTextWriterEndDocument(writer_.get()), "xmlTextWriterEndDocument");
    openElementCount_ = 0;
    currentElementName_.reset();
    freeWriter();
}

bool ENXMLWriter::startElement(const std::string& name) {
    if (dtd_ && !dtd_->isElementLegal(name)) {
        return false;
    }
    check(xmlTextWriterStartElement(writer_.get(), chars(name)), "xmlTextWriterStartElement");
    ++openElementCount_;
    currentElementName_ = name;
    return true;
}

bool ENXMLWriter::startElementWithAttributes(const std::string& name,
                                             const ENXMLAttributes& attributes) {
    if (!startElement(name)) {
        return false;
    }
    for (const auto& [attribute, value] : attributes) {
        writeAttributeName(attribute, value);
    }
    return true;
}

void ENXMLWriter::endElement() {
    check(xmlTextWriterEndElement(writer_.get()), "xmlTextWriterEndElement");
    currentElementName_.reset();
    if (openElementCount_ > 0) {
        --openElementCount_;
    }
}

bool ENXMLWriter::writeElement(const std::string& name, const ENXMLAttributes& attributes,
                               const std::optional<std::string>& content) {
    if (!startElementWithAttributes(name, attributes)) {
        return false;
    }
    if (content) {
        writeString(*content);
    }
    endElement();
    return true;
}

bool ENXMLWriter::writeAttributeName(const std::string& name,
                                     const std::optional<std::string>& value) {
    if (dtd_ && (!currentElementName_ || !dtd_->isAttributeLegal(name, *currentElementName_))) {
        return false;
    }
    std::string text;
    appendXmlSafe(text, value.value_or(""));
    for (std::size_t at = text.find("&#38;"); at != std::string::npos;
         at = text.find("&#38;", at + 1)) {
        text.replace(at, 5, "&");
    }
    check(xmlTextWriterWriteAttribute(writer_.get(), chars(name), chars(text)),
          "xmlTextWriterWriteAttribute");
    return true;
}

void ENXMLWriter::writeString(std::string_view text) {
    // libxml2 wants the text zero-terminated; the buffer is reused.
    scratch_.clear();
    appendXmlSafe(scratch_, text);
    check(xmlTextWriterWriteString(writer_.get(), chars(scratch_)), "xmlTextWriterWriteString");
}

void ENXMLWriter::writeRawString(std::string_view text) {
    const std::string copy(text);
    check(xmlTextWriterWriteRaw(writer_.get(), chars(copy)), "xmlTextWriterWriteRaw");
}

void ENXMLWriter::startCDATA() {
    check(xmlTextWriterStartCDATA(writer_.get()), "xmlTextWriterStartCDATA");
}

void ENXMLWriter::writeCDATA(std::string_view text) {
    // Inside an open section libxml2 writes text as it stands; a "]]>" in it
    // would end the section early, so it is split across two sections.
    std::string copy;
    appendXmlSafe(copy, text);
    for (std::size_t at = copy.find("]]>"); at != std::string::npos;
         at = copy.find("]]>", at + 15)) {
        copy.replace(at, 3, "]]]]><![CDATA[>");
    }
    check(xmlTextWriterWriteString(writer_.get(), chars(copy)), "xmlTextWriterWriteString");
}

void ENXMLWriter::endCDATA() {
    check(xmlTextWriterEndCDATA(writer_.get()), "xmlTextWriterEndCDATA");
}
