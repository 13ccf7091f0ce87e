#include "foundation/StringEncoding.h"

#include <gtest/gtest.h>

using namespace foundation;

TEST(StringEncoding, ConversionsFailRatherThanLoseCharacters) {
    EXPECT_EQ(encodeText("caf\u00e9", StringEncoding::ISOLatin1), "caf\xE9");
    EXPECT_EQ(encodeText("caf\u00e9", StringEncoding::WindowsCP1252), "caf\xE9");
    EXPECT_EQ(encodeText("\u20ac", StringEncoding::WindowsCP1252), "\x80");
    EXPECT_FALSE(encodeText("caf\u00e9", StringEncoding::ASCII));
    EXPECT_FALSE(encodeText("\u20ac", StringEncoding::ISOLatin1));
    EXPECT_FALSE(encodeText("bad \xC3", StringEncoding::UTF8)) << "the input must be UTF-8";

    EXPECT_EQ(decodeText("caf\xE9", StringEncoding::ISOLatin1), "caf\u00e9");
    EXPECT_EQ(decodeText("\x80", StringEncoding::WindowsCP1252), "\u20ac");
    EXPECT_FALSE(decodeText("caf\xE9", StringEncoding::UTF8));
    EXPECT_FALSE(decodeText("caf\xE9", StringEncoding::ASCII));
    EXPECT_EQ(decodeText(std::string("\xFE\xFF\0A", 4), StringEncoding::Unicode), "A");

    EXPECT_EQ(decodeText("caf\xE9", std::string("iso-8859-1")), "caf\u00e9");
    EXPECT_EQ(decodeText("\x93quoted\x94", std::string("Windows-1252")), "\u201cquoted\u201d");
    EXPECT_FALSE(decodeText("x", std::string("x-no-such-charset")));
    EXPECT_FALSE(decodeText("x", std::string()));
}

TEST(StringEncoding, HTMLDocumentsAreDecodedAsABrowserDecodesThem) {
    const std::string korean = "\xBE\xC8\xB3\xE7"; // "안녕" in EUC-KR
    struct Row {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Row rows[] = {
        {"declaredCharset", "<meta charset=\"EUC-KR\"><p>" + korean,
         "<meta charset=\"EUC-KR\"><p>\uc548\ub155"},
        {"httpEquiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">caf\xE9",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">caf\u00e9"},
        {"declarationTooLateIsIgnored", std::string(1100, ' ') + "<meta charset=euc-kr>\xC3\xA9",
         std::string(1100, ' ') + "<meta charset=euc-kr>\u00e9"},
        {"utf8BomWins", "\xEF\xBB\xBF<meta charset=iso-8859-1>\xC3\xA9",
         "<meta charset=iso-8859-1>\u00e9"},
        {"utf16Bom", std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "<p>\u00e9"},
        {"validUtf8Undeclared", "<p>\xC3\xA9</p>", "<p>\u00e9</p>"},
        {"otherwiseWindows1252", "<p>\x93q\x94 \xC3</p>", "<p>\u201cq\u201d \u00c3</p>"},
        {"unknownCharsetFallsBack", "<meta charset=x-none><p>\xC3\xA9",
         "<meta charset=x-none><p>\u00e9"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(decodeHTMLDocument(row.bytes), row.text) << row.name;
    }
    EXPECT_EQ(declaredHTMLCharset("<META CHARSET='Shift_JIS'>"), "shift_jis");
    EXPECT_EQ(declaredHTMLCharset("<p>no meta</p>"), "");
}
