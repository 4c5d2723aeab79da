// Installing and removing the handlers that write a line before the run ends by a signal.
#include "common/signal_notice.h"

namespace common {

namespace signal_notice_detail {

void install(void (*handler)(int)) {
  for (const int signal : runEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = handler;
    // One line, however many of them come at once.
    sigemptyset(&action.sa_mask);
    for (const int other : runEndingSignals) sigaddset(&action.sa_mask, other);
    (void)::sigaction(signal, &action, nullptr);
  }
}

}  // namespace signal_notice_detail

void forgetLineOnRunEndingSignals() {
  for (const int signal : signal_notice_detail::runEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(signal, &action, nullptr);
  }
}

}  // namespace common
