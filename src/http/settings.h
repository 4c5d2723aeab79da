// The HTTP client's settings from the environment: proxies and the trust store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/environment.h"
#include "http/proxy_url.h"

namespace http {

struct ParsedUrl;

// A proxy variable as the environment gave it: read when a request needs it.
struct ProxySetting {
  std::string variable;  // the variable it came from, for messages
  std::string url;       // as written; empty: no proxy
};

struct Settings {
  ProxySetting httpsProxy;                 // for https URLs
  ProxySetting httpProxy;                  // for plain http URLs
  std::string noProxy;                     // exceptions: hosts reached without the proxy; empty: none
  std::optional<std::string> caFile;       // replaces the trust store's file when set
  std::optional<std::string> caDirectory;  // replaces the trust store's directories when set
};

// Reads HTTPS_PROXY (else https_proxy), HTTP_PROXY (else http_proxy), NO_PROXY (else no_proxy), each
// alternative used when the first is unset or empty, and SSL_CERT_FILE and SSL_CERT_DIR when not empty.
Settings readSettings();

// The proxy for a request to `url` (none: go direct): the plain-HTTP one for an http URL, else the HTTPS
// one, unless the exceptions (or the host being localhost or a loopback address) say to go direct. An
// error when the proxy's URL cannot be read (see parseProxyUrl).
common::Result<std::optional<ProxyEndpoint>> proxyForUrl(const Settings& settings, const ParsedUrl& url);

// Where certificates are looked up: a bundle read whole when the connection is set up, and hashed
// directories (':' between them) from which only the certificates a verification needs are read.
struct TrustLocations {
  std::optional<std::string> file;       // none: no bundle
  std::optional<std::string> directory;  // none: no directory
};

// The trust store for `settings`, given the system store as the HTTP library knows it (its built-in
// bundle and directory, either possibly null). SSL_CERT_FILE and SSL_CERT_DIR each replace their part
// of the system store. When the system bundle is the one kept inside the system directory (Debian's
// /etc/ssl/certs/ca-certificates.crt, written by update-ca-certificates from the same certificates as
// the directory's hashed links), the directory stands for it, so that a run reads the one or two
// certificates it needs instead of parsing about 150 at every start.
TrustLocations trustLocationsFor(const Settings& settings, const char* systemFile, const char* systemDirectory);

}  // namespace http
