// Tests for the notice lines of failures that a proxy caused.
#include "http/proxy_notice.h"

#include <gtest/gtest.h>

namespace http {

namespace {

constexpr std::string_view target = "api.torvelin.com:443";

ProxyEndpoint proxyAt(std::string_view url, std::string_view variable = "HTTPS_PROXY") {
  common::Result<ProxyEndpoint> proxy = parseProxyUrl(variable, url);
  EXPECT_TRUE(proxy) << url;
  return proxy ? *proxy : ProxyEndpoint{};
}

TEST(ProxyNoticeTest, EachWayAProxyFailsHasItsLine) {
  constexpr std::string_view closed =
      "O proxy proxy:8080 abriu o túnel até api.torvelin.com:443, mas fechou a conexão durante o handshake TLS com "
      "o serviço.";
  constexpr std::string_view syscall = "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to api.torvelin.com:443";
  const struct {
    std::string_view proxy;
    TunnelOutcome outcome;
    std::optional<std::string_view> notice;
  } cases[] = {
      {"http://127.0.0.1:3128",
       {CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407", 407, false},
       "O proxy 127.0.0.1:3128 pede autenticação (407): ponha usuário e senha em HTTPS_PROXY, como "
       "http://usuário:senha@127.0.0.1:3128, com os caracteres especiais escritos como %XX (@ como %40, : como %3A)."},
      {"https://ana:s3nha@[::1]",
       {CURLE_COULDNT_CONNECT, "", 407, false},
       "O proxy [::1]:443 recusou o usuário e a senha de HTTPS_PROXY (407, autenticação Basic): confira-os, com os "
       "caracteres especiais escritos como %XX (@ como %40, : como %3A)."},
      // tinyproxy answers wrong credentials with 401, and names no method in Proxy-Authenticate.
      {"http://ana:s3nha@proxy:8888",
       {CURLE_RECV_ERROR, "", 401, false},
       "O proxy proxy:8888 recusou o usuário e a senha de HTTPS_PROXY (401, autenticação Basic): confira-os, com os "
       "caracteres especiais escritos como %XX (@ como %40, : como %3A)."},
      {"proxy:8888",
       {CURLE_RECV_ERROR, "", 401, false, CURLAUTH_BASIC},
       "O proxy proxy:8888 pede autenticação (401): ponha usuário e senha em HTTPS_PROXY, como "
       "http://usuário:senha@proxy:8888, com os caracteres especiais escritos como %XX (@ como %40, : como %3A)."},
      {"http://ana:s3nha@proxy:3128",
       {CURLE_RECV_ERROR, "", 407, false, CURLAUTH_BASIC | CURLAUTH_DIGEST},
       "O proxy proxy:3128 recusou o usuário e a senha de HTTPS_PROXY (407, autenticação Basic): confira-os, com os "
       "caracteres especiais escritos como %XX (@ como %40, : como %3A)."},
      // After the retry with the best method offered, the line names it.
      {"http://ana:s3nha@proxy:3128",
       {CURLE_RECV_ERROR, "", 407, false, CURLAUTH_DIGEST | CURLAUTH_NTLM, CURLAUTH_NTLM},
       "O proxy proxy:3128 recusou o usuário e a senha de HTTPS_PROXY (407, autenticação NTLM): confira-os, com os "
       "caracteres especiais escritos como %XX (@ como %40, : como %3A)."},
      {"proxy:3128",
       {CURLE_RECV_ERROR, "", 407, false, CURLAUTH_NEGOTIATE, CURLAUTH_NEGOTIATE},
       "O proxy proxy:3128 recusou a autenticação Negotiate (407): confira o bilhete Kerberos com klist, ou obtenha "
       "um com kinit."},
      // Methods that need a user, none given: nothing went.
      {"proxy:3128",
       {CURLE_RECV_ERROR, "", 407, false, CURLAUTH_DIGEST, CURLAUTH_NONE},
       "O proxy proxy:3128 pede autenticação (407): ponha usuário e senha em HTTPS_PROXY, como "
       "http://usuário:senha@proxy:3128, com os caracteres especiais escritos como %XX (@ como %40, : como %3A)."},
      // Methods the client does not speak: its credentials were never judged.
      {"http://ana:s3nha@proxy:3128",
       {CURLE_RECV_ERROR, "", 407, false, CURLAUTH_BEARER},
       "O proxy proxy:3128 aceita só métodos de autenticação que o cliente não usa (407; ele usa Basic, Digest, NTLM "
       "e Negotiate): o usuário e a senha de HTTPS_PROXY não chegaram a ser testados."},
      {"proxy:3128",
       {CURLE_RECV_ERROR, "", 407, false, CURLAUTH_BEARER, CURLAUTH_NONE},
       "O proxy proxy:3128 aceita só métodos de autenticação que o cliente não usa (407; ele usa Basic, Digest, NTLM "
       "e Negotiate)."},
      // An https:// proxy URL for a proxy that speaks plain HTTP there.
      {"https://proxy:3128",
       {CURLE_SSL_CONNECT_ERROR, "error:0A00010B:SSL routines::wrong version number", 0, false},
       "O proxy proxy:3128 de HTTPS_PROXY não respondeu em TLS: se ele é um proxy HTTP sem TLS, escreva http:// no "
       "lugar de https:// em HTTPS_PROXY."},
      {"https://proxy:3128",
       {CURLE_SSL_CONNECT_ERROR, "error:0A00010B:SSL routines::wrong version number", 200, false},
       std::nullopt},  // the service's handshake, through the tunnel
      // SOCKS proxies.
      {"socks5h://proxy:1080",
       {CURLE_PROXY, "No authentication method was acceptable.", 0, false, 0, CURLAUTH_BASIC, CURLPX_NO_AUTH},
       "O proxy proxy:1080 pede autenticação (SOCKS5): ponha usuário e senha em HTTPS_PROXY, como "
       "socks5h://usuário:senha@proxy:1080, com os caracteres especiais escritos como %XX (@ como %40, : como %3A)."},
      {"socks5h://ana:s3nha@proxy:1080",
       {CURLE_PROXY, "No authentication method was acceptable.", 0, false, 0, CURLAUTH_BASIC, CURLPX_NO_AUTH},
       "O proxy proxy:1080 não aceitou autenticação por usuário e senha (SOCKS5): confira HTTPS_PROXY com o "
       "administrador do proxy."},
      {"socks5h://ana:s3nha@proxy:1080",
       {CURLE_PROXY, "User was rejected by the SOCKS5 server (1 1).", 0, false, 0, CURLAUTH_BASIC,
        CURLPX_USER_REJECTED},
       "O proxy proxy:1080 recusou o usuário e a senha de HTTPS_PROXY (SOCKS5): confira-os, com os caracteres "
       "especiais escritos como %XX (@ como %40, : como %3A)."},
      {"socks4a://proxy:1080",
       {CURLE_PROXY, "", 0, false, 0, CURLAUTH_BASIC, CURLPX_REQUEST_FAILED},
       "O proxy proxy:1080 de HTTPS_PROXY recusou a conexão até api.torvelin.com:443 (SOCKS)."},
      {"socks5h://proxy:3128",
       {CURLE_PROXY, "", 0, false, 0, CURLAUTH_BASIC, CURLPX_BAD_VERSION},
       "O proxy proxy:3128 de HTTPS_PROXY não respondeu como um proxy socks5h: confira o esquema e a porta em "
       "HTTPS_PROXY."},
      {"proxy:8080",
       {CURLE_RECV_ERROR, "", 500, false},
       "O proxy proxy:8080 recusou o túnel até api.torvelin.com:443 com o status 500."},
      {"proxy:8080",
       {CURLE_RECV_ERROR, "", 403, false},
       "O proxy proxy:8080 recusou o túnel até api.torvelin.com:443 com o status 403."},
      {"proxy:8080",
       {CURLE_WEIRD_SERVER_REPLY, "", 101, false},
       "O proxy proxy:8080 recusou o túnel até api.torvelin.com:443 com o status 101."},
      {"proxy:8080", {CURLE_SSL_CONNECT_ERROR, syscall, 200, false}, closed},
      {"proxy:8080", {CURLE_SEND_ERROR, "Send failure: Broken pipe", 200, false}, closed},
      {"proxy:8080",
       {CURLE_SSL_CONNECT_ERROR,
        "TLS connect error: error:0A000126:SSL routines::unexpected eof "
        "while reading",
        200, false},
       closed},
      // Not the proxy's doing, or not known to be.
      {"proxy:8080", {CURLE_SSL_CONNECT_ERROR, syscall, 200, true}, std::nullopt},  // after the handshake
      {"proxy:8080",
       {CURLE_SSL_CONNECT_ERROR, "error:0A000410:SSL routines::sslv3 alert handshake failure", 200, false},
       std::nullopt},
      {"proxy:8080", {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", 200, false}, std::nullopt},
      {"proxy:8080", {CURLE_PEER_FAILED_VERIFICATION, "", 200, false}, std::nullopt},  // the service's certificate
      {"proxy:8080", {CURLE_COULDNT_CONNECT, "", 0, false}, std::nullopt},
      {"proxy:8080", {CURLE_SSL_CONNECT_ERROR, syscall, 0, false}, std::nullopt},  // no tunnel: no proxy
      {"proxy:8080", {CURLE_OK, "", 407, false}, std::nullopt},
      {"socks5h://proxy", {CURLE_SSL_CONNECT_ERROR, syscall, 0, false}, std::nullopt},
      {"socks5h://proxy", {CURLE_RECV_ERROR, "", 407, false}, std::nullopt},
      {"socks5h://proxy", {CURLE_COULDNT_CONNECT, "", 0, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> notice = proxyFailureNotice(proxyAt(c.proxy), target, c.outcome);
    EXPECT_EQ(notice, c.notice) << c.proxy << " " << c.outcome.connectStatus << " " << c.outcome.message;
  }
}

TEST(ProxyNoticeTest, APlainRequestThatTheProxyRefusedHasItsLine) {
  EXPECT_EQ(
      proxyAuthenticationNotice(proxyAt("http://ana:s3nha@proxy:3128", "HTTP_PROXY"), CURLAUTH_DIGEST, CURLAUTH_DIGEST),
      "O proxy proxy:3128 recusou o usuário e a senha de HTTP_PROXY (407, autenticação Digest): confira-os, com "
      "os caracteres especiais escritos como %XX (@ como %40, : como %3A).");
  EXPECT_EQ(proxyAuthenticationNotice(proxyAt("proxy:3128", "HTTP_PROXY"), CURLAUTH_BASIC, CURLAUTH_NONE),
            "O proxy proxy:3128 pede autenticação (407): ponha usuário e senha em HTTP_PROXY, como "
            "http://usuário:senha@proxy:3128, com os caracteres especiais escritos como %XX (@ como %40, : como %3A).");
}

TEST(ProxyNoticeTest, APlainRequestWithABodyIsNotSentAgain) {
  EXPECT_EQ(
      bodyNotSentAgainNotice(proxyAt("http://ana:s3nha@proxy:3128", "HTTP_PROXY"), CURLAUTH_DIGEST),
      "O proxy proxy:3128 de HTTP_PROXY pede autenticação Digest (407), que enviaria o corpo do pedido uma segunda "
      "vez: o cliente não o reenviou.");
}

TEST(ProxyNoticeTest, TheMethodsAreNamedInOneOrder) {
  EXPECT_EQ(proxyMethodNames(0), "");
  EXPECT_EQ(proxyMethodNames(CURLAUTH_NEGOTIATE | CURLAUTH_BASIC), "Basic e Negotiate");
  EXPECT_EQ(proxyMethodNames(CURLAUTH_ANY), "Basic, Digest, NTLM e Negotiate");
}

TEST(ProxyNoticeTest, TheLineNamesTheVariableReadAndNeverTheCredentials) {
  const std::optional<std::string> notice = proxyFailureNotice(proxyAt("http://ana:s3nha@proxy:1", "https_proxy"),
                                                               target, {CURLE_RECV_ERROR, "", 407, false});
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("de https_proxy (407, autenticação Basic)"), std::string::npos) << *notice;
  EXPECT_EQ(notice->find("s3nha"), std::string::npos) << *notice;
  EXPECT_EQ(notice->find("ana"), std::string::npos) << *notice;
}

}  // namespace

}  // namespace http
