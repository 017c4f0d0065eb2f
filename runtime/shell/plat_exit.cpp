// Exit requests by signal: SIGINT and SIGTERM still reach the handlers SDL installed (which queue a quit
// event for the main loop) and are noted here as well, so that long work on the main thread (a cheat
// pass) can stop between steps and let the main loop see the quit.
#include <csignal>
#include <cstring>

#include "shell/plat.h"

static volatile sig_atomic_t s_exit_asked;
static struct sigaction s_exit_prev[2];

static void on_exit_signal(int sig, siginfo_t *info, void *context) {
  s_exit_asked = 1;
  const struct sigaction &p = s_exit_prev[sig == SIGTERM];
  if (p.sa_flags & SA_SIGINFO) {
    if (p.sa_sigaction) p.sa_sigaction(sig, info, context);
  } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
    p.sa_handler(sig);
  }
}

void plat_watch_exit_signals() {
  for (int i = 0; i < 2; i++) {
    int sig = i ? SIGTERM : SIGINT;
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) != 0) continue;
    // With no handler the signal ends the process anyway, and an ignored one stays ignored.
    bool handled = (now.sa_flags & SA_SIGINFO) ? now.sa_sigaction != nullptr && now.sa_sigaction != on_exit_signal
                                               : now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
    if (!handled) continue;
    s_exit_prev[i] = now;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_exit_signal;
    sa.sa_flags = SA_SIGINFO | (now.sa_flags & SA_RESTART);
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

bool plat_exit_asked() { return s_exit_asked != 0; }
void plat_exit_ask_seen() { s_exit_asked = 0; }
