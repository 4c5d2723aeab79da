// Header lookup, header value checks and the wording of transport errors.
#include "http/request.h"

#include <algorithm>

#include "common/text.h"

namespace http {

namespace {

// Takes an unsigned char because a plain char may be signed: bytes from 0x80 up, as in UTF-8 text,
// would then be negative and count as below 0x20.
bool isForbiddenInHeaderValue(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

std::string_view trimOptionalWhiteSpace(std::string_view value) { return common::trimBytes(value, " \t"); }

bool sameHeaderName(std::string_view a, std::string_view b) { return common::equalIgnoringAsciiCase(a, b); }

std::optional<std::string_view> findHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    // The result is a view into the vector's own string, so it must not be used after that header
    // is changed or removed.
    if (sameHeaderName(header.name, name)) return header.value;
  }
  return std::nullopt;
}

void removeHeader(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& header) { return sameHeaderName(header.name, name); });
}

void setHeader(std::vector<Header>& headers, std::string_view name, std::string_view value) {
  // Runs before `value` is copied, so `value` must not be a view into `headers`, such as a result
  // of findHeader().
  removeHeader(headers, name);
  headers.push_back(Header{std::string(name), std::string(value)});
}

common::Error transportError(std::string_view method, std::string_view url, std::string_view cause) {
  std::string message;
  // front() needs a non-empty string. "POST" becomes 'P' followed by "ost" in lower case.
  if (!method.empty()) {
    message.push_back(method.front());
    for (char c : method.substr(1)) message.push_back(common::asciiLower(c));
  }
  message.append(" ").append(common::quote(url)).append(": ").append(cause);
  return common::makeError(std::move(message));
}

// Stops at the first header that fails. Empty values pass.
common::Status checkHeaderValues(const Request& request) {
  for (const Header& header : request.headers) {
    if (std::ranges::any_of(header.value,
                            [](char c) { return isForbiddenInHeaderValue(static_cast<unsigned char>(c)); })) {
      return common::fail(
          transportError(request.method, request.url, "invalid header field value for " + common::quote(header.name)));
    }
  }
  return {};
}

}  // namespace http
