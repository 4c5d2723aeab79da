// Reading decimal numbers as 64-bit floating-point values, told apart from those too large for one.
#pragma once

#include <optional>
#include <string_view>

namespace common {

// Reads a well-formed decimal number (optional sign, digits with at most one point, optional
// exponent) rounded to the nearest double, ties to even, whatever the locale. A magnitude too small
// for a double reads as zero; one too large gives no value.
std::optional<double> readDecimalDouble(std::string_view number);

}  // namespace common
