// Tests for the reset of SIGPIPE at start.
#include "cli/broken_pipe.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

namespace cli {

namespace {

TEST(RestoreBrokenPipeSignalTest, UnblocksAndDropsAPendingSignal) {
  struct sigaction savedAction {};
  sigaction(SIGPIPE, nullptr, &savedAction);
  sigset_t savedMask;
  pthread_sigmask(SIG_SETMASK, nullptr, &savedMask);

  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::raise(SIGPIPE);  // left pending while blocked; would end the test process once unblocked

  restoreBrokenPipeSignal();

  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  struct sigaction action {};
  sigaction(SIGPIPE, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);

  sigaction(SIGPIPE, &savedAction, nullptr);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
}

}  // namespace

}  // namespace cli
