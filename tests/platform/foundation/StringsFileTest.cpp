#include "foundation/StringsFile.h"

#include <gtest/gtest.h>

using namespace foundation;

struct StringsRow {
    const char* name;
    std::string bytes;
    StringTable expected;
};

void PrintTo(const StringsRow& row, std::ostream* os) {
    *os << row.name;
}

class StringsFileParse : public testing::TestWithParam<StringsRow> {};

TEST_P(StringsFileParse, ReadsTheTable) {
    std::string error;
    auto table = parseStringsFile(GetParam().bytes, &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(*table, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StringsFileParse,
    testing::Values(
        StringsRow{"empty", "", {}},
        StringsRow{"comments", "/* a */ // b\n\"k\" /* c */ = \"v\"; // d", {{"k", "v"}}},
        StringsRow{"escapes",
                   R"("a\"b" = "line\nnext\ttab\\ \U00e9\U00E9";)",
                   {{"a\"b", "line\nnext\ttab\\ \u00e9\u00e9"}}},
        StringsRow{"surrogatePair", R"("emoji" = "\UD83D\UDE00";)", {{"emoji", "\U0001F600"}}},
        StringsRow{"loneSurrogate", R"("x" = "\UD83D!";)", {{"x", "\uFFFD!"}}},
        StringsRow{"bareWords", "key = value;", {{"key", "value"}}},
        StringsRow{"keyAlone", "\"Save\";", {{"Save", "Save"}}},
        StringsRow{"utf8Bom", "\xEF\xBB\xBF\"a\" = \"\xC3\xA4\";", {{"a", "\u00e4"}}},
        StringsRow{"utf16le",
                   std::string("\xFF\xFE\"\0a\0\"\0=\0\"\0\xE4\0\"\0;\0", 18),
                   {{"a", "\u00e4"}}},
        StringsRow{"utf16be",
                   std::string("\xFE\xFF\0\"\0a\0\"\0=\0\"\0\xE4\0\"\0;", 18),
                   {{"a", "\u00e4"}}},
        StringsRow{"laterWins", "\"a\" = \"1\"; \"a\" = \"2\";", {{"a", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringsFile, DamagedInputIsRefusedWithTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"a\" = \"b\"", "line 1: expected ';' after a value"},
        {"\n\n\"a\" \"b\";", "line 3: expected '=' after a key"},
        {"\"a\" = \"unterminated;", "line 1: unterminated string"},
        {"/* never closed", "line 1: unterminated comment"},
        {"\"a\" = \"\\Uzz\";", "line 1: bad \\U escape"},
        {"= \"b\";", "line 1: unexpected character"},
    };
    for (const auto& [bytes, message] : cases) {
        std::string error;
        EXPECT_FALSE(parseStringsFile(bytes, &error)) << bytes;
        EXPECT_EQ(error, message) << bytes;
    }
}
