// How far the requests of one exchange went: what a caller needs to tell its user, whatever the outcome,
// whether the server may have acted on them.
#pragma once

#include <atomic>

namespace http {

struct Delivery {
  // The first request started going out to a connected server (TLS done): the server may have acted on
  // it from then on. Set at that moment, so that every way out of the exchange, an exception included,
  // sees it; atomic, so that a signal handler may read it too (common::writeLineOnRunEndingSignals).
  std::atomic<bool> sent = false;
  int status = 0;  // the status of the final answer; 0 when no answer came whole
  // Set with the final answer: whether the request it answers carried the first request's body (a 307 or
  // 308 keeps the body, a 301, 302 or 303 turns the request into a GET without it).
  bool answeredBodyRequest = false;
};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace http
