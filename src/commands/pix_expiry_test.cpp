// Tests for the expiry argument of the "pix" command.
#include "commands/pix_expiry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace commands {

namespace {

// Holds parsePixExpiry to its accepted form and range through a table, then checks the refusal
// message separately. Table rows for refused texts carry no message, so a wrong wording shows up
// only in the second test.
TEST(ParsePixExpiry, Table) {
  // The refusals come from different steps. "10s" and "1.5" stop the reader before the end of the
  // text, "9223372036854775808" is one past the signed 64-bit maximum, and "-0" reads as 0 and
  // then fails the above-zero check. "+-5" is stopped at the plus, before from_chars could accept
  // the minus.
  const struct {
    std::string text;
    std::optional<std::int64_t> seconds;  // empty: refused
  } cases[] = {
      {"600", 600},
      {"1", 1},
      {"+30", 30},
      {"0030", 30},
      {"+0030", 30},
      {"9223372036854775807", 9223372036854775807},
      {"0", std::nullopt},
      {"-0", std::nullopt},
      {"+0", std::nullopt},
      {"-5", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.5", std::nullopt},
      {"10s", std::nullopt},
      {" 30", std::nullopt},
      {"30 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {"1_000", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {"3\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    const common::Result<std::int64_t> got = parsePixExpiry(c.text);
    if (c.seconds) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.seconds);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
    }
  }
}

TEST(ParsePixExpiry, MessageQuotesTheArgument) {
  EXPECT_EQ(parsePixExpiry("10s").error().message, "tempo inválido: \"10s\"");
  EXPECT_EQ(parsePixExpiry("").error().message, "tempo inválido: \"\"");
  // The line feed, the quotation mark and the byte that is not valid UTF-8 all come out escaped,
  // so the message stays on one line.
  EXPECT_EQ(parsePixExpiry("3\n\"\xff").error().message, "tempo inválido: \"3\\n\\\"\\xff\"");
}

}  // namespace

}  // namespace commands
