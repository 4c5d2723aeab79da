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

}  // namespace
