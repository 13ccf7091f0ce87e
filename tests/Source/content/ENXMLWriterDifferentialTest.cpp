// The writer's output is byte for byte what libxml2's text writer gives for
// the same calls: each converter fixture's ENML is read back and replayed
// into both, and so is a table of texts that exercise the escaping. The one
// difference on purpose: libxml2 writes a "]]>" inside CDATA as it stands,
// which ends the section early; ours splits it across two sections.

#include "ENXMLWriter.h"

#include <gtest/gtest.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both writers behind one set of calls.
class Pair {
public:
    Pair()
        : buffer_(xmlBufferCreate(), xmlBufferFree) {
        writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
        // The encoding is what lets libxml2 write UTF-8 in attribute values as it stands.
        xmlTextWriterStartDocument(writer_.get(), nullptr, "UTF-8", "no");
        ours_.startDocument();
    }
    void start(const std::string& name) {
        ours_.startElement(name);
        xmlTextWriterStartElement(writer_.get(), BAD_CAST name.c_str());
    }
    void attribute(const std::string& name, const std::string& value) {
        ours_.writeAttribute(name, value);
        xmlTextWriterWriteAttribute(writer_.get(), BAD_CAST name.c_str(), BAD_CAST value.c_str());
    }
    void text(const std::string& value) {
        ours_.writeString(value);
        xmlTextWriterWriteString(writer_.get(), BAD_CAST value.c_str());
    }
    void cdata(const std::string& value) {
        ours_.startCDATA();
        ours_.writeCDATA(value);
        ours_.endCDATA();
        xmlTextWriterWriteCDATA(writer_.get(), BAD_CAST value.c_str());
    }
    void end() {
        ours_.endElement();
        xmlTextWriterEndElement(writer_.get());
    }
    // Ours and libxml2's, each after its document head.
    std::pair<std::string, std::string> finish() {
        ours_.endDocument();
        xmlTextWriterEndDocument(writer_.get());
        writer_.reset();
        std::string theirs(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                           static_cast<std::size_t>(xmlBufferLength(buffer_.get())));
        // Ours without a DTD writes no declaration, only the line feed after it.
        return {ours_.contents().substr(1), theirs.substr(theirs.find('\n') + 1)};
    }

private:
    ENXMLWriter ours_;
    std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer_;
    struct FreeWriter {
        void operator()(xmlTextWriterPtr w) const { xmlFreeTextWriter(w); }
    };
    std::unique_ptr<xmlTextWriter, FreeWriter> writer_;
};

std::string str(const xmlChar* text) {
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Replays a document's elements, attributes, text and CDATA into both writers.
void replay(const std::string& xml, Pair& pair) {
    struct FreeReader {
        void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
    };
    std::unique_ptr<xmlTextReader, FreeReader> reader(xmlReaderForMemory(
        xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET));
    ASSERT_TRUE(reader);
    int read = 0;
    while ((read = xmlTextReaderRead(reader.get())) == 1) {
        xmlTextReaderPtr r = reader.get();
        switch (xmlTextReaderNodeType(r)) {
        case XML_READER_TYPE_ELEMENT: {
            pair.start(str(xmlTextReaderConstName(r)));
            const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
            while (xmlTextReaderMoveToNextAttribute(r) == 1) {
                pair.attribute(str(xmlTextReaderConstName(r)), str(xmlTextReaderConstValue(r)));
            }
            xmlTextReaderMoveToElement(r);
            if (empty) {
                pair.end();
            }
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            pair.end();
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        case XML_READER_TYPE_WHITESPACE:
            pair.text(str(xmlTextReaderConstValue(r)));
            break;
        case XML_READER_TYPE_CDATA:
            pair.cdata(str(xmlTextReaderConstValue(r)));
            break;
        default:
            break;
        }
    }
    ASSERT_EQ(read, 0) << "the fixture reads as XML";
}

fs::path fixtures() {
    const char* dir = std::getenv("QUILLBOX_TEST_FIXTURES");
    return fs::path(dir ? dir : ".") / "fixtures";
}

} // namespace

TEST(ENXMLWriterDifferential, EveryConverterFixtureWritesAsLibxml2Does) {
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(fixtures())) {
        if (!entry.path().string().ends_with(".expected.enml")) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream enml;
        enml << in.rdbuf();
        Pair pair;
        replay(enml.str(), pair);
        const auto [ours, theirs] = pair.finish();
        EXPECT_EQ(ours, theirs) << entry.path();
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no fixtures under " << fixtures();
}

TEST(ENXMLWriterDifferential, EscapingMatchesInTextAttributesAndCDATA) {
    const std::vector<std::string> texts = {
        "plain",
        "<tag> & \"quoted\" 'single'",
        "line\nbreak\r\ncarriage\ttab",
        "]]> inside",
        "caf\xc3\xa9 \xe2\x80\x8f \xf0\x9f\x92\xbc",
        "&amp; already escaped &#13;",
        "",
        std::string("ends with gt >"),
    };
    for (const auto& text : texts) {
        Pair pair;
        pair.start("en-note");
        pair.attribute("title", text);
        pair.start("div");
        pair.text(text);
        pair.end();
        pair.start("br");
        pair.end();
        if (text.find("]]>") == std::string::npos) {
            pair.cdata(text);
        }
        const auto [ours, theirs] = pair.finish();
        EXPECT_EQ(ours, theirs) << "for " << text;
    }
}

TEST(ENXMLWriterDifferential, ACDATAEndInsideTheTextIsSplitWhereLibxml2WouldEndTheSection) {
    ENXMLWriter writer;
    writer.startDocument();
    writer.startElement("en-note");
    writer.startCDATA();
    writer.writeCDATA("a]]>b");
    writer.endCDATA();
    writer.endDocument();
    EXPECT_EQ(writer.contents(), "\n<en-note><![CDATA[a]]]]><![CDATA[>b]]></en-note>\n");
}
