// Tests for reading decimal numbers as doubles, with too small and too large magnitudes told apart.
#include "common/decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace common {

namespace {

TEST(Decimal, ReadsNumbersAndToldRangeApart) {
  struct Case {
    std::string_view number;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"10.5", 10.5},
      {"+5", 5.0},
      {"-0.25e1", -2.5},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.001e311", 1e308},
      {"1e-400", 0.0},
      {"-1e-400", 0.0},
      {"0.0000001e-320", 0.0},
      {"0e999999999999999999999", 0.0},
      {"1e400", std::nullopt},
      {"-1e309", std::nullopt},
      {"1000e306", std::nullopt},
      {"123456789e999999999999999999999", std::nullopt},
      {"0.00001e-99999999999999999999", 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(readDecimalDouble(c.number), c.value) << c.number;
  // A tiny value that a double can still hold is kept, not flushed to zero.
  const std::optional<double> subnormal = readDecimalDouble("1e-320");
  ASSERT_TRUE(subnormal.has_value());
  EXPECT_GT(*subnormal, 0.0);
}

// The value std::from_chars gives, where it gives one: the nearest double, ties to even.
double nearestDouble(std::string_view number) {
  const std::string_view digits = number.starts_with('+') ? number.substr(1) : number;
  double value = 0;
  (void)std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

TEST(Decimal, RoundsExactlyToNearestTiesToEven) {
  // Ties and near-ties of binary rounding, and the amounts whose cents depend on them.
  for (std::string_view number :
       {"9007199254740993", "9007199254740995", "9007199254740993.0000000000000000000000000001",
        "2.2250738585072011e-308", "2.2250738585072012e-308", "4.9406564584124654e-324", "2.4703282292062328e-324",
        "2.4703282292062327e-324", "1.7976931348623158e308", "0.1", "1.005", "2.675", "45035996273704.97",
        "0.0049999999999999994", "3.495", "123456789012345678901234567890e-10", "-0.30000000000000004", "+1e22",
        "1e23"}) {
    EXPECT_EQ(readDecimalDouble(number), nearestDouble(number)) << number;
  }
  // Random numbers of 1 to 25 significant digits over the normal range of doubles.
  std::mt19937_64 random(7);
  for (int i = 0; i < 100'000; ++i) {
    std::string number = (random() % 4 == 0) ? "-" : "";
    const auto digits = 1 + random() % 25;
    for (std::uint64_t d = 0; d < digits; ++d) number.push_back(static_cast<char>('0' + random() % 10));
    if (random() % 2 == 0) number.insert(number.size() - random() % digits, ".");
    number += "e" + std::to_string(static_cast<int>(random() % 561) - 280);
    ASSERT_EQ(readDecimalDouble(number), nearestDouble(number)) << number;
  }
}

}  // namespace

}  // namespace common
