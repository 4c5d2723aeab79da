// The one-line receipt that a successful withdrawal prints.
#include "commands/withdraw_receipt.h"

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

namespace commands {

std::string formatCentsAsReais(std::int64_t cents) {
  // The amount is shown as the double cents / 100 rounded to two decimals (ties to even on the
  // exact binary value), not as the integer split at the cents.
  const double reais = static_cast<double>(cents) / 100.0;
  char buffer[64];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, reais, std::chars_format::fixed, 2);
  if (written.ec != std::errc()) return {};  // |reais| < 1e17: always fits
  return std::string(buffer, written.ptr);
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
