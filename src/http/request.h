// The records of one HTTP exchange as the transport sees them, and the transport's error wording.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/redaction.h"

namespace http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;     // absolute http or https URL, without fragment
  std::vector<Header> headers;
  std::optional<std::string> body;  // its length goes out as the content length
  // What no message about the exchange may show where a peer's text comes in (the credential that its
  // headers carry); the exchange adds its proxies' passwords.
  common::Secrets secrets{};
};

// The final answer of an exchange, as its caller gets it.
struct Response {
  int status = 0;
  std::string body;
  // Why the body of an answer of 400 or above could not be read (a coding that cannot be decoded): the
  // body is empty then, and the status stands.
  std::optional<std::string> unreadableBody{};
  std::optional<std::string> notice{};  // a line of the transport's (a proxy's refusal) for the failure it makes
};

// `value` without the spaces and tabs that HTTP allows around a header value.
std::string_view trimOptionalWhiteSpace(std::string_view value);

// Whether two header names are the same, ASCII letter case ignored.
bool sameHeaderName(std::string_view a, std::string_view b);

// The value of the first header called `name` (letter case ignored), if any.
std::optional<std::string_view> findHeader(const std::vector<Header>& headers, std::string_view name);

void removeHeader(std::vector<Header>& headers, std::string_view name);

// Replaces every header called `name` by one with `value`, appended last.
void setHeader(std::vector<Header>& headers, std::string_view name, std::string_view value);

// The HTTP client's error: `Get "<url>": <cause>`, the method written as "Get" or "Post".
common::Error transportError(std::string_view method, std::string_view url, std::string_view cause);

// Refuses a request whose header values hold a control character other than tab; the message names the
// header but never shows its value.
common::Status checkHeaderValues(const Request& request);

}  // namespace http
