// Tests for the forms of the proxies' passwords.
#include "http/proxy_secrets.h"

#include <gtest/gtest.h>

namespace http {

namespace {

std::vector<std::string> formsOf(std::string httpsProxy, std::string httpProxy = "") {
  Settings settings;
  settings.httpsProxy.url = std::move(httpsProxy);
  settings.httpProxy.url = std::move(httpProxy);
  common::Secrets secrets;
  addProxySecrets(secrets, settings);
  return secrets.forms;
}

TEST(ProxySecretsTest, ThePasswordAsTypedDecodedEncodedAndInTheBasicCredentials) {
  using Forms = std::vector<std::string>;
  EXPECT_EQ(formsOf("http://ana:Pw-7xQ@127.0.0.1:3128"), (Forms{"Pw-7xQ", "YW5hOlB3LTd4UQ=="}));
  EXPECT_EQ(formsOf("ana:p%40ss@proxy:1"), (Forms{"p%40ss", "p%2540ss", "p@ss", "YW5hOnBAc3M="}));
  EXPECT_EQ(formsOf("socks5h://a:b#c@h:1/x"), (Forms{"b#c", "b%23c", "YTpiI2M="}));
  // An URL that does not read still has its password found.
  EXPECT_EQ(formsOf("http://ana:p@q@h:1"), (Forms{"p@q", "p%40q", "YW5hOnBAcQ=="}));
  EXPECT_EQ(formsOf("http://ana:50%@h:1"), (Forms{"50%", "50%25"}));
  EXPECT_EQ(formsOf("http://h:1", "http://u:s3@h:2"), (Forms{"s3", "dTpzMw=="}));
  EXPECT_EQ(formsOf("http://ana@h:1"), Forms{});
  EXPECT_EQ(formsOf("http://ana:@h:1"), Forms{});
  EXPECT_EQ(formsOf(""), Forms{});
}

}  // namespace

}  // namespace http
