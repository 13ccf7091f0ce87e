/*
 * Exercises MailMessage, which turns raw e-mail bytes into decoded headers, a part tree, a
 * preferred body part, rendered HTML and a list of attachments. A message is read from a file with
 * fromFile or from memory with fromBytes. Each test then checks what the accessors report: header
 * values, the body chosen among alternatives, attachment names and types, attachment bytes decoded
 * when asked for, and the raw source kept as it came. Files come from a directory named by an
 * environment variable. Hand-built strings cover damaged input such as bare CR line endings,
 * unknown charsets and structures nested thousands deep.
 */
#include "mail/MailMessage.h"

#include "TempDir.h"
#include "foundation/Files.h"
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

using mail::MailMessage;

namespace {

// Resolves a file under <root>/fixtures, where root is the environment variable's value, or the
// working directory when it is unset; a root of /t and the name odd-charset.eml give
// /t/fixtures/odd-charset.eml.
std::filesystem::path fixture(const std::string& name) {
    const char* dir = std::getenv("QUILLBOX_TEST_FIXTURES");
    return std::filesystem::path(dir ? dir : ".") / "fixtures" / name;
}

// Samples sit three directories above the root; a root of /r/a/b/c gives
// /r/a/b/c/../../../samples/<name>. The path is not normalised, so the filesystem resolves the
// dots when the file is opened.
std::filesystem::path sample(const std::string& name) {
    const char* dir = std::getenv("QUILLBOX_TEST_FIXTURES");
    return std::filesystem::path(dir ? dir : ".") / "../../../samples" / name;
}

} // namespace

// Checks one realistic multipart message from end to end: folded and encoded headers, the choice
// between alternatives, quoted-printable decoding and a single PDF attachment.
TEST(MailMessage, MultipartWithAlternativesAndAnAttachment) {
    std::string error;
    // error receives the reason when reading fails, so the ASSERT below can print it.
    const auto message = MailMessage::fromFile(sample("newsletter-with-invoice.eml"), &error);
    ASSERT_TRUE(message) << error;
    EXPECT_EQ(message->firstMessageIDForKey("Message-ID"), "<20080603110530.4711@mail.example.org>")
        << "folded, kept with its angle brackets";
    EXPECT_EQ(message->subject(), "Garden club \u2013 spring sale and invoice")
        << "unfolded and decoded";
    EXPECT_EQ(message->sender(), "Ann K\u00f6nig <ann@example.org>");
    EXPECT_EQ(
        message->addressListForKey("To"),
        (std::vector<std::string>{"Bob <bob@example.com>", "\"Carol, C.\" <carol@example.com>"}));
    EXPECT_EQ(message->firstHeaderForKey("date"), "Tue, 3 Jun 2008 11:05:30 +0200 (CEST)")
        << "names ignore case";
    EXPECT_FALSE(message->firstHeaderForKey("X-Absent"));

    // preferredBodyPart picks the HTML alternative here, while messageBody()->textPart() still
    // reaches the plain one.
    const auto body = message->preferredBodyPart();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->contentType(), "text/html");
    EXPECT_NE(body->decodedContent()->find("Saturday \u2013 10&nbsp;% off."), std::string::npos)
        << "quoted-printable undone, soft break joined";
    EXPECT_EQ(message->messageBody()->textPart()->decodedContent(),
              "Dear member, our spring sale starts on Saturday \u2013 10 % off.")
        << "the line break before a boundary belongs to the boundary";
    // For an HTML body, renderedHTML must equal the part's decoded text unchanged.
    EXPECT_EQ(message->renderedHTML(), *body->decodedContent());

    ASSERT_EQ(message->attachments().size(), 1u);
    EXPECT_EQ(message->attachments()[0].fileName, "invoice.pdf");
    EXPECT_EQ(message->attachments()[0].mimeType, "application/pdf");
    // Only the first eight decoded bytes are compared, which is enough to show that the transfer
    // encoding was undone rather than handing back encoded text.
    EXPECT_EQ(std::string(message->attachments()[0].data()->begin(),
                          message->attachments()[0].data()->begin() + 8),
              "%PDF-1.4");
    // rawSource keeps the undecoded message, so the attachment's own part headers can still be
    // found in it.
    EXPECT_NE(message->rawSource().find("Content-Disposition: attachment"), std::string::npos);
}

// A picture shown in place (multipart/related, a Content-ID, often no
// name) is kept as a file too, named by its type, with its Content-ID.
TEST(MailMessage, APictureShownInPlaceIsAnAttachmentWithItsContentID) {
    // Three parts under multipart/related: HTML that refers to cid:logo@shop, an unnamed base64
    // PNG, and a named GIF with no transfer encoding. The HTML is the body; the two images become
    // attachments, in order.
    const std::string mail =
        "From: a@b\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n"
        "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:logo@shop\">\r\n"
        "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@shop>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nUE5HLUJZVEVT\r\n"
        "--r\r\nContent-Type: image/gif; name=\"dot.gif\"\r\nContent-ID: <dot>\r\n\r\nGIF\r\n"
        "--r--\r\n";
    const auto message = MailMessage::fromBytes(mail);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->attachments().size(), 2u);
    // With no name given, the file name is built from the subtype: image/png gives image.png.
    EXPECT_EQ(message->attachments()[0].fileName, "image.png");
    // The Content-ID is reported without its angle brackets.
    EXPECT_EQ(message->attachments()[0].contentID, "logo@shop");
    EXPECT_EQ(std::string(message->attachments()[0].data()->begin(),
                          message->attachments()[0].data()->end()),
              "PNG-BYTES");
    EXPECT_EQ(message->attachments()[1].fileName, "dot.gif");
    EXPECT_EQ(message->attachments()[1].contentID, "dot");
}

// An attachment is decoded when used, from the e-mail's own bytes: whole,
// or straight into a file; both give the same bytes in every transfer
// encoding, and where line endings had to be mended first too.
TEST(MailMessage, AttachmentsDecodeTheSameWholeAndIntoAFile) {
    // Each row pairs a transfer encoding with a body as it is written in the message and the exact
    // bytes it must decode to.
    struct Row {
        const char* encoding;
        std::string encoded;
        std::string decoded;
    };
    // The base64 expectation is built with an explicit length of 11 so that its leading NUL is
    // kept. The quoted-printable row joins the soft break "=\n" and turns =3D into "=". The 8bit
    // row loses only its last newline.
    const std::vector<Row> rows = {
        {"base64", "AAEC/f7/SGVsbG8=\n", std::string("\x00\x01\x02\xfd\xfe\xffHello", 11)},
        // The line break before a boundary belongs to the boundary.
        {"quoted-printable", "caf=C3=A9 =\nau lait=3D\n", "caf\xc3\xa9 au lait="},
        {"8bit", "plain\nline\n", "plain\nline"},
    };
    for (const Row& row : rows) {
        // Each row runs twice: once with LF endings, and once with every LF turned into a bare CR.
        for (const char* eol : {"\n", "\r"}) {
            // The encoded text sits directly before --B--, so its final newline is the one the
            // boundary claims.
            std::string mail = std::string("From: a@b.c\nSubject: s\nMIME-Version: 1.0\n") +
                               "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\n" +
                               "Content-Type: text/plain\n\nbody\n--B\n" +
                               "Content-Type: application/octet-stream\n" +
                               "Content-Disposition: attachment; filename=\"f.bin\"\n" +
                               "Content-Transfer-Encoding: " + row.encoding + "\n\n" + row.encoded +
                               "--B--\n";
            // The expectation is not converted in the CR run: the 8bit row must still decode to
            // "plain\nline", so the mended line ending inside the attachment comes back as LF.
            std::string expected = row.decoded;
            if (std::string(eol) == "\r") { // old Mac mail: every line ending mended
                std::replace(mail.begin(), mail.end(), '\n', '\r');
            }
            // Tags any failure with the encoding and the ending, for example "base64 CR".
            SCOPED_TRACE(std::string(row.encoding) + (std::string(eol) == "\r" ? " CR" : " LF"));
            const auto message = MailMessage::fromBytes(mail);
            ASSERT_TRUE(message);
            ASSERT_EQ(message->attachments().size(), 1u);
            const auto& attachment = message->attachments()[0];
            // Each iteration gets a fresh folder. The file in it is created or truncated with
            // owner-only permissions.
            testsupport::TempDir folder;
            const auto file = folder / "f.bin";
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            std::string problem;
            // writeTo writes the decoded bytes into the open descriptor and reports a failure
            // through problem. The descriptor is closed before readFile reads the file back.
            ASSERT_TRUE(attachment.bytes->writeTo(fd, &problem)) << problem;
            ::close(fd);
            // data() decodes the whole attachment in memory. The decoded file and this string must
            // agree with each other and with the row.
            const std::string whole(attachment.data()->begin(), attachment.data()->end());
            EXPECT_EQ(whole, expected);
            EXPECT_EQ(foundation::readFile(file), whole);
        }
    }
}

// A Latin-1 sample with no Message-ID: the lookup gives a false result, and the tab inside the
// folded subject is kept between "de" and "l'".
TEST(MailMessage, LatinOneTextWithFoldedHeadersAndNoMessageID) {
    const auto message = MailMessage::fromFile(sample("plain-latin1.eml"));
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->firstMessageIDForKey("Message-ID"));
    EXPECT_EQ(message->subject(), "R\u00e9union de\tl'\u00e9quipe")
        << "8-bit header bytes read as Latin-1";
    EXPECT_EQ(message->preferredBodyPart()->contentType(), "text/plain");
    // Plain text is rendered inside <pre>, with < and > turned into entities and the CRLF endings
    // left in place.
    EXPECT_EQ(message->renderedHTML(), "<pre>Bonjour,\r\n\r\nla r\u00e9union a lieu au caf\u00e9 "
                                       "&lt;Le Central&gt; \u00e0 10 h.\r\n</pre>");
    EXPECT_TRUE(message->attachments().empty());
}

// The fixture names a charset the decoder does not know. It holds one file attachment and one
// attached e-mail.
TEST(MailMessage, UnknownCharsetsAndRawAttachmentNames) {
    const auto message = MailMessage::fromFile(fixture("odd-charset.eml"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->preferredBodyPart()->decodedContent(), "<p>caf\u00e9 \u201cquoted\u201d</p>")
        << "an unknown charset reads as windows-1252, nothing dropped";
    ASSERT_EQ(message->attachments().size(), 2u) << "the file and the attached e-mail";
    // The expected name keeps its "../" parts and the \x01 byte exactly as they appear in the
    // message.
    EXPECT_EQ(message->attachments()[0].fileName, "../../etc/evil\x01name")
        << "handed on as the e-mail gives it";
    EXPECT_EQ(message->attachments()[1].mimeType, "message/rfc822");
    // The attached message's parts are in the tree too.
    bool innerFound = false;
    // Assumes the root's first subpart is a container whose children include the attached
    // message/rfc822 part; that part's textPart must decode to "inner text".
    for (const auto& part : message->messageBody()->subparts()[0]->subparts()) {
        if (part->contentType() == "message/rfc822") {
            innerFound = part->textPart() && part->textPart()->decodedContent() == "inner text";
        }
    }
    EXPECT_TRUE(innerFound);
}

// A missing file must fail with "cannot open" in the error. Garbage and empty input may either be
// accepted or refused; only when they are accepted are the results probed.
TEST(MailMessage, WhatIsNotAnEmailIsRefusedClearly) {
    std::string error;
    EXPECT_FALSE(MailMessage::fromFile(fixture("no-such-file.eml"), &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    // The explicit length of 12 keeps the leading NUL byte in the string.
    const auto garbage = MailMessage::fromBytes(std::string("\0\1\2 not mail", 12), &error);
    if (garbage) { // GMime is lenient: whatever it makes must still answer safely
        EXPECT_FALSE(garbage->firstMessageIDForKey("Message-ID"));
        (void)garbage->renderedHTML();
    }
    const auto empty = MailMessage::fromBytes("", &error);
    if (empty) {
        EXPECT_TRUE(empty->attachments().empty());
    }
}

namespace {

// Builds multipart/mixed nested levels deep. Level i opens with --b(i-1) and declares boundary
// b(i). The innermost part is text/plain, and the closing delimiters then run from b(levels-1)
// down to b0. For levels = 2 the output is: b0 in the header, --b0, a part declaring b1, --b1, the
// text, --b1--, --b0--.
std::string deepBoundaries(int levels, const std::string& text) {
    std::string s = "From: a@b.c\nSubject: deep\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"b0\"\n\n";
    for (int i = 1; i < levels; ++i) {
        s += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=\"b" +
             std::to_string(i) + "\"\n\n";
    }
    s += "--b" + std::to_string(levels - 1) + "\nContent-Type: text/plain\n\n" + text + "\n";
    for (int i = levels - 1; i >= 0; --i) {
        s += "--b" + std::to_string(i) + "--\n";
    }
    return s;
}

// Stacks levels header blocks that each declare message/rfc822, so each layer's body is the next
// layer, ending in a text/plain message. The outermost Subject is "layer".
std::string nestedMessages(int levels, const std::string& text) {
    std::string s;
    for (int i = 0; i < levels; ++i) {
        s += "From: a@b.c\nSubject: layer\nMIME-Version: 1.0\nContent-Type: message/rfc822\n\n";
    }
    return s + "From: a@b.c\nSubject: inner\nContent-Type: text/plain\n\n" + text + "\n";
}

// An iterative depth-first walk with an explicit stack, so trees thousands deep are measured
// without recursion. The root has depth 0 and its children have depth 1.
int treeDepth(const mail::MailPart& root) {
    int deepest = 0;
    std::vector<std::pair<const mail::MailPart*, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [part, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& child : part->subparts()) {
            stack.emplace_back(child.get(), depth + 1);
        }
    }
    return deepest;
}

// One damaged message: its bytes, plus the subject and preferred body text it must yield.
struct MailRow {
    const char* name;
    std::string bytes;
    std::string subject;
    std::string bodyText; // the body as the reader sees it
};

// gtest calls PrintTo to show a parameter in failure output. Printing only the name keeps byte
// strings many kilobytes long out of the log.
void PrintTo(const MailRow& row, std::ostream* os) {
    *os << row.name;
}

class HostileMail : public testing::TestWithParam<MailRow> {};

} // namespace

// Every e-mail keeps its raw source byte for byte, reads every word of its
// body and leaves the part tree shallow enough to walk.
TEST_P(HostileMail, ReadsEveryWordAndKeepsTheOriginalBytes) {
    const MailRow& row = GetParam();
    std::string error;
    const auto message = MailMessage::fromBytes(row.bytes, &error);
    ASSERT_TRUE(message) << error;
    // The raw source must equal the input byte for byte, even where line endings or encodings were
    // mended for parsing.
    EXPECT_EQ(message->rawSource(), row.bytes);
    EXPECT_EQ(message->subject(), row.subject);
    const auto body = message->preferredBodyPart();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->decodedContent(), row.bodyText);
    EXPECT_FALSE(message->structureCut());
    // The deep rows must still reach their inner text, report no cut, and come back as a tree at
    // most 65 levels deep.
    EXPECT_LE(treeDepth(*message->messageBody()), 65);
}

// The expected bodies show the intended readings. Undeclared 8-bit bytes become curly quotes and
// accented letters. A stray byte under a 7bit label is kept as U+00FF. An incomplete ISO-2022-JP
// sequence ends as U+FFFD. Bare CR endings come back as LF. The last lambda turns each row's name
// into the test name.
INSTANTIATE_TEST_SUITE_P(
    RealWorldDamage, HostileMail,
    testing::Values(
        MailRow{"latin1EightBitWithoutCharset",
                "From: a@b.c\nSubject: caf\xE9\n\nCaf\xE9 cr\xE8me \x93quoted\x94\n", "caf\u00e9",
                "Caf\u00e9 cr\u00e8me \u201cquoted\u201d\n"},
        MailRow{"eightBitUnderSevenBit",
                "From: a@b.c\nSubject: x\nContent-Type: text/plain; charset=utf-8\n"
                "Content-Transfer-Encoding: 7bit\n\nna\xC3\xAFve \xFF end\n",
                "x", "na\u00efve \u00ff end\n"},
        MailRow{"brokenIso2022jp",
                "From: a@b.c\nSubject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\n"
                "Content-Type: text/plain; charset=ISO-2022-JP\n\n\x1B$B%F%9\x1B(Bx\x1B$B%\n",
                "\u30c6\u30b9\u30c8", "\u30c6\u30b9x\ufffd"},
        MailRow{"carriageReturnsOnly",
                "From: a@b.c\rSubject: cr only\rContent-Type: text/plain\r\rLine one\rLine two\r",
                "cr only", "Line one\nLine two\n"},
        MailRow{"boundariesNested5000Deep", deepBoundaries(5000, "Hello deep world"), "deep",
                "Hello deep world"},
        MailRow{"messagesNested20000Deep", nestedMessages(20000, "Inner text"), "layer",
                "Inner text\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// At 40000 layers the structure is cut: structureCut is true, no body part is chosen, and the tree
// still stays within the same depth bound.
TEST(MailMessage, AStructureBeyondEveryBoundIsSaidToBeCut) {
    // So deep that reading it all again and again would be unbounded work.
    const auto message = MailMessage::fromBytes(nestedMessages(40000, "Inner text"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->structureCut());
    EXPECT_FALSE(message->preferredBodyPart());
    EXPECT_LE(treeDepth(*message->messageBody()), 65);
}

TEST(MailMessage, WhatOtherReadersFindIsFoundToo) {
    // Repeated address headers, a Content-Type without subtype.
    auto message = MailMessage::fromBytes("From: a@b.c\nTo: one@x.org\nTo: two@x.org\n"
                                          "Cc: c1@x.org\nCc: \"C Two\" <c2@x.org>\n"
                                          "Subject: rep\nContent-Type: text\n\nbody text\n");
    ASSERT_TRUE(message);
    // Repeated To and Cc headers are merged in order, and a quoted display name comes back without
    // its quotes.
    EXPECT_EQ(message->addressListForKey("To"),
              (std::vector<std::string>{"one@x.org", "two@x.org"}));
    EXPECT_EQ(message->addressListForKey("cc"),
              (std::vector<std::string>{"c1@x.org", "C Two <c2@x.org>"}));
    // A Content-Type of bare "text" still yields a readable body part.
    ASSERT_TRUE(message->preferredBodyPart());
    EXPECT_EQ(message->preferredBodyPart()->decodedContent(), "body text\n");

    // Text right after the headers, with no empty line between: the text.
    message = MailMessage::fromBytes("From: a@b.c\nSubject: s\ncounter to the RFC, no empty "
                                     "line here\nsecond line\n");
    // The line that has no header name is expected to begin the body, and the headers before it
    // still parse.
    ASSERT_TRUE(message && message->preferredBodyPart());
    EXPECT_EQ(message->subject(), "s");
    EXPECT_EQ(message->preferredBodyPart()->decodedContent(),
              "counter to the RFC, no empty line here\nsecond line\n");

    // A boundary far beyond the standard's 70 characters still divides.
    const std::string boundary(5000, 'b');
    message = MailMessage::fromBytes(
        "From: a@b.c\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"" +
        boundary + "\"\n\n--" + boundary + "\nContent-Type: text/plain\n\nplain words\n--" +
        boundary + "\nContent-Type: text/html\n\n<p>html words</p>\n--" + boundary + "--\n");
    ASSERT_TRUE(message && message->preferredBodyPart());
    EXPECT_EQ(message->preferredBodyPart()->decodedContent(), "<p>html words</p>");
    ASSERT_TRUE(message->messageBody()->textPart());
    EXPECT_EQ(message->messageBody()->textPart()->decodedContent(), "plain words");

    // An unreadable Content-Type is text/plain, not an attachment.
    message = MailMessage::fromBytes("From: a@b.c\nContent-Type: ???\n\nhello\n");
    ASSERT_TRUE(message && message->preferredBodyPart());
    EXPECT_EQ(message->preferredBodyPart()->decodedContent(), "hello\n");
    EXPECT_TRUE(message->attachments().empty());

    // An HTML part without a charset: its own declaration, else UTF-8, else
    // windows-1252.
    const std::pair<std::string, std::string> html[] = {
        {"<meta charset=\"iso-8859-1\"><p>caf\xE9</p>",
         "<meta charset=\"iso-8859-1\"><p>caf\u00e9</p>"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=koi8-r\"><p>\xF0\xD2\xC9</p>",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=koi8-r\"><p>\u041f\u0440\u0438</p>"},
        {"<p>na\xC3\xAFve</p>", "<p>na\u00efve</p>"},
        {"<p>\x93quoted\x94</p>", "<p>\u201cquoted\u201d</p>"},
    };
    // The rows are: a meta charset of iso-8859-1; an http-equiv meta naming koi8-r; undeclared
    // valid UTF-8; and undeclared bytes that are not valid UTF-8, read as windows-1252. The meta
    // tags stay in the decoded text.
    for (const auto& [body, text] : html) {
        message = MailMessage::fromBytes("From: a@b.c\nContent-Type: text/html\n\n" + body);
        ASSERT_TRUE(message && message->preferredBodyPart()) << body;
        EXPECT_EQ(message->preferredBodyPart()->decodedContent(), text);
    }

    // No header block at all: the whole file is the text, with a warning.
    message = MailMessage::fromBytes("Just some text without headers\nsecond line\n");
    ASSERT_TRUE(message);
    // warning() is non-empty when no header block was found.
    EXPECT_FALSE(message->warning().empty());
    EXPECT_EQ(message->preferredBodyPart()->decodedContent(),
              "Just some text without headers\nsecond line\n");
    std::string error;
    // Input of only whitespace is refused, and the error mentions "empty".
    EXPECT_FALSE(MailMessage::fromBytes(" \n\n", &error));
    EXPECT_NE(error.find("empty"), std::string::npos);
}

// A delivery report with two attached e-mails. The first has no file name, so its name is built
// from its Subject plus ".eml". The second keeps its Content-Disposition filename. The
// delivery-status part is neither the body nor an attachment.
TEST(MailMessage, AnAttachedEmailIsAnAttachmentOfItsOwnBytes) {
    const std::string report =
        "From: MAILER-DAEMON@x.org\nSubject: Undelivered\nMessage-ID: <r@x>\nMIME-Version: 1.0\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=B\n\n"
        "--B\nContent-Type: text/plain\n\nCould not be delivered.\n"
        "--B\nContent-Type: message/delivery-status\n\nAction: failed\n"
        "--B\nContent-Type: message/rfc822\n\nFrom: a@b.c\nSubject: hello / there\n\n"
        "original body\n--B\nContent-Type: message/rfc822\n"
        "Content-Disposition: attachment; filename=\"forwarded.eml\"\n\n"
        "Subject: second\n\nsecond body\n--B--\n";
    const auto message = MailMessage::fromBytes(report);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->attachments().size(), 2u);
    const auto& first = message->attachments()[0];
    EXPECT_EQ(first.fileName, "hello / there.eml") << "made safe where it is saved";
    EXPECT_EQ(first.mimeType, "message/rfc822");
    // For an attached e-mail, data() gives that message's own bytes, header lines included.
    const std::string bytes(first.data()->begin(), first.data()->end());
    EXPECT_NE(bytes.find("Subject: hello / there"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("original body"), std::string::npos) << bytes;
    EXPECT_EQ(message->attachments()[1].fileName, "forwarded.eml");
    ASSERT_TRUE(message->preferredBodyPart());
    EXPECT_EQ(message->preferredBodyPart()->decodedContent(), "Could not be delivered.")
        << "the report's own text stays the body";
}
