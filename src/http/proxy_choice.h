// Which hosts are reached without the proxy: localhost, loopback addresses and the NO_PROXY exceptions.
#pragma once

#include <string_view>

namespace http {

// True when a request to `host` on `port` must not go through a proxy. `host` is a URL's host (an
// ASCII name, or an IP address with an IPv6 one out of its brackets); `port` is decimal, the scheme's
// default already filled in. `exceptions` is NO_PROXY: comma-separated entries, each trimmed and
// compared in lower case: `*` (anywhere: every host), `name` (it and its subdomains), `.name` or
// `*.name` (its subdomains only), an IP address, a CIDR range; names and addresses may carry `:port`
// (an IPv6 address then in brackets) to match that port alone. `localhost` and loopback addresses
// always bypass the proxy; entries that fit none of the forms match nothing.
bool bypassesProxy(std::string_view exceptions, std::string_view host, std::string_view port);

}  // namespace http
