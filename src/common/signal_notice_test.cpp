// Tests for the line that a run-ending signal writes first.
#include "common/signal_notice.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

namespace common {

namespace {

// Checks in forked child processes what a run-ending signal leaves on standard error, since
// raising one here would kill the test runner itself. Each body sets up the signal handling and
// then raises the signal in the child. The parent collects the piped bytes and the wait status,
// and compares both. Death by the signal and a normal exit are told apart through that status.
constexpr std::string_view testLine = "Atenção: a linha\n";

// Runs `body` in a child whose standard error is a pipe; returns what it wrote there and how it ended.
std::pair<std::string, int> inChild(void (*body)()) {
  int pipeEnds[2];
  EXPECT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDERR_FILENO);
    body();
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string written;
  char buffer[256];
  // The read returns 0 once no write end is open, hence the parent closes its own first. Draining
  // before waitpid keeps the child from blocking on a full pipe.
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {written, status};
}

TEST(SignalNoticeTest, ARunEndingSignalWritesTheLineAndStillEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // Static, so the lambda needs no capture and still converts to a plain function pointer.
    static int chosen;
    chosen = signal;
    const auto [written, status] = inChild([] {
      writeLineOnRunEndingSignals<testLine>();
      ::raise(chosen);
    });
    EXPECT_EQ(written, testLine) << signal;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
  }
}

TEST(SignalNoticeTest, AnIgnoredSignalStaysIgnoredAndAForgottenLineIsNotWritten) {
  const auto [ignoredWritten, ignoredStatus] = inChild([] {
    ::signal(SIGHUP, SIG_IGN);
    writeLineOnRunEndingSignals<testLine>();
    ::raise(SIGHUP);
  });
  EXPECT_EQ(ignoredWritten, "");
  EXPECT_TRUE(WIFEXITED(ignoredStatus) && WEXITSTATUS(ignoredStatus) == 0) << ignoredStatus;

  const auto [forgottenWritten, forgottenStatus] = inChild([] {
    writeLineOnRunEndingSignals<testLine>();
    forgetLineOnRunEndingSignals();
    ::raise(SIGTERM);
  });
  EXPECT_EQ(forgottenWritten, "");
  EXPECT_TRUE(WIFSIGNALED(forgottenStatus) && WTERMSIG(forgottenStatus) == SIGTERM) << forgottenStatus;
}

}  // namespace

}  // namespace common
