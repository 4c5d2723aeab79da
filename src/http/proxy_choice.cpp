// Reading NO_PROXY as Go's HTTP client reads it, applied to one host and port.
#include "http/proxy_choice.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "common/text.h"
#include "http/host_port.h"

namespace http {

namespace {

constexpr std::array<unsigned char, 12> ipv4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr std::array<unsigned char, 16> ipv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// An IP address in its 16-byte form, an IPv4 one as IPv4-mapped IPv6.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  bool dotted = false;  // written as IPv4 (four decimal parts), not as IPv6 text
};

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  IpAddress address;
  in_addr ipv4{};
  if (inet_pton(AF_INET, terminated.c_str(), &ipv4) == 1) {
    std::ranges::copy(ipv4MappedPrefix, address.bytes.begin());
    std::memcpy(address.bytes.data() + ipv4MappedPrefix.size(), &ipv4, sizeof ipv4);
    address.dotted = true;
    return address;
  }
  if (inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

bool isIpv4(const IpAddress& address) {
  return std::equal(ipv4MappedPrefix.begin(), ipv4MappedPrefix.end(), address.bytes.begin());
}

bool isLoopback(const IpAddress& address) {
  return isIpv4(address) ? address.bytes[12] == 127 : address.bytes == ipv6Loopback;
}

// Whether the first `bits` bits of the two addresses are the same.
bool samePrefix(const IpAddress& a, const IpAddress& b, std::size_t bits) {
  for (std::size_t i = 0; i < a.bytes.size() && bits > 0; ++i) {
    const std::size_t taken = std::min<std::size_t>(bits, 8);
    const auto mask = static_cast<unsigned char>(0xFFu << (8 - taken));
    if (((a.bytes[i] ^ b.bytes[i]) & mask) != 0) return false;
    bits -= taken;
  }
  return true;
}

// A CIDR prefix length: decimal digits without a leading zero, at most `width`.
std::optional<std::size_t> prefixLength(std::string_view text, std::size_t width) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0') ||
      !std::ranges::all_of(text, common::isAsciiDigit)) {
    return std::nullopt;
  }
  std::size_t bits = 0;
  for (const char c : text) bits = bits * 10 + static_cast<std::size_t>(c - '0');
  if (bits > width) return std::nullopt;
  return bits;
}

// Whether `address` lies in the range "base/bits". An IPv4 range holds IPv4 addresses only (IPv4-mapped
// ones included) and an IPv6 range the others only, as for Go.
bool inRange(const IpAddress& address, std::string_view range) {
  const std::size_t slash = range.find('/');
  const std::optional<IpAddress> network = parseIpAddress(range.substr(0, slash));
  if (!network) return false;
  const std::size_t width = network->dotted ? 32 : 128;
  const std::optional<std::size_t> bits = prefixLength(range.substr(slash + 1), width);
  if (!bits || network->dotted != isIpv4(address)) return false;
  return samePrefix(address, *network, *bits + (128 - width));
}

// Whether one entry (trimmed, lower case, not empty, not "*") matches the host.
bool entryMatches(std::string_view entry, std::string_view host, const std::optional<IpAddress>& ip,
                  std::string_view port) {
  // A slash makes the entry a range or nothing: no host name or address holds one.
  if (entry.find('/') != std::string_view::npos) return ip && inRange(*ip, entry);
  HostPort wanted{entry, std::nullopt};
  if (const std::optional<HostPort> split = splitGoHostPort(entry)) {
    wanted = *split;
  } else if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
    wanted.host = entry.substr(1, entry.size() - 2);  // an IPv6 address in brackets, without a port
  }
  if (wanted.host.empty()) return false;
  if (!wanted.port.value_or("").empty() && common::withoutLeadingZeros(*wanted.port) != port) return false;
  if (const std::optional<IpAddress> address = parseIpAddress(wanted.host)) return ip && ip->bytes == address->bytes;
  if (ip) return false;  // a name never matches an address
  std::string_view name = wanted.host;
  if (name.starts_with("*.")) name.remove_prefix(1);
  if (name.front() == '.') return host.ends_with(name);
  return host == name ||
         (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

}  // namespace

bool bypassesProxy(std::string_view exceptions, std::string_view host, std::string_view port) {
  const std::string lowerHost = common::asciiLowerCopy(host);
  const std::optional<IpAddress> ip = parseIpAddress(lowerHost);
  if (lowerHost == "localhost" || (ip && isLoopback(*ip))) return true;
  const std::string_view wantedPort = common::withoutLeadingZeros(port);
  return common::anyListItem(exceptions, ',', [&](std::string_view item) {
    const std::string entry = common::asciiLowerCopy(common::trimSpace(item));
    return entry == "*" || (!entry.empty() && entryMatches(entry, lowerHost, ip, wantedPort));
  });
}

}  // namespace http
