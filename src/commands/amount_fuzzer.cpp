// Fuzz target: amount texts into cents, checking the result's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/amount.h"
#include "common/text.h"

namespace {

// Turns arbitrary bytes into a text for parseAmountToCents and aborts when a property of the
// outcome fails, which the fuzzer reports as a crash. The text is parsed once as given and once
// padded with white space, and both outcomes must agree. In between, accepted texts are checked
// for their characters, plain digit strings against an integer computed separately, and refusals
// against the known message forms.
bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',' || c == 'e' || c == 'E';
}

// Aborts instead of using assert, so the checks also run in builds that define NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const common::Result<std::int64_t> cents = commands::parseAmountToCents(text);

  if (cents) {
    check(*cents >= 0);
    for (char c : common::trimSpace(text)) check(isNumberCharacter(c));
  }
  // Whole reais of up to 13 digits are exact (n * 100 stays below 2^53): n reais are n * 100 cents.
  const std::string_view trimmed = common::trimSpace(text);
  if (!trimmed.empty() && trimmed.size() <= 13 && trimmed.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t reais = 0;
    for (char c : trimmed) reais = reais * 10 + (c - '0');
    check(reais == 0 ? !cents.has_value() : cents.has_value() && *cents == reais * 100);
  }
  if (!cents) {
    const std::string& message = cents.error().message;
    if (message == "valor vazio") {
      check(common::trimSpace(text).empty());
    } else if (message != "o valor precisa ser maior que zero") {
      constexpr std::string_view prefix = "valor inválido: parsing \"";
      check(message.starts_with(prefix));
      check(message.ends_with("\": invalid syntax") || message.ends_with("\": value out of range"));
    }
  }

  // Surrounding white space never changes the outcome.
  const std::string padded = " \t" + std::string(text) + "\u00a0\n";
  const common::Result<std::int64_t> again = commands::parseAmountToCents(padded);
  check(again.has_value() == cents.has_value());
  if (cents) {
    check(*again == *cents);
  } else {
    check(again.error().message == cents.error().message);
  }
  return 0;
}
