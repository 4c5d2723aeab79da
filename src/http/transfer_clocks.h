// The two clocks that may stop a transfer (the whole exchange, each TLS handshake), and the libcurl and
// OpenSSL callbacks that keep them and look at them inside libcurl's steps.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "http/curl_library.h"

namespace http {

using Clock = std::chrono::steady_clock;

// The two clocks that may stop a transfer, and why one did.
struct TransferClocks {
  std::chrono::milliseconds total;
  std::chrono::milliseconds handshake;
  Clock::time_point deadline;                            // of the whole exchange
  std::optional<Clock::time_point> handshakeDeadline{};  // while a TLS handshake is under way
  int finishedMessages = 0;                              // of the handshake under way
  std::optional<std::string> overdue{};                  // why one of them stopped the transfer
};

// What the TLS library's message callback saw of the handshakes of one request, for the notice of one that
// failed.
struct HandshakeTrace {
  int started = 0;  // an https:// proxy's first, then the service's
  bool serverHelloSeen = false;
  bool certificateRequested = false;
};

// What the callbacks below are handed (their `user` argument): the clocks and what they keep of the
// request under way.
struct TransferWatch {
  const CurlLibrary& library;
  TransferClocks clocks;
  HandshakeTrace handshakes{};  // of the request under way
  // The socket of the exchange's connection, as libcurl opened it; a redirect that reuses the connection
  // keeps it, a new connection replaces it.
  curl_socket_t socket = CURL_SOCKET_BAD;
};

// libcurl's cause of a transfer that ran past the whole exchange's limit, `total`.
std::string timedOut(std::chrono::milliseconds total);

// Why the transfer must stop at `now`, if it must.
std::optional<std::string> overdueAt(const TransferClocks& clocks, Clock::time_point now);

// How long libcurl may wait for its sockets before the clocks must be looked at again.
int pollMilliseconds(const TransferClocks& clocks, Clock::time_point now);

// OpenSSL's message callback (an OpensslMessageCallback) on a TransferWatch: ends the handshake's clock.
void watchTlsMessages(int writing, int, int contentType, const void* bytes, std::size_t size, void*, void* user);

// libcurl's SSL_CTX callback on a TransferWatch: starts the handshake's clock, and sets the groups offered.
CURLcode adjustTlsContext(CURL*, void* sslContext, void* user);

// libcurl's progress callback on a TransferWatch: stops the transfer when one of the clocks runs out.
int watchProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

}  // namespace http
