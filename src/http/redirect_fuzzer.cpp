// Fuzz target: the redirect rule over a whole chain of answers, checking where the credential and the body
// may go and that the chain stops at its limit.
//
// Input: one byte (its high bit: the first request is a POST with a body; its low four bits: the most
// requests the exchange may make, 1 to 10 through a remainder), then one answer per line: three digits of
// status (anything else: an answer that is not a redirect) and the rest of the line as its Location.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/redirect.h"
#include "http/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isPlainHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string_view takeLine(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

int statusOf(std::string_view answer) {
  if (answer.size() < 3) return 0;
  int status = 0;
  for (char c : answer.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// The URL that is sent reads back as itself, on a host that every URL parser reads the same way.
void checkUrl(const http::Hop& hop) {
  check(http::formatUrl(hop.url) == hop.request.url);
  const common::Result<http::ParsedUrl> url = http::parseUrlReference(hop.request.url);
  check(url.has_value());
  check(http::formatUrl(*url) == hop.request.url);
  check(url->scheme == "http" || url->scheme == "https");
  check(!url->host.empty());
  if (url->host.front() != '[') {
    for (char c : url->host) check(isPlainHostCharacter(c));
  }
}

// What may change from the request that got the answer `status` to the one that follows it.
void checkHop(const http::Hop& from, const http::Hop& to, int status) {
  using http::findHeader;
  checkUrl(to);
  const http::Request& request = to.request;
  const bool keepsBody = status == 307 || status == 308;
  check(request.method == (keepsBody ? from.request.method : "GET"));
  check(request.body == (keepsBody ? from.request.body : std::optional<std::string>()));
  // The first request's headers go along whatever becomes of its body.
  check(findHeader(request.headers, "Content-Type") == findHeader(from.request.headers, "Content-Type"));
  // The credential goes along to the first host and its subdomains over TLS, there only, and never comes
  // back once dropped.
  const std::string_view host = http::hostName(to.url);
  const bool credentialMayGo =
      to.url.scheme == "https" && (host == "api.torvelin.com" || host.ends_with(".api.torvelin.com"));
  check(findHeader(request.headers, "Authorization").has_value() ==
        (credentialMayGo && findHeader(from.request.headers, "Authorization").has_value()));
  // The page that sent the answer is named, without its user information, except to a plain-text URL
  // after a TLS one.
  const std::optional<std::string_view> referer = findHeader(request.headers, "Referer");
  if (from.url.scheme == "https" && to.url.scheme == "http") {
    check(!referer);
  } else {
    http::ParsedUrl page = from.url;
    page.userinfo.reset();
    check(referer == http::formatUrl(page));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace http;
  if (size == 0) return 0;
  const bool post = (data[0] & 0x80) != 0;
  const int maxRequests = (data[0] & 0x0f) % 10 + 1;
  std::string_view answers(reinterpret_cast<const char*>(data + 1), size - 1);

  Request first{post ? "POST" : "GET",
                "https://api.torvelin.com/v1/pixQrCode/check?id=x",
                {{"Authorization", "Bearer k"}, {post ? "Content-Type" : "Accept", "application/json"}},
                std::nullopt};
  if (post) first.body = "{}";
  const common::Result<Hop> initial = firstHop(first);
  check(initial.has_value());

  Hop current = *initial;
  for (int requestsMade = 1; !answers.empty(); ++requestsMade) {
    const std::string_view answer = takeLine(answers);
    const int status = statusOf(answer);
    const std::string_view location = answer.substr(std::min<std::size_t>(3, answer.size()));
    common::Result<std::optional<Hop>> next =
        nextRequestAfterAnswer(*initial, current, requestsMade, maxRequests, status, location);
    if (!next) {
      // A chain stops at its limit only once the limit is reached.
      const std::string limit = ": stopped after " + std::to_string(maxRequests) + " redirects";
      if (next.error().message.ends_with(limit)) check(requestsMade >= maxRequests);
      return 0;
    }
    if (!next->has_value()) return 0;
    check(requestsMade < maxRequests);
    checkHop(current, **next, status);
    current = std::move(**next);
  }
  return 0;
}
