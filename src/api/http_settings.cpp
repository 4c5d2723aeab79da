// Reading the proxy and trust-store variables of the environment.
#include "api/http_settings.h"

#include <cstdlib>

namespace {

// Unset and empty both give an empty view. The view points into the environment's own storage, so
// callers that keep the value copy it.
std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string firstSet(const char* upper, const char* lower) {
  std::string_view value = variable(upper);
  if (value.empty()) value = variable(lower);
  return std::string(value);
}

std::optional<std::string> nonEmpty(const char* name) {
  const std::string_view value = variable(name);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

// The values follow the field order of HttpSettings; swapping two proxies would still compile.
HttpSettings readHttpSettings() {
  return HttpSettings{firstSet("HTTPS_PROXY", "https_proxy"), firstSet("HTTP_PROXY", "http_proxy"),
                      firstSet("NO_PROXY", "no_proxy"), nonEmpty("SSL_CERT_FILE"), nonEmpty("SSL_CERT_DIR")};
}

// The returned reference lives only as long as `settings`. Any URL that does not start with
// "http:" gets the https proxy.
const std::string& proxyForUrl(const HttpSettings& settings, std::string_view url) {
  return url.starts_with("http:") ? settings.httpProxy : settings.httpsProxy;
}
