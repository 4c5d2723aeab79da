// The notice lines for failures that a proxy caused.
#include "http/proxy_notice.h"

namespace http {

namespace {

constexpr long proxyAuthenticationRequired = 407;

// How a connection that ended during a TLS handshake shows in libcurl's results.
bool endedDuringHandshake(CURLcode code) {
  return code == CURLE_SSL_CONNECT_ERROR || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
         code == CURLE_GOT_NOTHING;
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
  if (status != 0 && !outcome.serviceHandshakeDone && endedDuringHandshake(outcome.code)) {
    return named + " abriu o túnel até " + std::string(target) +
           ", mas a conexão terminou durante o handshake TLS com o serviço.";
  }
  return std::nullopt;
}

}  // namespace http
