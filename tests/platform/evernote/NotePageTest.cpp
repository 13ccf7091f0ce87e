// A note of the local account as a read-only page.

#include "NotePage.h"

#include "TempDir.h"
#include "evernote/ENMLUtility.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace evernote;

namespace {

// Every ENML body in this file starts with this XML declaration and doctype, placed before the
// en-note element.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                          "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

// Builds a resource whose data carries the MD5 digest, byte count and bytes of the body. An
// en-media element finds it by the lowercase hex of that digest, which hashOf computes from the
// same bytes.
EDAMResource resource(const std::string& bytes, const std::string& mime,
                      std::optional<std::string> fileName = std::nullopt) {
    const objc::Data body(bytes.begin(), bytes.end());
    EDAMResource r;
    r.data = EDAMData::initWithBodyHash(enmd5(body), static_cast<std::int32_t>(body.size()), body);
    r.mime = mime;
    if (fileName) {
        r.attributes = EDAMResourceAttributes{.fileName = fileName};
    }
    return r;
}

// Gives the same lowercase hex digest that resource() stores, so an en-media hash attribute built
// with it matches that resource.
std::string hashOf(const std::string& bytes) {
    return enlowercaseHexDigits(enmd5(objc::Data(bytes.begin(), bytes.end())));
}

// Cuts from "<body" through the end of "</body>"; 7 is the length of "</body>". If "<body" is
// absent, find gives npos and substr throws std::out_of_range.
std::string bodyOf(const std::string& page) {
    const auto start = page.find("<body");
    return page.substr(start, page.find("</body>") + 7 - start);
}

} // namespace

// The expected body shows the mapping. en-note becomes body and keeps its style. &nbsp; becomes a
// literal U+00A0 while &amp; stays escaped. Images become img tags naming the file by the
// resource's 1-based place in note.resources, so both PNG references give resource-1.png. An alt
// is always written. The PDF becomes a link labelled with its file name. A hash that no resource
// has becomes a "missing" span. To-dos become disabled checkboxes, and the cipher text never
// reaches the page.
TEST(NotePage, EveryNoteElementBecomesWhatABrowserShows) {
    EDAMNote note;
    note.title = "Plan <1>";
    note.resources = {resource("PNGDATA", "image/png"),
                      resource("%PDF", "application/pdf", std::string("plan.pdf"))};
    note.content = kHead + "<en-note style=\"color:red\"><p>a&nbsp;b &amp; c</p>" +
                   "<en-media type=\"image/png\" hash=\"" + hashOf("PNGDATA") +
                   "\" width=\"10\"/>" + "<en-media type=\"image/png\" alt=\"Logo\" hash=\"" +
                   hashOf("PNGDATA") + "\"/>" + "<en-media type=\"application/pdf\" hash=\"" +
                   hashOf("%PDF") + "\"/>" +
                   "<en-media type=\"image/gif\" hash=\"00112233445566778899aabbccddeeff\"/>" +
                   "<en-todo checked=\"true\"/>done<en-todo/>open" +
                   "<en-crypt cipher=\"AES\">c2VjcmV0</en-crypt></en-note>";
    const std::string page = notePageHTML(note);
    // The title goes into the head with its angle brackets escaped.
    EXPECT_NE(page.find("<title>Plan &lt;1&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
    EXPECT_EQ(bodyOf(page),
              "<body style=\"color:red\"><p>a\u00a0b &amp; c</p>"
              "<img src=\"resource-1.png\" alt=\"\" width=\"10\">"
              "<img src=\"resource-1.png\" alt=\"Logo\">"
              "<a href=\"resource-2.pdf\">plan.pdf</a>"
              "<span class=\"missing\">[missing attachment]</span>"
              "<input type=\"checkbox\" disabled=\"disabled\" checked=\"checked\"/>done"
              "<input type=\"checkbox\" disabled=\"disabled\"/>open"
              "<span class=\"encrypted\">[encrypted content]</span></body>");

    // Content that does not parse as ENML still gives a page, one that says the note could not be
    // read.
    note.content = "not ENML at all";
    EXPECT_NE(notePageHTML(note).find("could not be read"), std::string::npos);
}

// A browser reads the page as HTML: an empty element written "<div/>" stays
// open and takes in (or hides, with display:none) all that follows it.
TEST(NotePage, EmptyElementsAreClosedAndOnlyVoidOnesStandAlone) {
    EDAMNote note;
    note.content = kHead +
                   "<en-note><div style=\"display:none\"/><a name=\"top\"/><p>shown<br/>line</p>"
                   "<hr/><table><tr><td/></tr></table></en-note>";
    // Only br and hr are written without a closing tag; the empty div, a and td each get an
    // explicit end tag.
    EXPECT_EQ(bodyOf(notePageHTML(note)),
              "<body><div style=\"display:none\"></div><a name=\"top\"></a><p>shown<br>line</p>"
              "<hr><table><tr><td></td></tr></table></body>");
}

TEST(NotePage, LinksNameTheirNote) {
    EXPECT_EQ(noteGuidOfLink("evernote:///view/1/s2/abc-def/abc-def/"), "abc-def");
    EXPECT_FALSE(noteGuidOfLink("evernote:///view/1/s2/"));
    EXPECT_FALSE(noteGuidOfLink("https://example.org/view/1/s2/g/g/"));
}

TEST(NotePage, IsWrittenWithItsResourcesInAPrivateFolder) {
    testsupport::TempDir base;
    EDAMNote note;
    note.title = "t";
    note.resources = {resource("PNGDATA", "image/png")};
    note.content = kHead + "<en-note><en-media type=\"image/png\" hash=\"" + hashOf("PNGDATA") +
                   "\"/></en-note>";
    std::string problem;
    // The page is written into a new folder directly inside base, and the note's resource files
    // are written next to it.
    const auto page = writeNotePage(note, base.path(), &problem);
    ASSERT_TRUE(page) << problem;
    EXPECT_EQ(page->parent_path().parent_path(), base.path());
    struct stat info {};
    ASSERT_EQ(stat(page->parent_path().c_str(), &info), 0);
    // The page's folder is readable, writable and searchable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ifstream image(page->parent_path() / "resource-1.png", std::ios::binary);
    std::ostringstream bytes;
    bytes << image.rdbuf();
    EXPECT_EQ(bytes.str(), "PNGDATA");

    // The parent folder does not exist. No intermediate folders are made, so the call fails and
    // the reason is written into problem.
    EXPECT_FALSE(writeNotePage(note, base / "missing" / "folder", &problem));
    EXPECT_NE(problem.find("cannot make a folder"), std::string::npos);
}

TEST(NotePage, TheServiceGivesANoteWithItsResourcesOrSaysItIsGone) {
    testsupport::TempDir home;
    std::string problem;
    // Opens a fresh SQLite-backed service in the temporary folder; creating a note needs the token
    // that authorize returns.
    const auto service = LocalNoteService::open(home / "notes.sqlite", &problem);
    ASSERT_TRUE(service) << problem;
    const auto token = service->authorize("key");
    ASSERT_FALSE(failed(token));
    EDAMNote note;
    note.title = "With picture";
    note.resources = {resource("PNGDATA", "image/png", std::string("p.png"))};
    note.content = kHead + "<en-note><en-media type=\"image/png\" hash=\"" + hashOf("PNGDATA") +
                   "\"/></en-note>";
    const auto created = service->createNote(*valueOf(token), note);
    ASSERT_FALSE(failed(created)) << errorOf(created).localizedDescription();
    // The guid is the one createNote assigned. value_or("") turns a missing guid into a failed
    // lookup instead of a crash.
    const auto found = service->noteWithGuid(valueOf(created).guid.value_or(""));
    ASSERT_FALSE(failed(found));
    EXPECT_EQ(valueOf(found).title, "With picture");
    ASSERT_TRUE(valueOf(found).resources);
    ASSERT_EQ(valueOf(found).resources->size(), 1u);
    EXPECT_EQ(valueOf(found).resources->front().attributes->fileName, "p.png");
    // An unknown guid is reported as a failure, not as an empty note.
    EXPECT_TRUE(failed(service->noteWithGuid("no-such-note")));
}
