// Following a redirect: method and body, carried headers, Referer and where the credential may go.
#include "http/redirect.h"

#include <string>
#include <vector>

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

std::string shownUrl(const Hop& hop) {
  return hop.fromPeer ? common::redactedCopy(hop.request.url, hop.request.secrets) : hop.request.url;
}

common::Result<Hop> firstHop(Request request) {
  common::Result<ParsedUrl> url = parseUrlReference(request.url);
  if (!url) return common::fail(transportError(request.method, request.url, url.error().message));
  return Hop{std::move(request), std::move(*url)};
}

common::Result<std::optional<Hop>> nextRequestAfterAnswer(const Hop& initial, const Hop& current, int requestsMade,
                                                          int maxRequests, int status, std::string_view location) {
  const bool keepsBody = status == 307 || status == 308;
  if (!keepsBody && status != 301 && status != 302 && status != 303) return std::nullopt;
  location = trimOptionalWhiteSpace(location);
  if (location.empty()) return std::nullopt;

  const std::string_view method = initial.request.method;
  common::Result<ParsedUrl> reference = parseUrlReference(location);
  // The Location and what is made of it are the server's text.
  const common::Secrets& secrets = initial.request.secrets;
  if (!reference) {
    return common::fail(transportError(method, shownUrl(current),
                                       "failed to parse Location header " +
                                           common::quote(common::redactedCopy(location, secrets)) + ": " +
                                           common::redactedCopy(reference.error().message, secrets)));
  }
  Hop next{Request{}, resolveUrlReference(current.url, *reference), true};
  const ParsedUrl& target = next.url;
  next.request.url = formatUrl(target);
  next.request.secrets = secrets;
  if (requestsMade >= maxRequests) {
    return common::fail(
        transportError(method, shownUrl(next), "stopped after " + std::to_string(maxRequests) + " redirects"));
  }
  if (target.scheme != "http" && target.scheme != "https") {
    return common::fail(
        transportError(method, shownUrl(next),
                       "unsupported protocol scheme " + common::quote(common::redactedCopy(target.scheme, secrets))));
  }
  if (target.host.empty()) return common::fail(transportError(method, shownUrl(next), "no Host in request URL"));

  std::vector<Header>& headers = next.request.headers;
  headers = current.request.headers;
  if (keepsBody) {
    next.request.method = current.request.method;
    next.request.body = current.request.body;
  } else {
    const std::string& previous = current.request.method;
    next.request.method = (previous == "GET" || previous == "HEAD") ? previous : "GET";
    // Only the body and its length go; the headers, Content-Type included, stay as the first request had them.
    removeHeader(headers, "Content-Length");
  }

  const bool leavesTls = current.url.scheme == "https" && target.scheme == "http";
  // The credential stays on the first host and its subdomains, and never travels in the clear.
  if (target.scheme != "https" || !isSubdomainOrSame(hostName(target), hostName(initial.url))) {
    removeHeader(headers, "Authorization");
  }
  if (leavesTls) {
    removeHeader(headers, "Referer");
  } else {
    setHeader(headers, "Referer", withoutUserinfo(current.url));
  }
  return next;
}

}  // namespace http
