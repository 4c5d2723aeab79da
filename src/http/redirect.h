// The redirect rule: given the request that got a redirect answer, the next request of the exchange or none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/request.h"
#include "http/url.h"

namespace http {

// One request of an exchange with its URL in parsed form, which the redirect rule resolves against.
// `request.url` is the text that goes on the wire: the caller's for the first request, `url` formatted once
// for a redirected one.
struct Hop {
  Request request;
  ParsedUrl url;
  // The URL came from a server's Location: messages show it with the request's secrets taken out. The
  // first request's URL is the caller's, shown as it is.
  bool fromPeer = false;
};

// The hop's URL as messages show it.
std::string shownUrl(const Hop& hop);

// The first request of an exchange with its URL parsed; the error names the method and the URL.
common::Result<Hop> firstHop(Request request);

// Decides what follows an answer with `status` and `location` (the Location header, empty when absent) to
// `current`, the `requestsMade`-th request of an exchange that began with `initial` and may make at most
// `maxRequests`. Only `location` is parsed.
// No value: the answer is the exchange's result. A hop: send it next. An error: the exchange fails.
common::Result<std::optional<Hop>> nextRequestAfterAnswer(const Hop& initial, const Hop& current, int requestsMade,
                                                          int maxRequests, int status, std::string_view location);

}  // namespace http
