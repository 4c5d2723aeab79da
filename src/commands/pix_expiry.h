// The expiry argument of the "pix" command, in seconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace commands {

// A decimal integer in the signed 64-bit range with an optional sign and nothing else (no spaces,
// point or digit separators), above zero; otherwise "tempo inválido: " and the text quoted.
common::Result<std::int64_t> parsePixExpiry(std::string_view text);

}  // namespace commands
