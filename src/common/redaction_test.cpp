// Tests for taking secrets out of texts.
#include "common/redaction.h"

#include <gtest/gtest.h>

namespace common {

namespace {

TEST(RedactionTest, EveryOccurrenceOfTheSecretGivesWayToTheMark) {
  const struct {
    std::string_view text, secret, redacted;
  } cases[] = {
      {"token sk_live_1 refused", "sk_live_1", "token *** refused"},
      {"sk_live_1sk_live_1", "sk_live_1", "******"},
      {"a sk_live_1, b sk_live_1.", "sk_live_1", "a ***, b ***."},
      {"no secret here", "sk_live_1", "no secret here"},
      {"sk_live_", "sk_live_1", "sk_live_"},
      {"aaaa", "aa", "******"},
      {"an empty secret changes nothing", "", "an empty secret changes nothing"},
      {"", "x", ""},
  };
  for (const auto& c : cases) {
    std::string text(c.text);
    redactSecret(text, c.secret);
    EXPECT_EQ(text, c.redacted) << c.text;
  }
}

TEST(RedactionTest, AnErrorLosesTheSecretFromItsMessageAndItsNoticesAndKeepsTheRest) {
  Error error = withNotice(wrapError("falha", makeError("chave pw1 recusada")), "confira pw1");
  error = redactSecret(std::move(error), "pw1");
  EXPECT_EQ(error.message, "falha: chave *** recusada");
  EXPECT_EQ(error.notice, "confira ***");
}

}  // namespace

}  // namespace common
