// The limits of one exchange and the settings it runs with, as one value built before it starts.
#pragma once

#include <chrono>
#include <cstddef>

#include "http/settings.h"

namespace http {

struct ExchangePolicy {
  // The whole exchange: connecting, TLS, every redirect, waiting and reading the whole body.
  std::chrono::milliseconds total{15'000};
  // The TLS handshake of each new connection, from its first byte to its end: name resolution, TCP and
  // a proxy's tunnel count against the whole exchange's limit alone.
  std::chrono::milliseconds handshake{10'000};
  // How long past `total` a timer ends the process when a call inside a library blocks where none of our
  // clocks can stop it (a pipe among the trust store's files, say).
  std::chrono::milliseconds backstopMargin{500};
  // The first request and the redirected ones that may follow it.
  int maxRequests = 10;
  // Each answer's body, redirect answers included: far above anything the service sends.
  std::size_t maxBodyBytes = std::size_t{64} << 20;
  // The header fields of each answer, interim answers and trailer fields included; libcurl caps the header
  // block alone at the same figure, not what follows the body.
  std::size_t maxHeaderBytes = std::size_t{300} << 10;
  // The request line and headers of each request. libcurl must send them in its first write: what is left
  // over is sent only with a body (over TLS that write takes at most 128 KiB, and a request without body,
  // such as a GET or a POST redirected as one, then waits for an answer that cannot come until the time
  // limit). Far above anything the service accepts, and within a socket's default send buffer.
  std::size_t maxRequestHeadBytes = std::size_t{16} << 10;
  Settings settings;
};

// The default limits with the proxies and the trust store that the environment names now.
ExchangePolicy policyFromEnvironment();

}  // namespace http
