// Tests for the NO_PROXY forms and the hosts that never go through a proxy.
#include "http/proxy_choice.h"

#include <gtest/gtest.h>

namespace http {

namespace {

TEST(ProxyChoiceTest, EachFormOfExceptionMatchesTheHostsItNames) {
  const struct {
    std::string_view exceptions;
    std::string_view host;
    std::string_view port;
    bool direct;
  } cases[] = {
      // Nothing to match: through the proxy.
      {"", "api.torvelin.com", "443", false},
      {" , ,", "api.torvelin.com", "443", false},
      // A name matches itself and its subdomains, at a dot only.
      {"torvelin.com", "torvelin.com", "443", true},
      {"torvelin.com", "api.torvelin.com", "443", true},
      {"torvelin.com", "eviltorvelin.com", "443", false},
      {"api.torvelin.com", "torvelin.com", "443", false},
      // A leading dot, or "*.", means subdomains only.
      {".torvelin.com", "api.torvelin.com", "443", true},
      {".torvelin.com", "torvelin.com", "443", false},
      {"*.torvelin.com", "api.torvelin.com", "443", true},
      {"*.torvelin.com", "torvelin.com", "443", false},
      {"*torvelin.com", "api.torvelin.com", "443", false},
      // "*" anywhere in the list matches every host.
      {"*", "api.torvelin.com", "443", true},
      {"example.com,*", "api.torvelin.com", "443", true},
      {"example.com, * ,other.example", "192.0.2.1", "443", true},
      {"*x", "api.torvelin.com", "443", false},
      // Entries are trimmed (Unicode white space too) and compared in lower case, the host as well.
      {"example.com, torvelin.com", "api.torvelin.com", "443", true},
      {"example.com,\t\u00a0API.Torvelin.COM\n", "api.torvelin.com", "443", true},
      {"torvelin.com", "API.TORVELIN.COM", "443", true},
      // A port matches only that port; the caller fills in the scheme's default.
      {"api.torvelin.com:443", "api.torvelin.com", "443", true},
      {"api.torvelin.com:443", "api.torvelin.com", "8443", false},
      {"torvelin.com:80", "api.torvelin.com", "80", true},
      {"*.torvelin.com:8443", "api.torvelin.com", "8443", true},
      {"api.torvelin.com:0443", "api.torvelin.com", "443", true},
      {"api.torvelin.com:", "api.torvelin.com", "8443", true},  // an empty port is any port
      {"api.torvelin.com:x", "api.torvelin.com", "443", false},
      {":443", "api.torvelin.com", "443", false},
      // IP addresses, with or without a port; IPv4-mapped IPv6 is the same address.
      {"192.0.2.1", "192.0.2.1", "443", true},
      {"192.0.2.1", "192.0.2.10", "443", false},
      {"192.0.2.1:443", "192.0.2.1", "443", true},
      {"192.0.2.1:80", "192.0.2.1", "443", false},
      {"2001:db8::1", "2001:db8::1", "443", true},
      {"2001:DB8:0::1", "2001:db8::1", "443", true},
      {"[2001:db8::1]:443", "2001:db8::1", "443", true},
      {"[2001:db8::1]:80", "2001:db8::1", "443", false},
      {"[2001:db8::1]", "2001:db8::1", "443", true},
      {"::ffff:192.0.2.1", "192.0.2.1", "443", true},
      {"192.0.2.1", "::ffff:192.0.2.1", "443", true},
      // CIDR ranges match addresses inside them, of their own family.
      {"192.0.2.0/24", "192.0.2.200", "443", true},
      {"192.0.2.0/24", "192.0.3.1", "443", false},
      {"10.0.0.0/8", "10.255.0.1", "443", true},
      {"192.0.2.7/32", "192.0.2.7", "443", true},
      {"0.0.0.0/0", "203.0.113.9", "443", true},
      {"192.0.2.0/33", "192.0.2.1", "443", false},
      {"192.0.2.0/024", "192.0.2.1", "443", false},
      {"192.0.2.0/", "192.0.2.1", "443", false},
      {"192.0.2.0/24", "::ffff:192.0.2.9", "443", true},
      {"2001:db8::/32", "2001:db8:ffff::1", "443", true},
      {"2001:db8::/33", "2001:db8:ffff::1", "443", false},
      {"2001:db8::/32", "2001:db9::1", "443", false},
      {"::/0", "192.0.2.1", "443", false},
      {"192.0.2.0/24", "192.0.2.example", "443", false},
      // Names match names only, addresses addresses only.
      {"2.1", "192.0.2.1", "443", false},
      {"192.0.2.1", "192.0.2.1.example", "443", false},
      {"example", "192.0.2.1", "443", false},
      // Addresses in other spellings are names, as for Go: "127.1" is no address.
      {"127.1", "127.1", "443", true},
      {"192.0.2.1", "192.0.2.01", "443", false},
      // localhost and loopback addresses never go through a proxy, whatever the list says.
      {"", "localhost", "443", true},
      {"", "LocalHost", "443", true},
      {"", "127.0.0.1", "443", true},
      {"", "127.255.0.9", "80", true},
      {"", "::1", "443", true},
      {"", "::ffff:127.0.0.1", "443", true},
      {"", "api.localhost", "443", false},
      {"", "128.0.0.1", "443", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypassesProxy(c.exceptions, c.host, c.port), c.direct)
        << "NO_PROXY=\"" << c.exceptions << "\", host " << c.host << ", port " << c.port;
  }
}

}  // namespace

}  // namespace http
