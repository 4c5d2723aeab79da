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

TEST(PercentEncoding, DecodesEscapesAndRefusesBrokenOnes) {
  const struct {
    std::string_view text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"p%40ss%3a%2F", "p@ss:/"},
      {"a+b c", "a+b c"},
      {"%00%ff", std::string("\0\xFF", 2)},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"%4g", std::nullopt},
      {"ok%", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.text), c.decoded) << c.text;
  // Whatever percentEncode writes reads back as it was.
  const std::string bytes("a %@:/\0\x7F\xC3\xA9", 10);
  EXPECT_EQ(percentDecode(percentEncode(bytes, isUnreservedInUrl)), bytes);
}

}  // namespace

}  // namespace common
