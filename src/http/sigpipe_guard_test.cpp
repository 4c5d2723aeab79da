// Tests for keeping SIGPIPE away from the exchange while leaving it in force afterwards.
#include "http/sigpipe_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace http {

namespace {

bool isBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

bool isPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(SigpipeGuardTest, ASignalRaisedInsideIsDiscardedAndTheDefaultStaysInForce) {
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);
  ASSERT_FALSE(isBlocked());

  // With the default disposition, a SIGPIPE that got through would end this test process.
  const int result = callWithSigpipeBlocked([] {
    raise(SIGPIPE);
    EXPECT_TRUE(isBlocked());
    EXPECT_TRUE(isPending());
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(isBlocked());
  EXPECT_FALSE(isPending());
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(SigpipeGuardTest, AMaskThatAlreadyBlockedTheSignalIsLeftAsItWas) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  raise(SIGPIPE);
  callWithSigpipeBlocked([] { return 0; });
  EXPECT_TRUE(isBlocked());
  EXPECT_TRUE(isPending());  // not ours to discard
  const timespec noWait{0, 0};
  sigtimedwait(&pipeOnly, nullptr, &noWait);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

}  // namespace http
