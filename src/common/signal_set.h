// One signal in a set and in the calling thread's mask: for the front end, the withdrawal and the timers.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace common {

// SIGPIPE is taken three ways, each for its own reason: the front end gives it its default action and
// unblocks it at start-up, so that a reader going away ends the run (cli/broken_pipe.h); the transport
// drops those that its own socket writes raise, while libcurl sees EPIPE (common::OwnSigpipeDrop); the
// withdrawal holds it while its receipt goes out, so that the line naming the payout is written first.

inline sigset_t signalSetOf(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

// Blocks or unblocks (`how`: SIG_BLOCK, SIG_UNBLOCK) `signal` alone for the calling thread; returns the mask
// before, for pthread_sigmask(SIG_SETMASK, ...) to put back.
inline sigset_t changeSignalMask(int how, int signal) {
  const sigset_t only = signalSetOf(signal);
  sigset_t previous;
  pthread_sigmask(how, &only, &previous);
  return previous;
}

}  // namespace common
