// Tests for the notice lines of failed TLS handshakes.
#include "http/tls_notice.h"

#include <gtest/gtest.h>

namespace http {

namespace {

constexpr std::string_view peer = "O servidor api.torvelin.com:443";
constexpr std::string_view noneInCommon =
    "O servidor api.torvelin.com:443 não tem versão, cifra ou grupo TLS em comum com o cliente: o cliente oferece "
    "TLS 1.2 e 1.3, com os grupos X25519, P-256, P-384 e P-521.";
constexpr std::string_view notOffered =
    "O servidor api.torvelin.com:443 escolheu uma cifra ou um grupo TLS que o cliente não ofereceu (o cliente "
    "oferece TLS 1.2 e 1.3, com os grupos X25519, P-256, P-384 e P-521).";
constexpr std::string_view clientCertificate =
    "O servidor api.torvelin.com:443 exige um certificado de cliente, e o quenvo-cli não apresenta nenhum.";
constexpr std::string_view tooLarge =
    "O servidor api.torvelin.com:443 mandou no handshake TLS uma mensagem maior do que o OpenSSL aceita, em geral "
    "uma cadeia de certificados de mais de 100 KiB: quem o mantém precisa encurtar a cadeia.";
constexpr std::string_view notAServer =
    "O servidor api.torvelin.com:443 apresentou um certificado que não é de servidor TLS (o da própria autoridade "
    "certificadora no lugar do seu, por exemplo): quem o mantém precisa instalar nele o certificado do servidor.";

// libcurl's words for OpenSSL's reason `reason`: as libcurl 7.88 on OpenSSL 3.0 writes them, and as 8.14 on
// 3.5 does, with the alerts that 3.2 renamed.
std::string onOpenSsl30(std::string_view reason) { return "OpenSSL/3.0.19: error:" + std::string(reason); }
std::string onOpenSsl35(std::string_view reason) { return "TLS connect error: error:" + std::string(reason); }

TEST(TlsNoticeTest, EachCauseThatTheUserCanActOnHasItsLine) {
  const struct {
    CURLcode code;
    std::string message;
    bool serverHelloSeen, certificateRequested;
    std::optional<std::string_view> notice;
  } cases[] = {
      // Nothing in common: an alert in answer to the hello, or a version the client does not speak.
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A000410:SSL routines::sslv3 alert handshake failure"), false, false,
       noneInCommon},
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl35("0A000410:SSL routines::ssl/tls alert handshake failure"), false, false,
       noneInCommon},
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A00042E:SSL routines::tlsv1 alert protocol version"), false, false,
       noneInCommon},
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A000102:SSL routines::unsupported protocol"), true, false, noneInCommon},
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl35("0A00042F:SSL routines::tlsv1 alert insufficient security"), false, false,
       noneInCommon},
      // A failure after the server's hello, without a request for a certificate: nothing known.
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A000410:SSL routines::sslv3 alert handshake failure"), true, false,
       std::nullopt},
      // A choice the client did not offer.
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl35("0A00006C:SSL routines::bad key share"), true, false, notOffered},
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A0000F8:SSL routines::unknown cipher returned"), true, false, notOffered},
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A00017A:SSL routines::wrong curve"), true, false, notOffered},
      // A client certificate asked for: TLS 1.2 fails the handshake, TLS 1.3 sends its alert after it.
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A000410:SSL routines::sslv3 alert handshake failure"), true, true,
       clientCertificate},
      {CURLE_RECV_ERROR,
       "OpenSSL SSL_read: OpenSSL/3.0.19: error:0A00045C:SSL routines::tlsv13 alert certificate required, errno 0",
       true, true, clientCertificate},
      {CURLE_RECV_ERROR, "OpenSSL SSL_read: error:0A00045C:SSL routines::tlsv13 alert certificate required, errno 0",
       true, false, clientCertificate},
      // A chain over OpenSSL's limit; a certificate that is no server's.
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A000098:SSL routines::excessive message size"), true, false, tooLarge},
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl35("0A000098:SSL routines::excessive message size"), true, false, tooLarge},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unsuitable certificate purpose", true, false,
       notAServer},
      // Failures that say enough, or nothing known.
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unable to get local issuer certificate", true, false,
       std::nullopt},
      {CURLE_SSL_CONNECT_ERROR, onOpenSsl30("0A00010B:SSL routines::wrong version number"), false, false, std::nullopt},
      {CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to api.torvelin.com:443", false,
       false, std::nullopt},
      {CURLE_COULDNT_CONNECT, "Failed to connect to api.torvelin.com port 443: Connection refused", false, true,
       std::nullopt},
      {CURLE_UNSUPPORTED_PROTOCOL, "Unsupported protocol", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> notice =
        tlsFailureNotice(peer, {c.code, c.message, c.serverHelloSeen, c.certificateRequested});
    EXPECT_EQ(notice, c.notice) << c.message;
  }
}

TEST(TlsNoticeTest, TheLineNamesThePeerItIsGiven) {
  const std::string message = onOpenSsl30("0A000098:SSL routines::excessive message size");
  const HandshakeOutcome outcome{CURLE_SSL_CONNECT_ERROR, message, true, false};
  const std::optional<std::string> notice = tlsFailureNotice("O proxy proxy.example:3128", outcome);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("O proxy proxy.example:3128 mandou no handshake TLS")) << *notice;
}

}  // namespace

}  // namespace http
