// The expiry argument of the "pix" command, in seconds.
#include "commands/pix_expiry.h"

#include <charconv>
#include <string>
#include <system_error>

#include "common/text.h"

namespace commands {

common::Result<std::int64_t> parsePixExpiry(std::string_view text) {
  const auto invalid = [&] { return common::fail("tempo inválido: " + common::quote(text)); };
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus; after a plus only digits may follow ("+-5" is no number).
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return invalid();
  }
  std::int64_t seconds = 0;
  const std::from_chars_result read = std::from_chars(digits.data(), digits.data() + digits.size(), seconds, 10);
  if (read.ec != std::errc() || read.ptr != digits.data() + digits.size()) return invalid();
  if (seconds <= 0) return invalid();
  return seconds;
}

}  // namespace commands
