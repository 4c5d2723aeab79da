// Tests for the reported-error test and the text made of a reported error.
#include "api/api_error.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/envelope.h"

namespace api {

namespace {

// Runs each raw value through the reported-error test and through the text, with and without a
// prefix. The two must agree: only the empty value and null are unreported, and only they give an
// empty text.
TEST(ApiError, ReportedErrorAndItsText) {
  struct Case {
    std::string raw;
    bool reported;
    std::string text;
  };
  // The last of repeated members decides: a later null clears the code "a", and a later object
  // clears the message "first", which leaves the raw value as the text. 1e400 overflows a 64-bit
  // float and also forces the raw value, at any depth, while 1e-400 is accepted.
  const std::vector<Case> cases = {
      {"", false, ""},
      {"null", false, ""},
      {R"({"message":"saldo insuficiente","code":"E42"})", true, "saldo insuficiente (E42)"},
      {R"({"code":"E42","message":"m","extra":[1,{"x":null}]})", true, "m (E42)"},
      {R"({"message":"m"})", true, "m"},
      {R"({"message":"m","code":""})", true, "m"},
      {R"({"message":"m","code":7})", true, "m"},
      {R"({"message":"m","code":"a","code":null})", true, "m"},
      {R"({"message":"\u00e9 \"q\"","code":"\u003c"})", true, "\xC3\xA9 \"q\" (<)"},
      {R"({"Message":"m","code":"c"})", true, R"({"Message":"m","code":"c"})"},
      {R"({"message":""})", true, R"({"message":""})"},
      {R"({"message":5})", true, R"({"message":5})"},
      {R"({"message":"first","message":{"x":1}})", true, R"({"message":"first","message":{"x":1}})"},
      {R"({"message":{"x":1},"message":"last"})", true, "last"},
      {R"({ "detail" : "x" })", true, R"({ "detail" : "x" })"},
      {R"("falha interna")", true, "falha interna"},
      {R"("a\nb\u00e7")", true, "a\nb\xC3\xA7"},
      {R"("")", true, R"("")"},
      {R"({"message":"m","n":1e400})", true, R"({"message":"m","n":1e400})"},
      {R"({"message":"m","n":[{"deep":-1e309}]})", true, R"({"message":"m","n":[{"deep":-1e309}]})"},
      {R"({"message":"m","n":1e-400,"z":0e999999})", true, "m"},
      {R"({"message":"m","n":123456789012345678901234567890})", true, "m"},
      {"false", true, "false"},
      {"0", true, "0"},
      {"[1,2]", true, "[1,2]"},
      {"{\"message\":\"a\xFF\"}", true, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isReportedError(json::RawValue{c.raw}), c.reported) << c.raw;
    EXPECT_EQ(sanitizeAPIError(c.raw), c.text) << c.raw;
    EXPECT_EQ(sanitizeAPIError(c.raw, "erro: "), "erro: " + c.text) << c.raw;
  }
}

// A long text is made once, after its prefix, in a buffer of its exact size.
TEST(ApiError, ALongTextTakesABufferOfItsSize) {
  // Each 0xFF byte is invalid UTF-8 and reads as the three-byte U+FFFD, so 100,000 bytes become
  // 300,000. A buffer sized from the raw value would be too small.
  const std::string ff(100'000, '\xFF');
  std::string fffd;
  for (std::size_t i = 0; i < ff.size(); ++i) fffd += "\xEF\xBF\xBD";
  // One case for each way the text is made: message with code, message alone, JSON string, and the
  // raw fallback, which keeps its 0xFF bytes. With the prefix, the first is 6 + 300,000 + 300,001
  // + 3 = 600,010 bytes.
  const struct {
    std::string raw;
    std::string text;
  } cases[] = {
      {R"({"code":"E)" + ff + R"(","message":")" + ff + R"("})", fffd + " (E" + fffd + ")"},
      {R"({"message":")" + ff + R"("})", fffd},
      {"\"" + ff + "\"", fffd},
      {R"({"detail":")" + ff + R"("})", R"({"detail":")" + ff + R"("})"},
  };
  for (const auto& c : cases) {
    const std::string text = sanitizeAPIError(c.raw, "erro: ");
    // Comparing inside EXPECT_TRUE and cutting the raw value to 12 characters keeps a failure from
    // printing hundreds of kilobytes.
    EXPECT_TRUE(text == "erro: " + c.text) << c.raw.substr(0, 12);
    EXPECT_EQ(text.capacity(), text.size()) << c.raw.substr(0, 12);
  }
}

}  // namespace

}  // namespace api
