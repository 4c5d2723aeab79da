// The environment variables the client reads, by name, and the list of them that ".env" may set.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace common {

// Read by the payment-service client at every request.
inline constexpr char apiKeyVariable[] = "TORVELIN_API_KEY";

// Read by the HTTP transport at the first request: its proxies, their exceptions and the trust store.
inline constexpr char httpsProxyVariable[] = "HTTPS_PROXY";
inline constexpr char httpsProxyLowerVariable[] = "https_proxy";
inline constexpr char httpProxyVariable[] = "HTTP_PROXY";
inline constexpr char httpProxyLowerVariable[] = "http_proxy";
inline constexpr char noProxyVariable[] = "NO_PROXY";
inline constexpr char noProxyLowerVariable[] = "no_proxy";
inline constexpr char trustFileVariable[] = "SSL_CERT_FILE";
inline constexpr char trustDirectoryVariable[] = "SSL_CERT_DIR";

// Every variable above, and only those: a ".env" sets these and skips the rest, since each library in
// the process reads variables of its own (iconv's GCONV_PATH, ICU_DATA, TZ, ...) that a file from a
// downloaded folder must not choose. A variable the client starts to read belongs here too.
inline constexpr std::string_view clientVariables[] = {
    apiKeyVariable,  httpsProxyVariable,   httpsProxyLowerVariable, httpProxyVariable,      httpProxyLowerVariable,
    noProxyVariable, noProxyLowerVariable, trustFileVariable,       trustDirectoryVariable,
};

// True when `name` is, byte for byte, one of the variables the client reads.
constexpr bool isClientVariable(std::string_view name) {
  return std::ranges::find(clientVariables, name) != std::end(clientVariables);
}

}  // namespace common
