// Tests for the lines that a run-ending signal and the backstop timer write, and the final line's hold.
#include "common/signal_notice.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace common {

namespace {

constexpr std::string_view testLine = "Atenção: a linha";
constinit std::atomic<bool> due{true};
const std::string testLineWritten = std::string(testLine) + "\n";

// Runs `body` in a child whose standard error is a pipe and which may write no core file; returns what it
// wrote there and how it ended.
std::pair<std::string, int> inChild(void (*body)()) {
  int pipeEnds[2];
  EXPECT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    body();
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string written;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {written, status};
}

bool endedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

int chosen;  // the signal of a case, for the child's body

TEST(SignalNoticeTest, EveryRunEndingSignalWritesTheLineOnceAndStillEndsTheProcess) {
  for (const int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGPIPE, SIGXCPU, SIGRTMIN, SIGRTMAX}) {
    chosen = signal;
    const auto [written, status] = inChild([] {
      writeLineOnRunEndingSignals(testLine, due);
      ::raise(chosen);
    });
    EXPECT_EQ(written, testLineWritten) << signal;
    EXPECT_TRUE(endedBy(status, signal) && !WCOREDUMP(status)) << signal << ": " << status;
  }
  // Two at once, each with its handler: one line.
  const auto [written, status] = inChild([] {
    const sigset_t both = [] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGHUP);
      sigaddset(&set, SIGTERM);
      return set;
    }();
    sigprocmask(SIG_BLOCK, &both, nullptr);
    writeLineOnRunEndingSignals(testLine, due);
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    sigprocmask(SIG_UNBLOCK, &both, nullptr);
  });
  EXPECT_EQ(written, testLineWritten);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
}

TEST(SignalNoticeTest, AnIgnoredSignalStaysIgnoredAndAForgottenOrNotYetDueLineIsNotWritten) {
  const auto [ignoredWritten, ignoredStatus] = inChild([] {
    ::signal(SIGHUP, SIG_IGN);
    writeLineOnRunEndingSignals(testLine, due);
    ::raise(SIGHUP);
  });
  EXPECT_EQ(ignoredWritten, "");
  EXPECT_TRUE(exitedWith(ignoredStatus, 0)) << ignoredStatus;

  const auto [forgottenWritten, forgottenStatus] = inChild([] {
    writeLineOnRunEndingSignals(testLine, due);
    forgetLineOnRunEndingSignals();
    ::raise(SIGTERM);
  });
  EXPECT_EQ(forgottenWritten, "");
  EXPECT_TRUE(endedBy(forgottenStatus, SIGTERM)) << forgottenStatus;

  // Armed before it is due (as a withdrawal arms it before its request goes out): nothing until the flag is set.
  for (const bool set : {false, true}) {
    static std::atomic<bool> notYet{false};
    notYet.store(set);
    const auto [written, status] = inChild([] {
      writeLineOnRunEndingSignals(testLine, notYet);
      ::raise(SIGTERM);
    });
    EXPECT_EQ(written, set ? testLineWritten : "") << set;
    EXPECT_TRUE(endedBy(status, SIGTERM)) << status;
  }
}

TEST(SignalNoticeTest, TheBackstopWritesItsLineThenTheNoticeAndExitsWithOne) {
  const auto [alone, aloneStatus] = inChild([] {
    Result<Backstop> backstop = Backstop::arm(std::chrono::milliseconds(50), "Erro: primeira\n");
    if (!backstop) ::_exit(3);
    backstop->setLine("Erro: a que vale\n");
    ::pause();
  });
  EXPECT_EQ(alone, "Erro: a que vale\n");
  EXPECT_TRUE(exitedWith(aloneStatus, 1)) << aloneStatus;

  const auto [both, bothStatus] = inChild([] {
    writeLineOnRunEndingSignals(testLine, due);
    Result<Backstop> backstop = Backstop::arm(std::chrono::milliseconds(50), "Erro: tempo\n");
    if (!backstop) ::_exit(3);
    ::pause();
  });
  EXPECT_EQ(both, std::string("Erro: tempo\n") + testLineWritten);
  EXPECT_TRUE(exitedWith(bothStatus, 1)) << bothStatus;
}

TEST(SignalNoticeTest, TheBackstopTellsItsExpiryFromAnAlarmSomeoneSent) {
  // Sent by someone else: the default action, or nothing when the alarm was ignored.
  const auto [sent, sentStatus] = inChild([] {
    Result<Backstop> backstop = Backstop::arm(std::chrono::seconds(20), "Erro: tempo\n");
    if (!backstop) ::_exit(3);
    ::kill(::getpid(), SIGALRM);
    ::_exit(0);
  });
  EXPECT_EQ(sent, "");
  EXPECT_TRUE(endedBy(sentStatus, SIGALRM)) << sentStatus;

  const auto [ignored, ignoredStatus] = inChild([] {
    ::signal(SIGALRM, SIG_IGN);
    Result<Backstop> backstop = Backstop::arm(std::chrono::seconds(20), "Erro: tempo\n");
    if (!backstop) ::_exit(3);
    ::kill(::getpid(), SIGALRM);
    ::_exit(0);
  });
  EXPECT_EQ(ignored, "");
  EXPECT_TRUE(exitedWith(ignoredStatus, 0)) << ignoredStatus;

  // It fires where the parent had blocked the alarm before exec.
  const auto [blocked, blockedStatus] = inChild([] {
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmOnly, nullptr);
    Result<Backstop> backstop = Backstop::arm(std::chrono::milliseconds(50), "Erro: tempo\n");
    if (!backstop) ::_exit(3);
    for (int i = 0; i < 20; ++i) ::usleep(100'000);
    ::_exit(0);
  });
  EXPECT_EQ(blocked, "Erro: tempo\n");
  EXPECT_TRUE(exitedWith(blockedStatus, 1)) << blockedStatus;

  // Disarmed before its time, even where the parent had blocked the alarm.
  const auto [disarmed, disarmedStatus] = inChild([] {
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmOnly, nullptr);
    {
      Result<Backstop> backstop = Backstop::arm(std::chrono::milliseconds(100), "Erro: tempo\n");
      if (!backstop) ::_exit(3);
    }
    ::usleep(300'000);
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    ::_exit(sigismember(&mask, SIGALRM) == 1 ? 0 : 4);
  });
  EXPECT_EQ(disarmed, "");
  EXPECT_TRUE(exitedWith(disarmedStatus, 0)) << disarmedStatus;
}

TEST(SignalNoticeTest, ASignalDuringTheFinalLineWaitsForItAndWritesNothingOfItsOwn) {
  const auto [written, status] = inChild([] {
    writeLineOnRunEndingSignals(testLine, due);
    {
      const FinalLineHoldThenDefaultSignals hold;
      ::kill(::getpid(), SIGINT);
      (void)!::write(STDERR_FILENO, "Erro: final\n", 12);
    }
    ::_exit(1);
  });
  EXPECT_EQ(written, "Erro: final\n");
  EXPECT_TRUE(endedBy(status, SIGINT)) << status;

  const auto [quiet, quietStatus] = inChild([] {
    ::signal(SIGTERM, SIG_IGN);
    writeLineOnRunEndingSignals(testLine, due);
    {
      const FinalLineHoldThenDefaultSignals hold;
      ::kill(::getpid(), SIGTERM);
    }
    ::_exit(1);
  });
  EXPECT_EQ(quiet, "");
  EXPECT_TRUE(exitedWith(quietStatus, 1)) << quietStatus;
}

TEST(SignalNoticeTest, TheFinalLineIsHeldForASecondAtMostAfterASignal) {
  // The line cannot be written (standard error full, say): the signal ends the process all the same.
  const auto start = std::chrono::steady_clock::now();
  const auto [written, status] = inChild([] {
    writeLineOnRunEndingSignals(testLine, due);
    const FinalLineHoldThenDefaultSignals hold;
    ::kill(::getpid(), SIGTERM);
    for (int i = 0; i < 50; ++i) ::usleep(100'000);
    ::_exit(1);
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(written, "");
  EXPECT_TRUE(endedBy(status, SIGTERM)) << status;
  EXPECT_GE(elapsed, FinalLineHoldThenDefaultSignals::holdLimit);
  EXPECT_LT(elapsed, FinalLineHoldThenDefaultSignals::holdLimit + std::chrono::milliseconds(800));
}

// Writes to a pipe whose reader is gone, as OpenSSL writes to a socket whose peer is gone; the errno.
int writeToBrokenPipe() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  const ssize_t written = ::write(ends[1], "x", 1);
  const int err = written < 0 ? errno : 0;
  ::close(ends[1]);
  return err;
}

// Sends SIGPIPE to this process from another one, as `kill -PIPE` does; waits for it to be sent.
void sigpipeFromOutside() {
  const pid_t self = ::getpid();
  const pid_t sender = ::fork();
  if (sender == 0) {
    ::kill(self, SIGPIPE);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(sender, &status, 0) < 0 && errno == EINTR) {
  }
  ::usleep(100'000);
}

TEST(SignalNoticeTest, OnlyTheSigpipesOfTheProcesssOwnWritesAreDropped) {
  const auto [own, ownStatus] = inChild([] {
    const OwnSigpipeDrop drop;
    ::_exit(writeToBrokenPipe() == EPIPE ? 0 : 4);
  });
  EXPECT_EQ(own, "");
  EXPECT_TRUE(exitedWith(ownStatus, 0)) << ownStatus;

  // From outside: the run ends by the signal, with the line once the request went out.
  const auto [outside, outsideStatus] = inChild([] {
    const OwnSigpipeDrop drop;
    writeLineOnRunEndingSignals(testLine, due);
    sigpipeFromOutside();
    ::_exit(0);
  });
  EXPECT_EQ(outside, testLineWritten);
  EXPECT_TRUE(endedBy(outsideStatus, SIGPIPE)) << outsideStatus;
  const auto [quiet, quietStatus] = inChild([] {
    const OwnSigpipeDrop drop;
    sigpipeFromOutside();
    ::_exit(0);
  });
  EXPECT_EQ(quiet, "");
  EXPECT_TRUE(endedBy(quietStatus, SIGPIPE)) << quietStatus;

  // Afterwards the process's own writes end it again; an ignored SIGPIPE stays ignored throughout.
  const auto [after, afterStatus] = inChild([] {
    { const OwnSigpipeDrop drop; }
    (void)writeToBrokenPipe();
    ::_exit(0);
  });
  EXPECT_TRUE(endedBy(afterStatus, SIGPIPE)) << afterStatus;
  const auto [ignored, ignoredStatus] = inChild([] {
    ::signal(SIGPIPE, SIG_IGN);
    writeLineOnRunEndingSignals(testLine, due);
    const OwnSigpipeDrop drop;
    sigpipeFromOutside();
    ::_exit(writeToBrokenPipe() == EPIPE ? 0 : 4);
  });
  EXPECT_EQ(ignored, "");
  EXPECT_TRUE(exitedWith(ignoredStatus, 0)) << ignoredStatus;
}

}  // namespace

}  // namespace common
