// Tests for the checkpix command's arguments and the query encoding of the identifier.
#include "commands/checkpix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace commands {

namespace {

// Checks the encoded path directly and calls the command only with arguments it refuses, so no
// test here gets as far as the status request.
TEST(CheckPixTest, PathCarriesTheEncodedIdentifier) {
  EXPECT_EQ(checkPixPath("pix 1"), "/pixQrCode/check?id=pix+1");
  // A raw "&" would end the id parameter and start another.
  EXPECT_EQ(checkPixPath("a&b"), "/pixQrCode/check?id=a%26b");
}

// The count is checked before the contents: {"", ""} gets the usage message, not the one for an
// empty identifier.
TEST(CheckPixTest, RefusesAnyNumberOfArgumentsButOne) {
  const std::vector<std::vector<std::string>> cases = {{}, {"a", "b"}, {"a", ""}, {"", ""}, {"a", "b", "c"}};
  for (const auto& args : cases) {
    common::Status done = runCheckPixCommand(args);
    ASSERT_FALSE(done.has_value()) << args.size();
    EXPECT_EQ(done.error().message, "uso: quenvo-cli checkpix <pix_id>");
  }
}

TEST(CheckPixTest, RefusesAnIdentifierThatIsOnlyWhiteSpace) {
  // The last text is U+00A0 and U+3000 in UTF-8, so trimming ASCII space alone would not pass.
  for (std::string id : {"", " ", "\t\n", "\xC2\xA0\xE3\x80\x80"}) {
    common::Status done = runCheckPixCommand(std::vector<std::string>{id});
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, "o id do QRCode PIX não pode ser vazio");
  }
}

}  // namespace

}  // namespace commands
