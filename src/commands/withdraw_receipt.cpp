// The one-line receipt that a successful withdrawal prints.
#include "commands/withdraw_receipt.h"

#include <charconv>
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

std::string formatWithdrawReceipt(const withdrawResponse& withdrawal) {
  const std::string amount = formatCentsAsReais(withdrawal.Amount);
  constexpr std::string_view words = "SUCESSO  status= amount= receipt=\n";
  std::string line;
  line.reserve(words.size() + withdrawal.ID.size() + withdrawal.Status.size() + amount.size() +
               withdrawal.ReceiptURL.size());
  line.append("SUCESSO ")
      .append(withdrawal.ID)
      .append(" status=")
      .append(withdrawal.Status)
      .append(" amount=")
      .append(amount)
      .append(" receipt=")
      .append(withdrawal.ReceiptURL)
      .push_back('\n');
  return line;
}

}  // namespace commands
