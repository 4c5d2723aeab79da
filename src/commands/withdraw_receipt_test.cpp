// Tests for the withdrawal receipt line and its amount in reais.
#include "commands/withdraw_receipt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace commands {

namespace {

// Pins the two-decimal amount text across signs and the ends of the 64-bit range, then the whole
// receipt line that embeds it.
TEST(FormatCentsAsReais, Table) {
  // Worked example: 100000000000000012 becomes the double 100000000000000016, and divided by 100
  // it lands on 1000000000000000.125, a tie that goes to the even .12. The row ending in 37 lands
  // on .375 and goes to .38.
  const struct {
    std::int64_t cents;
    std::string reais;
  } cases[] = {
      {1050, "10.50"},
      {5, "0.05"},
      {100000, "1000.00"},
      {-5, "-0.05"},
      {0, "0.00"},
      {-1, "-0.01"},
      {-100, "-1.00"},
      {123456789, "1234567.89"},
      // Beyond 2^53 the double cents / 100 is what gets rounded, ties to even.
      {100000000000000012, "1000000000000000.12"},
      {100000000000000037, "1000000000000000.38"},
      {std::numeric_limits<std::int64_t>::max(), "92233720368547760.00"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547760.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatCentsAsReais(c.cents), c.reais) << c.cents;
  }
}

TEST(FormatWithdrawReceipt, Lines) {
  withdrawResponse full;
  full.ID = "wd_1";
  full.Status = "PENDING";
  full.Amount = 1050;
  full.ReceiptURL = "https://r.example/1";
  EXPECT_EQ(formatWithdrawReceipt(full), "SUCESSO wd_1 status=PENDING amount=10.50 receipt=https://r.example/1\n");

  // Empty fields keep their labels, and the default amount prints as 0.00, so the line's shape
  // does not change.
  withdrawResponse bare;
  bare.ID = "wd_2";
  EXPECT_EQ(formatWithdrawReceipt(bare), "SUCESSO wd_2 status= amount=0.00 receipt=\n");
}

}  // namespace

}  // namespace commands
