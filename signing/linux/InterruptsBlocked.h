#pragma once

#include <pthread.h>
#include <signal.h>

namespace QLSign {

// The signals that interrupt qlsign: each ends it, once its temporary output is removed and its
// batch has said how far it got.
inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the interrupting signals on this thread while it lives, so that none runs its handler
// on this thread in between; the previous mask comes back at the end.
class InterruptsBlocked {
  public:
    InterruptsBlocked() {
        sigset_t interrupts;
        ::sigemptyset(&interrupts);
        for (const int signal : kInterruptSignals) ::sigaddset(&interrupts, signal);
        ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
    }
    ~InterruptsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsBlocked(const InterruptsBlocked&) = delete;
    InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

  private:
    sigset_t previous_;
};

}  // namespace QLSign
