// Lets a write to a pipe without reader end the run by SIGPIPE, whatever the parent left in place.
#include "cli/broken_pipe.h"

#include <signal.h>

#include "common/signal_set.h"

namespace cli {

void restoreBrokenPipeSignal() {
  // Ignoring a signal discards it when pending; a SIGPIPE that came blocked across exec belongs to
  // someone else's write and must not end this run as soon as it is unblocked.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGPIPE, SIG_DFL);
  (void)common::changeSignalMask(SIG_UNBLOCK, SIGPIPE);
}

}  // namespace cli
