// Tests for the JSON tokens on output: string escaping.
#include "json/emitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain text", R"("plain text")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\x7F", "\"\x7F\""},
      {"ção € \xF0\x9F\x98\x80", "\"ção € \xF0\x9F\x98\x80\""},
      {"\xC2\x85\xC2\xA0", "\"\xC2\x85\xC2\xA0\""},
      {"a\xFF"
       "b\xC3",
       R"("a\ufffdb\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is three bad bytes
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},         // U+FFFD itself is written as it is
  };
  for (const Case& c : cases) {
    std::string out;
    json::appendString(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

// Plain text is passed over eight bytes at a time and escapes are gathered in runs: each character that
// needs an escape is found wherever it stands in a word, and long runs of escapes come out whole and in order.
TEST(JsonWriter, EscapesAtEveryOffsetAndInLongRuns) {
  const struct {
    std::string text;
    std::string written;
  } escaped[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\n", R"(\n)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x1F", R"(\u001f)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\xFF", R"(\ufffd)"},
      {"\xC3", R"(\ufffd)"},
      {"\xE2\x80\xA8", R"(\u2028)"},
      {"\xC3\xA7", "\xC3\xA7"},
      {"\x7F", "\x7F"},
  };
  for (std::size_t k = 0; k < 20; ++k) {
    for (const auto& e : escaped) {
      std::string out;
      json::appendString(out, std::string(k, 'a') + e.text + std::string(19 - k, 'b'));
      EXPECT_EQ(out, "\"" + std::string(k, 'a') + e.written + std::string(19 - k, 'b') + "\"") << k;
    }
  }
  std::string text;
  std::string written;
  for (int i = 0; i < 1000; ++i) {  // runs of escapes longer than the buffer they are gathered in
    const auto& e = escaped[static_cast<std::size_t>(i) % std::size(escaped)];
    text += e.text;
    written += e.written;
    if (i % 97 == 0) {
      text += "plain ção";
      written += "plain ção";
    }
  }
  std::string out = "prefix";
  json::appendString(out, text);
  EXPECT_TRUE(out == "prefix\"" + written + "\"");
}

}  // namespace
