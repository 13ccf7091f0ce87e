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
