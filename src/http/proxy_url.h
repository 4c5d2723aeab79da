// A proxy URL from the environment (HTTPS_PROXY and the like), read by our own code: libcurl is handed its
// parts, never the text, so that its messages cannot show a password and a malformed URL cannot make it
// drop the proxy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace http {

struct ProxyEndpoint {
  std::string variable;                 // the variable it was read from, for messages
  std::string scheme;                   // lower case: http, https, socks, socks4, socks4a, socks5 or socks5h
  std::string host;                     // a name or an IPv4 address, or an IPv6 address in brackets
  std::string port;                     // decimal, 1 to 65535; the scheme's default (libcurl's) when the URL has none
  std::optional<std::string> user;      // percent-decoded
  std::optional<std::string> password;  // percent-decoded; present (maybe empty) whenever `user` is
};

// Parses the value `text` of the variable `variable`: [scheme://][user[:password]@]host[:port][/...], the
// scheme http when absent. Anything else, and a control character in the decoded user or password, is an
// error in Portuguese that names the variable and shows the URL with its password as "***".
common::Result<ProxyEndpoint> parseProxyUrl(std::string_view variable, std::string_view text);

// The user information of a URL ("user[:password]") split at its first ":", as it stands (not decoded).
struct UserinfoParts {
  std::string_view user;
  std::optional<std::string_view> password;  // absent when there is no ":"; it may be empty
};
UserinfoParts splitUserinfo(std::string_view userinfo);

// "scheme://host:port": the proxy as libcurl is given it, without credentials.
std::string proxyAddressUrl(const ProxyEndpoint& proxy);

// "host:port", as messages name the proxy.
std::string proxyAuthority(const ProxyEndpoint& proxy);

// "user:password", each percent-encoded: the form that every libcurl version decodes exactly once
// (CURLOPT_PROXYUSERPWD). Empty when the proxy has no user.
std::string proxyCredentials(const ProxyEndpoint& proxy);

// Whether the proxy speaks HTTP (CONNECT), in the clear or over TLS, rather than SOCKS.
bool isHttpProxy(const ProxyEndpoint& proxy);

// `text` with the password of its user information replaced by "***", even when it is no valid URL: the
// user information runs, after the scheme, to the first "@" followed by a host and a port (and the end, a
// "/", "?" or "#"), or else to the last "@"; its password from its first ":". The rest shows as typed.
std::string redactProxyUrl(std::string_view text);

}  // namespace http
