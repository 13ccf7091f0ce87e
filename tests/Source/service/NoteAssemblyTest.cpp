// Note assembly without a host: the header block and the attachment list are
// written through the ENML writer around the converted body.

#include "HVQBMessageNoteAssociation.h"
#include "HVQBNoteAssembly.h"

#include "ValidENML.h"

#include "evernote/ENMLUtility.h"
#include "foundation/Base64.h"

#include <gtest/gtest.h>

namespace {

// Cuts an ENML document down to the part from its en-note element on, so rows compare only the
// body and not the XML prologue; if no en-note appears, the whole text is returned and the failing
// comparison shows what was made.
std::string bodyOf(const std::string& enml) {
    const auto start = enml.find("<en-note");
    return start == std::string::npos ? enml : enml.substr(start);
}

// The one header every test uses; its angle brackets must come out escaped as &lt; and &gt; in the
// header block.
const HVQBNoteAssembly::HeaderFields kHeader{.from = "Ann <a@b>", .subject = "S"};

// One row of the parameterised suite: the mail HTML, whether the header block and the single PDF
// attachment are added, and the note expected from en-note to the end, trailing newline included.
struct FrameRow {
    const char* name;
    const char* html;
    bool header;
    bool attachment;
    const char* expected; // from en-note on
};

class NoteFrame : public testing::TestWithParam<FrameRow> {};

} // namespace

// Every row builds its note the same way, then checks the exact body and that the whole document
// passes ENMLIsValid, whose error is printed with the document on failure.
TEST_P(NoteFrame, KeepsTheBodysLooksAndStaysValid) {
    const FrameRow& row = GetParam();
    std::vector<evernote::EDAMResource> resources;
    if (row.attachment) {
        // Rows that attach this resource expect type application/pdf in the en-media, hashed from
        // these bytes.
        resources.push_back(HVQBNoteAssembly::resourceWithBytes("%PDF-1.4", "plan.pdf"));
    }
    // A null header pointer leaves the body's attributes to go straight onto en-note instead of a
    // wrapping div.
    const auto enml =
        HVQBNoteAssembly::content(row.html, row.header ? &kHeader : nullptr, resources);
    ASSERT_TRUE(enml);
    EXPECT_EQ(bodyOf(*enml), row.expected);
    std::string error;
    EXPECT_TRUE(ENMLIsValid(*enml, &error)) << error << "\n" << *enml;
}

// With no header, dir and lang sit on en-note; with one, they move onto a div after the header,
// bgcolor becomes a background-color declaration placed before the body's own style, and class is
// dropped. An html element's dir is carried the same way, and elements left open are closed before
// the attachment list.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoteFrame,
    testing::Values(
        FrameRow{"bodyAloneKeepsItsAttributesOnTheNote",
                 "<body dir=\"rtl\" lang=\"he\"><p>\u05E9\u05DC\u05D5\u05DD</p></body>", false,
                 false,
                 "<en-note dir=\"rtl\" lang=\"he\"><p>\u05E9\u05DC\u05D5\u05DD</p></en-note>\n"},
        FrameRow{"headerMovesTheBodysLooksOntoAWrappingDiv",
                 "<body dir=\"rtl\" lang=\"he\" bgcolor=\"#eeeeee\" style=\"font-size:14px\" "
                 "class=\"x\"><p>a</p></body>",
                 true, false,
                 "<en-note>From:\u00A0Ann &lt;a@b&gt;<br/>Subject:\u00A0S<br/><hr/><br/>"
                 "<div dir=\"rtl\" lang=\"he\" style=\"background-color:#eeeeee;font-size:14px;\">"
                 "<p>a</p></div></en-note>\n"},
        FrameRow{"headerKeepsTheDocumentsDirection",
                 "<html dir=\"rtl\"><body><p>a</p></body></html>", true, false,
                 "<en-note>From:\u00A0Ann &lt;a@b&gt;<br/>Subject:\u00A0S<br/><hr/><br/>"
                 "<div dir=\"rtl\"><p>a</p></div></en-note>\n"},
        FrameRow{"emptyBodyStillCarriesHeaderAndAttachments", "<body></body>", true, true,
                 "<en-note>From:\u00A0Ann &lt;a@b&gt;<br/>Subject:\u00A0S<br/><hr/><br/><br/>"
                 "Attachments:<br/> <en-media hash=\"914240125319291c7cb7e712e419b254\" "
                 "type=\"application/pdf\"/></en-note>\n"},
        FrameRow{"noBodyAtAllStillCarriesTheHeader", "", true, false,
                 "<en-note>From:\u00A0Ann &lt;a@b&gt;<br/>Subject:\u00A0S<br/><hr/><br/>"
                 "</en-note>\n"},
        FrameRow{"attachmentsFollowWhatIsStillOpen", "<body><div><p>a", false, true,
                 "<en-note><div><p>a</p></div><br/>Attachments:<br/> <en-media "
                 "hash=\"914240125319291c7cb7e712e419b254\" type=\"application/pdf\"/>"
                 "</en-note>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bgcolor or text value that is no colour contributes nothing, so text after a semicolon or
// inside url() never reaches the style, and the document stays valid.
TEST(NoteAssembly, AColourThatIsNoColourAddsNoDeclaration) {
    const auto enml = HVQBNoteAssembly::content(
        "<body bgcolor=\"red;position:fixed\" text=\"x:url(javascript:y)\"><p>a</p></body>",
        &kHeader, {});
    ASSERT_TRUE(enml);
    EXPECT_EQ(enml->find("position"), std::string::npos) << *enml;
    EXPECT_EQ(enml->find("javascript"), std::string::npos) << *enml;
    EXPECT_TRUE(ENMLIsValid(*enml)) << *enml;
}

// A picture the e-mail shows in place ("cid:") is its resource there, with
// the size and text the img gave it, and is not listed again; a "cid:" that
// names no part keeps its img.
TEST(NoteAssembly, PicturesShownInPlaceAreTheirResourcesThere) {
    const std::vector<evernote::EDAMResource> resources = {
        HVQBNoteAssembly::resourceWithBytes("PNG-BYTES", "image.png"),
        HVQBNoteAssembly::resourceWithBytes("%PDF-1.4", "plan.pdf")};
    // The map holds a pointer into resources, which is const, so the vector never reallocates
    // while the pointer is in use.
    const HVQBNoteAssembly::Pictures pictures = {{"logo@shop", &resources[0]}};
    // The first img names the part with a leading space, an upper-case scheme and percent-encoded
    // brackets and at sign, yet matches logo@shop; it keeps width and alt but loses the height
    // that is no plain number and the onclick. The unmatched third keeps an img with only its alt.
    const auto enml = HVQBNoteAssembly::content(
        "<p>a</p><img src=\" CID:%3Clogo%40shop%3E\" width=\"120\" height=\"40px;x\" "
        "alt=\"Logo\" onclick=\"x()\"><img src=\"cid:logo@shop\"><img src=\"cid:none@shop\" "
        "alt=\"gone\">",
        nullptr, resources, pictures);
    ASSERT_TRUE(enml);
    const std::string hash = evernote::enlowercaseHexDigits(*resources[0].data->bodyHash);
    EXPECT_EQ(bodyOf(*enml), "<en-note><p>a</p><en-media alt=\"Logo\" hash=\"" + hash +
                                 "\" type=\"image/png\" width=\"120\"/><en-media hash=\"" + hash +
                                 "\" type=\"image/png\"/><img alt=\"gone\"/><br/>Attachments:<br/> "
                                 "<en-media hash=\"" +
                                 evernote::enlowercaseHexDigits(*resources[1].data->bodyHash) +
                                 "\" type=\"application/pdf\"/></en-note>\n");
    EXPECT_TRUE(ENMLIsValid(*enml)) << *enml;

    // With the in-place picture as the only resource, nothing is left to list, so no Attachments
    // heading is written.
    const std::vector<evernote::EDAMResource> one = {resources[0]};
    const auto only = HVQBNoteAssembly::content("<img src=\"cid:logo@shop\">", nullptr, one,
                                                {{"logo@shop", &one[0]}});
    ASSERT_TRUE(only);
    EXPECT_EQ(only->find("Attachments:"), std::string::npos) << "nothing left to list";
}

// The dialog's editor loads the pictures from their files; what it gives
// back still names the parts, so the note keeps them in place.
TEST(NoteAssembly, TheEditorShowsPicturesInPlaceFromTheirFilesAndGivesTheirPartsBack) {
    // One path has a space, which becomes %20 in the file URL; one part ID has a quote, written
    // %22 in its cid address.
    const std::map<std::string, std::string> parts = {
        {"logo@shop", "/home/a b/Quillbox/1/logo.png"}, {"x\"y@z", "/tmp/q/x.gif"}};
    const std::string html = "<img src=\"cid:logo@shop\"><img src='CID:%3Clogo%40shop%3E'>"
                             "<img src=\"cid:x%22y@z\" alt=x><img src=\"cid:none@shop\">"
                             "<p>cid:logo@shop in words</p>";
    // Every cid reference with a known part becomes its file URL, even one in plain text, while
    // cid:none@shop has no part and stays.
    const std::string shown = HVQBNoteAssembly::editorHTML(html, parts);
    EXPECT_EQ(shown, "<img src=\"file:///home/a%20b/Quillbox/1/logo.png\">"
                     "<img src='file:///home/a%20b/Quillbox/1/logo.png'>"
                     "<img src=\"file:///tmp/q/x.gif\" alt=x><img src=\"cid:none@shop\">"
                     "<p>file:///home/a%20b/Quillbox/1/logo.png in words</p>");
    // The way back writes the lower-case cid form with the ID as given in the map; the ID with a
    // quote returns percent-encoded as it went in.
    const std::string back = HVQBNoteAssembly::htmlFromEditor(shown, parts);
    EXPECT_EQ(back, "<img src=\"cid:logo@shop\"><img src='cid:logo@shop'>"
                    "<img src=\"cid:x%22y@z\" alt=x><img src=\"cid:none@shop\">"
                    "<p>cid:logo@shop in words</p>");
    // Only a whole known file URL is turned back; a longer path that merely starts with one stays
    // a file URL.
    EXPECT_EQ(HVQBNoteAssembly::htmlFromEditor(
                  "<img src=\"file:///home/a%20b/Quillbox/1/logo.png.bak\">", parts),
              "<img src=\"file:///home/a%20b/Quillbox/1/logo.png.bak\">");
}

// A picture held in a "data:" address becomes a resource in place, once
// however often it is shown, when its bytes are the picture type it says;
// anything else keeps its img (whose address the note cannot hold).
TEST(NoteAssembly, PicturesInDataAddressesBecomeResourcesInPlace) {
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    const std::string pngAddress = "data:image/png;base64," + foundation::base64Encoded(png);
    // The accepted bytes appear twice, the second time with a leading space and mixed-case scheme
    // and type; the others claim a type their bytes do not match, are no picture type, or are too
    // long: kMaxDataPictureBytes / 3 * 4 + 8 base64 characters decode to more than the limit, e.g.
    // a limit of 300 gives 408 characters and 306 bytes.
    const std::string html =
        "<img src=\"" + pngAddress + "\" width=\"5\"><img src=\" DATA:Image/PNG;base64," +
        foundation::base64Encoded(png) + "\">" + "<img alt=\"lies\" src=\"data:image/png;base64," +
        foundation::base64Encoded("GIF89a") + "\"><img alt=\"page\" src=\"data:text/html;base64," +
        foundation::base64Encoded("<p>x</p>") + "\"><img alt=\"big\" src=\"data:image/gif;base64," +
        std::string(HVQBNoteAssembly::kMaxDataPictureBytes / 3 * 4 + 8, 'R') + "\">";
    std::vector<evernote::EDAMResource> made;
    // With no resources passed in, the last argument collects the resources made from data
    // addresses.
    const auto enml = HVQBNoteAssembly::content(html, nullptr, {}, {}, &made);
    ASSERT_TRUE(enml);
    ASSERT_EQ(made.size(), 1u) << "one resource for the picture shown twice";
    EXPECT_EQ(made[0].mime, "image/png");
    const std::string hash = evernote::enlowercaseHexDigits(*made[0].data->bodyHash);
    // The accepted picture keeps its width on both en-media; each rejected one keeps an img with
    // only its alt, since the note cannot hold its address.
    EXPECT_EQ(bodyOf(*enml), "<en-note><en-media hash=\"" + hash +
                                 "\" type=\"image/png\" width=\"5\"/><en-media hash=\"" + hash +
                                 "\" type=\"image/png\"/><img alt=\"lies\"/><img alt=\"page\"/>"
                                 "<img alt=\"big\"/></en-note>\n");
    EXPECT_TRUE(ENMLIsValid(*enml)) << *enml;
}

TEST(NoteAssembly, TheNoteCarriesTitleTagsAndTheSourceLink) {
    HVQuillboxNote request;
    // The note title collapses the tab, newline and runs of spaces to single spaces and trims both
    // ends.
    request.title = "  \tQuarterly\nreport ";
    // Tags are trimmed, empties dropped and duplicates after trimming kept once, in first-seen
    // order.
    request.tags = {" urgent", "urgent", "", "from mail "};
    request.messageID = "<a.b@example.org>";
    request.noteText = "<p>x</p>";
    const auto note = HVQBNoteAssembly::note(request, {}, std::string("nb"), {});
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, "Quarterly report");
    EXPECT_EQ(note->tagNames, (std::vector<std::string>{"urgent", "from mail"}));
    EXPECT_EQ(note->notebookGuid, "nb");
    ASSERT_TRUE(note->attributes);
    EXPECT_EQ(note->attributes->sourceURL, "message://%3Ca.b%40example.org%3E");
    EXPECT_EQ(note->attributes->sourceApplication, "Quillbox");
}

TEST(MessageNoteAssociation, SourceLinksAndMessageIDsAreEachOthersInverse) {
    for (const std::string id : {"<a@b>", "<x.y+z@host.example>", "<no-at-sign>", "plain"}) {
        const std::string link = HVQBMessageNoteAssociation::sourceURLForMessageID(id);
        EXPECT_EQ(link.rfind("message://", 0), 0u) << link;
        EXPECT_EQ(link.find_first_of("<>@"), std::string::npos) << link;
        EXPECT_EQ(HVQBMessageNoteAssociation::messageIDFromSourceURL(link), id);
    }
    EXPECT_EQ(HVQBMessageNoteAssociation::messageIDFromSourceURL("<a@b>"), "<a@b>")
        << "a message ID is no link and stays as it is";
}
