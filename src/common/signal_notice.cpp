// The process's signal handlers: the line a run-ending signal writes, the backstop timer, the final line's hold.
#include "common/signal_notice.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "common/signal_set.h"
#include "common/system_reason.h"
#include "common/write_all.h"

namespace common {

namespace {

// The backstop's own signal; a timer made with timer_create marks its expiries with SI_TIMER.
constexpr int backstopSignal = SIGALRM;

// What the handlers read, as plain atomics: a handler may run on any thread, at any moment.
struct HandlerState {
  std::atomic<const std::string_view*> line{nullptr};          // of writeLineOnRunEndingSignals
  std::atomic<const std::atomic<bool>*> lineDue{nullptr};      // the line is written once this is set
  std::atomic<const std::string_view*> backstopLine{nullptr};  // while a backstop is armed
  std::atomic<bool> lineWritten{false};
  std::atomic<bool> holding{false};          // the final line is being written
  std::atomic<int> held{0};                  // the first signal that came meanwhile
  std::atomic<timer_t*> holdTimer{nullptr};  // armed by that signal, to bound the hold
  std::atomic<bool> droppingOwnSigpipes{false};
  std::atomic<std::uint64_t> installed{0};  // one bit per signal number, from 1
  std::atomic<std::uint64_t> ignored{0};    // ignored before the handler took over
};

HandlerState state;
static_assert(std::atomic<const std::string_view*>::is_always_lock_free &&
              std::atomic<const std::atomic<bool>*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<timer_t*>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

std::uint64_t bitOf(int signal) { return std::uint64_t{1} << (signal - 1); }

// Every signal whose default action ends the process, but the synchronous faults, whose handler could only
// run again at the faulting instruction.
sigset_t runEndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                           SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS}) {
    sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

// Gives `signal` the plain action `action` (SIG_DFL or SIG_IGN); async-signal-safe.
void setPlainAction(int signal, void (*action)(int)) {
  struct sigaction plain {};
  plain.sa_handler = action;
  sigemptyset(&plain.sa_mask);
  (void)::sigaction(signal, &plain, nullptr);
}

// Gives `signal` its default action and raises it: the process ends by it at once, or, where it is
// blocked (as inside its own handler), once it is unblocked.
void raiseWithDefaultAction(int signal) {
  setPlainAction(signal, SIG_DFL);
  (void)::raise(signal);
}

void writeLineOnce() {
  const std::string_view* line = state.line.load();
  const std::atomic<bool>* due = state.lineDue.load();
  if (line == nullptr || due == nullptr || !due->load() || state.lineWritten.exchange(true)) return;
  const std::string_view parts[] = {*line, "\n"};
  writeAll(STDERR_FILENO, parts);
}

// Only async-signal-safe calls, and nothing allocates.
void onSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (signal == backstopSignal && info != nullptr && info->si_code == SI_TIMER && info->si_value.sival_ptr == &state) {
    const std::string_view* line = state.backstopLine.load();
    if (line != nullptr && !state.holding.load()) {
      writeAll(STDERR_FILENO, {line, 1});
      writeLineOnce();
      ::_exit(1);
    }
    errno = savedErrno;  // disarmed meanwhile
    return;
  }
  if (signal == backstopSignal && info != nullptr && info->si_code == SI_TIMER &&
      info->si_value.sival_ptr == &state.held) {
    // The final line has been held past its limit: the signal that came meanwhile ends the process now.
    // Blocked while this runs, it does so once the handler returns.
    if (const int held = state.held.load(); held != 0) {
      raiseWithDefaultAction(held);
    }
    errno = savedErrno;
    return;
  }
  if ((state.ignored.load() & bitOf(signal)) != 0) {
    errno = savedErrno;
    return;
  }
  // The kernel sends the SIGPIPE of a write to a broken pipe or socket as if this process had called
  // kill(): SI_USER from its own process ID. kill() from elsewhere carries the sender's ID, raise() SI_TKILL.
  if (signal == SIGPIPE && state.droppingOwnSigpipes.load() && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == ::getpid()) {
    errno = savedErrno;
    return;
  }
  if (state.holding.load()) {
    int none = 0;
    if (state.held.compare_exchange_strong(none, signal)) {
      if (timer_t* timer = state.holdTimer.load(); timer != nullptr) {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(FinalLineHoldThenDefaultSignals::holdLimit);
        itimerspec expiry{};
        expiry.it_value.tv_sec = static_cast<time_t>(seconds.count());
        expiry.it_value.tv_nsec =
            static_cast<long>(std::chrono::nanoseconds(FinalLineHoldThenDefaultSignals::holdLimit - seconds).count());
        (void)::timer_settime(*timer, 0, &expiry, nullptr);
      }
    }
    errno = savedErrno;
    return;
  }
  writeLineOnce();
  // Blocked while this runs, the signal ends the process once the handler returns.
  raiseWithDefaultAction(signal);
  errno = savedErrno;
}

// Hands `signal` to onSignal unless it is ignored (or when `evenIfIgnored`, remembering that it was).
void install(int signal, bool evenIfIgnored) {
  const std::uint64_t bit = bitOf(signal);
  if ((state.installed.load() & bit) != 0) return;
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0) return;
  const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
  if (ignored && !evenIfIgnored) return;
  if (ignored) state.ignored.fetch_or(bit);
  struct sigaction action {};
  action.sa_sigaction = &onSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  // One handler at a time on a thread, however many signals come at once.
  action.sa_mask = runEndingSignals();
  if (::sigaction(signal, &action, nullptr) == 0) state.installed.fetch_or(bit);
}

}  // namespace

void writeLineOnRunEndingSignals(const std::string_view& line, const std::atomic<bool>& due) {
  state.line.store(nullptr);
  state.lineDue.store(&due);
  state.line.store(&line);
  const sigset_t signals = runEndingSignals();
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&signals, signal) == 1) install(signal, false);
  }
}

void forgetLineOnRunEndingSignals() { state.line.store(nullptr); }

// A double buffer of the expiry's line. Its one writer is setLine, on the thread that armed the backstop:
// it fills the half that the handler cannot be reading, then publishes that half's view; the handler only
// reads the view last published.
struct Backstop::LineBuffers {
  std::string texts[2];
  std::string_view views[2];
  int published = 0;  // the half whose view the handler may be reading
};

Backstop::Backstop(timer_t timer, std::unique_ptr<LineBuffers> lines, bool wasBlocked)
    : timer_(timer), lines_(std::move(lines)), wasBlocked_(wasBlocked) {}

Backstop::Backstop(Backstop&& other) noexcept
    : timer_(other.timer_), lines_(std::move(other.lines_)), wasBlocked_(other.wasBlocked_) {}

Result<Backstop> Backstop::arm(std::chrono::milliseconds after, std::string line) {
  auto lines = std::make_unique<LineBuffers>();
  lines->texts[0] = std::move(line);
  lines->views[0] = lines->texts[0];
  install(backstopSignal, true);

  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = backstopSignal;
  event.sigev_value.sival_ptr = &state;
  timer_t timer{};
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return fail("timer_create: " + systemReason(errno));
  // A signal blocked since the parent would never reach the handler.
  const sigset_t previous = changeSignalMask(SIG_UNBLOCK, backstopSignal);
  const bool wasBlocked = sigismember(&previous, backstopSignal) == 1;
  state.backstopLine.store(&lines->views[0]);

  const auto seconds = std::chrono::floor<std::chrono::seconds>(after);
  itimerspec expiry{};
  expiry.it_value.tv_sec = static_cast<time_t>(seconds.count());
  expiry.it_value.tv_nsec = static_cast<long>(std::chrono::nanoseconds(after - seconds).count());
  Backstop backstop(timer, std::move(lines), wasBlocked);
  if (::timer_settime(timer, 0, &expiry, nullptr) != 0) return fail("timer_settime: " + systemReason(errno));
  return backstop;
}

Backstop::~Backstop() {
  if (!lines_) return;
  (void)::timer_delete(timer_);
  state.backstopLine.store(nullptr);
  if (wasBlocked_) (void)changeSignalMask(SIG_BLOCK, backstopSignal);
}

void Backstop::setLine(std::string line) {
  // The line published before stays whole while a handler may be reading it.
  const int next = 1 - lines_->published;
  lines_->texts[next] = std::move(line);
  lines_->views[next] = lines_->texts[next];
  state.backstopLine.store(&lines_->views[next]);
  lines_->published = next;
}

FinalLineHoldThenDefaultSignals::FinalLineHoldThenDefaultSignals() {
  state.holding.store(true);
  // Every run-ending signal comes through the handler, which holds it: blocked, a signal could not start
  // the clock that bounds the hold.
  const sigset_t signals = runEndingSignals();
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&signals, signal) == 1) install(signal, signal == backstopSignal);
  }
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = backstopSignal;
  event.sigev_value.sival_ptr = &state.held;
  timed_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
  if (timed_) state.holdTimer.store(&timer_);
  previous_ = changeSignalMask(SIG_UNBLOCK, backstopSignal);
}

FinalLineHoldThenDefaultSignals::~FinalLineHoldThenDefaultSignals() {
  state.holdTimer.store(nullptr);
  if (timed_) (void)::timer_delete(timer_);
  // The held signal first, while the handler still takes a hold timer's expiry that may be pending: either
  // way the process ends by the held signal.
  if (const int held = state.held.load(); held != 0) raiseWithDefaultAction(held);
  const std::uint64_t installed = state.installed.load();
  const std::uint64_t ignored = state.ignored.load();
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if ((installed & bitOf(signal)) == 0) continue;
    setPlainAction(signal, (ignored & bitOf(signal)) != 0 ? SIG_IGN : SIG_DFL);
  }
  // One that came after the look above, before its default action was back, was held all the same.
  if (const int late = state.held.load(); late != 0) (void)::raise(late);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

OwnSigpipeDrop::OwnSigpipeDrop() {
  state.droppingOwnSigpipes.store(true);
  install(SIGPIPE, false);
}

// The handler stays: with no line to write it ends the process by SIGPIPE, as the default action would.
OwnSigpipeDrop::~OwnSigpipeDrop() { state.droppingOwnSigpipes.store(false); }

}  // namespace common
