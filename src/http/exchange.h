// One HTTP exchange on libcurl: the request, the redirects our own rule follows, and the final answer.
#pragma once

#include "common/error.h"
#include "http/request.h"

namespace http {

// The whole exchange: connecting, TLS, every redirect, waiting and reading the whole body.
inline constexpr long exchangeTimeLimitMs = 15'000;
// The connection phase of each new connection (name resolution, TCP, proxy tunnel, TLS handshake).
inline constexpr long connectTimeLimitMs = 10'000;

// Sends `request` and the redirected requests that follow it, and returns the final answer with its
// whole body, whatever its status. Proxies and trust store come from the environment, read here.
Result<Response> performExchange(const Request& request);

}  // namespace http
