// The HTTP client's settings from the environment: proxies and the trust store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct HttpSettings {
  std::string httpsProxy;                  // for https URLs; empty: no proxy
  std::string httpProxy;                   // for plain http URLs; empty: no proxy
  std::string noProxy;                     // host names that bypass the proxy; empty: none
  std::optional<std::string> caFile;       // replaces the trust store's file when set
  std::optional<std::string> caDirectory;  // replaces the trust store's directories when set
};

// Reads HTTPS_PROXY (else https_proxy), HTTP_PROXY (else http_proxy), NO_PROXY (else no_proxy), each
// alternative used when the first is unset or empty, and SSL_CERT_FILE and SSL_CERT_DIR when not empty.
HttpSettings readHttpSettings();

// The proxy for a request to `url` ("" for none).
const std::string& proxyForUrl(const HttpSettings& settings, std::string_view url);
