/*
 * Checks how the converter applies style sheets to the note it writes. Each table case puts CSS in
 * a head style element and markup in the body, converts the page, and reads back the style
 * attribute written on the one element marked title=t. The table covers selectors, specificity,
 * !important, at-rules and comments. Further tests cover the body's rules moving to the root note
 * element, filtering of sheet declarations, the media attribute, a style element inside the body,
 * input fed in small pieces, and bounds on costly sheets and oversized sheet text.
 */
#include "ENCSSStyleSheet.h"
#include "ENHTMLtoENMLConverter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a fresh converter on every call, since a converter takes only one conversion, as
// OneConversionPerConverter in the converter tests shows.
std::string convert(std::string_view html) {
    return ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html);
}

// The style the note gives the element marked title="t" (what the converter
// keeps of the sheet and the element's own style), or "(none)".
std::string styleOfMarked(const std::string& css, const std::string& body) {
    // The body writes title=t unquoted, but the note writes it as title="t", so the search below
    // looks for the quoted form.
    const std::string enml =
        convert("<html><head><style>" + css + "</style></head><body>" + body + "</body></html>");
    const std::size_t mark = enml.find("title=\"t\"");
    // When the mark is missing, the whole note is returned behind a prefix, so a failed EXPECT_EQ
    // shows what the converter wrote instead of a bare mismatch.
    if (mark == std::string::npos) {
        return "(unmarked) " + enml;
    }
    // Walks back from the mark to the '<' that opens its tag and forward to the next '>'. The
    // slice is right only while no attribute value before the mark holds a '<' and none after it
    // holds a '>'.
    const std::size_t start = enml.rfind('<', mark);
    const std::string tag = enml.substr(start, enml.find('>', mark) - start);
    const std::size_t style = tag.find("style=\"");
    if (style == std::string::npos) {
        return "(none)";
    }
    // 7 is the length of style=". For the tag text <p style="color:red" title="t", style is found
    // at 3, the value starts at 10 and runs to the next quote, giving color:red.
    return tag.substr(style + 7, tag.find('"', style + 7) - style - 7);
}

// One table row: a label printed on failure, the sheet text, the body markup, and the expected
// style of the marked element, or (none) when it should get no style attribute.
struct Case {
    const char* what;
    const char* css;
    const char* body;
    const char* style;
};

TEST(ENCSSStyleSheet, SelectorsCascadeAndSpecificity) {
    // The expected strings fix the order of the written style: sheet declarations come first in
    // cascade order, then the element's own style after "; ". A winning !important declaration
    // keeps its marker and is written before the inline one, which is kept rather than dropped.
    const Case cases[] = {
        {"type", "p{color:red}", "<p title=t>x</p>", "color:red"},
        {"class and id win over type, whatever the order",
         "#i{color:green} .c{color:blue} p{color:red}", "<p class=c id=i title=t>x</p>",
         "color:green"},
        {"later of equal specificity wins", ".a{color:red} .b{color:blue}",
         "<p class='a b' title=t>x</p>", "color:blue"},
        {"an important declaration beats a more specific one",
         "p{color:red !important} #i{color:blue}", "<p id=i title=t>x</p>", "color:red !important"},
        {"the element's own style comes after the sheet's", "p{color:red;margin:0}",
         "<p style='color:blue' title=t>x</p>", "margin:0; color:blue"},
        {"an important rule wins over the element's own style", "p{color:red !important}",
         "<p style='color:blue' title=t>x</p>", "color:red !important; color:blue"},
        {"shorthand and part keep their order", "p{margin:0} p.c{margin-left:4px}",
         "<p class=c title=t>x</p>", "margin:0; margin-left:4px"},
        {"descendant", "div span{color:red}", "<div><b><span title=t>x</span></b></div>",
         "color:red"},
        {"child needs the parent", "div > span{color:red}",
         "<div><b><span title=t>x</span></b></div>", "(none)"},
        {"child", "td > p{color:red}", "<table><tr><td><p title=t>x</p></td></tr></table>",
         "color:red"},
        {"next sibling", "h1 + p{color:red}", "<h1>h</h1><p title=t>x</p>", "color:red"},
        {"next sibling is the element just before", "h1 + p{color:red}",
         "<h1>h</h1><p>a</p><p title=t>x</p>", "(none)"},
        {"a void element is a sibling", "br + b{color:red}", "<p>a<br><b title=t>x</b></p>",
         "color:red"},
        {"first child", "li:first-child{color:red}", "<ul><li title=t>a</li><li>b</li></ul>",
         "color:red"},
        {"not the first child", "li:first-child{color:red}",
         "<ul><li>a</li><li title=t>b</li></ul>", "(none)"},
        {"nth-child(odd)", "li:nth-child(odd){color:red}",
         "<ul><li>a</li><li>b</li><li title=t>c</li></ul>", "color:red"},
        {"nth-child(2n)", "li:nth-child(2n){color:red}",
         "<ul><li>a</li><li>b</li><li title=t>c</li></ul>", "(none)"},
        {"a huge step matches nothing, without overflowing",
         "li:nth-child(-2147483648n-2147483648){color:red}", "<ul><li title=t>a</li></ul>",
         "(none)"},
        {"not()", "span:not(.x){color:red}", "<span class=y title=t>a</span>", "color:red"},
        {"not() excludes", "span:not(.x){color:red}", "<span class=x title=t>a</span>", "(none)"},
        {"attribute exists", "[align]{color:red}", "<p align=left title=t>a</p>", "color:red"},
        {"attribute equals", "a[target=_blank]{color:red}",
         "<a href='https://e.example/' target=_blank title=t>a</a>", "color:red"},
        {"attribute word", "[class~=b]{color:red}", "<p class='a b' title=t>a</p>", "color:red"},
        {"attribute prefix, caseless", "[lang^=EN i]{color:red}", "<p lang=en-GB title=t>a</p>",
         "color:red"},
        {"attribute suffix", "a[href$='.pdf']{color:red}",
         "<a href='https://e.example/x.pdf' title=t>a</a>", "color:red"},
        {"attribute contains", "a[href*=example]{color:red}",
         "<a href='https://e.example/' title=t>a</a>", "color:red"},
        {"link", "a:link{color:red}", "<a href='https://e.example/' title=t>a</a>", "color:red"},
        {"hover never matches, the rest of its list does", "a:hover, .c{color:red}",
         "<a href='https://e.example/' class=c title=t>a</a>", "color:red"},
        {"an invalid selector drops its whole rule", "p, p!!{color:red}", "<p title=t>a</p>",
         "(none)"},
        {"media queries are skipped", "@media (max-width:600px){p{color:red}} p{margin:0}",
         "<p title=t>a</p>", "margin:0"},
        {"other at-rules are skipped",
         "@font-face{font-family:X;src:local(X)} @import 'x.css'; p{margin:0}", "<p title=t>a</p>",
         "margin:0"},
        {"comments and old hiding", "<!-- /* p{color:blue} */ p{color:red} -->", "<p title=t>a</p>",
         "color:red"},
        {"class names keep their case", ".Btn{color:red}", "<p class=btn title=t>a</p>", "(none)"},
        {"the body's rules go on the note", "body{color:red}", "<p title=t>a</p>", "(none)"},
    };
    for (const Case& c : cases) {
        // Each row runs its own conversion. The label is streamed into the failure message so that
        // a failing row names itself.
        EXPECT_EQ(styleOfMarked(c.css, c.body), c.style) << c.what;
    }
}

TEST(ENCSSStyleSheet, TheBodysRulesStyleTheNote) {
    // The root note element takes the body's matching sheet declarations followed by the body's
    // own style attribute, joined by "; ", the same order the table expects on ordinary elements.
    const std::string enml = convert("<html><head><style>body{font-family:Georgia}</style></head>"
                                     "<body style='color:red'><p>x</p></body></html>");
    EXPECT_NE(enml.find("<en-note style=\"font-family:Georgia; color:red\">"), std::string::npos)
        << enml;
}

TEST(ENCSSStyleSheet, UnsafeDeclarationsOfTheSheetAreFilteredAsInlineOnes) {
    // The url(javascript:...) background and the expression() width are dropped and only color:red
    // stays, the same outcome as for inline style attributes in the converter's address tests.
    const std::string style = styleOfMarked(
        ".c{color:red; background:url(javascript:alert(1)); width:expression(alert(1))}",
        "<p class=c title=t>x</p>");
    EXPECT_EQ(style, "color:red");
}

TEST(ENCSSStyleSheet, SheetsThatDoNotApplyToAScreenAreLeftOut) {
    // The sheet whose media is print is left out whole. The one whose query holds for a screen
    // applies, so margin:0 is the paragraph's only style.
    const std::string enml =
        convert("<html><head><style media=print>p{color:red}</style>"
                "<style media='screen and (min-width:1px)'>p{margin:0}</style></head>"
                "<body><p>x</p></body></html>");
    EXPECT_NE(enml.find("<p style=\"margin:0\">x</p>"), std::string::npos) << enml;
}

TEST(ENCSSStyleSheet, AStyleInTheBodyStylesWhatFollowsIt) {
    // The style element sits inside the div. The paragraph before it gets no style, the paragraph
    // after it gets color:red, and the paragraph after the div gets it too, so the rules stay in
    // force past the element that holds them.
    const std::string html = "<html><body><div><p class=c>before</p><style>.c{color:red} div > "
                             "p{margin:0}</style><p class=c>after</p></div><p class=c>out</p>"
                             "</body></html>";
    const std::string enml = convert(html);
    EXPECT_NE(enml.find("<p>before</p>"), std::string::npos) << enml;
    // Its parent was open before the rules were known: child rules cannot see it.
    EXPECT_NE(enml.find("<p style=\"color:red\">after</p>"), std::string::npos) << enml;
    EXPECT_NE(enml.find("<p style=\"color:red\">out</p>"), std::string::npos) << enml;

    // Fed in small pieces, the result is the same.
    struct Collector : ENHTMLtoENMLConverterDelegate {
        std::string enml;
        // Appends each piece of output in arrival order. The test then requires the joined pieces
        // to equal the whole-input result.
        void htmlConverterDidGenerateString(ENHTMLtoENMLConverter&, std::string_view s) override {
            enml += s;
        }
    };
    auto converter = ENHTMLtoENMLConverter::create();
    auto collector = std::make_shared<Collector>();
    converter->setDelegate(collector);
    // Seven-byte pieces split the style element, its selectors and its braces across writes.
    // substr clamps the final piece to what is left.
    for (std::size_t at = 0; at < html.size(); at += 7) {
        converter->writeData(std::string_view(html).substr(at, 7));
    }
    // finish ends the conversion. The comparison is made only after it, since the note ends only
    // then.
    converter->finish();
    EXPECT_EQ(collector->enml, enml);
}

TEST(ENCSSStyleSheet, HostileSheetsCostLittle) {
    // A long descendant chain against deep nesting would backtrack for ever
    // without a bound.
    std::string css;
    // The sheet has 30 descendant steps and the body has 150 nested divs around a span. The rule's
    // final step is p, so nothing can match. The test bounds no time itself: a runaway search
    // would show only as a slow or timed-out run.
    for (int i = 0; i < 30; ++i) {
        css += "div ";
    }
    css += "p{color:red}";
    std::string body;
    for (int i = 0; i < 150; ++i) {
        body += "<div>";
    }
    body += "<span title=t>x</span>";
    const std::string enml =
        convert("<html><head><style>" + css + "</style></head><body>" + body + "</body></html>");
    // Only the span's text is checked, to confirm the conversion ended with the content kept.
    EXPECT_NE(enml.find(">x</span>"), std::string::npos);

    // The bound covers all text a sheet has taken in across calls. After an input four times
    // kMaxTextBytes made of braces, even a small valid rule adds nothing, and empty() still holds.
    ENCSSStyleSheet sheet;
    sheet.addRules(std::string(4 * ENCSSStyleSheet::kMaxTextBytes, '{'));
    sheet.addRules("p{color:red}"); // past the bound: not read
    EXPECT_TRUE(sheet.empty());
}

} // namespace
