// The line that says what a failed TLS handshake means, where libcurl's words alone say nothing to act on.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace http {

// How libcurl ended a transfer, with what the TLS library's message callback saw of the last handshake.
struct HandshakeOutcome {
  CURLcode code = CURLE_OK;           // the transfer's result
  std::string_view message;           // libcurl's message for it
  bool serverHelloSeen = false;       // the peer answered the client's hello
  bool certificateRequested = false;  // the peer asked for a client certificate
};

// The notice for a transfer that ended as `outcome` when its TLS handshake with `peer` failed for a cause
// that the user can act on: nothing in common with what the client offers, a choice the client did not
// offer, a client certificate asked for, a certificate chain over OpenSSL's limit, a certificate that is
// no server's. `peer` begins the sentence ("O servidor api.torvelin.com:443", "O proxy proxy:3128").
// None otherwise. OpenSSL's reasons are matched by their codes and by their words in OpenSSL 3.0 and 3.5
// alike.
std::optional<std::string> tlsFailureNotice(std::string_view peer, const HandshakeOutcome& outcome);

}  // namespace http
