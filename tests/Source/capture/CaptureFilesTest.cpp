/*
 * Tests the capture file helpers: choosing a free numbered name, saving attachments without
 * overwriting or following links, reducing hostile attachment names to a plain name, and cutting
 * quoted history out of message HTML. Each test that touches disk works in its own temporary
 * folder.
 */
#include "HVQuillboxCaptureFiles.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

namespace fs = foundation::fs;

// Numbering starts at -1 and takes the first free number, so a.pdf and a-1.pdf being taken gives
// a-2.pdf. A name with no extension keeps a trailing dot here ("name-1."). The dangling link shows
// that existence is checked without following links.
TEST(CaptureFiles, TakenNamesAreNumbered) {
    testsupport::TempDir dir;
    std::ofstream(dir / "a.pdf") << "x";
    std::ofstream(dir / "a-1.pdf") << "x";
    EXPECT_EQ(HVQBNextAvailableFilePath(dir / "a.pdf"), dir / "a-2.pdf");
    EXPECT_EQ(HVQBNextAvailableFilePath(dir / "b.pdf"), dir / "b.pdf");
    std::ofstream(dir / "name") << "x";
    EXPECT_EQ(HVQBNextAvailableFilePath(dir / "name"), dir / "name-1.");
    fs::create_symlink("/nonexistent", dir / "link.txt");
    EXPECT_EQ(HVQBNextAvailableFilePath(dir / "link.txt"), dir / "link-1.txt")
        << "a dangling link is a taken name";
}

// The one HVQBTakenNames is shared across all saves, so numbering carries on past the free-name
// search's limit. The saves are note.txt, then -1 and -2, then -4 through -2500 because -3 was
// already on disk. That makes 1 + 2 + 2497 = 2500 distinct paths, and the existing file stays
// untouched.
TEST(CaptureFiles, EveryAttachmentOfOneNameIsKeptUnderItsOwnName) {
    testsupport::TempDir dir;
    std::ofstream(dir / "note-3.txt") << "the sender's own note-3"; // a number already taken
    HVQBTakenNames taken;
    std::set<fs::path> paths;
    constexpr int kCount = 2500; // beyond the 998 tries of the free-name search
    for (int i = 0; i < kCount; ++i) {
        const auto path =
            HVQBSaveAttachment(dir.path(), "note.txt", std::to_string(i), nullptr, &taken);
        ASSERT_TRUE(path) << i;
        paths.insert(*path);
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kCount));
    EXPECT_TRUE(paths.count(dir / "note.txt"));
    EXPECT_TRUE(paths.count(dir / "note-2500.txt")) << "note-3 was skipped, so one more";
    std::ifstream kept(dir / "note-3.txt");
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "the sender's own note-3");
    // The first README is saved under its own name and the second gets README-1.
    const auto plain = HVQBSaveAttachment(dir.path(), "README", "a", nullptr, &taken);
    const auto again = HVQBSaveAttachment(dir.path(), "README", "b", nullptr, &taken);
    ASSERT_TRUE(plain && again);
    EXPECT_EQ(*again, dir / "README-1") << "no trailing dot without an extension";
}

TEST(CaptureFiles, HostileAttachmentNamesStayInTheFolder) {
    const std::pair<std::string, std::string> names[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/etc/shadow", "shadow"},
        {"C:\\Users\\ann\\evil.exe", "evil.exe"},
        {"..", "attachment"},
        {".", "attachment"},
        {"", "attachment"},
        {"dir/", "attachment"},
        {"in\x1B[2Jvoice\r\n.pdf", "in[2Jvoice.pdf"},
        {"gpj.\u202Eexe", "gpj.exe"},
        {"Original Email.eml", "Original Email-attachment.eml"},
        {"caf\xE9.txt", "caf\u00e9.txt"},
    };
    for (const auto& [in, out] : names) {
        EXPECT_EQ(HVQBSafeAttachmentName(in), out) << in;
    }
    // Names are capped at 200 bytes while keeping the extension. The accented case is 150 two-byte
    // characters, that is 300 bytes, so the cap counts bytes.
    const std::string longName = std::string(1000, 'n') + ".pdf";
    const std::string safe = HVQBSafeAttachmentName(longName);
    EXPECT_LE(safe.size(), 200u);
    EXPECT_TRUE(safe.ends_with(".pdf"));
    std::string accented;
    for (int i = 0; i < 150; ++i) {
        accented += "\u00e9";
    }
    EXPECT_LE(HVQBSafeAttachmentName(accented).size(), 200u);
}

// a.txt is a link to a file that does not exist outside the folder. Saving under that name picks
// a-1.txt, and the link's target is never created. "../b.txt" is reduced to b.txt and then
// numbered because b.txt exists. A missing folder fails with a non-empty error.
TEST(CaptureFiles, SavingNeverFollowsALinkNorOverwrites) {
    testsupport::TempDir dir;
    testsupport::TempDir outside;
    fs::create_symlink(outside / "victim.txt", dir / "a.txt");
    std::ofstream(dir / "b.txt") << "earlier";
    const auto a = HVQBSaveAttachment(dir.path(), "a.txt", "new a");
    const auto b = HVQBSaveAttachment(dir.path(), "../b.txt", "new b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, dir / "a-1.txt");
    EXPECT_EQ(*b, dir / "b-1.txt");
    EXPECT_FALSE(fs::exists(outside / "victim.txt"));
    EXPECT_EQ(foundation::readFile(dir / "b.txt"), "earlier");
    EXPECT_EQ(foundation::readFile(*b), "new b");
    std::string error;
    EXPECT_FALSE(HVQBSaveAttachment(dir / "missing", "x.txt", "x", &error));
    EXPECT_FALSE(error.empty());
}

// In cut mode the title, comments, nested cite quotes and the original-contents div go away, while
// the head keeps only its style. A non-breaking space comes out as &nbsp;. Complete mode keeps the
// quotes but still drops comments, and unclosed tags still give a result.
TEST(CaptureFiles, TheShownMessageIsCleanedForANote) {
    const std::string html =
        "<html><head><title>T</title><style>td > p{}</style></head><body>"
        "<p>Reply\u00a0text</p><!-- tracking -->"
        "<blockquote type=\"cite\"><p>earlier</p><blockquote type=\"cite\">older</blockquote>"
        "</blockquote><div class=\"AppleOriginalContents\">original</div></body></html>";
    const auto cut = HVQBHTMLForDocument(html, false);
    ASSERT_TRUE(cut);
    EXPECT_NE(cut->find("Reply&nbsp;text"), std::string::npos) << *cut;
    for (const char* gone : {"<title", "tracking", "earlier", "older", "original"}) {
        EXPECT_EQ(cut->find(gone), std::string::npos) << gone << " in " << *cut;
    }
    // The styles stay, as written, for the note to take the e-mail's looks.
    EXPECT_NE(cut->find("<head><style>td > p{}</style></head>"), std::string::npos) << *cut;
    const auto complete = HVQBHTMLForDocument(html, true);
    ASSERT_TRUE(complete);
    for (const char* kept : {"earlier", "older", "original"}) {
        EXPECT_NE(complete->find(kept), std::string::npos) << kept;
    }
    EXPECT_EQ(complete->find("tracking"), std::string::npos) << "comments go in every case";
    EXPECT_TRUE(HVQBHTMLForDocument("<p>unclosed <b>bold", false));
}

// The line that introduces a removed quote goes with it, as mail clients
// write it; a paragraph that only ends in a colon stays.
TEST(CaptureFiles, AQuoteGoesWithTheLineThatIntroducesIt) {
    // Attribution lines in several languages come before cite quotes: in a div, inside a nested
    // quote followed by a br, and as bare text. All of them go with their quote. Paragraphs ending
    // in a colon and followed by ordinary text or a non-cite quote stay.
    const std::string html =
        "<html><body><p>See the list below:</p><p>Thanks!</p>"
        "<div class=\"gmail_attr\">On Tue, 3 Jun 2025, Ann &lt;a@b&gt; wrote:<br></div>"
        "<blockquote type=\"cite\"><p>earlier</p>"
        "<div>Am 02.06.2025 um 10:00 schrieb Bob:</div><br>\n"
        "<blockquote type=\"cite\">older</blockquote></blockquote>"
        "Le 1 juin 2025, Eve a \u00e9crit :<blockquote type=\"cite\">oldest</blockquote>"
        "<p>Here is what I need:</p><blockquote type=\"note\">kept</blockquote>"
        "</body></html>";
    const auto cut = HVQBHTMLForDocument(html, false);
    ASSERT_TRUE(cut);
    for (const char* gone : {"wrote", "schrieb", "crit", "earlier", "older", "oldest"}) {
        EXPECT_EQ(cut->find(gone), std::string::npos) << gone << " in " << *cut;
    }
    for (const char* kept : {"See the list below:", "Thanks!", "Here is what I need:", "kept"}) {
        EXPECT_NE(cut->find(kept), std::string::npos) << kept << " in " << *cut;
    }
    const auto complete = HVQBHTMLForDocument(html, true);
    ASSERT_TRUE(complete);
    EXPECT_NE(complete->find("wrote:"), std::string::npos) << "kept with the whole e-mail";
}
