// Reading decimal numbers as 64-bit floating-point values, told apart from those too large for one.
#include "common/decimal.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/text.h"

namespace common {

namespace {

// For a well-formed number that a double cannot hold: whether its magnitude is at least 1, told from
// the power of ten of its first significant digit. Too large when it holds, too small otherwise.
bool hasMagnitudeOfOneOrMore(std::string_view number) {
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) number.remove_prefix(1);
  const std::size_t exponentAt = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponentAt);
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
  long long magnitude;  // the decimal exponent of the leading digit, plus one
  if (const std::size_t lead = whole.find_first_not_of('0'); lead != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - lead);
  } else if (const std::size_t leadFraction = fraction.find_first_not_of('0'); leadFraction != std::string_view::npos) {
    magnitude = -static_cast<long long>(leadFraction);
  } else {
    return false;  // zero
  }
  long long exponent = 0;
  if (exponentAt != std::string_view::npos) {
    std::string_view digits = number.substr(exponentAt + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    for (char d : digits) {
      if (isAsciiDigit(d)) exponent = std::min<long long>(exponent * 10 + (d - '0'), 1'000'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

}  // namespace

std::optional<double> readDecimalDouble(std::string_view number) {
  // from_chars takes no leading plus sign.
  const std::string_view digits = number.starts_with('+') ? number.substr(1) : number;
  double value = 0;
  const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (read.ec == std::errc::result_out_of_range) {
    if (hasMagnitudeOfOneOrMore(number)) return std::nullopt;
    return 0.0;
  }
  return value;
}

}  // namespace common
