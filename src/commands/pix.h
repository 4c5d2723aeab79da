// The "pix" command: creates a PIX charge and prints its BR Code and identifier.
#pragma once

#include <span>
#include <string>

#include "common/error.h"

namespace commands {

// Arguments: the amount, then optionally the description and the expiry in seconds.
common::Status runPixCommand(std::span<const std::string> args);

}  // namespace commands
