// Reading a proxy URL into its parts, and showing it without its password.
#include "http/proxy_url.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/hex.h"
#include "common/percent_encoding.h"
#include "common/redaction.h"
#include "common/text.h"
#include "http/host_port.h"
#include "http/url.h"

namespace http {

namespace {

// The schemes that libcurl reads in a proxy URL.
constexpr std::array<std::string_view, 7> proxySchemes = {"http",    "https",  "socks",  "socks4",
                                                          "socks4a", "socks5", "socks5h"};

constexpr std::string_view specialCharacterHint =
    "no usuário e na senha, escreva os caracteres especiais como %XX (por exemplo, @ como %40, # como %23, "
    "/ como %2F, ? como %3F, : como %3A e % como %25)";

bool isControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// The length of a scheme followed by "://" at the start of `text`; 0 when there is none.
std::size_t schemeLength(std::string_view text) {
  const std::size_t end = text.find("://");
  return end != std::string_view::npos && isUrlScheme(text.substr(0, end)) ? end : 0;
}

bool isNameCharacter(char c) {
  return common::isAsciiAlpha(c) || common::isAsciiDigit(c) || c == '-' || c == '.' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// An IPv6 address in brackets, possibly with a zone ("[fe80::1%25eth0]").
bool isBracketedAddress(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  std::string_view inner = host.substr(1, host.size() - 2);
  if (const std::size_t zone = inner.find("%25"); zone != std::string_view::npos) {
    const std::string_view name = inner.substr(zone + 3);
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return common::isUnreservedInUrl(c); })) return false;
    inner = inner.substr(0, zone);
  }
  return inner.find(':') != std::string_view::npos &&
         std::ranges::all_of(inner, [](char c) { return common::hexDigitValue(c) >= 0 || c == ':' || c == '.'; });
}

bool isValidHost(std::string_view host) {
  if (host.front() == '[') return isBracketedAddress(host);
  return std::ranges::all_of(host, isNameCharacter);
}

// A port of 1 to 65535 in decimal digits (leading zeros allowed, as libcurl reads them), without them.
std::optional<std::string> validPort(std::string_view digits) {
  if (digits.empty() || !std::ranges::all_of(digits, common::isAsciiDigit)) return std::nullopt;
  digits = common::withoutLeadingZeros(digits);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || value < 1 || value > 65535) return std::nullopt;
  return std::string(digits);
}

// Whether `text` starts with a host and an explicit port, followed by nothing or by what ends an authority.
bool startsWithHostAndPort(std::string_view text) {
  const std::size_t end = std::min(text.find_first_of("/?#@"), text.size());
  if (end < text.size() && text[end] == '@') return false;
  const HostPort split = splitProxyHostPort(text.substr(0, end));
  return split.port && !split.host.empty() && isValidHost(split.host) && validPort(*split.port).has_value();
}

// Where the user information of `text` ends, its "@", searched from `start`: the first "@" that a host and
// port follow (what comes after them is a path, whatever "@" it holds), or else the last one, so that a
// password with an unencoded "@", "#" or "/" is hidden whole. npos when there is none.
std::size_t userinfoEnd(std::string_view text, std::size_t start) {
  for (std::size_t at = text.find('@', start); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (startsWithHostAndPort(text.substr(at + 1))) return at;
  }
  const std::size_t last = text.rfind('@');
  return last != std::string_view::npos && last >= start ? last : std::string_view::npos;
}

// A scheme that the client reads, typed with a slash or a colon missing ("http:/", "http//"), at the start of
// `text`; empty when there is none.
std::string malformedScheme(std::string_view text) {
  const std::size_t end = std::min(text.find_first_of(":/"), text.size());
  const std::string scheme = common::asciiLowerCopy(text.substr(0, end));
  if (std::ranges::find(proxySchemes, scheme) == proxySchemes.end()) return {};
  const std::string_view rest = text.substr(end);
  return rest.starts_with(":/") || rest.starts_with("//") ? scheme : std::string();
}

// Whether `host` is an IPv6 address written without its brackets (what remains once a port was taken off).
bool isBareAddress(std::string_view host) {
  return host.find(':') != std::string_view::npos &&
         std::ranges::all_of(host, [](char c) { return common::hexDigitValue(c) >= 0 || c == ':' || c == '.'; });
}

}  // namespace

common::Result<ProxyEndpoint> parseProxyUrl(std::string_view variable, std::string_view text) {
  const auto invalid = [&](std::string_view reason) {
    return common::fail("variável de ambiente " + std::string(variable) +
                        " inválida: " + common::quote(redactProxyUrl(text)) + ": " + std::string(reason));
  };
  if (std::ranges::any_of(text, isControlOrSpace)) return invalid("a URL tem espaço ou caractere de controle");
  ProxyEndpoint proxy;
  proxy.variable = std::string(variable);
  std::string_view rest = text;
  if (const std::size_t length = schemeLength(text); length > 0) {
    proxy.scheme = common::asciiLowerCopy(text.substr(0, length));
    rest.remove_prefix(length + 3);
  } else if (text.find("://") != std::string_view::npos) {
    return invalid("esquema inválido");
  } else if (const std::string scheme = malformedScheme(text); !scheme.empty()) {
    return invalid("esquema malformado (escreva " + common::quote(scheme + "://") + ", com dois-pontos e duas barras)");
  } else {
    proxy.scheme = "http";
  }
  if (std::ranges::find(proxySchemes, proxy.scheme) == proxySchemes.end()) {
    return invalid("esquema " + common::quote(proxy.scheme) +
                   " não suportado (use http, https, socks4, socks4a, socks5 ou socks5h)");
  }
  // What follows the host and port (a path, say) is ignored, as libcurl ignores it; an "@" there is a
  // special character of the password left unencoded.
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  if (rest.find('@', authority.size()) != std::string_view::npos || authority.find('@') != authority.rfind('@')) {
    return invalid(specialCharacterHint);
  }
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const std::size_t colon = userinfo.find(':');
    std::optional<std::string> user = common::percentDecode(userinfo.substr(0, colon));
    std::optional<std::string> password =
        common::percentDecode(colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1));
    if (!user || !password)
      return invalid(std::string("escape %XX inválido no usuário ou na senha; ") + std::string(specialCharacterHint));
    if (std::ranges::any_of(*user, isControl)) return invalid("o usuário tem um caractere de controle");
    if (std::ranges::any_of(*password, isControl)) return invalid("a senha tem um caractere de controle");
    proxy.user = std::move(user);
    proxy.password = std::move(password);
  }
  const auto [host, port] = splitProxyHostPort(authority);
  if (host.empty()) return invalid("falta o host do proxy");
  if (!isValidHost(host)) {
    if (isBareAddress(host)) return invalid("host inválido: um endereço IPv6 vai entre colchetes, como [::1]:3128");
    return invalid("host inválido");
  }
  proxy.host = std::string(host);
  if (port && !port->empty()) {
    std::optional<std::string> valid = validPort(*port);
    if (!valid) {
      return invalid(proxy.user ? "porta inválida (use um número de 1 a 65535); " + std::string(specialCharacterHint)
                                : std::string("porta inválida (use um número de 1 a 65535)"));
    }
    proxy.port = std::move(*valid);
  } else {
    proxy.port = proxy.scheme == "https" ? "443" : "1080";
  }
  return proxy;
}

std::string proxyAddressUrl(const ProxyEndpoint& proxy) { return proxy.scheme + "://" + proxyAuthority(proxy); }

std::string proxyAuthority(const ProxyEndpoint& proxy) { return proxy.host + ":" + proxy.port; }

std::string proxyCredentials(const ProxyEndpoint& proxy) {
  if (!proxy.user) return {};
  return common::percentEncode(*proxy.user, common::isUnreservedInUrl) + ":" +
         common::percentEncode(proxy.password.value_or(""), common::isUnreservedInUrl);
}

bool isHttpProxy(const ProxyEndpoint& proxy) { return proxy.scheme == "http" || proxy.scheme == "https"; }

std::string redactProxyUrl(std::string_view text) {
  const std::size_t length = schemeLength(text);
  const std::size_t start = length > 0 ? length + 3 : 0;
  const std::size_t at = userinfoEnd(text, start);
  if (at == std::string_view::npos) return std::string(text);
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + std::string(common::redactedMark) + std::string(text.substr(at));
}

}  // namespace http
