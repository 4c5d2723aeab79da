// One HTTP exchange on libcurl: the request, the redirects our own rule follows, and the final answer.
#pragma once

#include "common/error.h"
#include "http/policy.h"
#include "http/request.h"

namespace http {

// What the caller of an exchange learns of its requests, whatever the exchange's outcome.
struct SendReport {
  // Called once, when the first byte of a request is about to go to a connected server (TLS done).
  void (*onFirstSend)() = nullptr;
  bool sent = false;  // set at that moment: the server may have acted on the request from then on
};

// Sends `request` and the redirected requests that follow it, within the limits of `policy` and through
// its proxies and trust store, and returns the final answer with its whole body, whatever its status.
// `report`, when given, is kept up to date as the requests go out.
common::Result<Response> performExchange(const Request& request, const ExchangePolicy& policy,
                                         SendReport* report = nullptr);

}  // namespace http
