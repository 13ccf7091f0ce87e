#include "ENXMLSaxParser.h"

#include "LoopbackHttpServer.h"
#include "TempDir.h"

#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <fstream>

using foundation::LogCapture;

namespace {

// Writes every event it is told of as one line.
class Recorder : public ENXMLSaxParserDelegate {
public:
    explicit Recorder(unsigned events = ~0u)
        : events_(events) {}
    unsigned implementedEvents() const override { return events_; }

    void parserDidStartDocument(ENXMLSaxParser&) override { lines.push_back("start document"); }
    void parserDidEndDocument(ENXMLSaxParser&) override { lines.push_back("end document"); }
    void parserDidStartElement(ENXMLSaxParser&, const std::optional<std::string>& name,
                               const ENXMLAttributes& attributes) override {
        std::string line = "<" + name.value_or("(absent)");
        for (const auto& [key, value] : attributes) {
            line += " " + key + "=" + (value ? "\"" + *value + "\"" : std::string("(null)"));
        }
        lines.push_back(line + ">");
    }
    void parserDidEndElement(ENXMLSaxParser&, const std::optional<std::string>& name) override {
        lines.push_back("</" + name.value_or("(absent)") + ">");
    }
    void parserFoundCharacters(ENXMLSaxParser&, std::string_view text) override {
        text_ += text;
        flushText();
    }
    void parserFoundCDATA(ENXMLSaxParser&, std::string_view text) override {
        lines.push_back("cdata " + std::string(text));
    }
    void parserFoundComment(ENXMLSaxParser&, std::string_view text) override {
        lines.push_back("comment " + std::string(text));
    }
    void parserDidFailWithError(ENXMLSaxParser&, const foundation::NSError& error) override {
        errors.push_back(error);
        lines.push_back("error " + std::to_string(error.code));
    }

    // Text arrives in runs of any length; adjacent runs are joined.
    void flushText() {
        if (!lines.empty() && lines.back().starts_with("text ")) {
            lines.back() += text_;
        } else {
            lines.push_back("text " + text_);
        }
        text_.clear();
    }

    std::vector<std::string> lines;
    std::vector<foundation::NSError> errors;

private:
    unsigned events_;
    std::string text_;
};

std::vector<std::string> parse(const std::string& input, bool html, unsigned events = ~0u,
                               bool byteAtATime = false) {
    auto recorder = std::make_shared<Recorder>(events);
    auto parser = ENXMLSaxParser::create();
    parser->setIsHTML(html);
    parser->setDelegate(recorder);
    if (byteAtATime) {
        for (const char c : input) {
            parser->appendBytes(&c, 1);
        }
        parser->finalizeParser();
    } else {
        parser->parseContents(input);
    }
    return recorder->lines;
}

} // namespace

TEST(ENXMLSaxParser, ADelegateIsToldOnlyWhatItImplements) {
    using D = ENXMLSaxParserDelegate;
    const std::string xml = "<r><!-- note --><![CDATA[a<b]]><e>t</e></r>";
    EXPECT_EQ(parse(xml, false, D::DidStartElement | D::DidEndElement | D::FoundCharacters),
              (std::vector<std::string>{"<r>", "text a<b", "<e>", "text t", "</e>", "</r>"}))
        << "no comment event; CDATA arrives as characters";
    EXPECT_EQ(parse(xml, false),
              (std::vector<std::string>{"start document", "<r>", "comment  note ", "cdata a<b",
                                        "<e>", "text t", "</e>", "</r>", "end document"}));
}

TEST(ENXMLSaxParser, AttributesAreLowerCaseWithANullMarkerForNoValue) {
    // libxml2's HTML parser itself keeps the first of two equal names.
    EXPECT_EQ(parse("<P CLASS=\"Big\" Hidden data-x=1 data-x=2>t</P>", true,
                    ENXMLSaxParserDelegate::DidStartElement),
              (std::vector<std::string>{"<html>", "<body>",
                                        "<p class=\"Big\" data-x=\"1\" hidden=(null)>"}));
}

TEST(ENXMLSaxParser, XmlEntitiesResolveFromTheEntityTables) {
    LogCapture log;
    EXPECT_EQ(parse("<x>caf&eacute; &alpha;&euro; &amp; &bogus;!</x>", false,
                    ENXMLSaxParserDelegate::FoundCharacters),
              (std::vector<std::string>{"text caf\u00e9 \u03b1\u20ac & !"}));
    EXPECT_TRUE(log.contains("Ignoring unknown entity 'bogus'"));
    // The same entity twice, and in an attribute.
    EXPECT_EQ(
        parse("<x a=\"&eacute;\">&eacute;&eacute;</x>", false,
              ENXMLSaxParserDelegate::DidStartElement | ENXMLSaxParserDelegate::FoundCharacters),
        (std::vector<std::string>{"<x a=\"\u00e9\">", "text \u00e9\u00e9"}));
}

TEST(ENXMLSaxParser, ExternalEntitiesInADocumentAreNeverLoaded) {
    testsupport::LoopbackHttpServer server(200, "SECRET FROM THE NETWORK");
    const std::string xml = "<!DOCTYPE x [<!ENTITY file SYSTEM \"file:///etc/hostname\">"
                            "<!ENTITY web SYSTEM \"" +
                            server.url("/x.ent") +
                            "\">]>"
                            "<x>[&file;][&web;]</x>";
    const auto lines = parse(xml, false, ENXMLSaxParserDelegate::FoundCharacters);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "text [][]");
    EXPECT_EQ(server.requests(), 0);
}

TEST(ENXMLSaxParser, FatalErrorsReachTheDelegateAndParsingGoesOn) {
    LogCapture log;
    auto recorder = std::make_shared<Recorder>();
    auto parser = ENXMLSaxParser::create();
    parser->setDelegate(recorder);
    parser->parseContents("<r><a>text</b></r>");
    ASSERT_FALSE(recorder->errors.empty());
    EXPECT_EQ(recorder->errors[0].domain, ENXMLSaxParserErrorDomain);
    EXPECT_EQ(recorder->errors[0].code, 1001);
    EXPECT_FALSE(recorder->errors[0].userInfoValue("message").stringValue().empty());
    EXPECT_TRUE(log.contains("ENXMLSaxParser: fatal error "));
    EXPECT_EQ(recorder->lines.back(), "end document");
}

TEST(ENXMLSaxParser, ChunkBoundariesDoNotChangeTheEvents) {
    const std::string inputs[] = {
        "<html><body><p class=\"a\">caf\u00e9 &amp; &nbsp; <b>bold</b></p><!-- c --><br><img "
        "src=x.png></body></html>",
        "plain text with \u20ac and <i>italics</i>",
        "<table><tr><td>cell<td>cell 2</table>",
    };
    for (const std::string& html : inputs) {
        EXPECT_EQ(parse(html, true, ~0u, true), parse(html, true)) << html;
    }
    const std::string xml = "<r a=\"1\"><![CDATA[x]]>caf&eacute;<e/></r>";
    EXPECT_EQ(parse(xml, false, ~0u, true), parse(xml, false));
}

TEST(ENXMLSaxParser, ParsesFilesAndRefusesEmptyOnes) {
    testsupport::TempDir dir;
    auto recorder = std::make_shared<Recorder>(ENXMLSaxParserDelegate::FoundCharacters);
    auto parser = ENXMLSaxParser::create();
    parser->setIsHTML(true);
    EXPECT_FALSE(parser->parseContentsOfFile(dir / "note.html")) << "no delegate";
    parser->setDelegate(recorder);
    std::ofstream(dir / "empty.html").flush();
    EXPECT_FALSE(parser->parseContentsOfFile(dir / "empty.html"));
    EXPECT_FALSE(parser->parseContentsOfFile(dir / "missing.html"));
    EXPECT_TRUE(recorder->lines.empty()) << "no events for a refused file";

    std::string big;
    for (int i = 0; i < 3000; ++i) {
        big += "<p>line " + std::to_string(i) + "</p>";
    }
    std::ofstream(dir / "note.html") << big;
    EXPECT_TRUE(parser->parseContentsOfURL(
        *foundation::URL::fromString("file://" + (dir / "note.html").string())));
    ASSERT_EQ(recorder->lines.size(), 1u);
    EXPECT_TRUE(recorder->lines[0].ends_with("line 2999"));
    EXPECT_TRUE(parser->parserHalted());
}

TEST(ENXMLSaxParser, NetworkParseDeliversTheBody) {
    testsupport::LoopbackHttpServer server(200, "<html><body><p>over the wire</p></body></html>");
    auto recorder = std::make_shared<Recorder>(ENXMLSaxParserDelegate::FoundCharacters |
                                               ENXMLSaxParserDelegate::DidFailWithError);
    auto parser = ENXMLSaxParser::create();
    parser->setIsHTML(true);
    parser->setDelegate(recorder);
    EXPECT_TRUE(parser->parseContentsOfURL(*foundation::URL::fromString(server.url())));
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"text over the wire"}));
    EXPECT_FALSE(parser->parseContentsOfURLWithRequest(std::nullopt));
}

TEST(ENXMLSaxParser, AnHttpErrorStatusEndsTheParseWithOneError) {
    testsupport::LoopbackHttpServer server(404, "<p>not found page</p>");
    auto recorder = std::make_shared<Recorder>();
    auto parser = ENXMLSaxParser::create();
    parser->setIsHTML(true);
    parser->setDelegate(recorder);
    EXPECT_TRUE(parser->parseContentsOfURL(*foundation::URL::fromString(server.url("/missing"))));
    ASSERT_EQ(recorder->errors.size(), 1u);
    EXPECT_EQ(recorder->errors[0].code, ENXMLSaxParserHTTPError);
    EXPECT_EQ(recorder->errors[0].userInfoValue("response")["statusCode"].integerValue(), 404);
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"error 1002"}))
        << "the error page is not parsed";
    EXPECT_TRUE(parser->parserHalted());
}

TEST(ENXMLSaxParser, AFailedConnectionPassesItsErrorOn) {
    int port = 0;
    {
        testsupport::LoopbackHttpServer server(200, "");
        port = std::stoi(server.url().substr(std::string("http://127.0.0.1:").size()));
    } // closed: nothing listens there now
    auto recorder = std::make_shared<Recorder>();
    auto parser = ENXMLSaxParser::create();
    parser->setDelegate(recorder);
    parser->parseContentsOfURL(
        *foundation::URL::fromString("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_EQ(recorder->errors.size(), 1u);
    EXPECT_EQ(recorder->errors[0].domain, "NSURLErrorDomain");
    EXPECT_EQ(recorder->errors[0].code, -1004);
}

TEST(ENXMLSaxParser, AParserServesOneDocumentAfterAnother) {
    auto recorder = std::make_shared<Recorder>(ENXMLSaxParserDelegate::FoundCharacters |
                                               ENXMLSaxParserDelegate::DidStartDocument);
    auto parser = ENXMLSaxParser::create();
    parser->setDelegate(recorder);
    parser->parseContents("<a>one</a>");
    parser->appendBytes("<a>stopped", 10);
    parser->stopParser(); // never finished
    parser->parseContents("<a>two</a>");
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"start document", "text one",
                                                         "start document", "text two"}));
}
