// Tests for taking the run's secrets out of a peer's text.
#include "api/foreign_text.h"

#include <gtest/gtest.h>

namespace api {

namespace {

TEST(ForeignTextTest, SecretsGoWhereverTheyStandAndInsideEscapedStrings) {
  http::Settings settings;
  settings.httpProxy.url = "http://ana:Pw-7xQ@127.0.0.1:3128";
  const common::Secrets secrets = serviceSecrets("sk_live_K1", settings);
  const struct {
    std::string_view text, redacted;
  } cases[] = {
      {"chave sk_live_K1 invalida", "chave *** invalida"},
      {R"({"error":"sk\u005Flive_K1"})", R"({"error":"***"})"},
      {R"({"e":"a\"b sk\u005flive\u005FK1\n"})", R"({"e":"a\"b ***\u000a"})"},
      {R"({"sk\u005Flive_K1":1,"x":"\u0050w-7xQ"})", R"({"***":1,"x":"***"})"},
      {"denied: ana:Pw-7xQ (YW5hOlB3LTd4UQ==)", "denied: ana:*** (***)"},
      {"url ?k=sk_live_K1 and sk%5Flive%5FK1", "url ?k=*** and sk%5Flive%5FK1"},
      // Escapes that hide no secret, and strings without escapes, stay exactly as they stood.
      {R"({"a":"\u0041\/","b":"sk_live"} \ "x)", R"({"a":"\u0041\/","b":"sk_live"} \ "x)"},
      {R"("unterminated sk\u005Flive_K1)", R"("unterminated sk\u005Flive_K1)"},
      {R"("\ud800sk_live_K1\udc00")", "\"\uFFFD***\uFFFD\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text(c.text);
    redactForeignText(text, secrets);
    EXPECT_EQ(text, c.redacted) << c.text;
  }
  // The client's own words before the peer's text stay, escapes and all.
  std::string joined = R"(erro "sk\u005Flive_K1": {"a":"sk\u005Flive_K1"})";
  redactForeignText(joined, secrets, 24);
  EXPECT_EQ(joined, R"(erro "sk\u005Flive_K1": {"a":"***"})");
}

}  // namespace

}  // namespace api
