// The "withdraw" command: pays an amount out of the account to a PIX key and prints a receipt.
#include "commands/withdraw.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "api/api_error.h"
#include "api/envelope.h"
#include "api/post_json.h"
#include "commands/amount.h"
#include "commands/withdraw_receipt.h"
#include "commands/withdraw_records.h"
#include "common/output_check.h"
#include "common/signal_notice.h"
#include "common/text.h"

namespace commands {

namespace {

constexpr std::int64_t minimumWithdrawalCents = 350;

// Written after the error of a withdrawal that may have been made, and by a signal that ends the run once
// the request has started going out.
constexpr std::string_view mayHaveBeenMade =
    "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir.";
constexpr std::string_view mayHaveBeenMadeLine =
    "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir.\n";
static_assert(mayHaveBeenMadeLine.starts_with(mayHaveBeenMade));

void warnOnSignalsOnceSent() { common::writeLineOnRunEndingSignals<mayHaveBeenMadeLine>(); }

// A failure after which the money may have left: the request started going out, and no answer of
// 400 to 499 said that the service refused it.
bool mayHaveBeenMadeAfter(const api::Delivery& delivery) {
  return delivery.sent && !(delivery.status >= 400 && delivery.status < 500);
}

std::string makeExternalID() {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return "withdraw-" + std::to_string(seconds);
}

// Sends the withdrawal, reads its answer and prints the receipt; `delivery` says how far the request went.
common::Status sendWithdrawal(const withdrawRequest& request, api::Delivery& delivery) {
  api::apiEnvelope<withdrawResponse> envelope;
  if (common::Status sent = api::postJSON("/withdraw/create", request, envelope, &delivery); !sent) {
    if (!mayHaveBeenMadeAfter(delivery)) {
      common::forgetLineOnRunEndingSignals();
      return sent.takeError();
    }
    return common::fail(common::withNotice(std::move(sent).error(), std::string(mayHaveBeenMade)));
  }
  if (api::hasReportedError(envelope)) {
    common::forgetLineOnRunEndingSignals();
    return common::fail(api::sanitizeAPIError(envelope.Error.bytes, "erro ao criar saque: "));
  }
  if (envelope.Data.ID.empty()) {
    return common::fail(common::withNotice(common::makeError("resposta inválida: saque sem identificador"),
                                           std::string(mayHaveBeenMade)));
  }

  const std::string line = formatWithdrawReceipt(envelope.Data);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // The withdrawal is made: a receipt that did not reach its reader must say so, with its identifier.
  if (common::Status written = common::flushOutput(stdout); !written) {
    return common::fail(common::withNotice(
        std::move(written).error(),
        "Atenção: o saque foi feito (" + envelope.Data.ID + "), mas o recibo não pôde ser escrito."));
  }
  return {};
}

}  // namespace

common::Status runWithdrawCommand(std::span<const std::string> args) {
  if (args.size() < 3)
    return common::fail("uso: quenvo-cli withdraw <valor> <tipo de chave> <chave> <descrição opcional>");
  if (args.size() > 4) return common::fail("muitos argumentos para o comando withdraw");

  common::Result<std::int64_t> cents = parseAmountToCents(args[0]);
  if (!cents) return cents.takeError();
  if (*cents < minimumWithdrawalCents) return common::fail("valor mínimo para saque é R$3,50");

  withdrawRequest request;
  request.ExternalID = makeExternalID();
  request.Method = "PIX";
  request.Amount = *cents;
  if (args.size() == 4) request.Description = args[3];
  common::Result<std::string> type = common::toUpperSimple(args[1]);
  if (!type) return type.takeError();
  request.Pix.Type = std::move(*type);
  request.Pix.Key = args[2];

  api::Delivery delivery{.onSent = &warnOnSignalsOnceSent};
  try {
    return sendWithdrawal(request, delivery);
  } catch (const std::bad_alloc&) {
    // Memory ran out in the answer or the receipt: once the request went out, one more way for a payout to
    // have been made unseen.
    if (!delivery.sent) throw;
    return common::fail(common::withNotice(common::makeError("memória insuficiente"), std::string(mayHaveBeenMade)));
  }
}

}  // namespace commands
