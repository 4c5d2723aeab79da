// A line that a signal ending the run writes first, so that the user learns what the run may have left done.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <string_view>

namespace common {

namespace signal_notice_detail {

inline constexpr int runEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

template <const std::string_view& Line>
void writeLineThenEnd(int signal) {
  // Only async-signal-safe calls. Blocked while this runs, the signal ends the process once it returns.
  (void)!::write(STDERR_FILENO, Line.data(), Line.size());
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install(void (*handler)(int));

}  // namespace signal_notice_detail

// From now on SIGINT, SIGTERM and SIGHUP write `Line` (which ends with a line feed) to standard error and
// then end the process as they would have; a signal that the process ignores stays ignored.
template <const std::string_view& Line>
void writeLineOnRunEndingSignals() {
  signal_notice_detail::install(&signal_notice_detail::writeLineThenEnd<Line>);
}

// Gives SIGINT, SIGTERM and SIGHUP back their default action where a line was to be written.
void forgetLineOnRunEndingSignals();

}  // namespace common
