// Tests for the choice of a proxy's authentication method.
#include "http/proxy_auth.h"

#include <gtest/gtest.h>

namespace http {

namespace {

TEST(ProxyAuthTest, BasicGoesFirstAndTheBestOfferedMethodOnceMore) {
  EXPECT_EQ(firstProxyMethod(true), CURLAUTH_BASIC);
  EXPECT_EQ(firstProxyMethod(false), CURLAUTH_NONE);
  constexpr unsigned long none = CURLAUTH_NONE;
  constexpr unsigned long basic = CURLAUTH_BASIC;
  constexpr unsigned long digest = CURLAUTH_DIGEST;
  constexpr unsigned long ntlm = CURLAUTH_NTLM;
  constexpr unsigned long negotiate = CURLAUTH_NEGOTIATE;
  const struct {
    long status;
    unsigned long offered, tried;
    bool hasUser;
    std::optional<unsigned long> retry;
  } cases[] = {
      {407, digest, basic, true, digest},
      {407, ntlm | digest, basic, true, ntlm},
      {407, negotiate | ntlm, basic, true, negotiate},
      {407, negotiate | ntlm, none, false, negotiate},  // a ticket needs no user
      {401, digest, basic, true, digest},
      // Refused with a method it offered: the credentials, not the method.
      {407, basic | digest, basic, true, std::nullopt},
      {407, digest, digest, true, std::nullopt},
      {401, basic, basic, true, std::nullopt},
      // Nothing better to try.
      {407, basic, none, false, std::nullopt},
      {407, digest | ntlm, none, false, std::nullopt},  // they need a user
      {407, CURLAUTH_BEARER, basic, true, std::nullopt},
      {407, none, basic, true, std::nullopt},
      {403, digest, basic, true, std::nullopt},
      {200, negotiate, none, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxyRetryMethod(c.status, c.offered, c.tried, c.hasUser), c.retry)
        << c.status << " " << c.offered << " " << c.tried << " " << c.hasUser;
  }
}

}  // namespace

}  // namespace http
