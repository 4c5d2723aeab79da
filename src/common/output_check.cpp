// Makes sure that what a run printed on a stream reached it.
#include "common/output_check.h"

#include <cerrno>
#include <string>

#include "common/system_reason.h"

namespace common {

Status flushOutput(std::FILE* stream) {
  errno = 0;
  const bool flushed = std::fflush(stream) == 0;
  if (flushed && !std::ferror(stream)) return {};
  // A write that failed before the flush leaves no reason behind when the flush itself succeeds.
  const int err = flushed ? 0 : errno;
  std::string message = "falha ao escrever a saída";
  if (err != 0) message.append(": ").append(systemReason(err));
  return fail(std::move(message));
}

}  // namespace common
