// A signal set that holds one signal, for the masks of the front end and the transport.
#pragma once

#include <signal.h>

namespace common {

inline sigset_t signalSetOf(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

}  // namespace common
