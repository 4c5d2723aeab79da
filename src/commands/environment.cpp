// The variables of the environment that the commands read: none of their own, those of the service's client.
#include "commands/environment.h"

#include "api/environment.h"

namespace commands {

std::span<const std::string_view> environmentVariables() { return api::environmentVariables(); }

}  // namespace commands
