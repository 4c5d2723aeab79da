// The notice lines for TLS handshakes that failed for a known cause.
#include "http/tls_notice.h"

#include <algorithm>
#include <initializer_list>

#include "common/text.h"

namespace http {

namespace {

constexpr std::string_view clientOffer = "o cliente oferece TLS 1.2 e 1.3, com os grupos X25519, P-256, P-384 e P-521";

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  const auto same = [](char a, char b) { return common::asciiLower(a) == common::asciiLower(b); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

// Whether the message names one of OpenSSL's reasons: each by its packed code ("error:0A000410:", the
// same from OpenSSL 3.0 on) or by its words (which 3.2 changed for some alerts: "sslv3 alert" became
// "ssl/tls alert").
bool namesAny(std::string_view message, std::initializer_list<std::string_view> reasons) {
  return std::ranges::any_of(reasons,
                             [message](std::string_view reason) { return containsIgnoringCase(message, reason); });
}

bool isHandshakeFailureAlert(std::string_view message) {
  return namesAny(message, {"error:0A000410:", "alert handshake failure"});
}

}  // namespace

std::optional<std::string> tlsFailureNotice(std::string_view peer, const HandshakeOutcome& outcome) {
  const std::string_view message = outcome.message;
  const std::string named(peer);
  if (outcome.code == CURLE_PEER_FAILED_VERIFICATION) {
    if (!containsIgnoringCase(message, "unsuitable certificate purpose")) return std::nullopt;
    return named +
           " apresentou um certificado que não é de servidor TLS (o da própria autoridade certificadora no lugar "
           "do seu, por exemplo): quem o mantém precisa instalar nele o certificado do servidor.";
  }
  if (outcome.code != CURLE_SSL_CONNECT_ERROR && outcome.code != CURLE_RECV_ERROR && outcome.code != CURLE_SEND_ERROR) {
    return std::nullopt;
  }
  // TLS 1.3 servers say it with an alert of its own, after the client's side of the handshake is done; TLS
  // 1.2 ones end the handshake that asked for the certificate with a plain failure.
  if (namesAny(message, {"error:0A00045C:", "alert certificate required"}) ||
      (outcome.certificateRequested && isHandshakeFailureAlert(message))) {
    return named + " exige um certificado de cliente, e o quenvo-cli não apresenta nenhum.";
  }
  if (namesAny(message, {"error:0A000098:", "excessive message size"})) {
    return named +
           " mandou no handshake TLS uma mensagem maior do que o OpenSSL aceita, em geral uma cadeia de "
           "certificados de mais de 100 KiB: quem o mantém precisa encurtar a cadeia.";
  }
  // A failure alert in answer to the client's hello: the server found nothing it takes in it.
  if (namesAny(message, {"error:0A00042E:", "alert protocol version", "error:0A00042F:", "alert insufficient security",
                         "error:0A000102:", "unsupported protocol"}) ||
      (!outcome.serverHelloSeen && isHandshakeFailureAlert(message))) {
    return named + " não tem versão, cifra ou grupo TLS em comum com o cliente: " + std::string(clientOffer) + ".";
  }
  if (namesAny(message, {"error:0A00006C:", "bad key share", "error:0A0000F8:", "unknown cipher returned",
                         "error:0A00017A:", "wrong curve"})) {
    return named + " escolheu uma cifra ou um grupo TLS que o cliente não ofereceu (" + std::string(clientOffer) + ").";
  }
  return std::nullopt;
}

}  // namespace http
