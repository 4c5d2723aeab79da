// The variables of the environment that the transport reads, at the first request, each named once here.
#pragma once

#include <string_view>

namespace http {

inline constexpr char httpsProxyVariable[] = "HTTPS_PROXY";
inline constexpr char httpsProxyLowerVariable[] = "https_proxy";
inline constexpr char httpProxyVariable[] = "HTTP_PROXY";
inline constexpr char httpProxyLowerVariable[] = "http_proxy";
inline constexpr char noProxyVariable[] = "NO_PROXY";
inline constexpr char noProxyLowerVariable[] = "no_proxy";
inline constexpr char trustFileVariable[] = "SSL_CERT_FILE";
inline constexpr char trustDirectoryVariable[] = "SSL_CERT_DIR";

// All of them: its proxies, their exceptions and its trust store, which the ".env" file may set.
// tests/environment_check.py fails when the transport reads a variable that is not named in this file; one
// that only the shell may set is named here too, but left out of this list.
inline constexpr std::string_view environmentVariables[] = {
    httpsProxyVariable, httpsProxyLowerVariable, httpProxyVariable, httpProxyLowerVariable,
    noProxyVariable,    noProxyLowerVariable,    trustFileVariable, trustDirectoryVariable,
};

}  // namespace http
