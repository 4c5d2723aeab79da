// Keeps the API key out of core dumps and out of reach of other processes of the same user.
#include "cli/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>

#include "common/system_reason.h"

namespace cli {

common::Status forbidCoreDumps() {
  if (::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L) != 0)
    return common::fail("prctl(PR_SET_DUMPABLE): " + common::systemReason(errno));
  // The limit as well: with fs.suid_dumpable at 2 the kernel still dumps a non-dumpable process (owned by
  // root) when the core pattern is an absolute path.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0)
    return common::fail("setrlimit(RLIMIT_CORE): " + common::systemReason(errno));
  return {};
}

}  // namespace cli
