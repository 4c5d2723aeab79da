// Tests for reading decimal numbers as doubles, with too small and too large magnitudes told apart.
#include "common/decimal.h"

#include <gtest/gtest.h>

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

}  // namespace

}  // namespace common
