// Tests for the trust store that the settings and the HTTP library's built-in store make.
#include "http/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/url.h"

namespace http {

namespace {

// Two table-driven tests pin down how filled-in settings turn into connection choices. The first
// gives trustLocationsFor the two certificate variables and a built-in store, and compares the
// file and the directory that come out. The second parses a URL, hands it to proxyForUrl with two
// proxies and a list of exceptions, and compares the proxy chosen. Settings are filled by hand
// rather than through readSettings, so how the environment is read is not covered.
constexpr const char* debianBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* debianDirectory = "/etc/ssl/certs";

// The directory stands for the bundle only when the bundle lies directly in it: a file under
// extra/ or in /etc/ssl/certs2 is kept beside the directory, while trailing slashes on the
// directory make no difference and come back as written. With only SSL_CERT_DIR set, the Debian
// bundle still counts, so its directory follows the user's as "/tmp/certs:/etc/ssl/certs".
TEST(TrustLocationsTest, EachVariableReplacesItsPartAndTheBundleInsideTheDirectoryGivesWayToIt) {
  using Text = std::optional<std::string>;
  const struct {
    std::string_view name;
    Text caFile, caDirectory;  // SSL_CERT_FILE, SSL_CERT_DIR
    const char* systemFile;    // the library's built-in store
    const char* systemDirectory;
    Text file, directory;  // what is used
  } cases[] = {
      {"system bundle inside the system directory", {}, {}, debianBundle, debianDirectory, {}, debianDirectory},
      {"system directory with trailing slashes", {}, {}, debianBundle, "/etc/ssl/certs//", {}, "/etc/ssl/certs//"},
      {"system bundle elsewhere",
       {},
       {},
       "/etc/pki/tls/cert.pem",
       debianDirectory,
       "/etc/pki/tls/cert.pem",
       debianDirectory},
      {"bundle in a subdirectory",
       {},
       {},
       "/etc/ssl/certs/extra/ca.pem",
       debianDirectory,
       "/etc/ssl/certs/extra/ca.pem",
       debianDirectory},
      {"bundle in a directory that only starts alike",
       {},
       {},
       "/etc/ssl/certs2/ca.pem",
       debianDirectory,
       "/etc/ssl/certs2/ca.pem",
       debianDirectory},
      {"bundle named like the directory",
       {},
       {},
       "/etc/ssl/certs/",
       debianDirectory,
       "/etc/ssl/certs/",
       debianDirectory},
      {"no system bundle", {}, {}, nullptr, debianDirectory, {}, debianDirectory},
      {"no system directory", {}, {}, debianBundle, nullptr, debianBundle, {}},
      {"empty system names count as none", {}, {}, "", "", {}, {}},
      {"no system store at all", {}, {}, nullptr, nullptr, {}, {}},
      {"SSL_CERT_FILE replaces the bundle and keeps the directory",
       "/tmp/ca.pem",
       {},
       debianBundle,
       debianDirectory,
       "/tmp/ca.pem",
       debianDirectory},
      {"SSL_CERT_DIR comes before the directory standing for the bundle",
       {},
       "/tmp/certs",
       debianBundle,
       debianDirectory,
       {},
       "/tmp/certs:/etc/ssl/certs"},
      {"SSL_CERT_DIR replaces the directory beside a bundle elsewhere",
       {},
       "/tmp/certs",
       "/etc/pki/tls/cert.pem",
       debianDirectory,
       "/etc/pki/tls/cert.pem",
       "/tmp/certs"},
      {"both variables replace the whole system store", "/tmp/ca.pem", "/tmp/certs", debianBundle, debianDirectory,
       "/tmp/ca.pem", "/tmp/certs"},
      {"both variables without a system store", "/tmp/ca.pem", "/tmp/certs", nullptr, nullptr, "/tmp/ca.pem",
       "/tmp/certs"},
      {"SSL_CERT_DIR without a system store", {}, "/tmp/certs", nullptr, nullptr, {}, "/tmp/certs"},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.caFile = c.caFile;
    settings.caDirectory = c.caDirectory;
    const TrustLocations trust = trustLocationsFor(settings, c.systemFile, c.systemDirectory);
    // The optionals are compared whole, so a part that is absent differs from one holding an empty
    // string; the row with two empty system names depends on this.
    EXPECT_EQ(trust.file, c.file) << c.name;
    EXPECT_EQ(trust.directory, c.directory) << c.name;
  }
}

TEST(ProxyForUrlTest, TheSchemePicksTheProxyAndItsDefaultPortMeetsTheExceptions) {
  const struct {
    std::string_view url;
    std::string_view noProxy;
    std::string_view proxy;  // the chosen proxy's host and port; "" for a direct connection
  } cases[] = {
      {"https://api.torvelin.com/v1", "", "https-proxy:3128"},
      {"http://api.torvelin.com/v1", "", "http-proxy:8080"},
      {"https://api.torvelin.com/v1", "api.torvelin.com:443", ""},
      {"http://api.torvelin.com/v1", "api.torvelin.com:443", "http-proxy:8080"},
      {"http://api.torvelin.com/v1", "api.torvelin.com:80", ""},
      {"https://api.torvelin.com:8443/v1", "api.torvelin.com:443", "https-proxy:3128"},
      {"https://api.torvelin.com:8443/v1", "api.torvelin.com:8443", ""},
      {"https://api.torvelin.com:/v1", "api.torvelin.com:443", ""},
      {"https://[2001:db8::1]/v1", "[2001:db8::1]:443", ""},
      {"https://[::1]:8443/v1", "", ""},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.httpsProxy = {"HTTPS_PROXY", "https-proxy:3128"};
    settings.httpProxy = {"http_proxy", "http://http-proxy:8080"};
    settings.noProxy = std::string(c.noProxy);
    const common::Result<ParsedUrl> url = parseUrlReference(c.url);
    ASSERT_TRUE(url) << c.url;
    const common::Result<std::optional<ProxyEndpoint>> proxy = proxyForUrl(settings, *url);
    ASSERT_TRUE(proxy) << c.url;
    EXPECT_EQ(*proxy ? proxyAuthority(**proxy) : "", c.proxy) << c.url << " with NO_PROXY=" << c.noProxy;
  }
  Settings none;
  none.noProxy = "example.com";
  EXPECT_EQ(proxyForUrl(none, *parseUrlReference("https://api.torvelin.com/v1")), std::nullopt);
}

// A proxy URL is read only when a request would go through it, and its error names its variable.
TEST(ProxyForUrlTest, AnUnreadableProxyFailsOnlyTheRequestsThatUseIt) {
  Settings settings;
  settings.httpsProxy = {"https_proxy", "http://ana:s3nha@proxy:99999"};
  settings.noProxy = "direct.torvelin.com";
  const common::Result<std::optional<ProxyEndpoint>> used =
      proxyForUrl(settings, *parseUrlReference("https://api.torvelin.com/v1"));
  ASSERT_FALSE(used);
  EXPECT_THAT(used.error().message,
              ::testing::StartsWith("variável de ambiente https_proxy inválida: \"http://ana:***@"));
  EXPECT_EQ(proxyForUrl(settings, *parseUrlReference("https://direct.torvelin.com/v1")), std::nullopt);
  EXPECT_EQ(proxyForUrl(settings, *parseUrlReference("http://api.torvelin.com/v1")), std::nullopt);
}

}  // namespace

}  // namespace http
