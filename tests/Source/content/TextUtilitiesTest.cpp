/*
 * Table-driven tests for text helpers: mail-header date parsing, substring search with compare
 * options, regular expression wrappers, equality that treats an empty string as absent, and MIME
 * type lookups. Each parameterised suite pairs a row struct with a PrintTo overload and a name
 * generator, so gtest reports every row by its name field. That name must therefore be unique and
 * a valid test name. Expected values come straight from the rows, and the only shared constant is
 * the UTC instant that most date rows resolve to.
 */
#include "ENMIMEUtils.h"
#include "NSDate+HVQuillboxAdditions.h"
#include "NSRegularExpression+ENAGRegex.h"
#include "NSString+EDAMNilAdditions.h"
#include "NSString+HVAdditions.h"

#include "foundation/Log.h"

#include <gtest/gtest.h>

using namespace foundation;
using std::nullopt;

// --- Mail header dates ---------------------------------------------------------

struct DateRow {
    // Used as the printed description and, through the generator lambda below, as the gtest
    // parameter name, so it may hold only letters, digits and underscores.
    const char* name;
    // nullopt stands for a missing header, which is a different case from the empty-string row.
    std::optional<std::string> header;
    // Seconds since the Unix epoch, compared by exact equality; nullopt means the header must be
    // rejected.
    std::optional<double> expected;
};

// Lets gtest print a failing row by its name instead of dumping the raw bytes of a struct that
// holds optionals and a pointer.
void PrintTo(const DateRow& row, std::ostream* os) {
    *os << row.name;
}

class MailDate : public testing::TestWithParam<DateRow> {};

// The rows show that headers with a leading weekday and comma and headers without either both
// parse, while a comma placed after the month is rejected.
TEST_P(MailDate, ParsesWithOnePatternChosenByTheComma) {
    EXPECT_EQ(HVQuillboxAdditions::dateFromMailHeaderString_Quillbox(GetParam().header),
              GetParam().expected);
}

// 2008-06-03 09:05:30 UTC
constexpr double kJune3 = 1212483930;

// Every offset row is the same instant written another way: 11:05:30 +0200 and 04:05:30 -0500 both
// reach 09:05:30 UTC once the offset is removed, which is kJune3. The rejected rows cover an
// impossible day, missing seconds, a missing zone, text after the zone, a comment with no blank
// before it and a misplaced comma.
INSTANTIATE_TEST_SUITE_P(
    Rows, MailDate,
    testing::Values(
        DateRow{"weekdayAndZoneComment", "Tue, 3 Jun 2008 11:05:30 +0200 (CEST)", kJune3},
        DateRow{"weekdayNoComment", "Tue, 3 Jun 2008 11:05:30 +0200", kJune3},
        DateRow{"noWeekday", "3 Jun 2008 11:05:30 +0200", kJune3},
        DateRow{"twoDigitDay", "Tue, 03 Jun 2008 11:05:30 +0200", kJune3},
        DateRow{"negativeOffset", "3 Jun 2008 04:05:30 -0500", kJune3},
        DateRow{"zoneNameCommentOnly", "3 Jun 2008 09:05:30 +0000 (UTC)", kJune3},
        DateRow{"twoDigitYearIsThisCentury", "Tue, 3 Jun 08 11:05:30 +0200", kJune3},
        DateRow{"twoDigitYearLastCentury", "3 Jun 99 00:00:00 +0000", 928368000},
        // Year 99 of the (Julian) calendar, not 1999.
        DateRow{"fourDigitYearBelowHundred", "1 Jan 0099 00:00:00 +0000", -59043168000.0},
        DateRow{"zoneInLetters", "Tue, 3 Jun 2008 09:05:30 GMT", kJune3},
        DateRow{"dayOutOfRange", "Tue, 31 Jun 2008 11:05:30 +0200", nullopt},
        DateRow{"noSeconds", "Tue, 3 Jun 2008 11:05 +0200", nullopt},
        DateRow{"noZoneOffset", "3 Jun 2008 11:05:30", nullopt},
        DateRow{"trailingText", "Tue, 3 Jun 2008 11:05:30 +0200 junk", nullopt},
        DateRow{"commentWithoutBlank", "3 Jun 2008 11:05:30 +0200(CEST)", nullopt},
        DateRow{"commaButNoWeekday", "3 Jun, 2008 11:05:30 +0200", nullopt},
        DateRow{"empty", "", nullopt}, DateRow{"absent", nullopt, nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Substring tests -----------------------------------------------------------

struct ContainsRow {
    const char* name;
    const char* text;
    const char* needle;
    // A bitmask of the platform's string compare options. With 0, the rows show that case and
    // diacritics matter, yet canonically equivalent sequences still count as equal.
    unsigned options;
    bool expected;
};

// Prints only the row name, for the same reason as the date rows.
void PrintTo(const ContainsRow& row, std::ostream* os) {
    *os << row.name;
}

class Contains : public testing::TestWithParam<ContainsRow> {};

// Each row passes its options through unchanged, so the table records each flag on its own and
// case plus diacritic insensitivity together.
TEST_P(Contains, HonoursTheCompareOptions) {
    const ContainsRow& row = GetParam();
    EXPECT_EQ(HVAdditions::containsString(row.text, row.needle, row.options), row.expected);
}

// Example: an e followed by a combining acute accent matches the precomposed é under the default
// options, but not under the literal flag, which compares code units. An empty needle and an empty
// text both give false rather than a trivial match.
INSTANTIATE_TEST_SUITE_P(
    Rows, Contains,
    testing::Values(
        ContainsRow{"plain", "concatenate", "cat", 0, true},
        ContainsRow{"caseMatters", "Quillbox", "quill", 0, false},
        ContainsRow{"caseInsensitive", "Quillbox", "QUILL", NSCaseInsensitiveSearch, true},
        ContainsRow{"caseFoldingSharpS", "Stra\u00dfe", "STRASSE", NSCaseInsensitiveSearch, true},
        ContainsRow{"diacriticsMatter", "caf\u00e9", "cafe", 0, false},
        ContainsRow{"diacriticInsensitive", "caf\u00e9", "cafe", NSDiacriticInsensitiveSearch,
                    true},
        ContainsRow{"bothInsensitive", "CAF\u00c9", "cafe",
                    NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch, true},
        ContainsRow{"canonicalEquivalence", "cafe\u0301", "caf\u00e9", 0, true},
        ContainsRow{"literalIsBytes", "cafe\u0301", "caf\u00e9", NSLiteralSearch, false},
        ContainsRow{"noSplitOfCombiningMark", "caf\u00e9",
                    "caf"
                    "e",
                    0, false},
        ContainsRow{"widthInsensitive", "\uff21\uff22", "AB", NSWidthInsensitiveSearch, true},
        ContainsRow{"emptyNeedle", "anything", "", 0, false},
        ContainsRow{"emptyText", "", "a", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The helpers report the first list entry found anywhere inside the text, taken in list order. dog
// is absent, so cat wins even though con starts the text earlier. An empty list or no hit gives a
// false or empty result. The optional third argument forwards compare options, and the entry comes
// back as written in the list, not as it appears in the text.
TEST(Contains, WordListsArePlainSubstringsInListOrder) {
    const std::vector<std::string> words{"dog", "cat", "con"};
    EXPECT_TRUE(HVAdditions::containsWordsInArray("concatenate", words));
    EXPECT_EQ(HVAdditions::firstContainingWordFromArray("concatenate", words), "cat");
    EXPECT_FALSE(HVAdditions::containsWordsInArray("concatenate", {}));
    EXPECT_FALSE(HVAdditions::firstContainingWordFromArray("bird", words));
    EXPECT_EQ(HVAdditions::firstContainingWordFromArray("A CAT", words, NSCaseInsensitiveSearch),
              "cat");
}

// --- Regular expressions -------------------------------------------------------

TEST(ENAGRegex, MatchesTakesOnlyTheFirstMatch) {
    // enRegexWithPattern returns an empty handle for a bad pattern, hence the assertion before any
    // dereference.
    const auto any = ENAGRegex::enRegexWithPattern(".*");
    const auto some = ENAGRegex::enRegexWithPattern("a+");
    const auto alternatives = ENAGRegex::enRegexWithPattern("a|ab");
    ASSERT_TRUE(any && some && alternatives);
    // enMatchesString succeeds only when the first match spans the whole string. .* matches empty
    // text, while a+ fails on empty text and on aab, where its first match stops before the b.
    EXPECT_TRUE(ENAGRegex::enMatchesString(*any, ""));
    EXPECT_FALSE(ENAGRegex::enMatchesString(*some, ""));
    EXPECT_TRUE(ENAGRegex::enMatchesString(*some, "aaa"));
    EXPECT_FALSE(ENAGRegex::enMatchesString(*some, "aab"));
    // With alternation the leftmost alternative wins, so the first match on ab is just a, and it
    // does not cover the string.
    EXPECT_FALSE(ENAGRegex::enMatchesString(*alternatives, "ab")) << "first match is shorter";
    // enFindInString, by contrast, accepts a match anywhere in the text.
    EXPECT_TRUE(ENAGRegex::enFindInString(*some, "xxaxx"));
    EXPECT_FALSE(ENAGRegex::enFindInString(*some, "xxx"));
}

// enCapturedSubstringsOfString flattens every match into the full match followed by each group.
// The vector therefore has matches times (groups + 1) entries, and a group that took no part gives
// an empty string.
TEST(ENAGRegex, CapturesGiveMatchesTimesGroupsPlusOne) {
    // This pattern has nine groups, so one match yields ten entries; the last two are empty
    // because the input has no fragment.
    const auto address =
        ENAGRegex::enRegexWithPattern("^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?");
    ASSERT_TRUE(address);
    const auto parts = ENAGRegex::enCapturedSubstringsOfString(*address, "https://a.b/c%20d?q=1");
    const std::vector<std::string> expected{"https://a.b/c%20d?q=1",
                                            "https:",
                                            "https",
                                            "//a.b",
                                            "a.b",
                                            "/c%20d",
                                            "?q=1",
                                            "q=1",
                                            "",
                                            ""};
    EXPECT_EQ(parts, expected);

    const auto pairs = ENAGRegex::enRegexWithPattern("(\\w)(\\d)?");
    // Two matches of a two-group pattern give six entries: a1 with a and 1, then b with b and an
    // empty second group.
    EXPECT_EQ(ENAGRegex::enCapturedSubstringsOfString(*pairs, "a1 b"),
              (std::vector<std::string>{"a1", "a", "1", "b", "b", ""}));
    // No match at all gives an empty vector, not a vector of empty strings.
    EXPECT_TRUE(ENAGRegex::enCapturedSubstringsOfString(*pairs, "  ").empty());
    // \w takes the two-byte é as one character, and the full match must return both bytes intact.
    EXPECT_EQ(ENAGRegex::enCapturedSubstringsOfString(*pairs, "\u00e9")[0], "\u00e9")
        << "byte offsets index UTF-8 text";
}

TEST(ENAGRegex, ReplaceExpandsGroupReferences) {
    // $1 and $2 expand to the first and second groups, every match is replaced, and text between
    // matches is copied unchanged. So ann@host becomes host at ann, and bo@b becomes b at bo.
    const auto regex = ENAGRegex::enRegexWithPattern("(\\w+)@(\\w+)");
    EXPECT_EQ(ENAGRegex::enReplaceWithString(*regex, "$2 at $1", "mail ann@host and bo@b"),
              "mail host at ann and b at bo");
}

TEST(ENAGRegex, ABadPatternIsLoggedAndGivesNothing) {
    // LogCapture collects the lines logged during its lifetime. The test requires exactly one
    // line, so the failed pattern must log once and nothing else may log in the meantime.
    LogCapture log;
    EXPECT_FALSE(ENAGRegex::enRegexWithPattern("(unclosed"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(
        log.lines()[0].starts_with("regularExpressionWithPattern:(unclosed returned error:"));
}

TEST(ENAGRegex, DeepBacktrackingFailsCleanly) {
    // A pattern whose backtracking stack grows with the input: ICU stops at
    // its stack limit instead of crashing.
    const auto regex = ENAGRegex::enRegexWithPattern("^(a|b)*c$");
    ASSERT_TRUE(regex);
    // Four million a's with no final c can never match, and both the capture helper and the match
    // helper must report no match for it.
    const std::string huge(4'000'000, 'a');
    EXPECT_TRUE(ENAGRegex::enCapturedSubstringsOfString(*regex, huge).empty());
    EXPECT_FALSE(ENAGRegex::enMatchesString(*regex, huge));
}

// --- Empty equals absent -------------------------------------------------------

TEST(EDAMNilAdditions, EmptyEqualsAbsent) {
    using EDAMNilAdditions::enIsEqualToStringWithEmptyEqualToNull;
    // Empty and absent count as equal only when both sides are empty or absent; otherwise the
    // comparison is exact and case-sensitive.
    EXPECT_TRUE(enIsEqualToStringWithEmptyEqualToNull("", nullopt));
    EXPECT_TRUE(enIsEqualToStringWithEmptyEqualToNull("", ""));
    EXPECT_FALSE(enIsEqualToStringWithEmptyEqualToNull("a", nullopt));
    EXPECT_FALSE(enIsEqualToStringWithEmptyEqualToNull("", "a"));
    EXPECT_TRUE(enIsEqualToStringWithEmptyEqualToNull("a", "a"));
    EXPECT_FALSE(enIsEqualToStringWithEmptyEqualToNull("a", "A"));
}

// --- MIME types ----------------------------------------------------------------

TEST(ENMIMEUtils, FixedAnswersForTheServicesTypes) {
    // Each type on the fixed list has one extension. image/x-png and the ink type both map to png,
    // so for those the mapping cannot be reversed.
    const std::pair<const char*, const char*> extensions[] = {
        {"image/gif", "gif"},       {"image/jpeg", "jpg"}, {"image/png", "png"},
        {"image/x-png", "png"},     {"audio/wav", "wav"},  {"audio/mpeg", "mp3"},
        {"audio/amr", "amr"},       {"video/mp4", "mp4"},  {"application/vnd.evernote.ink", "png"},
        {"application/pdf", "pdf"},
    };
    for (const auto& [mime, extension] : extensions) {
        EXPECT_EQ(ENMIMEUtils::fileExtensionForMIMEType(mime), extension) << mime;
    }
    // The reverse lookup uses the file's extension alone, whether or not a directory part comes
    // before it.
    EXPECT_EQ(ENMIMEUtils::determineMIMETypeForFile("/tmp/a.jpg"), "image/jpeg");
    EXPECT_EQ(ENMIMEUtils::determineMIMETypeForFile("scan.pdf"), "application/pdf");
    EXPECT_EQ(ENMIMEUtils::determineMIMETypeForFile("song.mp3"), "audio/mpeg");
}

TEST(ENMIMEUtils, OtherTypesComeFromTheTypeDatabase) {
    // Types outside the fixed list fall back to the type database, so these expectations depend on
    // what that database holds on the test machine.
    EXPECT_EQ(ENMIMEUtils::fileExtensionForMIMEType("text/html"), "html");
    EXPECT_EQ(ENMIMEUtils::fileExtensionForMIMEType("application/zip"), "zip");
    EXPECT_EQ(ENMIMEUtils::determineMIMETypeForFile("photo.JPG"), "image/jpeg")
        << "capitals miss the fixed list and reach the database";
    EXPECT_EQ(ENMIMEUtils::determineMIMETypeForFile("notes.txt"), "text/plain");
    // Only the last extension counts: archive.tar.gz is looked up as gz.
    EXPECT_EQ(ENMIMEUtils::determineMIMETypeForFile("archive.tar.gz"), "application/gzip");
    // An unknown type, an unknown extension or no extension at all gives an empty result.
    EXPECT_FALSE(ENMIMEUtils::fileExtensionForMIMEType("application/x-nobody-knows-this"));
    EXPECT_FALSE(ENMIMEUtils::determineMIMETypeForFile("file.nobodyknowsthis"));
    EXPECT_FALSE(ENMIMEUtils::determineMIMETypeForFile("no-extension"));
}

TEST(ENMIMEUtils, TypeIdentifiers) {
    // Uniform type identifiers map to MIME types, and an unknown identifier or an empty string
    // gives an empty result.
    EXPECT_EQ(ENMIMEUtils::mimeTypeForUTI("public.jpeg"), "image/jpeg");
    EXPECT_EQ(ENMIMEUtils::mimeTypeForUTI("public.png"), "image/png");
    EXPECT_EQ(ENMIMEUtils::mimeTypeForUTI("com.adobe.pdf"), "application/pdf");
    EXPECT_EQ(ENMIMEUtils::mimeTypeForUTI("public.html"), "text/html");
    EXPECT_FALSE(ENMIMEUtils::mimeTypeForUTI("com.example.unknown"));
    EXPECT_FALSE(ENMIMEUtils::mimeTypeForUTI(""));
}
