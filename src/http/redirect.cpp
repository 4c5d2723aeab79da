// Following a redirect: method and body, carried headers, Referer and where the credential may go.
#include "http/redirect.h"

#include <string>

#include "common/text.h"
#include "http/url.h"

namespace http {

namespace {

bool isSubdomainOrSame(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  // An IPv6 literal is never a subdomain of anything.
  if (sub.find_first_of(":%") != std::string_view::npos) return false;
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

std::string withoutUserinfo(ParsedUrl url) {
  url.userinfo.reset();
  return formatUrl(url);
}

}  // namespace

Result<std::optional<Request>> nextRequestAfterAnswer(const Request& initial, const Request& current, int requestsMade,
                                                      int status, std::string_view location) {
  const bool keepsBody = status == 307 || status == 308;
  if (!keepsBody && status != 301 && status != 302 && status != 303) return std::nullopt;
  location = trimSpace(location);
  if (location.empty()) return std::nullopt;

  Result<ParsedUrl> currentUrl = parseUrlReference(current.url);
  Result<ParsedUrl> initialUrl = parseUrlReference(initial.url);
  if (!currentUrl) return fail(transportError(initial.method, current.url, currentUrl.error().message));
  if (!initialUrl) return fail(transportError(initial.method, initial.url, initialUrl.error().message));
  Result<ParsedUrl> reference = parseUrlReference(location);
  if (!reference) {
    return fail(
        transportError(initial.method, current.url,
                       "failed to parse Location header " + quote(location) + ": " + reference.error().message));
  }
  const ParsedUrl target = resolveUrlReference(*currentUrl, *reference);

  Request next;
  next.url = formatUrl(target);
  if (requestsMade >= maxRequestsPerExchange) {
    return fail(transportError(initial.method, next.url, "stopped after 10 redirects"));
  }
  if (target.scheme != "http" && target.scheme != "https") {
    return fail(transportError(initial.method, next.url, "unsupported protocol scheme " + quote(target.scheme)));
  }
  if (target.host.empty()) return fail(transportError(initial.method, next.url, "no Host in request URL"));

  next.headers = current.headers;
  if (keepsBody) {
    next.method = current.method;
    next.body = current.body;
  } else {
    next.method = (current.method == "GET" || current.method == "HEAD") ? current.method : "GET";
    removeHeader(next.headers, "Content-Type");
    removeHeader(next.headers, "Content-Length");
  }

  const bool leavesTls = currentUrl->scheme == "https" && target.scheme == "http";
  // The credential stays on the first host and its subdomains, and never travels in the clear.
  if (target.scheme != "https" || !isSubdomainOrSame(hostName(target), hostName(*initialUrl))) {
    removeHeader(next.headers, "Authorization");
  }
  if (leavesTls) {
    removeHeader(next.headers, "Referer");
  } else {
    setHeader(next.headers, "Referer", withoutUserinfo(*currentUrl));
  }
  return next;
}

}  // namespace http
