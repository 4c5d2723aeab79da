// Fuzz target: the redirect rule on any Location header, checking where the credential may go.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace http;
  if (size == 0) return 0;
  constexpr int statuses[] = {301, 302, 303, 307, 308, 300, 200};
  const int status = statuses[data[0] % 7];
  const bool post = (data[0] & 0x80) != 0;
  const std::string_view location(reinterpret_cast<const char*>(data + 1), size - 1);

  Request first{post ? "POST" : "GET",
                "https://api.torvelin.com/v1/pixQrCode/check?id=x",
                {{"Authorization", "Bearer k"}, {post ? "Content-Type" : "Accept", "application/json"}},
                std::nullopt};
  if (post) first.body = "{}";
  common::Result<Hop> initial = firstHop(first);
  check(initial.has_value());
  common::Result<std::optional<Hop>> next = nextRequestAfterAnswer(*initial, *initial, 1, 10, status, location);
  if (!next || !next->has_value()) return 0;
  const Request& request = (*next)->request;

  // The URL sent is the parsed one formatted, and reads back as the same.
  check(formatUrl((*next)->url) == request.url);
  common::Result<ParsedUrl> url = parseUrlReference(request.url);
  check(url.has_value());
  check(formatUrl(*url) == request.url);
  check(url->scheme == "http" || url->scheme == "https");
  check(!url->host.empty());
  if (url->host.front() != '[') {
    for (char c : url->host) check(isPlainHostCharacter(c));
  }
  // The first request's headers go along whatever becomes of its body.
  check(findHeader(request.headers, "Content-Type").has_value() == post);
  check(!request.body.has_value() || post);
  if (findHeader(request.headers, "Authorization")) {
    const std::string_view host = hostName(*url);
    check(url->scheme == "https");
    check(host == "api.torvelin.com" || host.ends_with(".api.torvelin.com"));
  }
  return 0;
}
