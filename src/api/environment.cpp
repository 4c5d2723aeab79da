// The variables of the environment that a request to the payment service reads: the key and the transport's.
#include "api/environment.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "http/environment.h"

namespace api {

namespace {

constexpr std::string_view ownVariables[] = {apiKeyVariable};

constexpr auto allVariables = [] {
  std::array<std::string_view, std::size(ownVariables) + std::size(http::environmentVariables)> all{};
  std::ranges::copy(http::environmentVariables, std::ranges::copy(ownVariables, all.begin()).out);
  return all;
}();

}  // namespace

std::span<const std::string_view> environmentVariables() { return allVariables; }

}  // namespace api
