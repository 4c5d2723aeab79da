// Tests for the query encoding of a parameter value.
#include "common/percent_encoding.h"

#include <gtest/gtest.h>

namespace common {

namespace {

TEST(PercentEncoding, EncodesAQueryValue) {
  const struct {
    std::string_view id, encoded;
  } cases[] = {
      {"abc-XYZ_09.~", "abc-XYZ_09.~"},   {"a b", "a+b"},
      {"a&b=c/d+e", "a%26b%3Dc%2Fd%2Be"}, {"p\xC3\xA9", "p%C3%A9"},
      {"%?#\t\"'", "%25%3F%23%09%22%27"}, {std::string_view("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeQueryValue(c.id), c.encoded) << c.id;
}

}  // namespace

}  // namespace common
