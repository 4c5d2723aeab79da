// The "checkpix" command: asks the service for the status of a PIX charge and prints it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace commands {

// One argument: the charge identifier.
common::Status runCheckPixCommand(std::span<const std::string> args);

// "/pixQrCode/check?id=" and the encoded identifier.
std::string checkPixPath(std::string_view id);

}  // namespace commands
