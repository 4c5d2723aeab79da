// Reading a proxy URL into its parts, and showing it without its password.
#include "http/proxy_url.h"

#include <algorithm>
#include <array>
#include <charconv>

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
  return inner.find(':') != std::string_view::npos && std::ranges::all_of(inner, isIpv6LiteralCharacter);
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
  return host.find(':') != std::string_view::npos && std::ranges::all_of(host, isIpv6LiteralCharacter);
}

// The pieces of parseProxyUrl: each reads its part into `proxy`, or says in its error why the URL is refused.

// The scheme of `text` (http when it names none), supported; where the authority starts.
common::Result<std::string_view> readScheme(std::string_view text, ProxyEndpoint& proxy) {
  std::string_view rest = text;
  if (const std::size_t length = schemeLength(text); length > 0) {
    proxy.scheme = common::asciiLowerCopy(text.substr(0, length));
    rest.remove_prefix(length + 3);
  } else if (text.find("://") != std::string_view::npos) {
    return common::fail("esquema inválido");
  } else if (const std::string scheme = malformedScheme(text); !scheme.empty()) {
    return common::fail("esquema malformado (escreva " + common::quote(scheme + "://") +
                        ", com dois-pontos e duas barras)");
  } else {
    proxy.scheme = "http";
  }
  if (std::ranges::find(proxySchemes, proxy.scheme) == proxySchemes.end()) {
    return common::fail("esquema " + common::quote(proxy.scheme) +
                        " não suportado (use http, https, socks4, socks4a, socks5 ou socks5h)");
  }
  return rest;
}

// The user and password, decoded, of the authority that `rest` starts with; the host and port after them.
common::Result<std::string_view> readUserinfo(std::string_view rest, ProxyEndpoint& proxy) {
  // What follows the host and port (a path, say) is ignored, as libcurl ignores it; an "@" there is a
  // special character of the password left unencoded.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@', authority.size()) != std::string_view::npos || authority.find('@') != authority.rfind('@')) {
    return common::fail(std::string(specialCharacterHint));
  }
  const std::size_t at = authority.find('@');
  if (at == std::string_view::npos) return authority;
  const std::string_view userinfo = authority.substr(0, at);
  const UserinfoParts parts = splitUserinfo(userinfo);
  std::optional<std::string> user = common::percentDecode(parts.user);
  std::optional<std::string> password = common::percentDecode(parts.password.value_or(std::string_view()));
  if (!user || !password) {
    return common::fail(std::string("escape %XX inválido no usuário ou na senha; ") +
                        std::string(specialCharacterHint));
  }
  if (std::ranges::any_of(*user, isControl)) return common::fail("o usuário tem um caractere de controle");
  if (std::ranges::any_of(*password, isControl)) return common::fail("a senha tem um caractere de controle");
  proxy.user = std::move(user);
  proxy.password = std::move(password);
  return authority.substr(at + 1);
}

// The host and the port (the scheme's default when there is none).
common::Status readHostAndPort(std::string_view authority, ProxyEndpoint& proxy) {
  const auto [host, port] = splitProxyHostPort(authority);
  if (host.empty()) return common::fail("falta o host do proxy");
  if (!isValidHost(host)) {
    return common::fail(isBareAddress(host) ? "host inválido: um endereço IPv6 vai entre colchetes, como [::1]:3128"
                                            : "host inválido");
  }
  proxy.host = std::string(host);
  if (!port || port->empty()) {
    proxy.port = proxy.scheme == "https" ? "443" : "1080";
    return {};
  }
  std::optional<std::string> valid = validPort(*port);
  if (!valid) {
    return common::fail(proxy.user ? "porta inválida (use um número de 1 a 65535); " + std::string(specialCharacterHint)
                                   : std::string("porta inválida (use um número de 1 a 65535)"));
  }
  proxy.port = std::move(*valid);
  return {};
}

}  // namespace

common::Result<ProxyEndpoint> parseProxyUrl(std::string_view variable, std::string_view text) {
  const auto invalid = [&](common::Error reason) {
    return common::fail(common::wrapError(
        "variável de ambiente " + std::string(variable) + " inválida: " + common::quote(redactProxyUrl(text)),
        std::move(reason)));
  };
  if (std::ranges::any_of(text, isControlOrSpace)) {
    return invalid(common::makeError("a URL tem espaço ou caractere de controle"));
  }
  ProxyEndpoint proxy;
  proxy.variable = std::string(variable);
  common::Result<std::string_view> authority = readScheme(text, proxy);
  if (!authority) return invalid(authority.error());
  common::Result<std::string_view> hostAndPort = readUserinfo(*authority, proxy);
  if (!hostAndPort) return invalid(hostAndPort.error());
  if (common::Status read = readHostAndPort(*hostAndPort, proxy); !read) return invalid(read.error());
  return proxy;
}

UserinfoParts splitUserinfo(std::string_view userinfo) {
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return {.user = userinfo, .password = std::nullopt};
  return {.user = userinfo.substr(0, colon), .password = userinfo.substr(colon + 1)};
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
  const UserinfoParts parts = splitUserinfo(text.substr(start, at - start));
  if (!parts.password) return std::string(text);
  const std::size_t colon = start + parts.user.size();
  return std::string(text.substr(0, colon + 1)) + std::string(common::redactedMark) + std::string(text.substr(at));
}

}  // namespace http
