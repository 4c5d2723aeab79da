// Runs one command and prints its wall time, CPU time, peak memory and exit status on one line.
//
//   measure STDOUT_FILE STDERR_FILE COMMAND [ARGUMENT...]
//
// Prints "wall_ns user_us sys_us maxrss_kb minor_faults status", status being the raw wait status.
// The command is started with posix_spawn from this small process, so the peak memory that the
// kernel reports for it starts from this process's few pages, not from the Python runner's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

extern char** environ;

namespace {

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

long long microseconds(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1'000'000LL + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: measure STDOUT_FILE STDERR_FILE COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);

  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = 0;
  if (int failed = posix_spawn(&child, argv[3], &actions, nullptr, argv + 3, environ); failed != 0) {
    std::fprintf(stderr, "measure: cannot start %s (error %d)\n", argv[3], failed);
    return 2;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::fputs("measure: wait4 failed\n", stderr);
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  std::printf("%lld %lld %lld %ld %ld %d\n", nanoseconds(end) - nanoseconds(start), microseconds(usage.ru_utime),
              microseconds(usage.ru_stime), usage.ru_maxrss, usage.ru_minflt, status);
  return 0;
}
