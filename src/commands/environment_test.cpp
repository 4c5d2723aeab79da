// Tests for the list of the variables that the commands read.
#include "commands/environment.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace commands {

namespace {

TEST(EnvironmentVariables, AreTheKeyAndTheTransportsOnes) {
  // Named here, so that a module's list that stops joining this one fails.
  const std::vector<std::string_view> expected = {"TORVELIN_API_KEY", "HTTPS_PROXY",   "https_proxy",
                                                  "HTTP_PROXY",       "http_proxy",    "NO_PROXY",
                                                  "no_proxy",         "SSL_CERT_FILE", "SSL_CERT_DIR"};
  const std::span<const std::string_view> listed = environmentVariables();
  EXPECT_EQ(std::vector<std::string_view>(listed.begin(), listed.end()), expected);
}

}  // namespace

}  // namespace commands
