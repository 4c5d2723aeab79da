// The "withdraw" command: pays an amount out of the account to a PIX key and prints a receipt.
#include "commands/withdraw.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "api/api_error.h"
#include "api/client.h"
#include "api/envelope.h"
#include "commands/amount.h"
#include "commands/withdraw_receipt.h"
#include "commands/withdraw_records.h"
#include "common/text.h"

namespace {

constexpr std::int64_t minimumWithdrawalCents = 350;

std::string makeExternalID() {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return "withdraw-" + std::to_string(seconds);
}

}  // namespace

Status runWithdrawCommand(std::span<const std::string> args) {
  if (args.size() < 3) return fail("uso: quenvo-cli withdraw <valor> <tipo de chave> <chave> <descrição opcional>");
  if (args.size() > 4) return fail("muitos argumentos para o comando withdraw");

  Result<std::int64_t> cents = parseAmountToCents(args[0]);
  if (!cents) return cents.takeError();
  if (*cents < minimumWithdrawalCents) return fail("valor mínimo para saque é R$3,50");

  withdrawRequest request;
  request.ExternalID = makeExternalID();
  request.Method = "PIX";
  request.Amount = *cents;
  if (args.size() == 4) request.Description = args[3];
  Result<std::string> type = toUpperSimple(args[1]);
  if (!type) return type.takeError();
  request.Pix.Type = std::move(*type);
  request.Pix.Key = args[2];

  apiEnvelope<withdrawResponse> envelope;
  if (Status sent = postJSON("/withdraw/create", request, envelope); !sent) return sent.takeError();
  if (hasReportedError(envelope)) return fail(sanitizeAPIError(envelope.Error.bytes, "erro ao criar saque: "));

  if (envelope.Data.ID.empty()) return fail("resposta inválida: saque sem identificador");
  const std::string line = formatWithdrawReceipt(envelope.Data);
  std::fwrite(line.data(), 1, line.size(), stdout);
  return {};
}
