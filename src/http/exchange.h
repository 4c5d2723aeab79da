// One HTTP exchange on libcurl: the request, the redirects our own rule follows, and the final answer.
#pragma once

#include "common/error.h"
#include "http/policy.h"
#include "http/request.h"

namespace http {

// What the caller of an exchange learns of its requests, whatever the exchange's outcome.
struct SendReport {
  // Called once, with `context`, when the first byte of a request is about to go to a connected server
  // (TLS done): where the caller records that the request went out, so that every way out of the exchange
  // from then on, an exception included, sees it.
  void (*onFirstSend)(void* context) = nullptr;
  void* context = nullptr;
  bool sent = false;  // set at that moment: the server may have acted on the request from then on
  // Set with the final answer: whether the request it answers carried the first request's body (a 307 or
  // 308 keeps the body, a 301, 302 or 303 turns the request into a GET without it).
  bool answeredBodyRequest = false;
};

// Sends `request` and the redirected requests that follow it, within the limits of `policy` and through
// its proxies and trust store, and returns the final answer with its whole body, whatever its status.
// `report`, when given, is kept up to date as the requests go out. A call that blocks inside a library
// past the time limit (and `policy.backstopMargin`) ends the process with the time limit's error line.
common::Result<Response> performExchange(const Request& request, const ExchangePolicy& policy,
                                         SendReport* report = nullptr);

}  // namespace http
