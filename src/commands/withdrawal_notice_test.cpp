// Tests for the verdict on a failed withdrawal: the line below its error and what a signal writes meanwhile.
#include "commands/withdrawal_notice.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/signal_notice.h"

namespace commands {

namespace {

using enum WithdrawalFailure;
using enum WithdrawalNotice;

api::Delivery deliveryOf(bool sent, bool answeredBodyRequest, int status) {
  return {.sent = sent, .status = status, .answeredBodyRequest = answeredBodyRequest};
}

TEST(WithdrawalNoticeTest, OnlyTheAnswerToTheBodyCanSayTheServiceRefused) {
  const struct {
    const char* name;
    bool sent;
    bool answeredBodyRequest;  // the final answer answers the POST, or a 307/308 repeat of it
    int status;                // of the final answer, 0 when none came whole
    WithdrawalFailure failure;
    WithdrawalNotice notice;
  } cases[] = {
      {"nothing went out", false, false, 0, requestOrAnswer, none},
      {"nothing went out, memory ran out", false, false, 0, outOfMemory, none},
      {"no whole answer", true, false, 0, requestOrAnswer, mayHaveBeenMade},
      {"400 to the POST", true, true, 400, requestOrAnswer, none},
      {"499 to the POST", true, true, 499, requestOrAnswer, none},
      {"401 to a repeated POST", true, true, 401, requestOrAnswer, none},
      {"500 to the POST", true, true, 500, requestOrAnswer, mayHaveBeenMade},
      {"399 to the POST, unreadable", true, true, 399, requestOrAnswer, mayHaveBeenMade},
      {"200 to the POST, unreadable", true, true, 200, requestOrAnswer, mayHaveBeenMade},
      {"error in the envelope of the POST's answer", true, true, 200, reportedError, none},
      {"no identifier in the POST's answer", true, true, 200, noIdentifier, mayHaveBeenMade},
      {"memory ran out once sent", true, true, 200, outOfMemory, mayHaveBeenMade},
      // A 301, 302 or 303 made a GET of the POST: the service had the whole body, and said "see there".
      {"404 to the GET after a 303", true, false, 404, requestOrAnswer, mayHaveBeenMade},
      {"401 to the GET after a 302", true, false, 401, requestOrAnswer, mayHaveBeenMade},
      {"error in the envelope of the GET's answer", true, false, 200, reportedError, mayHaveBeenMade},
      {"GET's answer unreadable", true, false, 200, requestOrAnswer, mayHaveBeenMade},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withdrawalNoticeFor(deliveryOf(c.sent, c.answeredBodyRequest, c.status), c.failure), c.notice) << c.name;
  }
}

using Lines = std::pair<std::string, std::string>;

// In a child: what `failedWithdrawal` made of a failure after the request went out, and what a SIGTERM then
// wrote to standard error.
std::pair<std::string, std::string> afterFailure(bool answeredBodyRequest, int status) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDERR_FILENO);
    // As the withdraw command arms it, and as the transport then sets `sent`.
    static api::Delivery delivery;
    common::writeLineOnRunEndingSignals(mayHaveBeenMadeNotice, delivery.sent);
    delivery.sent = true;
    delivery.answeredBodyRequest = answeredBodyRequest;
    delivery.status = status;
    const common::Error error = failedWithdrawal(common::makeError("falhou"), delivery, requestOrAnswer);
    (void)!::write(STDERR_FILENO, error.notice.data(), error.notice.size());
    (void)!::write(STDERR_FILENO, "|", 1);
    ::raise(SIGTERM);
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string written;
  char buffer[256];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
  const std::size_t bar = written.find('|');
  return {written.substr(0, bar), bar == std::string::npos ? "" : written.substr(bar + 1)};
}

TEST(WithdrawalNoticeTest, ARefusalTakesTheSignalsLineBack) {
  const std::string line = std::string(mayHaveBeenMadeNotice) + "\n";
  EXPECT_EQ(afterFailure(true, 400), Lines("", ""));
  EXPECT_EQ(afterFailure(true, 500), Lines(mayHaveBeenMadeNotice, line));
  EXPECT_EQ(afterFailure(false, 404), Lines(mayHaveBeenMadeNotice, line));
}

TEST(WithdrawalNoticeTest, TheServicesIdentifierIsShownEscapedAndWithoutTheKey) {
  ASSERT_EQ(::setenv("TORVELIN_API_KEY", "sk_live_9", 1), 0);
  EXPECT_EQ(shownWithdrawalID("wd_9"), "wd_9");
  EXPECT_EQ(shownWithdrawalID("wd_9\nAten\xC3\xA7\xC3\xA3o\x1b[2K\"\\"),
            "wd_9\\nAten\xC3\xA7\xC3\xA3o\\x1b[2K\\\"\\\\");
  EXPECT_EQ(shownWithdrawalID("wd-sk_live_9"), "wd-***");
  EXPECT_EQ(
      namedInErrorNotice("wd_7"),
      "Aten\xC3\xA7\xC3\xA3o: a resposta informa um erro, mas traz o saque wd_7, que pode ter sido feito; confira o "
      "extrato da conta antes de repetir.");
  ASSERT_EQ(::unsetenv("TORVELIN_API_KEY"), 0);
}

}  // namespace

}  // namespace commands
