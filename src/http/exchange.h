// One HTTP exchange on libcurl: the request, the redirects our own rule follows, and the final answer.
#pragma once

#include "common/error.h"
#include "http/delivery.h"
#include "http/policy.h"
#include "http/request.h"

namespace http {

// Sends `request` and the redirected requests that follow it, within the limits of `policy` and through
// its proxies and trust store, and returns the final answer with its whole body, whatever its status.
// `delivery`, when given, is kept up to date as the requests go out and the final answer comes. A call that blocks
// inside a library past the time limit (and `policy.backstopMargin`) ends the process with the time limit's error line.
common::Result<Response> performExchange(const Request& request, const ExchangePolicy& policy,
                                         Delivery* delivery = nullptr);

}  // namespace http
