// The limits of one exchange and the settings it runs with, as one value built before it starts.
#pragma once

#include <chrono>

#include "http/settings.h"

namespace http {

struct ExchangePolicy {
  // The whole exchange: connecting, TLS, every redirect, waiting and reading the whole body.
  std::chrono::milliseconds total{15'000};
  // The connection phase of each new connection (name resolution, TCP, proxy tunnel, TLS handshake).
  std::chrono::milliseconds connect{10'000};
  // The first request and the redirected ones that may follow it.
  int maxRequests = 10;
  Settings settings;
};

// The default limits with the proxies and the trust store that the environment names now.
ExchangePolicy policyFromEnvironment();

}  // namespace http
