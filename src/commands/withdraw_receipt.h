// The one-line receipt that a successful withdrawal prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "commands/withdraw_records.h"

namespace commands {

// Cents as reais with exactly two decimals ("10.50", "-0.05"), whatever the process locale.
std::string formatCentsAsReais(std::int64_t cents);

// Writes "SUCESSO <id> status=<status> amount=<reais> receipt=<url>" and a line feed to `out` in pieces,
// without copying the fields (each may be as long as the answer), and flushes it. Returns 0 when all of it
// was written, else the error number of the first failure.
int writeWithdrawReceipt(std::FILE* out, const withdrawResponse& withdrawal);

}  // namespace commands
