// Whether a failed withdrawal may have paid out: the line below its error, and what a signal writes meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "api/service_request.h"
#include "common/error.h"

namespace commands {

// Where a withdrawal failed.
enum class WithdrawalFailure {
  // The request or its answer, which the command cannot tell apart: no answer came whole, the answer was
  // 400 or above, or it does not read.
  requestOrAnswer,
  reportedError,  // the answer's envelope reports an error
  noIdentifier,   // the answer holds no identifier of the withdrawal
  outOfMemory,
};

enum class WithdrawalNotice { none, mayHaveBeenMade };

// Nothing may have been paid out before the request started going out. After that, only the answer to a
// request that carried the withdrawal's body can say that the service refused it, by its status (400 to 499)
// or by an error in its envelope; once a 301, 302 or 303 has turned the request into a GET, nothing can.
WithdrawalNotice withdrawalNoticeFor(const api::Delivery& delivery, WithdrawalFailure failure);

// `error` with the notice that `failure` calls for below it. Where the service refused the withdrawal, the
// line that run-ending signals write is dropped (common::forgetLineOnRunEndingSignals): the one place that
// takes back what the withdraw command armed.
common::Error failedWithdrawal(common::Error error, const api::Delivery& delivery, WithdrawalFailure failure);

// The service's identifier of a withdrawal as the client's own lines show it: escaped as "%q" escapes, without
// the quotes, so that no control character of it reaches the terminal, and without the run's secrets.
std::string shownWithdrawalID(std::string_view id);

// The line below the error of a withdrawal whose answer reported an error and named the withdrawal `id` all
// the same: the service's own answer says that it exists.
std::string namedInErrorNotice(std::string_view id);

// The line below the error of a withdrawal that may have been made, and the line that a signal ending the
// run writes once the request started going out.
inline constexpr std::string_view mayHaveBeenMadeNotice =
    "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir.";

}  // namespace commands
