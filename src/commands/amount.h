// Conversion of an amount typed in reais ("10,50", "10.50") into integer cents.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace commands {

// Trims the text, takes every comma for a decimal point, reads it as a decimal number and
// rounds it to cents as value * 100 + 0.5 truncated toward zero. The cents are always
// at least 0 and below 2^63; a value that is zero or negative is refused.
common::Result<std::int64_t> parseAmountToCents(std::string_view text);

}  // namespace commands
