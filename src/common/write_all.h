// Writing a few pieces of text whole to a file descriptor, from anywhere, a signal handler included.
#pragma once

#include <span>
#include <string_view>

namespace common {

// Writes `parts`, in order, to `fd` with writev, again for what a short or interrupted write left, without
// copying them; gives up on the first error. Allocates nothing and is safe in a signal handler (on Linux
// writev is the system call itself, as write is, though POSIX lists only write): the one writer of the
// client's lines to standard error (the final error line, the lines of signals, the terminate line).
void writeAll(int fd, std::span<const std::string_view> parts) noexcept;

}  // namespace common
