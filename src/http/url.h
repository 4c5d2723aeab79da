// URL references (RFC 3986): parsing, resolution against a base, and the form handed to the HTTP library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace http {

struct ParsedUrl {
  std::string scheme;  // lower case; empty in a relative reference
  bool hasAuthority = false;
  std::optional<std::string> userinfo;
  // ASCII only: a name (non-ASCII names already in their punycode form), an IPv4 address in dotted form
  // (the shorthands that libcurl reads as one, like 0x7f.1, written out), or an IPv6 literal in brackets.
  // Limited to characters that every URL parser reads the same way.
  std::string host;
  std::string port;  // digits; empty when absent
  std::string path;
  std::optional<std::string> query;
};

// Whether `s` is a scheme (RFC 3986): a letter, then letters, digits, "+", "-" and ".".
bool isUrlScheme(std::string_view s);

// Whether `c` may stand in an IPv6 address literal as written in a URL's host: a hexadecimal digit, ":" or
// ".", the last for an embedded IPv4 address.
bool isIpv6LiteralCharacter(char c);

// Parses an absolute URL or a relative reference; the fragment, if any, is dropped. A control character
// anywhere, a "%" without two hexadecimal digits after it (outside the query), or user information with
// a character that a URL may not hold is refused. The error message says what is wrong, in the HTTP
// client's words.
common::Result<ParsedUrl> parseUrlReference(std::string_view text);

// Resolves `reference` against `base` (RFC 3986, section 5.2, strict form).
ParsedUrl resolveUrlReference(const ParsedUrl& base, const ParsedUrl& reference);

// The URL as text, without fragment; bytes that may not stand raw in a URL (in a path, also a backslash
// and the other printable characters that no part of a URL may hold) are percent-encoded.
std::string formatUrl(const ParsedUrl& url);

// The host without the brackets of an IPv6 literal; the port is not part of it.
std::string_view hostName(const ParsedUrl& url);

// The port that a request to `url` goes to: its own, else its scheme's (80 for http, 443 for https).
std::string_view portOf(const ParsedUrl& url);

}  // namespace http
