// Parsing and resolution of URL references, with host names checked and converted to ASCII.
#include "http/url.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/hex.h"
#include "common/icu_library.h"
#include "common/percent_encoding.h"
#include "common/text.h"
#include "http/host_port.h"

namespace http {

namespace {

bool isHex(char c) { return common::hexDigitValue(c) >= 0; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Space, control characters and non-ASCII bytes are the only bytes of a query that must be escaped.
bool keepInQuery(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F;
}

// A path escapes as well the printable characters that RFC 3986 allows nowhere in a URL: a server could
// read a raw backslash as a slash, as browsers do.
bool keepInPath(char c) { return keepInQuery(c) && std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos; }

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The characters that user information may hold before it is escaped for the wire: a space or a quote in
// it is no URL.
bool isUserinfoCharacter(char c) {
  return common::isUnreservedInUrl(c) || isSubDelim(c) || c == ':' || c == '%' || c == '@';
}

// Every "%" of `text` starts an escape of two hexadecimal digits.
common::Status checkEscapes(std::string_view text) {
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
      return common::fail("invalid URL escape " + common::quote(text.substr(i, 3)));
    }
  }
  return {};
}

// '%' is kept so that existing escapes are not escaped twice. '@' is not kept, so one inside the
// userinfo becomes %40 and the only raw '@' written is the delimiter.
bool keepInUserinfo(char c) { return common::isUnreservedInUrl(c) || isSubDelim(c) || c == ':' || c == '%'; }

common::Result<std::string> toAsciiName(const std::string& name) {
  const common::Result<common::IcuLibrary>& icu = common::icuLibrary();
  if (!icu) return common::fail("idna: " + icu.error().message);
  UErrorCode status = U_ZERO_ERROR;
  const uint32_t options =
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
  std::unique_ptr<UIDNA, decltype(icu->idnaClose)> idna(icu->idnaOpenUts46(options, &status), icu->idnaClose);
  if (U_FAILURE(status)) return common::fail("idna: " + std::string(icu->errorName(status)));
  // A name of 10 bytes gets a buffer of 104. Should the result still not fit, ICU sets a failing
  // status and the name is refused below rather than cut short.
  std::string out(name.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = icu->idnaNameToAsciiUtf8(idna.get(), name.data(), static_cast<int32_t>(name.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports faults in the name itself through info.errors while status can still say success,
  // so both have to be checked.
  if (U_FAILURE(status) || info.errors != 0) return common::fail("invalid host name " + common::quote(name));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// libcurl reads a host of one to four numbers (decimal, octal after a 0, hexadecimal after 0x), the last
// filling the bytes that are left, as an IPv4 address and connects to that: its dotted form, so that the
// proxy's exceptions and the loopback rule judge the address itself. None for anything libcurl takes for a
// name.
std::optional<std::string> ipv4NumbersAsDotted(std::string_view host) {
  std::vector<std::uint32_t> parts;
  while (true) {
    if (host.empty() || !common::isAsciiDigit(host.front())) return std::nullopt;
    std::uint32_t base = 10;
    if (host.size() > 1 && host[0] == '0' && (host[1] == 'x' || host[1] == 'X')) {
      base = 16;
      host.remove_prefix(2);
    } else if (host.front() == '0') {
      base = 8;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits < host.size(); ++digits) {
      const int digit = common::hexDigitValue(host[digits]);
      if (digit < 0 || static_cast<std::uint32_t>(digit) >= base) break;
      value = value * base + static_cast<std::uint32_t>(digit);
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    host.remove_prefix(digits);
    parts.push_back(static_cast<std::uint32_t>(value));
    if (host.empty()) break;
    if (host.front() != '.' || parts.size() == 4) return std::nullopt;
    host.remove_prefix(1);
  }
  const std::size_t lastBits = 8 * (5 - parts.size());
  std::uint32_t address = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    address |= parts[i] << (24 - 8 * i);
  }
  if (lastBits < 32 && parts.back() >= (std::uint32_t{1} << lastBits)) return std::nullopt;
  address |= parts.back();
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

common::Result<std::string> parseHost(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (text.size() < 3 || text.back() != ']' || !std::ranges::all_of(inner, isIpv6LiteralCharacter)) {
      return common::fail("invalid IPv6 address " + common::quote(text));
    }
    return std::string(text);
  }
  std::string host;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Only bytes of non-ASCII names may be escaped in a host; anything else could hide a delimiter.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]) ||
          common::hexDigitValue(text[i + 1]) < 8) {
        return common::fail("invalid URL escape " +
                            common::quote(text.substr(i, std::min<std::size_t>(3, text.size() - i))));
      }
      c = static_cast<char>(common::hexDigitValue(text[i + 1]) * 16 + common::hexDigitValue(text[i + 2]));
      i += 2;
    } else if (!common::isUnreservedInUrl(c) && !isNonAscii(c)) {
      return common::fail("invalid character " + common::quote(std::string_view(&c, 1)) + " in host name");
    }
    host.push_back(c);
  }
  if (std::ranges::any_of(host, isNonAscii)) {
    common::Result<std::string> ascii = toAsciiName(host);
    if (!ascii) return ascii.takeError();
    host = std::move(*ascii);
  }
  if (std::optional<std::string> dotted = ipv4NumbersAsDotted(host)) return std::move(*dotted);
  return host;
}

common::Status parseAuthority(std::string_view authority, ParsedUrl& url) {
  url.hasAuthority = true;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!std::ranges::all_of(userinfo, isUserinfoCharacter)) return common::fail("net/url: invalid userinfo");
    if (common::Status escapes = checkEscapes(userinfo); !escapes) return escapes;
    url.userinfo = std::string(userinfo);
    authority.remove_prefix(at + 1);
  }
  common::Result<HostPort> split = splitUrlHostPort(authority);
  if (!split) return split.takeError();
  const std::string_view portText = split->port.value_or("");
  if (!std::ranges::all_of(portText, common::isAsciiDigit)) {
    return common::fail("invalid port " + common::quote(std::string(":") + std::string(portText)) + " after host");
  }
  common::Result<std::string> host = parseHost(split->host);
  if (!host) return host.takeError();
  url.host = std::move(*host);
  url.port = std::string(portText);
  return {};
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  // Each pass shortens the input, moving whole segments to the output or dropping dots. For
  // "/b/c/../d" the output grows to "/b/c", is cut back to "/b" at "/../", and ends as "/b/d".
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Removes only "/.", so that the second slash starts the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t last = output.rfind('/');
      // Drops the last segment together with its slash. With nothing left to drop the output stays
      // empty, so "/../g" becomes "/g" and cannot climb above the root.
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 to pass over a leading slash, which moves along with its segment;
      // the length is therefore at least 1 and the loop always advances.
      const std::size_t next = input.find('/', 1);
      const std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

// RFC 3986, section 5.2.3.
std::string mergePaths(const ParsedUrl& base, std::string_view referencePath) {
  if (base.hasAuthority && base.path.empty()) return "/" + std::string(referencePath);
  const std::size_t last = base.path.rfind('/');
  if (last == std::string::npos) return std::string(referencePath);
  // Everything after the base's last slash is replaced: "/b/c/d;p" with "g" gives "/b/c/g".
  return base.path.substr(0, last + 1) + std::string(referencePath);
}

}  // namespace

bool isIpv6LiteralCharacter(char c) { return isHex(c) || c == ':' || c == '.'; }

bool isUrlScheme(std::string_view s) {
  if (s.empty() || !common::isAsciiAlpha(s.front())) return false;
  return std::ranges::all_of(
      s, [](char c) { return common::isAsciiAlpha(c) || common::isAsciiDigit(c) || c == '+' || c == '-' || c == '.'; });
}

common::Result<ParsedUrl> parseUrlReference(std::string_view text) {
  ParsedUrl url;
  if (std::ranges::any_of(text, isControl)) return common::fail("net/url: invalid control character in URL");
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    if (common::Status escapes = checkEscapes(text.substr(hash + 1)); !escapes) return escapes.takeError();
    text = text.substr(0, hash);
  }
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon < text.find_first_of("/?")) {
    const std::string_view scheme = text.substr(0, colon);
    if (scheme.empty()) return common::fail("missing protocol scheme");
    if (!isUrlScheme(scheme)) return common::fail("first path segment in URL cannot contain colon");
    std::ranges::transform(scheme, std::back_inserter(url.scheme), common::asciiLower);
    text.remove_prefix(colon + 1);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    url.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t slash = text.find('/');
    if (common::Status parsed = parseAuthority(text.substr(0, slash), url); !parsed) return parsed.takeError();
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  if (common::Status escapes = checkEscapes(text); !escapes) return escapes.takeError();
  url.path = std::string(text);
  return url;
}

ParsedUrl resolveUrlReference(const ParsedUrl& base, const ParsedUrl& reference) {
  ParsedUrl target;
  if (!reference.scheme.empty()) {
    target = reference;
    target.path = removeDotSegments(reference.path);
    return target;
  }
  target.scheme = base.scheme;
  if (reference.hasAuthority) {
    target.hasAuthority = true;
    target.userinfo = reference.userinfo;
    target.host = reference.host;
    target.port = reference.port;
    target.path = removeDotSegments(reference.path);
    target.query = reference.query;
    return target;
  }
  target.hasAuthority = base.hasAuthority;
  target.userinfo = base.userinfo;
  target.host = base.host;
  target.port = base.port;
  // An empty path keeps the base's path as it is. The base's query is inherited only if the
  // reference has none; a bare "?" is a present but empty query and replaces it.
  if (reference.path.empty()) {
    target.path = base.path;
    target.query = reference.query ? reference.query : base.query;
  } else {
    const std::string merged = reference.path.front() == '/' ? reference.path : mergePaths(base, reference.path);
    target.path = removeDotSegments(merged);
    target.query = reference.query;
  }
  return target;
}

std::string formatUrl(const ParsedUrl& url) {
  std::string out;
  if (!url.scheme.empty()) out.append(url.scheme).push_back(':');
  if (url.hasAuthority) {
    out.append("//");
    if (url.userinfo) out.append(common::percentEncode(*url.userinfo, keepInUserinfo)).push_back('@');
    out.append(url.host);
    if (!url.port.empty()) out.append(":").append(url.port);
  }
  out.append(common::percentEncode(url.path, keepInPath));
  if (url.query) out.append("?").append(common::percentEncode(*url.query, keepInQuery));
  return out;
}

// The view points into url.host, so it must not outlive the ParsedUrl or a change to its host.
std::string_view hostName(const ParsedUrl& url) {
  std::string_view host = url.host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

std::string_view portOf(const ParsedUrl& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "http" ? "80" : "443";
}

}  // namespace http
