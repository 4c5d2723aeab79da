// The line that tells the user a failed exchange was the proxy's doing, and what to do about it.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/proxy_url.h"

namespace http {

// How libcurl ended a transfer through a proxy.
struct TunnelOutcome {
  CURLcode code = CURLE_OK;           // the transfer's result
  std::string_view message;           // libcurl's message for it
  long connectStatus = 0;             // the proxy's answer to CONNECT (CURLINFO_HTTP_CONNECTCODE); 0: none came
  bool serviceHandshakeDone = false;  // the TLS handshake with the service, through the tunnel, ended
  unsigned long offeredMethods = 0;   // the methods the proxy's challenge named (CURLAUTH_* bits); 0: none known
  unsigned long triedMethod = CURLAUTH_BASIC;  // the method of the last CONNECT's credentials; 0: none went
  long socksError = CURLPX_OK;                 // a SOCKS proxy's failure (CURLINFO_PROXY_ERROR)
};

// The notice for a transfer to `target` ("host:port") through `proxy` that libcurl ended as `outcome`
// says, when the proxy caused it: it asked for authentication (407, or 401 as some proxies answer),
// refused the tunnel with another status, accepted it and then closed the connection during the
// service's TLS handshake (a close, not a reset, which the network or the service may as well have sent),
// spoke no TLS where an https:// proxy URL said it would, or, a SOCKS proxy, refused the credentials or
// the connection. None otherwise.
std::optional<std::string> proxyFailureNotice(const ProxyEndpoint& proxy, std::string_view target,
                                              const TunnelOutcome& outcome);

// The notice for a plain http:// request that `proxy` itself answered with 407, its challenge offering
// `offered` (CURLAUTH_* bits), after the request carried `tried` (0: no credentials).
std::string proxyAuthenticationNotice(const ProxyEndpoint& proxy, unsigned long offered, unsigned long tried);

// The notice for a plain http:// request with a body that `proxy` refused, offering `method`, which
// would send the body a second time.
std::string bodyNotSentAgainNotice(const ProxyEndpoint& proxy, unsigned long method);

// "Basic", "Digest e NTLM", "Basic, Digest e Negotiate": the CURLAUTH_* methods of `methods` that have a
// name here, in that order.
std::string proxyMethodNames(unsigned long methods);

}  // namespace http
