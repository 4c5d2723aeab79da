// Tests for reading a proxy URL into its parts and for showing it without its password.
#include "http/proxy_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace http {

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProxyUrlTest, EveryFormLibcurlReadsKeepsWorking) {
  using Text = std::optional<std::string>;
  const struct {
    std::string_view text;
    std::string_view scheme, host, port;
    Text user, password;
  } cases[] = {
      {"127.0.0.1:3128", "http", "127.0.0.1", "3128", {}, {}},
      {"proxy.example", "http", "proxy.example", "1080", {}, {}},
      {"http://proxy", "http", "proxy", "1080", {}, {}},
      {"HTTP://Proxy.Example:3128/", "http", "Proxy.Example", "3128", {}, {}},
      {"https://proxy", "https", "proxy", "443", {}, {}},
      {"https://proxy:8443", "https", "proxy", "8443", {}, {}},
      {"socks5h://[::1]:1080", "socks5h", "[::1]", "1080", {}, {}},
      {"socks5://proxy", "socks5", "proxy", "1080", {}, {}},
      {"socks4a://proxy:9050", "socks4a", "proxy", "9050", {}, {}},
      {"socks4://proxy", "socks4", "proxy", "1080", {}, {}},
      {"socks://proxy", "socks", "proxy", "1080", {}, {}},
      {"http://proxy:65535", "http", "proxy", "65535", {}, {}},
      {"http://proxy:03128", "http", "proxy", "3128", {}, {}},
      {"http://proxy:", "http", "proxy", "1080", {}, {}},
      {"http://proxy:3128/any/path?and=query#fragment", "http", "proxy", "3128", {}, {}},
      {"http://[fe80::1%25eth0]:3128", "http", "[fe80::1%25eth0]", "3128", {}, {}},
      {"http://pr\xC3\xB3xi.example:3128", "http", "pr\xC3\xB3xi.example", "3128", {}, {}},
      {"http://ana:s3nha@127.0.0.1:3128", "http", "127.0.0.1", "3128", "ana", "s3nha"},
      {"http://ana:p%23ss@proxy", "http", "proxy", "1080", "ana", "p#ss"},
      {"http://%61na:p%40%3a%25%2F%3F@proxy:1", "http", "proxy", "1", "ana", "p@:%/?"},
      {"http://ana@proxy:1", "http", "proxy", "1", "ana", ""},
      {"http://ana:@proxy:1", "http", "proxy", "1", "ana", ""},
      {"http://:s3nha@proxy:1", "http", "proxy", "1", "", "s3nha"},
      {"http://ana:a:b@proxy:1", "http", "proxy", "1", "ana", "a:b"},
      {"http://ana:\xC3\xA7\xC3\xA3o!$&'()*+,;=@proxy:1", "http", "proxy", "1", "ana", "\xC3\xA7\xC3\xA3o!$&'()*+,;="},
      {"socks5h://ana:s3nha@proxy:1080", "socks5h", "proxy", "1080", "ana", "s3nha"},
  };
  for (const auto& c : cases) {
    const common::Result<ProxyEndpoint> proxy = parseProxyUrl("HTTPS_PROXY", c.text);
    ASSERT_TRUE(proxy) << c.text << ": " << proxy.error().message;
    EXPECT_EQ(proxy->variable, "HTTPS_PROXY");
    EXPECT_EQ(proxy->scheme, c.scheme) << c.text;
    EXPECT_EQ(proxy->host, c.host) << c.text;
    EXPECT_EQ(proxy->port, c.port) << c.text;
    EXPECT_EQ(proxy->user, c.user) << c.text;
    EXPECT_EQ(proxy->password, c.password) << c.text;
  }
}

// Each refusal names the variable, shows the URL without its password and says what is wrong; the password
// ("segredo", plain or encoded) never shows.
TEST(ProxyUrlTest, AnythingElseIsRefusedWithoutShowingThePassword) {
  constexpr std::string_view hint = "no usuário e na senha, escreva os caracteres especiais como %XX";
  constexpr std::string_view port = "porta inválida (use um número de 1 a 65535)";
  const struct {
    std::string_view text;
    std::string_view shown;   // the URL as the message quotes it
    std::string_view reason;  // how the message goes on after it
  } cases[] = {
      {"http://ana:p#segredo@127.0.0.1:3128", "\"http://ana:***@127.0.0.1:3128\"", hint},
      {"http://ana:p/segredo@proxy:3128", "\"http://ana:***@proxy:3128\"", hint},
      {"http://ana:p?segredo@proxy:3128", "\"http://ana:***@proxy:3128\"", hint},
      {"http://ana:p@segredo@proxy:3128", "\"http://ana:***@proxy:3128\"", hint},
      // The host and port shown are the ones typed, never what a path holds.
      {"http://ana:segredo@proxy:3128/x@y", "\"http://ana:***@proxy:3128/x@y\"", hint},
      {"http://ana:segredo@proxy:3128/:P#@evil.invalid:1", "\"http://ana:***@proxy:3128/:P#@evil.invalid:1\"", hint},
      {"http://ana:P@ss#segredo@proxy:3128", "\"http://ana:***@proxy:3128\"", hint},
      {"http:/ana:segredo@proxy:3128", "\"http:***@proxy:3128\"",
       "esquema malformado (escreva \"http://\", com dois-pontos e duas barras)"},
      {"HTTPS//ana:segredo@proxy:3128", "\"HTTPS//ana:***@proxy:3128\"",
       "esquema malformado (escreva \"https://\", com dois-pontos e duas barras)"},
      {"socks5h:/proxy:1080", "\"socks5h:/proxy:1080\"", "esquema malformado (escreva \"socks5h://\""},
      {"http://ana:segredo@::1:3128", "\"http://ana:***@::1:3128\"",
       "host inválido: um endereço IPv6 vai entre colchetes, como [::1]:3128"},
      {"fe80::1", "\"fe80::1\"", "host inválido: um endereço IPv6 vai entre colchetes"},
      {"http://ana:p segredo@proxy:3128", "\"http://ana:***@proxy:3128\"", "a URL tem espaço ou caractere de controle"},
      {"http://ana:segredo@proxy:3128 ", "\"http://ana:***@proxy:3128 \"", "a URL tem espaço"},
      {" http://proxy:3128", "\" http://proxy:3128\"", "a URL tem espaço"},
      {"http://proxy:3128\n", "\"http://proxy:3128\\n\"", "a URL tem espaço ou caractere de controle"},
      {"http://ana:segredo@proxy:0", "\"http://ana:***@proxy:0\"", port},
      {"http://proxy:65536", "\"http://proxy:65536\"", port},
      {"http://proxy:31x8", "\"http://proxy:31x8\"", port},
      {"http://proxy:99999999999999999999", "\"http://proxy:99999999999999999999\"", port},
      {"http://proxy:-1", "\"http://proxy:-1\"", port},
      {"http://ana:segredo@proxy:3128:1", "\"http://ana:***@proxy:3128:1\"", "host inválido"},
      {"ftp://ana:segredo@proxy:21", "\"ftp://ana:***@proxy:21\"",
       "esquema \"ftp\" não suportado (use http, https, socks4, socks4a, socks5 ou socks5h)"},
      {"1http://proxy:1", "\"1http://proxy:1\"", "esquema inválido"},
      {"http://:3128", "\"http://:3128\"", "falta o host do proxy"},
      {"http://ana:segredo@", "\"http://ana:***@\"", "falta o host do proxy"},
      {"", "\"\"", "falta o host do proxy"},
      {"http://pro!xy:1", "\"http://pro!xy:1\"", "host inválido"},
      {"http://pro%78y:1", "\"http://pro%78y:1\"", "host inválido"},
      {"http://[::1:3128", "\"http://[::1:3128\"", "host inválido"},
      {"http://[proxy]:3128", "\"http://[proxy]:3128\"", "host inválido"},
      {"http://ana:%0asegredo@proxy:1", "\"http://ana:***@proxy:1\"", "a senha tem um caractere de controle"},
      {"http://ana:segredo%00@proxy:1", "\"http://ana:***@proxy:1\"", "a senha tem um caractere de controle"},
      {"http://ana:segr%01edo@proxy:1", "\"http://ana:***@proxy:1\"", "a senha tem um caractere de controle"},
      {"http://ana:segredo%09@proxy:1", "\"http://ana:***@proxy:1\"", "a senha tem um caractere de controle"},
      {"http://ana:segredo%0D@proxy:1", "\"http://ana:***@proxy:1\"", "a senha tem um caractere de controle"},
      {"http://ana:segredo%7f@proxy:1", "\"http://ana:***@proxy:1\"", "a senha tem um caractere de controle"},
      {"http://a%0Dna:segredo@proxy:1", "\"http://a%0Dna:***@proxy:1\"", "o usuário tem um caractere de controle"},
      {"http://ana:segredo%zz@proxy:1", "\"http://ana:***@proxy:1\"", "escape %XX inválido no usuário ou na senha"},
      {"http://ana:segredo%4@proxy:1", "\"http://ana:***@proxy:1\"", "escape %XX inválido"},
  };
  for (const auto& c : cases) {
    const common::Result<ProxyEndpoint> proxy = parseProxyUrl("HTTPS_PROXY", c.text);
    ASSERT_FALSE(proxy) << c.text;
    const std::string& message = proxy.error().message;
    const std::string head = "variável de ambiente HTTPS_PROXY inválida: " + std::string(c.shown) + ": ";
    EXPECT_THAT(message, ::testing::StartsWith(head + std::string(c.reason))) << c.text;
    EXPECT_THAT(message, Not(HasSubstr("segredo"))) << c.text;
  }
  const common::Result<ProxyEndpoint> lower = parseProxyUrl("http_proxy", "http://ana:segredo@proxy:0");
  ASSERT_FALSE(lower);
  EXPECT_EQ(
      lower.error().message,
      "variável de ambiente http_proxy inválida: \"http://ana:***@proxy:0\": porta inválida (use um número de 1 a "
      "65535); no usuário e na senha, escreva os caracteres especiais como %XX (por exemplo, @ como %40, # como "
      "%23, / como %2F, ? como %3F, : como %3A e % como %25)");
}

TEST(ProxyUrlTest, LibcurlIsHandedTheAddressAndTheCredentialsApart) {
  const common::Result<ProxyEndpoint> proxy = parseProxyUrl("HTTPS_PROXY", "HTTP://%61na:p%40%3A%25%20~@[::1]:3128/");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxyAddressUrl(*proxy), "http://[::1]:3128");
  EXPECT_EQ(proxyAuthority(*proxy), "[::1]:3128");
  // Every libcurl decodes these once; a "%" left as it is would be decoded a second time by some.
  EXPECT_EQ(proxyCredentials(*proxy), "ana:p%40%3A%25%20~");
  EXPECT_TRUE(isHttpProxy(*proxy));
  const common::Result<ProxyEndpoint> plain = parseProxyUrl("HTTPS_PROXY", "socks5h://proxy");
  ASSERT_TRUE(plain);
  EXPECT_EQ(proxyAddressUrl(*plain), "socks5h://proxy:1080");
  EXPECT_EQ(proxyCredentials(*plain), "");
  EXPECT_FALSE(isHttpProxy(*plain));
}

TEST(ProxyUrlTest, ThePasswordIsHiddenEvenInTextThatIsNoUrl) {
  const struct {
    std::string_view text, redacted;
  } cases[] = {
      {"http://ana:segredo@proxy:1", "http://ana:***@proxy:1"},
      {"ana:segredo@proxy:1", "ana:***@proxy:1"},
      {"http://ana:p#segredo@proxy:1", "http://ana:***@proxy:1"},
      {"http://a@b:segredo@proxy", "http://a@b:***@proxy"},
      {"http://ana:se:gredo@proxy", "http://ana:***@proxy"},
      {"socks5://ana:segredo@[::1]:1", "socks5://ana:***@[::1]:1"},
      {"http://ana:@proxy", "http://ana:***@proxy"},
      {"http://ana@proxy:1", "http://ana@proxy:1"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"http://proxy:3128/@", "http://proxy:***@"},
      {"http://ana:segredo@proxy:3128/x@y:1", "http://ana:***@proxy:3128/x@y:1"},
      {"http://ana:p@segredo@proxy:3128", "http://ana:***@proxy:3128"},
      {"http://ana:p@se#gredo@proxy:3128", "http://ana:***@proxy:3128"},
      {"http://ana:p@se/gredo@[::1]:3128", "http://ana:***@[::1]:3128"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactProxyUrl(c.text), c.redacted) << c.text;
}

}  // namespace

}  // namespace http
