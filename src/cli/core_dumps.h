// Keeps the API key out of core dumps and out of reach of other processes of the same user.
#pragma once

#include "common/error.h"

namespace cli {

// Makes the process non-dumpable (no core file, /proc/<pid>/mem and ptrace closed to the user's other
// processes) and sets its core-file limit to 0, hard limit included.
common::Status forbidCoreDumps();

}  // namespace cli
