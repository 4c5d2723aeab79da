// Tests for taking a run's secrets out of someone else's text.
#include "common/redaction.h"

#include <gtest/gtest.h>

namespace common {

namespace {

Secrets secretsOf(std::initializer_list<std::string_view> forms) {
  Secrets secrets;
  for (std::string_view form : forms) addSecretForm(secrets, form);
  return secrets;
}

TEST(RedactionTest, EveryStretchOfASecretGivesWayToOneMark) {
  const struct {
    std::string_view text;
    Secrets secrets;
    std::string_view redacted;
  } cases[] = {
      {"token sk_live_1 refused", secretsOf({"sk_live_1"}), "token *** refused"},
      {"sk_live_1sk_live_1", secretsOf({"sk_live_1"}), "******"},
      {"a sk_live_1, b sk_live_1.", secretsOf({"sk_live_1"}), "a ***, b ***."},
      {"no secret here", secretsOf({"sk_live_1"}), "no secret here"},
      {"sk_live_", secretsOf({"sk_live_1"}), "sk_live_"},
      // Overlapping occurrences, of one form or of several, make one stretch.
      {"aaaa", secretsOf({"aa"}), "***"},
      {"xPw%2Fy Pw/z", secretsOf({"Pw", "Pw%2F", "Pw/"}), "x***y ***z"},
      {"abcd", secretsOf({"bc", "ab", "cd"}), "***"},
      {"1e1", secretsOf({"1", "e"}), "*********"},
      // The mark itself is never taken for a secret.
      {"a*b", secretsOf({"*"}), "a***b"},
      {"an empty secret changes nothing", secretsOf({""}), "an empty secret changes nothing"},
      {"", secretsOf({"x"}), ""},
  };
  for (const auto& c : cases) {
    std::string text(c.text);
    redactSecrets(text, c.secrets);
    EXPECT_EQ(text, c.redacted) << c.text;
    EXPECT_EQ(holdsSecret(c.text, c.secrets), c.text != c.redacted) << c.text;
  }
}

TEST(RedactionTest, WhatComesBeforeTheForeignTextStays) {
  std::string text = "erro ao criar saque: chave e";
  redactSecrets(text, secretsOf({"e"}), 21);
  EXPECT_EQ(text, "erro ao criar saque: chav*** ***");
  std::string clean = "e: x";
  redactSecrets(clean, secretsOf({"e"}), 1);
  EXPECT_EQ(clean, "e: x");
}

TEST(RedactionTest, ASecretComesInItsTypedEncodedAndDecodedForms) {
  Secrets secrets;
  addSecret(secrets, "p%40ss w");
  EXPECT_EQ(secrets.forms, (std::vector<std::string>{"p%40ss w", "p%2540ss%20w", "p@ss w"}));
  Secrets plain;
  addSecret(plain, "sk_live_1");
  addSecret(plain, "sk_live_1");
  addSecret(plain, "");
  EXPECT_EQ(plain.forms, (std::vector<std::string>{"sk_live_1"}));
  Secrets broken;
  addSecret(broken, "50%");
  EXPECT_EQ(broken.forms, (std::vector<std::string>{"50%", "50%25"}));
}

}  // namespace

}  // namespace common
