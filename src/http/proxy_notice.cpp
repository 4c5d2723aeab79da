// The notice lines for failures that a proxy caused.
#include "http/proxy_notice.h"

#include <algorithm>

#include "common/text.h"

namespace http {

namespace {

constexpr long proxyAuthenticationRequired = 407;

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

}  // namespace

std::optional<std::string> proxyFailureNotice(const ProxyEndpoint& proxy, std::string_view target,
                                              const TunnelOutcome& outcome) {
  if (!isHttpProxy(proxy) || outcome.code == CURLE_OK) return std::nullopt;
  const std::string named = "O proxy " + proxyAuthority(proxy);
  const long status = outcome.connectStatus;
  if (status == proxyAuthenticationRequired) {
    if (proxy.user) {
      return named + " recusou o usuário e a senha de " + proxy.variable +
             " (407): confira-os, com os caracteres especiais escritos como %XX (@ como %40, : como %3A); o proxy "
             "precisa aceitar autenticação Basic.";
    }
    return named + " pede autenticação (407): ponha usuário e senha em " + proxy.variable + ", como " + proxy.scheme +
           "://usuário:senha@" + proxyAuthority(proxy) +
           ", com os caracteres especiais escritos como %XX (@ como %40, "
           ": como %3A).";
  }
  if (status != 0 && (status < 200 || status >= 300)) {
    return named + " recusou o túnel até " + std::string(target) + " com o status " + std::to_string(status) + ".";
  }
  if (status != 0 && !outcome.serviceHandshakeDone && closedDuringHandshake(outcome)) {
    return named + " abriu o túnel até " + std::string(target) +
           ", mas fechou a conexão durante o handshake TLS com o serviço.";
  }
  return std::nullopt;
}

}  // namespace http
