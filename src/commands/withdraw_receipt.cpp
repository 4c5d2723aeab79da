// The one-line receipt that a successful withdrawal prints.
#include "commands/withdraw_receipt.h"

#include <cstddef>
#include <cstdio>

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
