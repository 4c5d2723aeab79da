// One HTTP exchange on libcurl: the request, the redirects our own rule follows, and the final answer.
#pragma once

#include "common/error.h"
#include "http/policy.h"
#include "http/request.h"

namespace http {

// Sends `request` and the redirected requests that follow it, within the limits of `policy` and through
// its proxies and trust store, and returns the final answer with its whole body, whatever its status.
Result<Response> performExchange(const Request& request, const ExchangePolicy& policy);

}  // namespace http
