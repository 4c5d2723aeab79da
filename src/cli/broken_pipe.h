// Lets a write to a pipe without reader end the run by SIGPIPE, whatever the parent left in place.
#pragma once

namespace cli {

// Gives SIGPIPE its default action, drops one left pending by an earlier program of this process, and
// unblocks it for the calling thread.
void restoreBrokenPipeSignal();

}  // namespace cli
