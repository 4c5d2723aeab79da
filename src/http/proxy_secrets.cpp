// Finding the password in a proxy URL as typed, and the forms it travels in.
#include "http/proxy_secrets.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/percent_encoding.h"
#include "http/proxy_url.h"

namespace http {

namespace {

std::string base64(std::string_view bytes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const auto byte = [&](std::size_t at) {
      return at < bytes.size() ? unsigned{static_cast<unsigned char>(bytes[at])} : 0U;
    };
    const unsigned value = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    out.push_back(left > 1 ? alphabet[(value >> 6) & 63] : '=');
    out.push_back(left > 2 ? alphabet[value & 63] : '=');
  }
  return out;
}

// The user information of a proxy URL as typed, by the rule that hides its password in messages: it runs
// from the scheme's "://" (or the start) to the last "@", the password from its first ":". Read this way
// whether or not the URL is valid, so that no password escapes for want of a parse.
void addFrom(common::Secrets& secrets, std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return;
  const std::string_view userinfo = url.substr(start, at - start);
  const UserinfoParts parts = splitUserinfo(userinfo);
  if (!parts.password || parts.password->empty()) return;
  const std::string_view password = *parts.password;
  common::addSecret(secrets, password);
  const std::optional<std::string> user = common::percentDecode(parts.user);
  const std::optional<std::string> decoded = common::percentDecode(password);
  if (user && decoded) common::addSecretForm(secrets, base64(*user + ":" + *decoded));
}

}  // namespace

void addProxySecrets(common::Secrets& secrets, const Settings& settings) {
  addFrom(secrets, settings.httpsProxy.url);
  addFrom(secrets, settings.httpProxy.url);
}

}  // namespace http
