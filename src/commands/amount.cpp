// Conversion of an amount typed in reais into integer cents.
#include "commands/amount.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

#include "common/text.h"

namespace {

constexpr double twoToThe63 = 9223372036854775808.0;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Plain decimal notation only: an optional sign, digits with at most one point and at least one
// digit, and an optional exponent. Hexadecimal, digit separators, "inf" and "nan" are not numbers here.
bool isDecimalNumber(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && isDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < n && isDigit(s[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == n;
}

// For a well-formed decimal number with a non-zero digit: whether its magnitude is at least 1,
// told from the power of ten of its first significant digit. A range error of the reader thus
// means overflow when this holds and underflow to zero otherwise.
bool hasMagnitudeOfOneOrMore(std::string_view s) {
  constexpr long long exponentCap = 1'000'000'000'000LL;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  long long digitIndex = 0;
  long long integerDigits = -1;  // set when the point is met
  long long firstSignificant = -1;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      integerDigits = digitIndex;
      continue;
    }
    if (firstSignificant < 0 && s[i] != '0') firstSignificant = digitIndex;
    ++digitIndex;
  }
  if (integerDigits < 0) integerDigits = digitIndex;
  long long exponent = 0;
  if (i < s.size()) {
    ++i;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    for (; i < s.size(); ++i) {
      if (exponent < exponentCap) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return integerDigits - 1 - firstSignificant + exponent >= 0;
}

Error readerError(std::string_view text, std::string_view reason) {
  std::string message = "parsing ";
  message.append(quote(text)).append(": ").append(reason);
  return wrapError("valor inválido", makeError(std::move(message)));
}

}  // namespace

Result<std::int64_t> parseAmountToCents(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) return fail("valor vazio");

  std::string number(trimmed);
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  if (!isDecimalNumber(number)) return fail(readerError(number, "invalid syntax"));

  // from_chars takes no leading plus sign; it is locale-free and rounds correctly, ties to even.
  const char* first = number.data();
  const char* last = number.data() + number.size();
  if (*first == '+') ++first;
  double value = 0;
  const std::from_chars_result read = std::from_chars(first, last, value, std::chars_format::general);
  if (read.ec == std::errc::result_out_of_range) {
    if (hasMagnitudeOfOneOrMore(number)) return fail(readerError(number, "value out of range"));
    value = 0;  // a magnitude too small for a double reads as zero
  } else if (read.ec != std::errc() || read.ptr != last) {
    return fail(readerError(number, "invalid syntax"));
  }

  if (!(value > 0)) return fail("o valor precisa ser maior que zero");

  // Each step rounds on its own (the file is built without floating-point contraction).
  const double scaled = value * 100.0;
  const double shifted = scaled + 0.5;
  if (!(shifted < twoToThe63)) return fail(readerError(number, "value out of range"));
  return static_cast<std::int64_t>(shifted);
}
