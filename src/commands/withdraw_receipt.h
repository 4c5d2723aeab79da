// The one-line receipt that a successful withdrawal prints.
#pragma once

#include <cstdint>
#include <string>

#include "commands/withdraw_records.h"

namespace commands {

// Cents as reais with exactly two decimals ("10.50", "-0.05"), whatever the process locale.
std::string formatCentsAsReais(std::int64_t cents);

// "SUCESSO <id> status=<status> amount=<reais> receipt=<url>" and a line feed.
std::string formatWithdrawReceipt(const withdrawResponse& withdrawal);

}  // namespace commands
