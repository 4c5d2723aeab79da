// The proxies' passwords in every form that a peer's text may show them.
#pragma once

#include "common/redaction.h"
#include "http/settings.h"

namespace http {

// Adds the password of each proxy variable that `settings` hold, however its URL reads: as typed, decoded,
// percent-encoded as libcurl is given it, and inside the Basic credentials ("user:password" in base64)
// that go out to the proxy.
void addProxySecrets(common::Secrets& secrets, const Settings& settings);

}  // namespace http
