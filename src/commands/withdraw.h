// The "withdraw" command: pays an amount out of the account to a PIX key and prints a receipt.
#pragma once

#include <span>
#include <string>

#include "common/error.h"

namespace commands {

// Arguments: the amount, the PIX key type, the PIX key and optionally a description.
common::Status runWithdrawCommand(std::span<const std::string> args);

}  // namespace commands
