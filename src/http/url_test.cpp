// Tests for URL parsing, reference resolution and the host checks.
#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

namespace http {

namespace {

// Most tests here go through resolve, which parses a base and a reference, resolves one against
// the other and formats the outcome, so a single expected string covers all three steps. A parse
// failure comes back as text with an "error" prefix and simply fails the comparison. Refused URLs
// and the split into host and port are tested on parseUrlReference directly.
std::string resolve(std::string_view base, std::string_view reference) {
  common::Result<ParsedUrl> parsedBase = parseUrlReference(base);
  common::Result<ParsedUrl> parsedReference = parseUrlReference(reference);
  if (!parsedBase) return "base error: " + parsedBase.error().message;
  if (!parsedReference) return "error: " + parsedReference.error().message;
  return formatUrl(resolveUrlReference(*parsedBase, *parsedReference));
}

// In "../../../g" the first two steps up use up "/b/c" and the third finds nothing to remove,
// hence "/g". "http:g" stays as it is although the scheme equals the base's, which is the strict
// form of resolution.
TEST(UrlTest, ResolvesTheReferenceExamplesOfRfc3986) {
  const struct {
    std::string_view reference, expected;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},
      {"HTTPS://Other.Example:8443/x", "https://Other.Example:8443/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve("http://a/b/c/d;p?q", c.reference), c.expected) << c.reference;
  }
}

TEST(UrlTest, EscapesBytesThatMayNotStandRawAndKeepsExistingEscapes) {
  EXPECT_EQ(resolve("https://h/a", "/x y/\xC3\xA9?q=1 2&\xC3\xA9#frag"), "https://h/x%20y/%C3%A9?q=1%202&%C3%A9");
  EXPECT_EQ(resolve("https://h/a", "/%2F%7e"), "https://h/%2F%7e");
  EXPECT_EQ(resolve("https://h/a", "https://a@b:c@evil.example/"), "https://a%40b:c@evil.example/");
  // A path escapes the printable characters that no URL holds raw; a query goes as it came, as for libcurl.
  EXPECT_EQ(resolve("https://h/a", "/a\\b\"<>^`{|}!$'()*[]?c\\d"),
            "https://h/a%5Cb%22%3C%3E%5E%60%7B%7C%7D!$'()*[]?c\\d");
  // The query is not read for escapes, as the platform's client reads it.
  EXPECT_EQ(resolve("https://h/a", "/p?q=%zz"), "https://h/p?q=%zz");
}

TEST(UrlTest, RefusesReferencesThatNoUrlParserReadsTheSame) {
  const struct {
    std::string_view reference, message;
  } cases[] = {
      {"/a%zz", R"(invalid URL escape "%zz")"},
      {"/%/", R"(invalid URL escape "%/")"},
      {"/a%", R"(invalid URL escape "%")"},
      {"/a%4", R"(invalid URL escape "%4")"},
      {"/a#%zz", R"(invalid URL escape "%zz")"},
      {"https://u%zz@h/", R"(invalid URL escape "%zz")"},
      {"/a\tb", "net/url: invalid control character in URL"},
      {"/a\vb", "net/url: invalid control character in URL"},
      {"/a\fb", "net/url: invalid control character in URL"},
      {"/a\x01", "net/url: invalid control character in URL"},
      {"/a\x7F", "net/url: invalid control character in URL"},
      {"/a?q=\x01", "net/url: invalid control character in URL"},
      {"/a#\n", "net/url: invalid control character in URL"},
      {"https://us er:pw@other.example/x", "net/url: invalid userinfo"},
      {"https://us\"er@other.example/x", "net/url: invalid userinfo"},
      {"https://\xC3\xA9@other.example/x", "net/url: invalid userinfo"},
  };
  for (const auto& c : cases) {
    common::Result<ParsedUrl> url = parseUrlReference(c.reference);
    ASSERT_FALSE(url.has_value()) << c.reference;
    EXPECT_EQ(url.error().message, c.message) << c.reference;
  }
}

TEST(UrlTest, ReadsIpv4NumbersAsLibcurlConnectsToThem) {
  const struct {
    std::string_view url, host;
  } cases[] = {
      {"https://0x7f.1/x", "127.0.0.1"},
      {"https://0X7F.0.0.1/x", "127.0.0.1"},
      {"https://127.1/x", "127.0.0.1"},
      {"https://127.0.1/x", "127.0.0.1"},
      {"https://2130706433/x", "127.0.0.1"},
      {"https://0177.0.0.01/x", "127.0.0.1"},
      {"https://0x7f000001:8443/x", "127.0.0.1"},
      {"https://10.0x10203/x", "10.1.2.3"},
      {"https://0/x", "0.0.0.0"},
      {"https://4294967295/x", "255.255.255.255"},
      // Names, for libcurl too: out of range, too many parts, a digit that is not one in its base, a dot at
      // the end, letters.
      {"https://4294967296/x", "4294967296"},
      {"https://256.1/x", "256.1"},
      {"https://1.2.3.256/x", "1.2.3.256"},
      {"https://1.2.3.4.5/x", "1.2.3.4.5"},
      {"https://08.1/x", "08.1"},
      {"https://0x/x", "0x"},
      {"https://127.0.0.1./x", "127.0.0.1."},
      {"https://1e2.example/x", "1e2.example"},
  };
  for (const auto& c : cases) {
    common::Result<ParsedUrl> url = parseUrlReference(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
  }
  // Full-width digits become ASCII ones first.
  EXPECT_EQ(resolve("https://h/", "https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1/"), "https://127.0.0.1/");
}

TEST(UrlTest, ConvertsNonAsciiHostNamesToTheirAsciiForm) {
  // The literal is split because a \x escape takes in every hex digit that follows, and the "c" of
  // "cher" would become part of it.
  EXPECT_EQ(resolve("https://h/",
                    "https://b\xC3\xBC"
                    "cher.example/"),
            "https://xn--bcher-kva.example/");
  // The escaped spelling is decoded before conversion and must give the same name as the raw
  // bytes.
  EXPECT_EQ(resolve("https://h/", "https://b%C3%BCcher.example/"), "https://xn--bcher-kva.example/");
  // Mapping of a non-ASCII name lowers its ASCII letters too; a pure ASCII name keeps its case.
  EXPECT_EQ(resolve("https://h/",
                    "https://B\xC3\xBC"
                    "cher.Example/"),
            "https://xn--bcher-kva.example/");
  EXPECT_EQ(resolve("https://h/", "https://API.Example/"), "https://API.Example/");
}

// The rows fail at different stages: escaped ASCII, raw delimiters and a zone in brackets in
// parseHost, ports in parseAuthority, and the last two on their scheme. The byte 0xFF passes the
// character loop as non-ASCII and is refused only by the conversion.
TEST(UrlTest, RefusesHostsThatAnotherParserCouldReadDifferently) {
  const std::string_view cases[] = {
      "https://evil.example%2F.api.example/",  // an escaped slash
      "https://evil.example\\.api.example/",   // a backslash
      "https://evil example/",
      "https://evil.example%00.api.example/",
      "https://h\x01/",
      "https://[::1/",
      "https://[fe80::1%25eth0]/",
      "https://h:8x/",
      "https://[::1]x/",
      "https://\xFF.example/",  // not UTF-8
      "://h/",
      "1http://h/",
  };
  for (std::string_view c : cases) {
    EXPECT_FALSE(parseUrlReference(c).has_value()) << c;
  }
}

TEST(UrlTest, SchemesStartWithALetterAndHoldLettersDigitsPlusMinusAndPoint) {
  for (std::string_view scheme : {"h", "https", "HTTP", "socks5h", "a+b-c.d", "x1"})
    EXPECT_TRUE(isUrlScheme(scheme)) << scheme;
  for (std::string_view scheme : {"", "1http", "+a", "ht_tp", "ht tp", "h:", "h\xC3\xA9"}) {
    EXPECT_FALSE(isUrlScheme(scheme)) << scheme;
  }
}

TEST(UrlTest, SplitsHostAndPort) {
  const struct {
    std::string_view url, host, hostName, port, portOf;
  } cases[] = {
      {"https://api.example/v1", "api.example", "api.example", "", "443"},
      {"https://api.example:8443/v1", "api.example", "api.example", "8443", "8443"},
      {"https://user:pw@api.example:/v1", "api.example", "api.example", "", "443"},
      {"https://[::1]:8443/v1", "[::1]", "::1", "8443", "8443"},
      {"https://127.0.0.1/", "127.0.0.1", "127.0.0.1", "", "443"},
      {"HTTP://h/", "h", "h", "", "80"},
      {"http://h:443/", "h", "h", "443", "443"},
  };
  for (const auto& c : cases) {
    common::Result<ParsedUrl> url = parseUrlReference(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(hostName(*url), c.hostName);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(portOf(*url), c.portOf);
  }
}

}  // namespace

}  // namespace http
