// Fuzz target: proxy URLs (they may come from an untrusted .env), read into parts and shown redacted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/hex.h"
#include "http/proxy_url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(common::hexDigitValue(text[i + 1]) * 16 + common::hexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string redacted = http::redactProxyUrl(text);
  const common::Result<http::ProxyEndpoint> proxy = http::parseProxyUrl("HTTPS_PROXY", text);
  if (!proxy) {
    // The error shows the URL redacted, and only that of it.
    check(proxy.error().message.starts_with("variável de ambiente HTTPS_PROXY inválida: \""));
    return 0;
  }
  check(!proxy->port.empty() && proxy->port.size() <= 5 && proxy->port.front() != '0');
  check(proxy->user.has_value() == proxy->password.has_value());
  if (redacted == text) {
    // No password, a user alone, or a password written "***".
    check(proxy->password.value_or("").empty() || text.find(":***@") != std::string_view::npos);
  } else {
    // What the redaction takes out is the password that was read, encoded as it was written: the mark
    // stands just before the last "@", the only one.
    check(proxy->password.has_value());
    const std::size_t cut = redacted.rfind("***@");
    check(cut != std::string::npos);
    const std::size_t rest = redacted.size() - (cut + 3);
    check(text.size() >= cut + rest && text.substr(0, cut) == redacted.substr(0, cut));
    check(percentDecoded(text.substr(cut, text.size() - cut - rest)) == *proxy->password);
  }
  // What libcurl is handed reads back as the same proxy.
  const common::Result<http::ProxyEndpoint> address = http::parseProxyUrl("HTTPS_PROXY", http::proxyAddressUrl(*proxy));
  check(address && address->scheme == proxy->scheme && address->host == proxy->host && address->port == proxy->port &&
        !address->user);
  if (proxy->user) {
    const std::string withCredentials =
        proxy->scheme + "://" + http::proxyCredentials(*proxy) + "@" + http::proxyAuthority(*proxy);
    const common::Result<http::ProxyEndpoint> again = http::parseProxyUrl("HTTPS_PROXY", withCredentials);
    check(again && again->user == proxy->user && again->password == proxy->password);
  }
  return 0;
}
