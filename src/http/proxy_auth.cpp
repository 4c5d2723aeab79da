// The choice of a proxy's authentication method.
#include "http/proxy_auth.h"

#include <array>

namespace http {

unsigned long firstProxyMethod(bool hasUser) { return hasUser ? CURLAUTH_BASIC : CURLAUTH_NONE; }

std::optional<unsigned long> proxyRetryMethod(long status, unsigned long offered, unsigned long tried, bool hasUser) {
  if (status != 407 && status != 401) return std::nullopt;
  if ((offered & tried) != 0) return std::nullopt;  // refused with a method it asked for: the credentials
  // Best first. Basic is never a retry: with a user it went first, without one it cannot help.
  constexpr std::array<unsigned long, 3> ranked = {CURLAUTH_NEGOTIATE, CURLAUTH_NTLM, CURLAUTH_DIGEST};
  for (const unsigned long method : ranked) {
    if ((offered & method) == 0) continue;
    if (method != CURLAUTH_NEGOTIATE && !hasUser) continue;
    return method;
  }
  return std::nullopt;
}

}  // namespace http
