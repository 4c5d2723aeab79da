// The handlers through which a run that ends by a signal or by the backstop timer first writes a line, so
// that the user learns what the run may have left done. Signal handling is process-wide, so one place owns
// the handlers, and its users are in three modules (the transport's backstop, the withdrawal's line, the
// final error line in main): here is the one place all of them reach. The text of each line stays with its
// user, which hands it over.
#pragma once

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// From now on every signal whose default action ends the process, apart from the synchronous faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL), writes `line` and a line feed to standard error, once `due` is set, and
// then ends the process as it would have; a signal that the process ignores stays ignored. The line is written
// once, however many signals come, on whatever thread. A handler reads both through their addresses until the
// process ends: give objects of static storage duration (a temporary is refused).
void writeLineOnRunEndingSignals(const std::string_view& line, const std::atomic<bool>& due);
void writeLineOnRunEndingSignals(const std::string_view&&, const std::atomic<bool>&) = delete;
void writeLineOnRunEndingSignals(const std::string_view&, const std::atomic<bool>&&) = delete;

// The signals end the run without a line again.
void forgetLineOnRunEndingSignals();

// A process timer that, if it expires, writes its line (and then the line of writeLineOnRunEndingSignals,
// once due) to standard error and ends the process with status 1: the limit of a call that blocks
// inside a library where no clock of ours can stop it. It tells its own SIGALRM from one that someone sent,
// which ends the run as any run-ending signal does (or stays ignored). Disarmed when it goes.
class [[nodiscard]] Backstop {
 public:
  // Arms the timer to expire `after` from now with `line` ("Erro: ...", a line feed at its end).
  static Result<Backstop> arm(std::chrono::milliseconds after, std::string line);
  Backstop(Backstop&& other) noexcept;
  Backstop& operator=(Backstop&&) = delete;
  ~Backstop();

  // Replaces the line that an expiry writes.
  void setLine(std::string line);

 private:
  struct LineBuffers;
  Backstop(timer_t timer, std::unique_ptr<LineBuffers> lines, bool wasBlocked);
  timer_t timer_;
  std::unique_ptr<LineBuffers> lines_;  // null once moved from
  bool wasBlocked_;                     // SIGALRM was blocked in the arming thread, as it is again once this goes
};

// Holds the run-ending signals while the run's final error line, notice lines included, is written: none
// can write its line inside that one or after it. Not a scope guard that puts things back: when it goes,
// a signal that came meanwhile ends the process by its default action, and every handler of this file is
// given back the default action (or ignoring) for good, so that no line of a signal follows the final one.
// Made once, right before the process exits. The
// hold lasts `holdLimit` after such a signal at most: a standard error that nobody reads cannot keep the
// run from ending (the line is then lost).
class [[nodiscard]] FinalLineHoldThenDefaultSignals {
 public:
  static constexpr std::chrono::milliseconds holdLimit{1000};
  FinalLineHoldThenDefaultSignals();
  FinalLineHoldThenDefaultSignals(const FinalLineHoldThenDefaultSignals&) = delete;
  FinalLineHoldThenDefaultSignals& operator=(const FinalLineHoldThenDefaultSignals&) = delete;
  ~FinalLineHoldThenDefaultSignals();

 private:
  sigset_t previous_;
  bool timed_ = false;  // the hold's timer exists
  timer_t timer_{};
};

// While it lives, a SIGPIPE raised by the process's own writes (to a socket whose peer is gone, inside a
// library) is dropped, and one sent from outside ends the run as every run-ending signal does, with the line
// of writeLineOnRunEndingSignals when there is one. The kernel marks its own as sent by this very process,
// which no one else can pretend to be. A SIGPIPE that the process ignores stays ignored.
class [[nodiscard]] OwnSigpipeDrop {
 public:
  OwnSigpipeDrop();
  OwnSigpipeDrop(const OwnSigpipeDrop&) = delete;
  OwnSigpipeDrop& operator=(const OwnSigpipeDrop&) = delete;
  ~OwnSigpipeDrop();
};

}  // namespace common
