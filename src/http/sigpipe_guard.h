// Keeps SIGPIPE from ending the process while the HTTP exchange writes to a socket.
#pragma once

#include <signal.h>

#include <utility>

namespace http {

// Blocks SIGPIPE for the calling thread; returns the previous signal mask.
sigset_t blockSigpipe();

// Discards a SIGPIPE raised while it was blocked (unless it was already blocked before), then restores
// `previous`, so that a later write to a closed standard output still ends the process by the signal.
void restoreSigpipe(const sigset_t& previous);

template <class Function>
auto callWithSigpipeBlocked(Function&& function) {
  const sigset_t previous = blockSigpipe();
  struct Restore {
    const sigset_t& mask;
    ~Restore() { restoreSigpipe(mask); }
  } restore{previous};
  return std::forward<Function>(function)();
}

}  // namespace http
