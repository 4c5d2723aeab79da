// Tests for the checkpix command's arguments and the query encoding of the identifier.
#include "commands/checkpix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(CheckPixTest, EncodesTheIdentifierForTheQuery) {
  const struct {
    std::string_view id, encoded;
  } cases[] = {
      {"abc-XYZ_09.~", "abc-XYZ_09.~"},   {"a b", "a+b"},
      {"a&b=c/d+e", "a%26b%3Dc%2Fd%2Be"}, {"p\xC3\xA9", "p%C3%A9"},
      {"%?#\t\"'", "%25%3F%23%09%22%27"}, {std::string_view("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeQueryValue(c.id), c.encoded) << c.id;
  EXPECT_EQ(checkPixPath("pix 1"), "/pixQrCode/check?id=pix+1");
}

TEST(CheckPixTest, RefusesAnyNumberOfArgumentsButOne) {
  const std::vector<std::vector<std::string>> cases = {{}, {"a", "b"}, {"a", ""}, {"", ""}, {"a", "b", "c"}};
  for (const auto& args : cases) {
    Status done = runCheckPixCommand(args);
    ASSERT_FALSE(done.has_value()) << args.size();
    EXPECT_EQ(done.error().message, "uso: quenvo-cli checkpix <pix_id>");
  }
}

TEST(CheckPixTest, RefusesAnIdentifierThatIsOnlyWhiteSpace) {
  for (std::string id : {"", " ", "\t\n", "\xC2\xA0\xE3\x80\x80"}) {
    Status done = runCheckPixCommand(std::vector<std::string>{id});
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, "o id do QRCode PIX não pode ser vazio");
  }
}

}  // namespace
