// The three rules by which the client splits "host:port", side by side: each reader keeps the rule of the
// parser it must agree with, and they differ on brackets, on colons in the host and on what they refuse.
#pragma once

#include <optional>
#include <string_view>

#include "common/error.h"

namespace http {

struct HostPort {
  std::string_view host;
  std::optional<std::string_view> port;  // none without a ":"; may be empty ("host:")
};

// A URL's authority, without its user information, as URL parsers read it: a host in brackets runs to the
// first "]", which ends the text or is followed by ":" and the port; any other host runs to the last ":".
// The host keeps its brackets and may hold colons; the port is not checked. An error for a "[" without
// "]" and for anything but ":" after the "]".
common::Result<HostPort> splitUrlHostPort(std::string_view authority);

// A proxy's authority as libcurl reads it: the port follows the last ":" that no "]" follows. Never refused:
// the host keeps its brackets, may be empty and may hold anything.
HostPort splitProxyHostPort(std::string_view authority);

// An entry of a NO_PROXY list, as Go's net.SplitHostPort reads it: "host:port" with no other ":" in the
// host, or "[host]:port" with the brackets taken off; none for anything else (no ":", a colon or a bracket
// out of place). The port is always there, maybe empty.
std::optional<HostPort> splitGoHostPort(std::string_view text);

}  // namespace http
