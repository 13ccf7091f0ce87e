#include "ENMLWriter.h"
#include "ENXMLDTD.h"
#include "ValidENML.h"

#include "foundation/Log.h"
#include "objc/Runtime.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

using foundation::LogCapture;

namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                          "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

// Collects a delegate's chunks.
struct Collector : ENXMLWriterDelegate {
    std::string data;
    int ended = 0;
    void xmlWriterDidGenerateData(ENXMLWriter&, std::string_view chunk) override {
        data.append(chunk);
    }
    void xmlWriterDidEndWritingDocument(ENXMLWriter&) override { ++ended; }
};

} // namespace

// --- DTD tables ------------------------------------------------------------------

TEST(ENXMLDTD, AnswersWhatTheENML2DefinitionDeclares) {
    const auto dtd = ENXMLDTD::enml2dtd();
    ASSERT_TRUE(dtd);
    EXPECT_EQ(dtd, ENXMLDTD::enml2dtd()) << "one shared instance";
    EXPECT_EQ(dtd->docTypeDeclaration(), kENML2DocTypeDeclaration);
    EXPECT_TRUE(dtd->isElementLegal("p"));
    EXPECT_TRUE(dtd->isElementLegal("en-note"));
    for (const char* refused : {"script", "form", "P", "iframe", "style"}) {
        EXPECT_FALSE(dtd->isElementLegal(refused)) << refused;
    }
    const auto kept = dtd->sanitizedAttributes(
        {{"href", "https://a.b/"}, {"onclick", "x()"}, {"HREF2", "y"}}, "a");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (ENXMLAttributes{{"href", "https://a.b/"}}));
    EXPECT_EQ(*dtd->sanitizedAttributes({{"HREF", "z"}}, "a"), (ENXMLAttributes{{"HREF", "z"}}))
        << "matched ignoring case, kept as spelled";
    EXPECT_TRUE(dtd->isAttributeLegal("bgcolor", "en-note"));

    LogCapture log;
    EXPECT_FALSE(dtd->isAttributeLegal("src", "script"));
    EXPECT_TRUE(log.contains("Error retrieving element:script from dtd:<ENXMLDTD enml2.dtd>"));
}

TEST(ENXMLDTD, EntitySetsLoadFromTheResources) {
    // enml2.dtd names the sets by their remote addresses; they load from the
    // resources, or the definition would have no entities.
    for (const auto& table : {ENXMLDTD::lat1DTD(), ENXMLDTD::symbolDTD(), ENXMLDTD::specialDTD()}) {
        ASSERT_TRUE(table);
    }
    EXPECT_TRUE(ENXMLDTD::lat1DTD()->xmlEntityNamed("eacute"));
    EXPECT_TRUE(ENXMLDTD::symbolDTD()->xmlEntityNamed("alpha"));
    EXPECT_TRUE(ENXMLDTD::specialDTD()->xmlEntityNamed("euro"));
    EXPECT_FALSE(ENXMLDTD::lat1DTD()->xmlEntityNamed("alpha"));
    EXPECT_TRUE(ENXMLDTD::enexDTD());
}

TEST(ENXMLDTD, AMissingResourceIsLoggedAndGivesNothing) {
    LogCapture log;
    EXPECT_FALSE(ENXMLDTD::dtdWithBundleResource("no-such-definition", "dtd"));
    EXPECT_TRUE(log.contains("xmlParserInputBufferCreateFilename("));
    EXPECT_TRUE(log.contains("no-such-definition.dtd) returned error:"));
}

TEST(ENXMLDTD, ExternalEntitiesComeOnlyFromTheResources) {
    ENXMLInstallExternalEntityLoader();
    LogCapture log;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    xmlParserInputPtr served =
        xmlLoadExternalEntity("http://www.w3.org/TR/xhtml1/DTD/xhtml-lat1.ent", nullptr, context);
    ASSERT_TRUE(served) << "a known set is served from the resources";
    xmlFreeInputStream(served);
    EXPECT_FALSE(xmlLoadExternalEntity("http://127.0.0.1:9/secret.ent", nullptr, context));
    EXPECT_FALSE(xmlLoadExternalEntity("file:///etc/passwd", nullptr, context));
    EXPECT_FALSE(xmlLoadExternalEntity("/etc/hostname", nullptr, context));
    xmlFreeParserCtxt(context);
    EXPECT_TRUE(log.contains("refused to load external entity http://127.0.0.1:9/secret.ent"));
    EXPECT_TRUE(log.contains("refused to load external entity file:///etc/passwd"));
}

// --- The writer --------------------------------------------------------------------

TEST(ENMLWriter, EmptyNoteIsTheHeadAndASelfClosingNote) {
    EXPECT_EQ(ENMLWriter::emptyNote(), kHead + "<en-note/>\n");
    EXPECT_TRUE(ENMLIsValid(ENMLWriter::emptyNote()));
}

TEST(ENMLWriter, RefusesUndeclaredElementsAndAttributes) {
    ENMLWriter writer;
    writer.startDocumentWithAttributes({{"bgcolor", "#fff"}, {"onload", "x()"}});
    EXPECT_EQ(writer.currentElementName(), "en-note");
    EXPECT_FALSE(writer.startElement("script"));
    EXPECT_TRUE(writer.startElementWithAttributes("p", {{"style", "color:red"}, {"onclick", "x"}}));
    EXPECT_EQ(writer.openElementCount(), 2u);
    EXPECT_FALSE(writer.writeAttributeName("onmouseover", "y"));
    writer.writeString("a < b & \"c\"\r");
    writer.endElement();
    EXPECT_FALSE(writer.currentElementName());
    writer.endDocument();
    EXPECT_EQ(writer.openElementCount(), 0u);
    EXPECT_EQ(writer.contents(), kHead + "<en-note bgcolor=\"#fff\"><p style=\"color:red\">a &lt; "
                                         "b &amp; &quot;c&quot;&#13;</p></en-note>\n");
    EXPECT_TRUE(ENMLIsValid(writer.contents()));
}

TEST(ENMLWriter, AttributeValuesAreEscapedOnce) {
    ENMLWriter writer;
    writer.startDocument();
    writer.writeElement("a", {{"href", "https://a.b/?x=1&#38;y=2"}, {"title", std::nullopt}}, "t");
    writer.endDocument();
    EXPECT_EQ(writer.contents(),
              kHead + "<en-note><a href=\"https://a.b/?x=1&amp;y=2\" title=\"\">t</a></en-note>\n");
}

TEST(ENMLWriter, NoteSpecificElements) {
    ENMLWriter writer;
    writer.startDocument();
    writer.writeTodoWithCheckedState(true);
    writer.writeTodoWithCheckedState(false);
    writer.writeResourceWithDataHash({0x0a, 0xff}, std::nullopt, {{"width", "10"}});
    writer.writeResourceWithDataHash({0x01}, std::string("image/png"), {});
    evernote::EDAMResource resource;
    resource.data = evernote::EDAMData::initWithBodyHash({0xbe, 0xef}, 2, objc::Data{1, 2});
    resource.mime = "application/pdf";
    writer.writeResource(resource);
    writer.writeEncryptedInfo(ENEncryptedContentInfo{.hint = "pet's name", .cipherText = "abc<>"});
    writer.endDocument();
    EXPECT_EQ(writer.contents(),
              kHead + "<en-note><en-todo checked=\"true\"/><en-todo/>"
                      "<en-media hash=\"0aff\" type=\"application/octet-stream\" width=\"10\"/>"
                      "<en-media hash=\"01\" type=\"image/png\"/>"
                      "<en-media hash=\"beef\" type=\"application/pdf\"/>"
                      "<en-crypt cipher=\"RC2\" hint=\"pet's name\" "
                      "length=\"64\">abc&lt;&gt;</en-crypt></en-note>\n");
    EXPECT_TRUE(ENMLIsValid(writer.contents()));
}

TEST(ENMLWriter, ADelegateGetsTheOutputInWholeCharacters) {
    auto collector = std::make_shared<Collector>();
    ENMLWriter writer(collector);
    writer.startDocument();
    // Long enough that libxml2 flushes mid-way, wherever its buffer fills.
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "\u00e9\u20ac\U0001F600";
    }
    writer.writeString(text);
    writer.endDocument();
    EXPECT_EQ(collector->ended, 1);
    EXPECT_EQ(collector->data, kHead + "<en-note>" + text + "</en-note>\n");
    EXPECT_TRUE(writer.contents().empty());
}

TEST(ENMLWriter, UseOutOfOrderRaisesTheWritersException) {
    ENXMLWriter writer;
    try {
        writer.startElement("p"); // no document started
        FAIL();
    } catch (const objc::Exception& e) {
        EXPECT_EQ(e.name(), ENXMLWriterLibXMLError);
        EXPECT_TRUE(std::string(e.what()).starts_with("startElement returned result=-1, error="))
            << e.what();
    }
}

TEST(ENMLWriter, ADelegatesOwnExceptionReachesTheCaller) {
    struct Full : ENXMLWriterDelegate {
        void xmlWriterDidGenerateData(ENXMLWriter&, std::string_view) override {
            throw std::length_error("the disk is full");
        }
        void xmlWriterDidEndWritingDocument(ENXMLWriter&) override {}
    };
    auto full = std::make_shared<Full>();
    ENMLWriter writer(full);
    try {
        writer.startDocument();
        writer.writeString(std::string(100000, 'x')); // more than libxml2 buffers
        writer.endDocument();
        FAIL() << "the delegate's failure was lost";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "the disk is full") << "its own exception, not error=(null)";
    }
}

TEST(ENXMLWriter, WithoutDeclarationTheDocumentStartsWithALineFeed) {
    ENXMLWriter writer;
    writer.startDocument();
    writer.writeElement("anything", {{"any", "value"}}, std::nullopt);
    writer.startElement("data");
    writer.startCDATA();
    writer.writeCDATA("x ]]> y");
    writer.endCDATA();
    writer.endDocument();
    EXPECT_EQ(writer.contents(),
              "\n<anything any=\"value\"/><data><![CDATA[x ]]]]><![CDATA[> y]]></data>\n");
}

// Every character that needs escaping or dropping, at every place in texts
// long enough to be scanned many bytes at a time, in text and in a value.
TEST(ENXMLWriter, EscapesWhateverTheCharacterAndItsPlace) {
    const auto reference = [](std::string_view text, bool value) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (text.substr(i).starts_with("\xEF\xBF\xBE") ||
                text.substr(i).starts_with("\xEF\xBF\xBF")) {
                i += 2; // U+FFFE and U+FFFF are not XML
            } else if (c == '<') {
                out += "&lt;";
            } else if (c == '>') {
                out += "&gt;";
            } else if (c == '&') {
                out += "&amp;";
            } else if (c == '"') {
                out += "&quot;";
            } else if (c == '\r') {
                out += "&#13;";
            } else if (c == '\t' || c == '\n') {
                out += value ? (c == '\t' ? "&#9;" : "&#10;") : std::string(1, c);
            } else if (static_cast<unsigned char>(c) >= 0x20) {
                out += c; // other controls are dropped
            }
        }
        return out;
    };
    for (const std::string special : {"<", ">", "&", "\"", "\r", "\t", "\n", "\x01", "\x1F",
                                      "\xEF\xBF\xBE", "\xEF\xBF\xBD", "\xC3\xA9"}) {
        for (std::size_t at = 0; at <= 40; ++at) {
            const std::string text =
                std::string(at, 'a') + special + std::string(40 - at, 'b') + special + "c";
            ENXMLWriter writer;
            writer.startDocument();
            writer.startElement("p");
            writer.writeAttribute("v", text);
            writer.writeString(text);
            writer.endElement();
            writer.endDocument();
            EXPECT_EQ(writer.contents(), "\n<p v=\"" + reference(text, true) + "\">" +
                                             reference(text, false) + "</p>\n")
                << "special " << static_cast<int>(static_cast<unsigned char>(special[0])) << " at "
                << at;
        }
    }
}

// --- Address checks -----------------------------------------------------------------

struct AddressRow {
    const char* name;
    std::optional<std::string> href;
    bool kept;
};

void PrintTo(const AddressRow& row, std::ostream* os) {
    *os << row.name;
}

class AddressCheck : public testing::TestWithParam<AddressRow> {};

TEST_P(AddressCheck, KeepsOrRemovesTheHref) {
    const AddressRow& row = GetParam();
    ENMLWriter writer;
    // The second time the verdict is a remembered one: the same, and logged again.
    for (const char* time : {"first", "second"}) {
        LogCapture log;
        const ENXMLAttributes result =
            writer.validateURLAttribute("href", {{"href", row.href}, {"title", "t"}});
        EXPECT_EQ(result.count("href") == 1, row.kept) << time;
        EXPECT_EQ(result.at("title"), "t") << "other attributes stay";
        if (row.kept) {
            EXPECT_EQ(result.at("href"), row.href) << time;
        } else {
            EXPECT_TRUE(log.contains("Unable to validate URL:"))
                << "each refusal is logged, the " << time << " time too";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AddressCheck,
    testing::Values(AddressRow{"httpsTrailingSlash", "https://example.com/path/", true},
                    AddressRow{"httpsNoPath", "https://example.com", true},
                    AddressRow{"queryAndFragment", "http://example.com/a?b=c#d", true},
                    AddressRow{"percentEscapes", "http://example.com/a%20b", true},
                    AddressRow{"userPasswordPort", "http://ann:secret@example.com:8080/x", true},
                    AddressRow{"mailto", "mailto:someone@example.com", true},
                    AddressRow{"tel", "tel:+1-555-0100", true},
                    AddressRow{"file", "file:///tmp/a.txt", true},
                    AddressRow{"javascript", "javascript:alert(1)", false},
                    AddressRow{"javascriptInCapitals", "JAVASCRIPT:alert(1)", false},
                    AddressRow{"vbscript", "vbscript:msgbox", false},
                    AddressRow{"relativeFile", "picture.png", false},
                    AddressRow{"bareFragment", "#top", false},
                    AddressRow{"dataDetectors", "x-apple-data-detectors://0", false},
                    AddressRow{"notAURL", "http://exa mple.com", false},
                    AddressRow{"nullMarker", std::nullopt, false},
                    AddressRow{"escapeNotUtf8", "http://example.com/%FF", false},
                    AddressRow{"ipv6HostReadsDifferently", "http://[::1]/x", false},
                    AddressRow{"mailtoWithQuery", "mailto:a@b.c?subject=Hi", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressCheck, MismatchesAreLoggedOneLineEach) {
    LogCapture log;
    EXPECT_FALSE(ENMLWriter::validateURLComponents(foundation::URL::fromString("http://[::1]/x")));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Authority '[::1]' does not match authority '::1'"}));
    log.clear();
    EXPECT_FALSE(
        ENMLWriter::validateURLComponents(foundation::URL::fromString("mailto:a@b.c?s=1")));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Path 'a@b.c' does not match resource specifier 'a@b.c?s=1'"}));
    EXPECT_FALSE(ENMLWriter::validateURLComponents(std::nullopt));
}

TEST(AddressCheck, AppleDataDetectorAttributesLeaveLinks) {
    ENMLWriter writer;
    writer.startDocument();
    writer.startElementWithAttributes("a", {{"href", "javascript:x()"},
                                            {"x-apple-data-detectors", "true"},
                                            {"x-apple-data-detectors-result", "0"}});
    writer.writeString("link");
    writer.endElement();
    writer.endDocument();
    EXPECT_EQ(writer.contents(), kHead + "<en-note><a>link</a></en-note>\n");
}

TEST(AddressCheck, AHugeLinkIsRemovedNotACrash) {
    ENMLWriter writer;
    const std::string huge =
        "http://example.com/" + std::string(1 << 20, 'a') + "?" + std::string(1 << 20, 'b');
    const auto result = writer.validateURLAttribute("href", {{"href", huge}});
    EXPECT_EQ(result.count("href"), 1u) << "a long but well-formed link is kept";
}
