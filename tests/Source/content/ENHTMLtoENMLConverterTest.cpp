/*
 * Tests the converter from HTML to note markup end to end. Parameterized tables pair HTML with the
 * expected note. Each row is converted whole, one byte at a time and in seven-byte chunks through
 * a delegate, and any non-empty result is checked against the note DTD. Other tests cover the
 * input filter at every offset, logging of refused links and styles, delegate callbacks, streaming
 * of a long page, one conversion per converter, file input, golden fixture pairs, damaged input,
 * deep nesting and oversized attributes. kHead is the XML declaration and doctype that every
 * non-empty result starts with.
 */
#include "ENHTMLtoENMLConverter.h"
#include "ENMLWriter.h"
#include "ValidENML.h"

#include "TempDir.h"

#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Every non-empty note begins with these two lines. The tables give only what follows them, and
// the tests prepend kHead.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                          "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

// Converts the whole input with a new converter. With no delegate set, the note is the return
// value, and it is empty when the converter writes nothing.
std::string convert(std::string_view html) {
    return ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html);
}

// Collects a converter's output through its delegate.
struct Collector : ENHTMLtoENMLConverterDelegate {
    // Output is appended as it arrives. started and finished count the start and finish callbacks,
    // so a test can check that each fires exactly once.
    std::string enml;
    int started = 0;
    int finished = 0;
    void htmlConverterDidStart(ENHTMLtoENMLConverter&) override { ++started; }
    void htmlConverterDidGenerateString(ENHTMLtoENMLConverter&, std::string_view s) override {
        enml += s;
    }
    void htmlConverterDidFinish(ENHTMLtoENMLConverter&) override { ++finished; }
};

// Feeds html in slices of piece bytes, the last one shorter when the size is not a multiple of
// piece. The result is read only from the delegate, after finish.
std::string convertInPieces(std::string_view html, std::size_t piece) {
    auto converter = ENHTMLtoENMLConverter::create();
    auto collector = std::make_shared<Collector>();
    converter->setDelegate(collector);
    for (std::size_t at = 0; at < html.size(); at += piece) {
        converter->writeData(html.substr(at, piece));
    }
    converter->finish();
    return collector->enml;
}

std::string readFixture(const fs::path& path) {
    // Binary mode hands the fixture bytes to the converter unchanged. A file that cannot be opened
    // inserts no characters, so the result is an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path fixtures() {
    // The fixture root comes from the environment variable when it is set, and from the working
    // directory otherwise. fixtures is appended in both cases.
    const char* dir = std::getenv("QUILLBOX_TEST_FIXTURES");
    return fs::path(dir ? dir : ".") / "fixtures";
}

} // namespace

// html is a std::string rather than a C string so that a row can carry embedded NUL bytes, as
// nulRemoved does with its explicit length of 10.
struct ConversionRow {
    const char* name;
    std::string html;
    std::string note; // the expected document after the head; "" for no result
};

// gtest uses this to print a row in failure output, showing its name instead of a byte dump of the
// struct.
void PrintTo(const ConversionRow& row, std::ostream* os) {
    *os << row.name;
}

class Conversion : public testing::TestWithParam<ConversionRow> {};

TEST_P(Conversion, GivesTheExpectedENMLWholeAndInPieces) {
    const ConversionRow& row = GetParam();
    // An empty note field means the converter must write nothing at all, not even kHead.
    const std::string expected = row.note.empty() ? "" : kHead + row.note;
    const std::string enml = convert(row.html);
    EXPECT_EQ(enml, expected);
    // One-byte and seven-byte feeding split tags, entities and multibyte characters at every
    // point. Each streamed result must equal the whole-input one exactly.
    EXPECT_EQ(convertInPieces(row.html, 1), expected) << "fed one byte at a time";
    EXPECT_EQ(convertInPieces(row.html, 7), expected) << "fed in chunks of 7";
    // Validation runs only on a non-empty result, since an empty one has no document to check.
    if (!enml.empty()) {
        std::string error;
        EXPECT_TRUE(ENMLIsValid(enml, &error)) << error;
    }
}

// The name generator returns each row's name field, so names must be unique within a suite and
// hold only letters, digits and underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Rules, Conversion,
    testing::Values(
        ConversionRow{"enIgnoreSubtreeLeftOut",
                      "<p class=\"note en-ignore\">gone <b>bold</b></p>plain",
                      "<en-note>plain</en-note>\n"},
        ConversionRow{"enIgnoreNeedsTheWholeWord", "<p class=\"en-ignored\">kept</p>",
                      "<en-note><p>kept</p></en-note>\n"},
        ConversionRow{"scriptInsideDivLeftOut", "<div><script>alert('x')</script>text</div>",
                      "<en-note><div>text</div></en-note>\n"},
        ConversionRow{"formLeftOutWithItsContent", "<form><p>in form</p></form>", "<en-note/>\n"},
        // Attributes come out sorted by name, for a few and for many alike.
        ConversionRow{"fewAttributesSortedByName", "<p title=\"t\" lang=\"en\" dir=\"rtl\">y</p>",
                      "<en-note><p dir=\"rtl\" lang=\"en\" title=\"t\">y</p></en-note>\n"},
        ConversionRow{
            "manyAttributesSortedByName",
            "<table><tr><td width=\"1\" valign=\"top\" title=\"t\" style=\"color:red\" "
            "rowspan=\"2\" nowrap=\"nowrap\" lang=\"en\" id=\"i\" height=\"3\" headers=\"h\" "
            "dir=\"ltr\" colspan=\"2\" class=\"c\" char=\"x\" bgcolor=\"#fff\" axis=\"a\" "
            "align=\"left\" abbr=\"b\">x</td></tr></table>",
            "<en-note><table><tr><td abbr=\"b\" align=\"left\" bgcolor=\"#fff\" char=\"x\" "
            "colspan=\"2\" dir=\"ltr\" height=\"3\" lang=\"en\" nowrap=\"nowrap\" rowspan=\"2\" "
            "style=\"color:red\" title=\"t\" valign=\"top\" width=\"1\">x</td></tr></table></"
            "en-note>\n"},
        ConversionRow{"undeclaredAttributesLeftOut", "<font color=\"red\" onclick=\"x()\">f</font>",
                      "<en-note><font color=\"red\">f</font></en-note>\n"},
        ConversionRow{"bodyInCapitals", "<BODY BGCOLOR=\"#ffeedd\" CLASS=\"mail\">x</BODY>",
                      "<en-note bgcolor=\"#ffeedd\">x</en-note>\n"},
        ConversionRow{"directionOfTheDocumentIsTheBodysToo",
                      "<html dir=\"rtl\" lang=\"he\" class=\"x\"><body><p>x</p></body></html>",
                      "<en-note dir=\"rtl\" lang=\"he\"><p>x</p></en-note>\n"},
        ConversionRow{"directionOfTheBodyWins",
                      "<html dir=\"rtl\"><body dir=\"ltr\"><p>x</p></body></html>",
                      "<en-note dir=\"ltr\"><p>x</p></en-note>\n"},
        ConversionRow{"headOnlyGivesNothing",
                      "<html><head><title>Only a title</title></head></html>", ""},
        ConversionRow{"plainTextGetsAParagraph", "just text",
                      "<en-note><p>just text</p></en-note>\n"},
        ConversionRow{"nonBreakingSpaceAsCharacter", "<p>a&nbsp;b</p>",
                      "<en-note><p>a\u00a0b</p></en-note>\n"},
        ConversionRow{"commentLeavesNoTrace", "<p>a</p><!-- c --><p>b</p>",
                      "<en-note><p>a</p><p>b</p></en-note>\n"},
        ConversionRow{"textIsEscaped", "<p>1 &lt; 2 &amp; \"q\"</p>",
                      "<en-note><p>1 &lt; 2 &amp; &quot;q&quot;</p></en-note>\n"},
        ConversionRow{"emptyBodySelfCloses", "<html><body></body></html>", "<en-note/>\n"},
        ConversionRow{"headLeftOutItsStylesInlined",
                      "<html><head><title>T</title><style>p{color:red}</style></head><body><p>x</"
                      "p></body></html>",
                      "<en-note><p style=\"color:red\">x</p></en-note>\n"},
        ConversionRow{"linksChecked",
                      "<a href=\"javascript:x()\">j</a> <a href=\"https://a.b/c/\" "
                      "x-apple-data-detectors=\"true\">k</a>",
                      "<en-note><a>j</a> <a href=\"https://a.b/c/\">k</a></en-note>\n"},
        ConversionRow{"imageAddressChecked",
                      "<img src=\"cid:part1\" alt=\"a\"><img src=\"https://a.b/i.png\">",
                      "<en-note><img alt=\"a\"/><img src=\"https://a.b/i.png\"/></en-note>\n"},
        ConversionRow{"numericReferencesDecoded", "<p>&#8364; &#x263A;</p>",
                      "<en-note><p>\u20ac \u263a</p></en-note>\n"},
        ConversionRow{
            "tablesKept", "<table border=\"1\"><tr><td>a<td>b</table>",
            "<en-note><table border=\"1\"><tr><td>a</td><td>b</td></tr></table></en-note>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Real e-mail HTML that the parser alone would mangle.
INSTANTIATE_TEST_SUITE_P(
    Mended, Conversion,
    testing::Values(
        ConversionRow{"metaCharsetDoesNotReDecode", "<meta charset=\"iso-8859-1\"><p>caf\u00e9</p>",
                      "<en-note><p>caf\u00e9</p></en-note>\n"},
        ConversionRow{"httpEquivDoesNotReDecode",
                      "<meta http-equiv=\"Content-Type\" content=\"text/html; "
                      "charset=windows-1252\"><p>\u201cq\u201d</p>",
                      "<en-note><p>\u201cq\u201d</p></en-note>\n"},
        ConversionRow{"invalidUtf8BecomesReplacement",
                      "<p>a\xFF"
                      "b \xC3(</p><p>caf\u00e9</p>",
                      "<en-note><p>a\uFFFDb \uFFFD(</p><p>caf\u00e9</p></en-note>\n"},
        ConversionRow{"nulRemoved", std::string("<p>a\0b</p>", 10),
                      "<en-note><p>ab</p></en-note>\n"},
        ConversionRow{"controlCharactersDropped", "<p title=\"a\fb\">x\x01y\x1b\tz\uFFFF</p>",
                      "<en-note><p title=\"ab\">xy\tz</p></en-note>\n"},
        ConversionRow{"byteOrderMarkDropped", "\xEF\xBB\xBF<p>x</p>",
                      "<en-note><p>x</p></en-note>\n"},
        ConversionRow{
            "outlookConditionalsDropped",
            "<p class=MsoListParagraph><![if !supportLists]><span>1.</span><![endif]>Item</p>",
            "<en-note><p><span>1.</span>Item</p></en-note>\n"},
        ConversionRow{"conditionalCommentsUntouched",
                      "<!--[if mso]><b>x</b><![endif]--><p>after</p>",
                      "<en-note><p>after</p></en-note>\n"},
        ConversionRow{"contentAfterHtmlKept",
                      "<html><body><p>a</p></body></html>\n<div>footer</div>",
                      "<en-note><p>a</p>\n<div>footer</div></en-note>\n"},
        ConversionRow{"contentAfterBodyKept", "<body><p>a</p></body><p>b</p></html>",
                      "<en-note><p>a</p><p>b</p></en-note>\n"},
        ConversionRow{"aDamagedEndingLosesNothingBeforeIt", "<p>a</p><p>b &nbsp\x01",
                      "<en-note><p>a</p><p>b &amp;nbsp</p></en-note>\n"},
        ConversionRow{"contentAfterEndsInCapitalsKept",
                      "<BODY><p>a</p></BODY ><p>b</p></HTML><![ENDIF]><p>c</p>",
                      "<en-note><p>a</p><p>b</p><p>c</p></en-note>\n"},
        ConversionRow{"cdataLikeMarkupUntouched", "<p>a <![CDATA[x]]> b</p>",
                      "<en-note><p>a &lt;![CDATA[x]]&gt; b</p></en-note>\n"},
        ConversionRow{"lessThanInTextUntouched", "<p>a </bodyx> < b</p>",
                      "<en-note><p>a  &lt; b</p></en-note>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the input filter drops, at every place of a text longer than the
// filter's 16-byte steps, whole and in pieces: the note is the same as
// without it.
TEST(Converter, WhatTheFilterDropsGoesFromEveryPlace) {
    // The text is 58 bytes, more than three of the filter's 16-byte steps, so insertion points
    // fall on both sides of several step boundaries.
    const std::string text = "The quick brown fox jumps over the lazy dog, twice & more.";
    // The reference is the same paragraph with nothing inserted. Every insertion below must give
    // exactly this note.
    const std::string expected = convert("<p>" + text + "</p>");
    // Three fragments the filter removes: a downlevel conditional end, a body end tag in the
    // middle of content, and a single NUL byte.
    for (const std::string& dropped :
         {std::string("<![endif]>"), std::string("</body>"), std::string(1, '\0')}) {
        // at runs up to text.size() inclusive, so each fragment is also tried at the very start of
        // the text and just before </p>.
        for (std::size_t at = 0; at <= text.size(); ++at) {
            const std::string html =
                "<p>" + text.substr(0, at) + dropped + text.substr(at) + "</p>";
            const std::string what = "dropped at " + std::to_string(at);
            EXPECT_EQ(convert(html), expected) << what;
            // Pieces of 16 bytes match the filter's step, so a fragment lands split across a piece
            // edge for some offsets and whole inside one piece for others.
            EXPECT_EQ(convertInPieces(html, 16), expected) << what << ", in pieces of 16";
        }
    }
}

// Elements the note definition lacks: unwrapped or mapped so every visible
// word stays; active ones left out whole.
INSTANTIATE_TEST_SUITE_P(
    Elements, Conversion,
    testing::Values(
        ConversionRow{"sectioningBecomesDiv",
                      "<header>H</header><nav>N</nav><main><article><section>S</section>"
                      "</article></main><aside>A</aside><footer>F</footer>",
                      "<en-note><div>H</div><div>N</div><div><div><div>S</div></div></div>"
                      "<div>A</div><div>F</div></en-note>\n"},
        ConversionRow{"figureAndDetailsBecomeDiv",
                      "<figure><img src=\"https://a.b/i.png\"><figcaption>Cap</figcaption>"
                      "</figure><details><summary>More</summary>Hidden text</details>",
                      "<en-note><div><img src=\"https://a.b/i.png\"/><div>Cap</div></div>"
                      "<div><div style=\"font-weight: bold\">More</div>Hidden text</div>"
                      "</en-note>\n"},
        ConversionRow{"summaryKeepsItsOwnStyle",
                      "<details><summary style=\"color:red\">More</summary></details>",
                      "<en-note><div><div style=\"font-weight: bold; color:red\">More</div></div>"
                      "</en-note>\n"},
        ConversionRow{"inlinePictureKeepsItsWords",
                      "<p>Logo: <svg viewBox=\"0 0 9 9\"><title>Acme</title><path d=\"M0 0\"/>"
                      "<style>.a{fill:red}</style><script>alert(1)</script><g><text>Since "
                      "<tspan>1990</tspan></text></g></svg> end</p>",
                      "<en-note><p>Logo: Acme Since 1990 end</p></en-note>\n"},
        ConversionRow{"inlinePictureWithoutWordsLeavesNothing",
                      "<p>a<svg><rect width=\"9\"/>stray</svg>b</p>",
                      "<en-note><p>ab</p></en-note>\n"},
        ConversionRow{"markIsHighlighted", "<p><mark>hot</mark> deal</p>",
                      "<en-note><p><span style=\"background-color: yellow\">hot</span> "
                      "deal</p></en-note>\n"},
        ConversionRow{"phrasingElementsUnwrapped",
                      "<p><time>today</time> <data value=\"1\">one</data> <bdi>b</bdi> "
                      "<label>l</label> <nobr>n</nobr> <x-custom>c</x-custom></p>",
                      "<en-note><p>today one b l n c</p></en-note>\n"},
        ConversionRow{"outlookWrappersUnwrapped", "<p>a<o:p>&nbsp;</o:p></p><p><o:p>b</o:p></p>",
                      "<en-note><p>a\u00a0</p><p>b</p></en-note>\n"},
        ConversionRow{"unclosedEmbedOwnsNothing", "<div><embed src=\"x.swf\"><p>after</p></div>",
                      "<en-note><div><p>after</p></div></en-note>\n"},
        ConversionRow{"voidElementsNeverOwnFollowers", "<p>a<wbr>b<source>c<track>d<input>e</p>",
                      "<en-note><p>abcde</p></en-note>\n"},
        ConversionRow{"pastedNoteUnwrapped", "<en-note><p>inner</p></en-note>",
                      "<en-note><p>inner</p></en-note>\n"},
        ConversionRow{"activeElementsLeftOutWhole",
                      "<p>a</p><iframe>frame</iframe><object>obj</object><video>v</video>"
                      "<template>t</template><noscript>n</noscript>"
                      "<select><option>o</option></select><textarea>t</textarea><p>b</p>",
                      "<en-note><p>a</p><p>b</p></en-note>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every attribute the definition types as an address is checked the same way.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Conversion,
    testing::Values(
        ConversionRow{"scriptSchemesRefusedEverywhere",
                      "<blockquote cite=\"javascript:x()\">q</blockquote>"
                      "<q cite=\"VBScript:x\">w</q><del cite=\"JaVaScRiPt:y\">d</del>"
                      "<ins cite=\"https://a.b/why\">i</ins>",
                      "<en-note><blockquote>q</blockquote><q>w</q><del>d</del>"
                      "<ins cite=\"https://a.b/why\">i</ins></en-note>\n"},
        ConversionRow{"imageDescriptionsAndMaps",
                      "<img src=\"https://a.b/i.png\" longdesc=\" javascript:x\" "
                      "usemap=\"https://a.b/m#map\"><img src=\"https://a.b/j.png\" "
                      "usemap=\"#local\"><map name=\"local\"><area href=\"data:text/html,x\" "
                      "alt=\"z\"></map>",
                      "<en-note><img src=\"https://a.b/i.png\"/><img src=\"https://a.b/j.png\" "
                      "usemap=\"#local\"/><map name=\"local\"><area alt=\"z\"/></map>"
                      "</en-note>\n"},
        ConversionRow{"dataAddresses",
                      "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>"
                      "<img src=\"data:image/svg+xml,&lt;svg/&gt;\">",
                      "<en-note><a>x</a><img/></en-note>\n"},
        ConversionRow{"relativeAddressesRefused", "<a href=\"/path\">r</a>",
                      "<en-note><a>r</a></en-note>\n"},
        ConversionRow{
            "unsafeStyleDeclarationsDropped",
            "<p style=\"color:red;width:expression(alert(1));font-weight:bold\">a</p>"
            "<p style=\"behavior:url(x.htc)\">b</p>"
            "<p style=\"background:url('javascript:x()');margin:0\">c</p>"
            "<p style=\"width:exp/**/ression(1);x:1\">d</p>"
            "<p style=\"width:\\65 xpression(1);color:blue\">e</p>"
            "<p style=\"-moz-binding:url(https://a.b/x.xml#x)\">f</p>"
            "<p style=\"background:url(https://a.b/bg.png);scroll-behavior:smooth\">g</p>",
            "<en-note><p style=\"color:red;font-weight:bold\">a</p><p>b</p>"
            "<p style=\"margin:0\">c</p><p style=\"x:1\">d</p>"
            "<p style=\"color:blue\">e</p><p>f</p>"
            "<p style=\"background:url(https://a.b/bg.png);scroll-behavior:smooth\">g</p>"
            "</en-note>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the converter remembers of links and styles, and whether anyone reads
// the log, never changes a note; each refusal and complaint is logged every
// time it is met while the log is read.
TEST(Converter, RepeatedRefusalsAreLoggedEachTimeAndChangeNothing) {
    // Each refused link and each style with a refused declaration appears twice, and an allowed
    // style repeats too. If earlier checks were reused, a second occurrence would show a missing
    // log line or changed output. The stray </q> draws a nonfatal complaint from the parser.
    const std::string html =
        "<p><a href=\"javascript:x()\">a</a><a href=\"javascript:x()\">b</a>"
        "<span style=\"width:expression(alert(1));color:red\">c</span>"
        "<span style=\"width:expression(alert(1));color:red\">d</span>"
        "<span style=\"color:blue\">e</span><span style=\"color:blue\">f</span>"
        "</q></p>";
    const std::string expected =
        kHead + "<en-note><p><a>a</a><a>b</a><span style=\"color:red\">c</span><span "
                "style=\"color:red\">d</span><span style=\"color:blue\">e</span><span "
                "style=\"color:blue\">f</span></p></en-note>\n";
    // Converted once with no capture in place, to show at the end that reading the log does not
    // change the note.
    const std::string unread = convert(html);
    // Two rounds, each with its own capture, check that the counts hold on a later conversion as
    // well as on the first.
    for (int time = 0; time < 2; ++time) {
        foundation::LogCapture log;
        EXPECT_EQ(convert(html), expected);
        const auto lines = log.lines();
        // Counts captured lines that contain a fragment. A line mentioning the same fragment twice
        // still counts once.
        const auto count = [&](std::string_view fragment) {
            return std::ranges::count_if(
                lines, [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
        };
        // Exactly 2 means one line for each refused link, neither skipped nor merged into the
        // other.
        EXPECT_EQ(count("Unable to validate URL:javascript:x()"), 2) << "conversion " << time;
        EXPECT_EQ(count("Unable to keep style declaration"), 2) << "conversion " << time;
        // Only a lower bound, since this test does not fix how many parser messages a stray end
        // tag produces.
        EXPECT_GE(count("(nonfatal)"), 1) << "the stray end tag";
    }
    EXPECT_EQ(unread, expected);
}

TEST(Converter, DelegateHearsStartOutputAndFinish) {
    auto converter = ENHTMLtoENMLConverter::create();
    auto collector = std::make_shared<Collector>();
    converter->setDelegate(collector);
    // With a delegate set, enmlFromHTMLContent returns an empty string, and the whole note goes to
    // the delegate instead.
    EXPECT_EQ(converter->enmlFromHTMLContent("<p>x</p>"), "") << "the delegate receives the output";
    EXPECT_EQ(collector->enml, kHead + "<en-note><p>x</p></en-note>\n");
    // One conversion gives exactly one start and one finish callback.
    EXPECT_EQ(collector->started, 1);
    EXPECT_EQ(collector->finished, 1);
}

// libxml2's push parser loses its place in a tag split inside a quoted value
// and then holds all later input until the end: a long page fed in pieces
// would be written out only when its input ends.
TEST(Converter, WritesALongPageOutAsItsPiecesArrive) {
    std::string html = "<html><body>";
    // Adds paragraphs until the page passes 1,000,000 bytes. Each title holds a '>' inside quotes,
    // so piece edges often fall inside a quoted value that contains tag syntax.
    for (int i = 0; html.size() < 1'000'000; ++i) {
        html += "<p title=\"a > b\">paragraph " + std::to_string(i) +
                " <img src=\"https://example.org/" + std::to_string(i) +
                ".png\" alt=\"x\"> &amp; <a href=\"https://example.org/\">link</a></p>\n";
    }
    html += "</body></html>";
    // 4093 is not a power of two, so piece edges drift across the repeating markup. 65536 gives
    // fewer and larger pieces.
    for (const std::size_t piece : {std::size_t{4093}, std::size_t{65536}}) {
        auto converter = ENHTMLtoENMLConverter::create();
        auto collector = std::make_shared<Collector>();
        converter->setDelegate(collector);
        for (std::size_t at = 0; at < html.size(); at += piece) {
            converter->writeData(std::string_view(html).substr(at, piece));
        }
        // Checked before finish: more than half the page's size must already have been written.
        // This fails if the output were held back until the input ended.
        EXPECT_GT(collector->enml.size(), html.size() / 2)
            << "pieces of " << piece << ": written before the input ended";
        converter->finish();
        // After finish, the streamed note must equal a whole-input conversion byte for byte.
        EXPECT_EQ(collector->enml, convert(html)) << "pieces of " << piece;
    }
}

TEST(Converter, OneConversionPerConverter) {
    auto converter = ENHTMLtoENMLConverter::create();
    EXPECT_EQ(converter->enmlFromHTMLContent("<p>first</p>"),
              kHead + "<en-note><p>first</p></en-note>\n");
    // After a completed conversion, each of the three entry points is tried on the same converter,
    // and each must throw.
    for (const auto& again : std::vector<std::function<void()>>{
             [&] { converter->enmlFromHTMLContent("<p>second</p>"); },
             [&] { converter->writeData("<p>more</p>"); }, [&] { converter->finish(); }}) {
        try {
            again();
            // Reached only when the call returned normally, which counts as a failure.
            ADD_FAILURE() << "a finished converter converted again";
        } catch (const objc::Exception& e) {
            // The exception must carry both this name and the message checked next. An exception
            // of another type escapes the catch, and gtest reports it as a failure.
            EXPECT_EQ(e.name(), objc::kInternalInconsistencyException);
            EXPECT_STREQ(e.what(), "one conversion per converter");
        }
    }
}

TEST(Converter, ConvertsFilesAndRefusesMissingOnes) {
    testsupport::TempDir dir;
    // The temporary ofstream is flushed and closed at the end of this statement, before the
    // converter opens the file.
    std::ofstream(dir / "note.html") << "<p>from a file</p>";
    EXPECT_EQ(ENHTMLtoENMLConverter::create()->enmlFromContentsOfHTMLFile(dir / "note.html"),
              kHead + "<en-note><p>from a file</p></en-note>\n");
    // A missing file gives an empty string rather than an exception.
    EXPECT_EQ(ENHTMLtoENMLConverter::create()->enmlFromContentsOfHTMLFile(dir / "missing.html"),
              "");
}

// Golden pairs: fixtures/NAME.input.html beside fixtures/NAME.expected.enml,
// realistic e-mails compared byte for byte and validated against the DTD.
TEST(Converter, RealisticEmailsMatchTheirGoldenENMLAndAreValid) {
    // compared counts the pairs found, so an empty or wrong fixture directory fails the final
    // check instead of passing with nothing tested.
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(fixtures())) {
        const std::string file = entry.path().filename().string();
        // Only input files drive the loop. An expected file with no input beside it is never read.
        if (!file.ends_with(".input.html")) {
            continue;
        }
        // For weekly.input.html the name is weekly, and the expected file is weekly.expected.enml.
        const std::string name = file.substr(0, file.size() - std::string(".input.html").size());
        const std::string html = readFixture(entry.path());
        const std::string enml = convert(html);
        // A missing expected file reads as an empty string, so the comparison fails and names the
        // fixture.
        EXPECT_EQ(enml, readFixture(fixtures() / (name + ".expected.enml"))) << name;
        // Only one-byte pieces are tried here, the finest split of the input.
        EXPECT_EQ(convertInPieces(html, 1), enml) << name << " fed one byte at a time";
        std::string error;
        EXPECT_TRUE(ENMLIsValid(enml, &error)) << name << ": " << error;
        ++compared;
    }
    EXPECT_GE(compared, 4) << "the golden fixtures are missing";
}

// Damaged input whose only claim is: no crash, no sanitizer report, and any
// result is valid ENML.
TEST(Converter, GarbageNeverCrashesAndGivesValidENML) {
    // Each input stops or goes wrong inside a construct: a tag, an attribute, an entity or numeric
    // reference, a marked section, a comment, a declaration or a multibyte sequence. Some also
    // have nesting the parser must repair.
    std::vector<std::string> garbage = {
        "<",
        "</",
        "<<<>>>",
        "<p",
        "<a href=",
        "<a href=\"",
        "&",
        "&#",
        "&#x;",
        "&#99999999;",
        "<![",
        "<![if",
        "<!--",
        "<!DOCTYPE",
        "<?xml",
        "<body><body><body>",
        "</body></body>x",
        "<table><td><tr><th>",
        "<p>\xF0\x9F\x98",
        "\xEF\xBB",
        std::string(3, '\0'),
        "<svg><script>1</script></svg>",
        "<math><mi>x</mi></math>",
        "<a href=\"http://a/%\">x</a>",
        "<img src=\"data:image/png;base64,AAAA\">",
        // Found by the fuzzer: libxml2 stops without the document's end when
        // a control character follows a broken reference at the very end.
        std::string(
            "<html><body<<p clastml><body<<p clasail\0 f x]>&nbsail\0\0\x01\0\0\0\0\0\x0C\0\0\0",
            56),
    };
    // An empty result is allowed, but any non-empty one must validate. Either way, the one-byte
    // streamed result must equal the whole-input one.
    for (const std::string& input : garbage) {
        const std::string enml = convert(input);
        if (!enml.empty()) {
            std::string error;
            EXPECT_TRUE(ENMLIsValid(enml, &error)) << "input: " << input << "\n"
                                                   << enml << "\n"
                                                   << error;
        }
        EXPECT_EQ(convertInPieces(input, 1), enml) << input;
    }
}

TEST(Converter, DeepNestingStaysReadableByXMLReaders) {
    // Alternating div and span nesting at two depths. Only the text's presence and the note's
    // validity are checked, not the shape of the nesting.
    for (const int depth : {500, 5000}) {
        std::string html;
        for (int i = 0; i < depth; ++i) {
            html += i % 2 ? "<span>" : "<div>";
        }
        html += "deep";
        const std::string enml = convert(html);
        EXPECT_NE(enml.find("deep"), std::string::npos);
        std::string error;
        EXPECT_TRUE(ENMLIsValid(enml, &error)) << depth << ": " << error;
    }
}

TEST(Converter, DeepNestingConvertsWithoutRecursion) {
    // 100000 unclosed divs. The test expects the text kept and the note ending with a closing div
    // followed by the root's end.
    const int depth = 100000;
    std::string html;
    for (int i = 0; i < depth; ++i) {
        html += "<div>";
    }
    html += "deep";
    const std::string enml = convert(html);
    EXPECT_NE(enml.find("deep"), std::string::npos);
    // The open divs are closed by the converter at the end of input, so the note still ends with a
    // closing div followed by the root's end tag.
    EXPECT_TRUE(enml.ends_with("</div></en-note>\n"));
}

TEST(Converter, AHugeAttributeAndAHugeLinkLoseOnlyThemselves) {
    // 10 << 20 puts 10 MiB of base64 in the image address, and 1 << 20 puts 1 MiB in the link
    // address. The text around both must survive.
    const std::string html = "<p><img src=\"data:image/png;base64," + std::string(10 << 20, 'A') +
                             "\">after image</p><a href=\"https://example.com/" +
                             std::string(1 << 20, 'x') + "\">link</a> end";
    const std::string enml = convert(html);
    EXPECT_NE(enml.find("after image"), std::string::npos);
    EXPECT_NE(enml.find("link</a> end"), std::string::npos);
    // 2u << 20 is 2 MiB. A note under that size cannot hold the image address whole.
    EXPECT_LT(enml.size(), 2u << 20) << "the 10 MB image address is not kept";
}

TEST(Converter, AttributeValuesBeyondWhatANoteKeepsAreDroppedWithALogAndTheTextStays) {
    foundation::LogCapture log;
    // huge is one byte over kMaxAttributeBytes and fits is exactly that size, so together they
    // show the limit is inclusive.
    const std::string huge(ENMLWriter::kMaxAttributeBytes + 1, 'T');
    const std::string fits(ENMLWriter::kMaxAttributeBytes, 'F');
    const std::string enml =
        convert("<p title=\"" + huge + "\">kept text</p><div title=\"" + fits +
                "\">fits</div><a href=\"https://e.org/" + huge + "\">the link's words</a>");
    EXPECT_NE(enml.find("kept text"), std::string::npos);
    EXPECT_NE(enml.find("the link's words"), std::string::npos);
    EXPECT_EQ(enml.find(huge), std::string::npos);
    EXPECT_NE(enml.find(fits), std::string::npos) << "the bound itself is kept";
    // 65537 is kMaxAttributeBytes + 1, the size of the title value, so the bound is 65536 bytes.
    // The message names both the attribute and the element.
    EXPECT_TRUE(log.contains("Quillbox: dropped the title of a p element: 65537 bytes"));
    std::string why;
    // Dropping the oversized values must still leave a note that validates.
    EXPECT_TRUE(ENMLIsValid(enml, &why)) << why;
}
