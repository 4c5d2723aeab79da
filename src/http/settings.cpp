// Reading the proxy and trust-store variables of the environment, and the trust store they make.
#include "http/settings.h"

#include <cstdlib>

#include "http/proxy_choice.h"
#include "http/url.h"

namespace http {

namespace {

// Makes unset and empty look the same; a string_view must not be built from a null pointer. The
// view points into the environment, so callers copy it before returning.
std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string firstSet(const char* upper, const char* lower) {
  std::string_view value = variable(upper);
  // An upper-case variable that is set but empty also gives way to the lower-case one.
  if (value.empty()) value = variable(lower);
  return std::string(value);
}

ProxySetting proxySetting(const char* upper, const char* lower) {
  const bool upperSet = !variable(upper).empty();
  return ProxySetting{upperSet || variable(lower).empty() ? upper : lower, firstSet(upper, lower)};
}

// `text` (a variable's value, or a path the HTTP library was built with), or none when it is null or empty.
std::optional<std::string> present(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

// True when `file` is an entry of `directory` itself (not of a subdirectory).
bool isEntryOf(std::string_view file, std::string_view directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
  // The file needs at least a slash and one more character after the directory. With "/certs",
  // "/certs/a.pem" leaves "/a.pem" and matches; "/certs2/a.pem" and "/certs/sub/a.pem" do not.
  if (directory.empty() || file.size() <= directory.size() + 1 || !file.starts_with(directory)) return false;
  const std::string_view rest = file.substr(directory.size());
  return rest.front() == '/' && rest.find('/', 1) == std::string_view::npos;
}

}  // namespace

Settings readSettings() {
  return Settings{proxySetting(httpsProxyVariable, httpsProxyLowerVariable),
                  proxySetting(httpProxyVariable, httpProxyLowerVariable),
                  firstSet(noProxyVariable, noProxyLowerVariable), present(std::getenv(trustFileVariable)),
                  present(std::getenv(trustDirectoryVariable))};
}

common::Result<std::optional<ProxyEndpoint>> proxyForUrl(const Settings& settings, const ParsedUrl& url) {
  const bool plain = url.scheme == "http";
  const ProxySetting& proxy = plain ? settings.httpProxy : settings.httpsProxy;
  if (proxy.url.empty()) return std::nullopt;
  if (bypassesProxy(settings.noProxy, hostName(url), portOf(url))) return std::nullopt;
  common::Result<ProxyEndpoint> endpoint = parseProxyUrl(proxy.variable, proxy.url);
  if (!endpoint) return endpoint.takeError();
  return std::optional<ProxyEndpoint>(std::move(*endpoint));
}

TrustLocations trustLocationsFor(const Settings& settings, const char* systemFile, const char* systemDirectory) {
  const std::optional<std::string> bundle = present(systemFile);
  const std::optional<std::string> hashed = present(systemDirectory);
  // Applies only without a configured file. With bundle "/certs/all.pem", system directory
  // "/certs" and a configured directory "/own", the result is no file and "/own:/certs", so the
  // system certificates stay available. Otherwise each configured value replaces its system
  // counterpart separately.
  if (!settings.caFile && bundle && hashed && isEntryOf(*bundle, *hashed)) {
    // The system bundle, replaced by the system directory that holds the same certificates.
    return TrustLocations{std::nullopt, settings.caDirectory ? *settings.caDirectory + ":" + *hashed : *hashed};
  }
  return TrustLocations{settings.caFile ? settings.caFile : bundle,
                        settings.caDirectory ? settings.caDirectory : hashed};
}

}  // namespace http
