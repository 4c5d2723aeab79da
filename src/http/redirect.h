// The redirect rule: given the request that got a redirect answer, the next request of the exchange or none.
#pragma once

#include <optional>
#include <string_view>

#include "common/error.h"
#include "http/request.h"

namespace http {

// At most this many requests make one exchange: the first and up to nine redirected ones.
inline constexpr int maxRequestsPerExchange = 10;

// Decides what follows an answer with `status` and `location` (the Location header, empty when absent) to
// `current`, the `requestsMade`-th request of an exchange that began with `initial`.
// No value: the answer is the exchange's result. A request: send it next. An error: the exchange fails.
Result<std::optional<Request>> nextRequestAfterAnswer(const Request& initial, const Request& current, int requestsMade,
                                                      int status, std::string_view location);

}  // namespace http
