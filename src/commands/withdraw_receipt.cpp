// The one-line receipt that a successful withdrawal prints.
#include "commands/withdraw_receipt.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "common/c_locale.h"

namespace commands {

std::string formatCentsAsReais(std::int64_t cents) {
  // The amount is shown as the double cents / 100 rounded to two decimals (ties to even on the
  // exact binary value), not as the integer split at the cents. The C library's %.2f rounds so and
  // needs no tables of its own, where std::to_chars for doubles brings about 100 KiB of them into
  // every run. It is written in the "C" locale, so that the point is always a point.
  const double reais = static_cast<double>(cents) / 100.0;
  char buffer[32];  // |reais| < 1e17: at most 18 digits, the sign, the point and two decimals
  const locale_t c = common::cLocale();
  const locale_t previous = c != nullptr ? uselocale(c) : nullptr;
  const int written = std::snprintf(buffer, sizeof buffer, "%.2f", reais);
  if (previous != nullptr) uselocale(previous);
  if (written <= 0 || static_cast<std::size_t>(written) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(written));
}

int writeWithdrawReceipt(std::FILE* out, const withdrawResponse& withdrawal) {
  const std::string amount = formatCentsAsReais(withdrawal.Amount);
  const std::string_view pieces[] = {"SUCESSO ", withdrawal.ID, " status=",  withdrawal.Status,
                                     " amount=", amount,        " receipt=", withdrawal.ReceiptURL,
                                     "\n"};
  // A failure that leaves no error number behind is still one.
  const auto failure = [] { return errno != 0 ? errno : EIO; };
  for (const std::string_view piece : pieces) {
    errno = 0;
    if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) return failure();
  }
  errno = 0;
  if (std::fflush(out) != 0) return failure();
  return std::ferror(out) ? EIO : 0;
}

}  // namespace commands
