// Writing a few pieces of text whole to a file descriptor with writev, in place.
#include "common/write_all.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstddef>

namespace common {

void writeAll(int fd, std::span<const std::string_view> parts) noexcept {
  // Taken a few at a time: the vectors live on the stack, where a signal handler may make them.
  constexpr std::size_t batch = 8;
  while (!parts.empty()) {
    iovec vectors[batch];
    std::size_t left = 0;
    for (; left < batch && left < parts.size(); ++left) {
      vectors[left] = {const_cast<char*>(parts[left].data()), parts[left].size()};
    }
    parts = parts.subspan(left);
    iovec* next = vectors;
    while (left > 0) {
      const ssize_t written = ::writev(fd, next, static_cast<int>(left));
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
}

}  // namespace common
