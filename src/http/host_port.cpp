// Splitting "host:port" by the rules of URLs, of libcurl's proxy URLs and of Go's net.SplitHostPort.
#include "http/host_port.h"

#include <string>

#include "common/text.h"

namespace http {

common::Result<HostPort> splitUrlHostPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return common::fail("missing ']' in host");
    HostPort split{authority.substr(0, close + 1), std::nullopt};
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return common::fail("invalid port " + common::quote(after) + " after host");
      split.port = after.substr(1);
    }
    return split;
  }
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return HostPort{authority, std::nullopt};
  return HostPort{authority.substr(0, colon), authority.substr(colon + 1)};
}

HostPort splitProxyHostPort(std::string_view authority) {
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return {authority, std::nullopt};
  }
  return {authority.substr(0, colon), authority.substr(colon + 1)};
}

std::optional<HostPort> splitGoHostPort(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort split{text.substr(0, colon), text.substr(colon + 1)};
  std::size_t openFrom = 0;
  std::size_t closeFrom = 0;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    split.host = text.substr(1, close - 1);
    openFrom = 1;
    closeFrom = close + 1;
  } else if (split.host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  if (text.find('[', openFrom) != std::string_view::npos || text.find(']', closeFrom) != std::string_view::npos) {
    return std::nullopt;
  }
  return split;
}

}  // namespace http
