// The notice lines for failures that a proxy caused.
#include "http/proxy_notice.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "common/text.h"
#include "http/proxy_auth.h"

namespace http {

namespace {

constexpr long unauthorized = 401;  // what some proxies (tinyproxy) answer to wrong credentials on CONNECT
constexpr long proxyAuthenticationRequired = 407;

constexpr std::string_view encodingHint = "com os caracteres especiais escritos como %XX (@ como %40, : como %3A)";

// The methods in the order the lines name them, with their names.
constexpr std::array<std::pair<unsigned long, std::string_view>, 4> methodNames = {{
    {CURLAUTH_BASIC, "Basic"},
    {CURLAUTH_DIGEST, "Digest"},
    {CURLAUTH_NTLM, "NTLM"},
    {CURLAUTH_NEGOTIATE, "Negotiate"},
}};

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  const auto same = [](char a, char b) { return common::asciiLower(a) == common::asciiLower(b); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

// How a connection closed by its peer during a TLS handshake shows in libcurl's results on OpenSSL: the
// stream ended where a record was due, which OpenSSL reports as a system error without an errno (libcurl
// up to 8.5) or as an unexpected end of file (8.6 on), or a write found it closed. An alert or a reset
// reads otherwise.
bool closedDuringHandshake(const TunnelOutcome& outcome) {
  const std::string_view message = outcome.message;
  return (outcome.code == CURLE_SSL_CONNECT_ERROR &&
          (containsIgnoringCase(message, "SSL_ERROR_SYSCALL") || containsIgnoringCase(message, "unexpected eof"))) ||
         (outcome.code == CURLE_SEND_ERROR && containsIgnoringCase(message, "broken pipe"));
}

// Whether OpenSSL read something other than TLS where the peer's first record was due: a peer that speaks
// plain HTTP on that port answers the ClientHello with an HTTP error, whose first bytes are no TLS record.
bool answeredWithoutTls(const TunnelOutcome& outcome) {
  const std::string_view message = outcome.message;
  return outcome.code == CURLE_SSL_CONNECT_ERROR && (containsIgnoringCase(message, "wrong version number") ||
                                                     containsIgnoringCase(message, "packet length too long") ||
                                                     containsIgnoringCase(message, "record layer failure"));
}

// The line of a proxy that answered CONNECT with `status`, 401 or 407.
std::string authenticationNotice(const ProxyEndpoint& proxy, const TunnelOutcome& outcome, long status) {
  const std::string named = "O proxy " + proxyAuthority(proxy);
  const std::string code = "(" + std::to_string(status);
  const unsigned long offered = outcome.offeredMethods;
  if (offered != 0 && (offered & spokenProxyMethods) == 0) {
    const std::string names = proxyMethodNames(offered);
    std::string line = named + (names.empty() ? " aceita só métodos de autenticação que o cliente não usa "
                                              : " aceita só autenticação " + names + ", que o cliente não usa ");
    line += code + "; ele usa " + proxyMethodNames(spokenProxyMethods) + ")";
    if (proxy.user) line += ": o usuário e a senha de " + proxy.variable + " não chegaram a ser testados";
    return line + ".";
  }
  if (outcome.triedMethod == CURLAUTH_NEGOTIATE) {
    return named + " recusou a autenticação Negotiate " + code +
           "): confira o bilhete Kerberos com klist, ou obtenha um com kinit.";
  }
  if (proxy.user && outcome.triedMethod != CURLAUTH_NONE) {
    return named + " recusou o usuário e a senha de " + proxy.variable + " " + code + ", autenticação " +
           proxyMethodNames(outcome.triedMethod) + "): confira-os, " + std::string(encodingHint) + ".";
  }
  return named + " pede autenticação " + code + "): ponha usuário e senha em " + proxy.variable + ", como " +
         proxy.scheme + "://usuário:senha@" + proxyAuthority(proxy) + ", " + std::string(encodingHint) + ".";
}

// The line of a SOCKS proxy that ended the transfer with `error` (a CURLPX_* code).
std::string socksNotice(const ProxyEndpoint& proxy, std::string_view target, long error) {
  const std::string named = "O proxy " + proxyAuthority(proxy);
  switch (error) {
    case CURLPX_NO_AUTH:
      if (proxy.user) {
        return named + " não aceitou autenticação por usuário e senha (SOCKS5): confira " + proxy.variable +
               " com o administrador do proxy.";
      }
      return named + " pede autenticação (SOCKS5): ponha usuário e senha em " + proxy.variable + ", como " +
             proxy.scheme + "://usuário:senha@" + proxyAuthority(proxy) + ", " + std::string(encodingHint) + ".";
    case CURLPX_USER_REJECTED:
      return named + " recusou o usuário e a senha de " + proxy.variable + " (SOCKS5): confira-os, " +
             std::string(encodingHint) + ".";
    case CURLPX_REQUEST_FAILED:
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_TTL_EXPIRED:
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
    case CURLPX_REPLY_UNASSIGNED:
      return named + " de " + proxy.variable + " recusou a conexão até " + std::string(target) + " (SOCKS).";
    default:
      return named + " de " + proxy.variable + " não respondeu como um proxy " + proxy.scheme +
             ": confira o esquema e a porta em " + proxy.variable + ".";
  }
}

}  // namespace

std::string proxyMethodNames(unsigned long methods) {
  std::vector<std::string_view> names;
  for (const auto& [bit, name] : methodNames) {
    if ((methods & bit) != 0) names.push_back(name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " e " : ", ";
    text += names[i];
  }
  return text;
}

std::string proxyAuthenticationNotice(const ProxyEndpoint& proxy, unsigned long offered, unsigned long tried) {
  TunnelOutcome outcome;
  outcome.offeredMethods = offered;
  outcome.triedMethod = tried;
  return authenticationNotice(proxy, outcome, proxyAuthenticationRequired);
}

std::string bodyNotSentAgainNotice(const ProxyEndpoint& proxy, unsigned long method) {
  return "O proxy " + proxyAuthority(proxy) + " de " + proxy.variable + " pede autenticação " +
         proxyMethodNames(method) + " (407), que enviaria o corpo do pedido uma segunda vez: o cliente não o reenviou.";
}

std::optional<std::string> proxyFailureNotice(const ProxyEndpoint& proxy, std::string_view target,
                                              const TunnelOutcome& outcome) {
  if (outcome.code == CURLE_OK) return std::nullopt;
  if (!isHttpProxy(proxy)) {
    if (outcome.socksError == CURLPX_OK) return std::nullopt;
    return socksNotice(proxy, target, outcome.socksError);
  }
  const std::string named = "O proxy " + proxyAuthority(proxy);
  const long status = outcome.connectStatus;
  if (status == proxyAuthenticationRequired || status == unauthorized) {
    return authenticationNotice(proxy, outcome, status);
  }
  if (status != 0 && (status < 200 || status >= 300)) {
    return named + " recusou o túnel até " + std::string(target) + " com o status " + std::to_string(status) + ".";
  }
  if (status != 0 && !outcome.serviceHandshakeDone && closedDuringHandshake(outcome)) {
    return named + " abriu o túnel até " + std::string(target) +
           ", mas fechou a conexão durante o handshake TLS com o serviço.";
  }
  // No answer to CONNECT yet: a TLS failure then is the handshake with the proxy itself.
  if (status == 0 && proxy.scheme == "https" && answeredWithoutTls(outcome)) {
    return named + " de " + proxy.variable + " não respondeu em TLS: se ele é um proxy HTTP sem TLS, escreva http:// " +
           "no lugar de https:// em " + proxy.variable + ".";
  }
  return std::nullopt;
}

}  // namespace http
