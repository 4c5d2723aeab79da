// The variables of the environment that a request to the payment service reads, each named once.
#pragma once

#include <span>
#include <string_view>

namespace api {

// The API key: the one variable that this module reads itself.
inline constexpr char apiKeyVariable[] = "TORVELIN_API_KEY";

// Every variable that a request reads: the key, and those the transport reads (its proxies, their
// exceptions and its trust store). tests/environment_check.py fails when a module reads one that is not
// on its module's list.
std::span<const std::string_view> environmentVariables();

}  // namespace api
