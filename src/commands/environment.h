// The variables of the environment that the commands read: what main lets the ".env" file set.
#pragma once

#include <span>
#include <string_view>

namespace commands {

// Every variable that a command reads, byte for byte: those of the payment service's client (its key,
// and the transport's proxies, their exceptions and its trust store). A module that starts to read one
// names it on its own list, which joins this one.
std::span<const std::string_view> environmentVariables();

}  // namespace commands
