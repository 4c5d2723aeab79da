// Tests for the three host:port rules, on the same texts, so that where they differ shows.
#include "http/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace http {

namespace {

// "host|port", "host" without a port, or "-" when refused.
std::string shown(const HostPort& split) {
  return std::string(split.host) + (split.port ? "|" + std::string(*split.port) : "");
}

std::string url(std::string_view text) {
  const common::Result<HostPort> split = splitUrlHostPort(text);
  return split ? shown(*split) : "-";
}

std::string go(std::string_view text) {
  const std::optional<HostPort> split = splitGoHostPort(text);
  return split ? shown(*split) : "-";
}

TEST(HostPortTest, EachRuleSplitsAsItsParserDoes) {
  const struct {
    std::string_view text, url, proxy, go;
  } cases[] = {
      {"h:80", "h|80", "h|80", "h|80"},
      {"h", "h", "h", "-"},
      {"h:", "h|", "h|", "h|"},
      {":80", "|80", "|80", "|80"},
      {"", "", "", "-"},
      {"[::1]:80", "[::1]|80", "[::1]|80", "::1|80"},
      {"[::1]", "[::1]", "[::1]", "-"},
      {"[::1]:", "[::1]|", "[::1]|", "::1|"},
      {"a:b:80", "a:b|80", "a:b|80", "-"},  // only Go's refuses a colon in a bare host
      {"::1", ":|1", ":|1", "-"},
      {"[::1]x", "-", "[::1]x", "-"},  // something after "]" other than ":"
      {"[::1]x:80", "-", "[::1]x|80", "-"},
      {"[::1", "-", "[:|1", "-"},                    // "[" without "]"
      {"[a]:b]:80", "[a]|b]:80", "[a]:b]|80", "-"},  // URLs end the host at the first "]"
      {"h]:80", "h]|80", "h]|80", "-"},              // Go's refuses a bracket out of place
      {"[h]:80]", "[h]|80]", "[h]:80]", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url(c.text), c.url) << c.text;
    EXPECT_EQ(shown(splitProxyHostPort(c.text)), c.proxy) << c.text;
    EXPECT_EQ(go(c.text), c.go) << c.text;
  }
}

TEST(HostPortTest, UrlRuleSaysWhatIsWrong) {
  EXPECT_EQ(splitUrlHostPort("[::1").error().message, "missing ']' in host");
  EXPECT_EQ(splitUrlHostPort("[::1]x:80").error().message, "invalid port \"x:80\" after host");
}

}  // namespace

}  // namespace http
