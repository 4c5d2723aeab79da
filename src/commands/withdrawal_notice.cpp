// Whether a failed withdrawal may have paid out: the line below its error, and what a signal writes meanwhile.
#include "commands/withdrawal_notice.h"

#include "api/reported_error.h"
#include "common/signal_notice.h"
#include "common/text.h"

namespace commands {

WithdrawalNotice withdrawalNoticeFor(const api::Delivery& delivery, WithdrawalFailure failure) {
  if (!delivery.sent) return WithdrawalNotice::none;
  const bool refused =
      delivery.answeredBodyRequest &&
      ((failure == WithdrawalFailure::requestOrAnswer && delivery.status >= 400 && delivery.status <= 499) ||
       failure == WithdrawalFailure::reportedError);
  return refused ? WithdrawalNotice::none : WithdrawalNotice::mayHaveBeenMade;
}

std::string shownWithdrawalID(std::string_view id) {
  const std::string quoted = common::quote(api::withoutRunSecrets(id));
  return quoted.substr(1, quoted.size() - 2);
}

std::string namedInErrorNotice(std::string_view id) {
  return "Atenção: a resposta informa um erro, mas traz o saque " + shownWithdrawalID(id) +
         ", que pode ter sido feito; confira o extrato da conta antes de repetir.";
}

common::Error failedWithdrawal(common::Error error, const api::Delivery& delivery, WithdrawalFailure failure) {
  if (withdrawalNoticeFor(delivery, failure) == WithdrawalNotice::none) {
    common::forgetLineOnRunEndingSignals();
    return error;
  }
  return common::withNotice(std::move(error), mayHaveBeenMadeNotice);
}

}  // namespace commands
