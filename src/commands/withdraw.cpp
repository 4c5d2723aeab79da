// The "withdraw" command: pays an amount out of the account to a PIX key and prints a receipt.
#include "commands/withdraw.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "api/envelope.h"
#include "api/post_json.h"
#include "api/reported_error.h"
#include "commands/amount.h"
#include "commands/withdraw_receipt.h"
#include "commands/withdraw_records.h"
#include "commands/withdrawal_notice.h"
#include "common/signal_notice.h"
#include "common/signal_set.h"
#include "common/system_reason.h"
#include "common/text.h"
#include "common/write_all.h"

namespace commands {

namespace {

constexpr std::int64_t minimumWithdrawalCents = 350;

std::string makeExternalID() {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return "withdraw-" + std::to_string(seconds);
}

// Prints the receipt of a withdrawal that was made. SIGPIPE is held while it goes out, so that a reader that
// went away cannot take the identifier with it unsaid: the line that names it is written first, and then
// the signal ends the run as it would have.
common::Status printReceipt(const withdrawResponse& withdrawal) {
  const sigset_t previous = common::changeSignalMask(SIG_BLOCK, SIGPIPE);
  const int failure = writeWithdrawReceipt(stdout, withdrawal);
  if (failure == 0) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return {};
  }
  std::string receiptLostNotice =
      "Atenção: o saque foi feito (" + shownWithdrawalID(withdrawal.ID) + "), mas o recibo não pôde ser escrito.";
  if (failure == EPIPE) {
    // This line says all there is to say, and the held SIGPIPE, given its default action, ends the run
    // without the signals' line (another signal meanwhile would only add that the payout may have been made).
    const std::string_view parts[] = {receiptLostNotice, "\n"};
    common::writeAll(STDERR_FILENO, parts);
    (void)::signal(SIGPIPE, SIG_DFL);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    (void)::raise(SIGPIPE);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return common::fail(common::withNotice(
      common::makeError("falha ao escrever a saída: " + common::systemReason(failure)), receiptLostNotice));
}

// Sends the withdrawal, reads its answer and prints the receipt; `delivery` says how far the request went.
common::Status sendWithdrawal(const withdrawRequest& request, api::Delivery& delivery) {
  api::apiEnvelope<withdrawResponse> envelope;
  if (common::Status sent = api::postJSON("/withdraw/create", request, envelope, &delivery); !sent) {
    return common::fail(failedWithdrawal(std::move(sent).error(), delivery, WithdrawalFailure::requestOrAnswer));
  }
  if (api::hasReportedError(envelope)) {
    common::Error error = common::makeError(api::reportedErrorMessage("erro ao criar saque: ", envelope.Error.bytes));
    // An error, and a withdrawal named all the same: no refusal, whatever the error says. The line that a
    // signal writes from now on stays too.
    if (!envelope.Data.ID.empty()) {
      return common::fail(common::withNotice(std::move(error), namedInErrorNotice(envelope.Data.ID)));
    }
    return common::fail(failedWithdrawal(std::move(error), delivery, WithdrawalFailure::reportedError));
  }
  if (envelope.Data.ID.empty()) {
    return common::fail(failedWithdrawal(common::makeError("resposta inválida: saque sem identificador"), delivery,
                                         WithdrawalFailure::noIdentifier));
  }
  return printReceipt(envelope.Data);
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

  // Made before anything is sent, so that running out of memory later needs none to say so.
  common::Error outOfMemory =
      common::withNotice(common::makeError(std::string(common::outOfMemoryMessage)), mayHaveBeenMadeNotice);
  // From the moment the request starts going out (the transport sets `sent`), a signal that ends the run
  // first writes that the payout may have been made; failedWithdrawal takes the line back on a refusal.
  // Static: the handlers read `sent` until the process ends.
  static api::Delivery delivery;
  common::writeLineOnRunEndingSignals(mayHaveBeenMadeNotice, delivery.sent);
  try {
    return sendWithdrawal(request, delivery);
  } catch (const std::bad_alloc&) {
    // Memory ran out on the way or in the answer: once the request went out, one more way for a payout to
    // have been made unseen. Before, the front end says it as for any other command.
    if (withdrawalNoticeFor(delivery, WithdrawalFailure::outOfMemory) == WithdrawalNotice::none) throw;
    return common::fail(std::move(outOfMemory));
  }
}

}  // namespace commands
