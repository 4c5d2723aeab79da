// The line that tells the user a failed exchange was the proxy's doing, and what to do about it.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/proxy_url.h"

namespace http {

// How libcurl ended a transfer through an HTTP proxy.
struct TunnelOutcome {
  CURLcode code = CURLE_OK;           // the transfer's result
  std::string_view message;           // libcurl's message for it
  long connectStatus = 0;             // the proxy's answer to CONNECT (CURLINFO_HTTP_CONNECTCODE); 0: none came
  bool serviceHandshakeDone = false;  // the TLS handshake with the service, through the tunnel, ended
};

// The notice for a transfer to `target` ("host:port") through `proxy` that libcurl ended as `outcome`
// says, when the proxy caused it: it asked for authentication (407), refused the tunnel with another
// status, or accepted it and then closed the connection during the service's TLS handshake (a close, not
// a reset, which the network or the service may as well have sent). None otherwise, and for SOCKS
// proxies, which answer no CONNECT.
std::optional<std::string> proxyFailureNotice(const ProxyEndpoint& proxy, std::string_view target,
                                              const TunnelOutcome& outcome);

}  // namespace http
