#include "foundation/URL.h"

#include <gtest/gtest.h>

using namespace foundation;
using std::nullopt;
using Text = std::optional<std::string>;

struct URLRow {
    const char* name;
    const char* text;
    Text scheme = nullopt;
    Text user = nullopt;
    Text password = nullopt;
    Text host = nullopt;
    std::optional<std::int64_t> port = nullopt;
    Text path = nullopt;
    Text query = nullopt;
    Text fragment = nullopt;
    const char* resourceSpecifier = "";
};

void PrintTo(const URLRow& row, std::ostream* os) {
    *os << row.name;
}

class URLParts : public testing::TestWithParam<URLRow> {};

TEST_P(URLParts, GivesThePartsThePlatformTypeGives) {
    const URLRow& row = GetParam();
    auto url = URL::fromString(row.text);
    ASSERT_TRUE(url) << row.text;
    EXPECT_EQ(url->absoluteString(), row.text);
    EXPECT_EQ(url->scheme(), row.scheme);
    EXPECT_EQ(url->user(), row.user);
    EXPECT_EQ(url->password(), row.password);
    EXPECT_EQ(url->host(), row.host);
    EXPECT_EQ(url->port(), row.port);
    EXPECT_EQ(url->path(), row.path);
    EXPECT_EQ(url->query(), row.query);
    EXPECT_EQ(url->fragment(), row.fragment);
    EXPECT_EQ(url->resourceSpecifier(), row.resourceSpecifier);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, URLParts,
    testing::Values(
        URLRow{.name = "trailingSlashDropped",
               .text = "https://example.com/path/",
               .scheme = "https",
               .host = "example.com",
               .path = "/path",
               .resourceSpecifier = "//example.com/path/"},
        URLRow{.name = "noPath",
               .text = "https://example.com",
               .scheme = "https",
               .host = "example.com",
               .path = "",
               .resourceSpecifier = "//example.com"},
        URLRow{.name = "rootPath",
               .text = "https://example.com/",
               .scheme = "https",
               .host = "example.com",
               .path = "/",
               .resourceSpecifier = "//example.com/"},
        URLRow{.name = "everyPart",
               .text = "http://user:pa%20ss@host.example:8080/a%20b/c?x=1&y=%20#frag",
               .scheme = "http",
               .user = "user",
               .password = "pa ss",
               .host = "host.example",
               .port = 8080,
               .path = "/a b/c",
               .query = "x=1&y=%20",
               .fragment = "frag",
               .resourceSpecifier = "//user:pa%20ss@host.example:8080/a%20b/c?x=1&y=%20#frag"},
        URLRow{.name = "ipv6Host",
               .text = "http://[::1]:80/x",
               .scheme = "http",
               .host = "::1",
               .port = 80,
               .path = "/x",
               .resourceSpecifier = "//[::1]:80/x"},
        URLRow{.name = "emptyPort",
               .text = "http://host:/",
               .scheme = "http",
               .host = "host",
               .path = "/",
               .resourceSpecifier = "//host:/"},
        URLRow{.name = "mailtoIsOpaque",
               .text = "mailto:someone@example.com",
               .scheme = "mailto",
               .resourceSpecifier = "someone@example.com"},
        URLRow{.name = "telIsOpaque",
               .text = "tel:+1-555-0100",
               .scheme = "tel",
               .resourceSpecifier = "+1-555-0100"},
        URLRow{.name = "javascriptIsOpaque",
               .text = "javascript:alert(1)",
               .scheme = "javascript",
               .resourceSpecifier = "alert(1)"},
        URLRow{.name = "opaqueWithQuery",
               .text = "mailto:a@b.c?subject=Hi",
               .scheme = "mailto",
               .query = "subject=Hi",
               .resourceSpecifier = "a@b.c?subject=Hi"},
        URLRow{.name = "fileDecodesUtf8",
               .text = "file:///tmp/a%C3%A4.txt",
               .scheme = "file",
               .path = "/tmp/a\u00e4.txt",
               .resourceSpecifier = "///tmp/a%C3%A4.txt"},
        URLRow{.name = "relative",
               .text = "relative/file.html",
               .path = "relative/file.html",
               .resourceSpecifier = "relative/file.html"},
        URLRow{.name = "bareFragment",
               .text = "#top",
               .path = "",
               .fragment = "top",
               .resourceSpecifier = "#top"},
        URLRow{.name = "escapeNotUtf8",
               .text = "http://a/%FF",
               .scheme = "http",
               .host = "a",
               .resourceSpecifier = "//a/%FF"},
        URLRow{.name = "emptyQueryIsPresent",
               .text = "http://host/?",
               .scheme = "http",
               .host = "host",
               .path = "/",
               .query = "",
               .resourceSpecifier = "//host/?"},
        URLRow{.name = "schemeCaseKept",
               .text = "HTTPS://Example.com/A",
               .scheme = "HTTPS",
               .host = "Example.com",
               .path = "/A",
               .resourceSpecifier = "//Example.com/A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(URL, RefusesTextThatIsNotAWellFormedURL) {
    for (const char* text :
         {"", "http://exa mple.com", "http://a/%zz", "http://a/%4", "a#b#c", "http://a/\xC3\xA9",
          "http://[::1/", "ht tp://x", "http://a:99999999999/"}) {
        EXPECT_FALSE(URL::fromString(text)) << text;
    }
    EXPECT_FALSE(URL::fromString(std::string("http://a/\0b", 11)));
}
