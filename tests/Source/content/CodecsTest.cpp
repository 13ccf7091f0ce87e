/*
 * Tests the codec helpers: base64 encoding with optional 64-character CRLF lines, lenient base64
 * decoding, the string forms that go through a text encoding, MD5 digests and quoted-printable
 * decoding. Most cases are table rows run through parameterized tests and named after each row.
 */
#include "NSData+HVAdditions.h"
#include "NSString+HVAdditions.h"

#include "foundation/Log.h"
#include "objc/Runtime.h"

#include <gtest/gtest.h>

#include <random>

using foundation::StringEncoding;

namespace {

// Copies the decoded bytes into a std::string so results compare as text.
std::string text(const objc::Data& d) {
    return std::string(d.begin(), d.end());
}

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

} // namespace

// separateLines asks for a CRLF after every 64 output characters; no break is ever added after the
// last line.
struct EncodeRow {
    const char* name;
    std::string input;
    bool separateLines;
    std::string expected;
};

// Makes gtest print only the row's name instead of its bytes.
void PrintTo(const EncodeRow& row, std::ostream* os) {
    *os << row.name;
}

class Base64Encode : public testing::TestWithParam<EncodeRow> {};

TEST_P(Base64Encode, LinesAndPadding) {
    const EncodeRow& row = GetParam();
    EXPECT_EQ(NewBase64Encode(row.input.data(), row.input.size(), row.separateLines), row.expected);
}

// 48 bytes "AAA..." encode to exactly one line of 64 characters.
const std::string k64As = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += "QUFB";
    }
    return s;
}();

// One byte pads with "==" and two bytes with "=". 48 bytes fill exactly one line with no break,
// while 49 bytes start a second line after a CRLF. Without separateLines the same 49 bytes stay on
// one line.
INSTANTIATE_TEST_SUITE_P(
    Rows, Base64Encode,
    testing::Values(EncodeRow{"empty", "", true, ""}, EncodeRow{"oneByte", "A", true, "QQ=="},
                    EncodeRow{"twoBytes", "AB", true, "QUI="},
                    EncodeRow{"threeBytes", "ABC", true, "QUJD"},
                    EncodeRow{"fullLineHasNoBreak", repeat('A', 48), true, k64As},
                    EncodeRow{"oneMoreByteStartsALine", repeat('A', 49), true, k64As + "\r\nQQ=="},
                    EncodeRow{"twoFullLinesOneBreak", repeat('A', 96), true,
                              k64As + "\r\n" + k64As},
                    EncodeRow{"oneLineWhenAsked", repeat('A', 49), false, k64As + "QQ=="},
                    EncodeRow{"highBytes", std::string("\xFF\xFE\0", 3), true, "//4A"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeRow {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const DecodeRow& row, std::ostream* os) {
    *os << row.name;
}

class Base64Decode : public testing::TestWithParam<DecodeRow> {};

TEST_P(Base64Decode, SkipsWhatIsNotInTheAlphabet) {
    const DecodeRow& row = GetParam();
    EXPECT_EQ(
        text(NewBase64Decode(row.input.data(), static_cast<std::ptrdiff_t>(row.input.size()))),
        row.expected);
}

// Bytes outside the alphabet are skipped, including '=', CR, LF and non-ASCII bytes, so padding
// never ends a group. A trailing group of 2 characters yields 1 byte, 3 characters yield 2 bytes,
// and a lone character yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, Base64Decode,
    testing::Values(DecodeRow{"group", "QUJD", "ABC"}, DecodeRow{"crlf", "QUJD\r\n", "ABC"},
                    DecodeRow{"padded", "QUI=", "AB"}, DecodeRow{"unpadded", "QUI", "AB"},
                    DecodeRow{"twoPaddings", "QQ==", "A"}, DecodeRow{"noPadding", "QQ", "A"},
                    DecodeRow{"loneCharacter", "Q", ""}, DecodeRow{"onlyNoise", "== \r\n\t=", ""},
                    DecodeRow{"groupGoesOnAfterEquals", "Q=Q", "A"},
                    DecodeRow{"nonAsciiBytesSkipped", "QU\xC3\xA9JD", "ABC"},
                    DecodeRow{"breaksInsideGroups", "Q\r\nU\r\nJ\r\nD", "ABC"},
                    DecodeRow{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A length of -1 means "measure up to the first zero byte", so the second group is never read. A
// null pointer with -1 gives empty data.
TEST(Base64, ZeroTerminatedInputIsMeasured) {
    EXPECT_EQ(text(NewBase64Decode("QUJD\0QUJD", -1)), "ABC");
    EXPECT_TRUE(NewBase64Decode(nullptr, -1).empty());
}

// The fixed seed makes the data repeatable. Lengths 0 to 199 cross the 48-byte line boundaries at
// 48, 96, 144 and 192.
TEST(Base64, RoundTripsEveryLengthAroundTheLineSize) {
    std::mt19937 random(7);
    for (std::size_t n = 0; n < 200; ++n) {
        objc::Data data(n);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(random());
        }
        const auto encoded = HVAdditions::base64EncodedString(data);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(HVAdditions::dataFromBase64String(*encoded), data) << n;
        EXPECT_FALSE(encoded->ends_with("\r\n")) << n;
    }
}

// Unlike the raw decoder, dataFromBase64String rejects non-ASCII input outright. The string forms
// convert through the given encoding, so é cannot be encoded as ASCII. Decoded bytes that are
// invalid in the chosen encoding give no string.
TEST(Base64, TextFormsUseTheEncodingAndRefuseNonAscii) {
    EXPECT_TRUE(HVAdditions::dataFromBase64String("QUJD\u00e9").empty());
    EXPECT_EQ(HVAdditions::stringByEncodingBase64("caf\u00e9", StringEncoding::UTF8), "Y2Fmw6k=");
    EXPECT_EQ(HVAdditions::stringByEncodingBase64("caf\u00e9", StringEncoding::ISOLatin1),
              "Y2Fm6Q==");
    EXPECT_FALSE(HVAdditions::stringByEncodingBase64("caf\u00e9", StringEncoding::ASCII));
    EXPECT_EQ(HVAdditions::stringByDecodingBase64("Y2Fm6Q==", StringEncoding::ISOLatin1),
              "caf\u00e9");
    EXPECT_FALSE(HVAdditions::stringByDecodingBase64("Y2Fm6Q==", StringEncoding::UTF8))
        << "a lone 0xE9 is not UTF-8";
}

// The Data and string_view overloads agree on the same bytes. MD5Digest returns raw bytes, and the
// hex form is always 32 lowercase characters.
TEST(MD5, DigestsAreLowerCaseHex) {
    EXPECT_EQ(HVAdditions::MD5HexDigest(std::string_view("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(HVAdditions::MD5HexDigest(std::string_view("abc")),
              "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(HVAdditions::MD5HexDigest(objc::Data{0xFF, 0x00}),
              HVAdditions::MD5HexDigest(std::string_view("\xFF\0", 2)));
    const auto digest = HVAdditions::MD5Digest(std::string_view("abc"));
    EXPECT_EQ(digest[0], 0x90);
    EXPECT_EQ(digest[15], 0x72);
    for (int n = 0; n < 50; ++n) {
        const std::string hex =
            HVAdditions::MD5HexDigest(std::string(static_cast<std::size_t>(n), 'x'));
        EXPECT_EQ(hex.size(), 32u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
}

// An expected value of nullopt means the bytes decoded as neither UTF-8 nor the fallback encoding.
struct QuotedRow {
    const char* name;
    std::string input;
    StringEncoding fallback;
    std::optional<std::string> expected;
};

void PrintTo(const QuotedRow& row, std::ostream* os) {
    *os << row.name;
}

class QuotedPrintable : public testing::TestWithParam<QuotedRow> {};

TEST_P(QuotedPrintable, Decodes) {
    const QuotedRow& row = GetParam();
    EXPECT_EQ(HVAdditions::stringWithQuotedPrintableString(row.input, row.fallback), row.expected);
}

// Soft breaks are removed for all three line-ending forms, even at the very end. A decoded zero
// ends the text, and a raw zero ends the input, so the "=zz" after it is never read. UTF-8 is
// tried first and the fallback encoding second.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuotedPrintable,
    testing::Values(
        QuotedRow{"escape", "A=3DB", StringEncoding::UTF8, "A=B"},
        QuotedRow{"softBreakCrLf", "ab=\r\ncd", StringEncoding::UTF8, "abcd"},
        QuotedRow{"softBreakLf", "ab=\ncd", StringEncoding::UTF8, "abcd"},
        QuotedRow{"softBreakCr", "ab=\rcd", StringEncoding::UTF8, "abcd"},
        QuotedRow{"softBreakAtEnd", "ab=\r\n", StringEncoding::UTF8, "ab"},
        QuotedRow{"decodedZeroEndsText", "A=00B", StringEncoding::UTF8, "A"},
        QuotedRow{"inputZeroEndsInput", std::string("A\0=zz", 5), StringEncoding::UTF8, "A"},
        QuotedRow{"passesEverythingElse", "a b\r\n\t\xC3\xA9", StringEncoding::UTF8,
                  "a b\r\n\t\u00e9"},
        QuotedRow{"utf8", "caf=C3=A9", StringEncoding::ISOLatin1, "caf\u00e9"},
        QuotedRow{"fallbackEncoding", "caf=E9", StringEncoding::ISOLatin1, "caf\u00e9"},
        QuotedRow{"neitherEncodingReadsIt", "caf=E9", StringEncoding::ASCII, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed escape throws an internal-inconsistency exception whose message names the bad
// character or a premature end, followed by the whole input. Exactly one assertion line is logged.
// Lowercase hex such as "=3d" is rejected. "abc=x" counts as a premature end rather than a bad
// character, because fewer than two characters follow the '='.
TEST(QuotedPrintable, MalformedEscapesAreInternalFailuresNamingTheSource) {
    const std::pair<std::string, std::string> cases[] = {
        {"=3d", "Invalid character 'd' in quoted printable string: =3d"},
        {"x=G0", "Invalid character 'G' in quoted printable string: x=G0"},
        {"abc=", "Premature end in quoted printable string: abc="},
        {"abc=4", "Premature end in quoted printable string: abc=4"},
        {"abc=x", "Premature end in quoted printable string: abc=x"},
    };
    for (const auto& [input, message] : cases) {
        foundation::LogCapture log;
        try {
            (void)HVAdditions::stringWithQuotedPrintableString(input, StringEncoding::UTF8);
            ADD_FAILURE() << input;
        } catch (const objc::Exception& e) {
            EXPECT_EQ(e.name(), objc::kInternalInconsistencyException);
            EXPECT_EQ(std::string(e.what()), message);
        }
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with("*** Assertion failure in +[NSString(HVAdditions) "
                                               "stringWithQuotedPrintableString:encoding:], "
                                               "NSString+HVAdditions.cpp:"))
            << log.lines()[0];
    }
}
