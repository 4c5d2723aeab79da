// Which authentication method a proxy gets: Basic at once, and once more the best method of its challenge.
#pragma once

#include <curl/curl.h>

#include <optional>

namespace http {

// The proxy authentication methods that the client speaks, as CURLAUTH_* bits.
inline constexpr unsigned long spokenProxyMethods =
    CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;

// The method that the first request through a proxy carries: Basic when the proxy URL has a user (no
// round trip more than without credentials), none otherwise.
unsigned long firstProxyMethod(bool hasUser);

// The method to try once more after a proxy answered `status` to a request that carried `tried` (0: no
// credentials), its challenge offering `offered` (CURLAUTH_* bits): for a 407, or a 401 as some proxies
// answer, whose challenge offers none of `tried`, the best offered method that the client can use:
// Negotiate (a Kerberos ticket, with or without a user), then NTLM and Digest (with the URL's user). None
// when the proxy refused the credentials of a method it offered, or offers nothing better.
std::optional<unsigned long> proxyRetryMethod(long status, unsigned long offered, unsigned long tried, bool hasUser);

}  // namespace http
