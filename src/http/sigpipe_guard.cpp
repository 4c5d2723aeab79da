// Blocking and discarding of SIGPIPE around network writes.
#include "http/sigpipe_guard.h"

#include <pthread.h>
#include <time.h>

#include "common/signal_set.h"

namespace http {

// The two functions bracket writes on one thread: the mask that blockSigpipe returns goes back to
// restoreSigpipe, which reads from it whether SIGPIPE was already blocked.
sigset_t blockSigpipe() {
  const sigset_t pipeOnly = common::signalSetOf(SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  return previous;
}

void restoreSigpipe(const sigset_t& previous) {
  if (!sigismember(&previous, SIGPIPE)) {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const sigset_t pipeOnly = common::signalSetOf(SIGPIPE);
      const timespec noWait{0, 0};
      // Takes the pending signal before the mask is restored, as unblocking would deliver it; the
      // zero timeout keeps this from waiting.
      sigtimedwait(&pipeOnly, nullptr, &noWait);
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace http
