// Writing the error line in place: a message may echo an answer body as large as the body limit.
#include "cli/error_line.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstddef>

#include "common/error.h"

namespace cli {

void writeErrorLine(int fd, std::string_view message, std::string_view notice) {
  static constexpr char lineEnd[] = "\n";
  constexpr std::string_view prefix = common::errorLinePrefix;
  iovec parts[] = {{const_cast<char*>(prefix.data()), prefix.size()},
                   {const_cast<char*>(message.data()), message.size()},
                   {const_cast<char*>(lineEnd), 1},
                   {const_cast<char*>(notice.data()), notice.size()},
                   {const_cast<char*>(lineEnd), notice.empty() ? 0u : 1u}};
  iovec* next = parts;
  int left = 5;
  while (left > 0) {
    const ssize_t written = ::writev(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Skips what was written: whole parts, then the written start of the next one.
    auto done = static_cast<std::size_t>(written);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

}  // namespace cli
