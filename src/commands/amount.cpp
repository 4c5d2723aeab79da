// Conversion of an amount typed in reais into integer cents.
#include "commands/amount.h"

#include <cstddef>
#include <optional>
#include <string>

#include "common/decimal.h"
#include "common/text.h"

namespace commands {

namespace {

constexpr double twoToThe63 = 9223372036854775808.0;

// Plain decimal notation only: an optional sign, digits with at most one point and at least one
// digit, and an optional exponent. Hexadecimal, digit separators, "inf" and "nan" are not numbers here.
bool isDecimalNumber(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && common::isAsciiDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && common::isAsciiDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < n && common::isAsciiDigit(s[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == n;
}

common::Error readerError(std::string_view text, std::string_view reason) {
  std::string message = "parsing ";
  message.append(common::quote(text)).append(": ").append(reason);
  return common::wrapError("valor inválido", common::makeError(std::move(message)));
}

}  // namespace

common::Result<std::int64_t> parseAmountToCents(std::string_view text) {
  const std::string_view trimmed = common::trimSpace(text);
  if (trimmed.empty()) return common::fail("valor vazio");

  std::string number(trimmed);
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  if (!isDecimalNumber(number)) return common::fail(readerError(number, "invalid syntax"));

  const std::optional<double> read = common::readDecimalDouble(number);
  if (!read) return common::fail(readerError(number, "value out of range"));
  const double value = *read;
  if (!(value > 0)) return common::fail("o valor precisa ser maior que zero");

  // Each step rounds on its own (the file is built without floating-point contraction).
  const double scaled = value * 100.0;
  const double shifted = scaled + 0.5;
  if (!(shifted < twoToThe63)) return common::fail(readerError(number, "value out of range"));
  return static_cast<std::int64_t>(shifted);
}

}  // namespace commands
