// The platform side of failure reporting: the signal handler's crash path (CRASH.txt, then the fatal
// report), alternate signal stacks, the symbolised host backtrace, error boxes and the fatal notice.
// Everything reachable from a signal handler avoids stdio locks, allocation and GUI calls.
#include <SDL.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/exit.h"
#include "core/hle.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/plat_internal.h"
#include "shell/ui.h"

bool g_own_log;

static std::atomic<int> s_crashing{0};          // a crash report is under way
static thread_local int t_in_crash;              // this thread is inside the crash path
static std::atomic<int> s_watchdog_code{-1};

enum { ALTSTACK_MAIN = 256 * 1024, ALTSTACK_THREAD = 128 * 1024, WATCHDOG_SECONDS = 5 };
alignas(16) static uint8_t s_altstack[ALTSTACK_MAIN];
static char s_report_path[1100];  // built before any crash: the handler only opens it

void plat_crash_report_in(const char *folder) {
  int n = folder && folder[0] ? snprintf(s_report_path, sizeof s_report_path, "%s/CRASH.txt", folder) : -1;
  if (n < 0 || (size_t)n >= sizeof s_report_path) s_report_path[0] = 0;
}

// Signal names for CRASH.txt, by this host's signal numbers.
static const char *signal_name(int sig) {
  switch (sig) {
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    default: return "signal";
  }
}

static void watchdog_fired(int) {
  int code = s_watchdog_code.load();
  log_raw("[plat] crash report took too long; ending the process\n");
  _exit(code >= 0 ? code : 20);
}

void plat_crash_watchdog(int code) {
  int expect = -1;
  if (!s_watchdog_code.compare_exchange_strong(expect, code)) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = watchdog_fired;
  sigaction(SIGALRM, &sa, nullptr);
  alarm(WATCHDOG_SECONDS);
}

void plat_install_signal(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = fault_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

static void install_altstack(void *base, size_t size) {
  stack_t cur;
  if (sigaltstack(nullptr, &cur) != 0) return;
  if (cur.ss_flags & SS_ONSTACK) return;
  stack_t st;
  st.ss_sp = base;
  st.ss_size = size;
  st.ss_flags = 0;
  sigaltstack(&st, nullptr);
}

void plat_crash_handler_install() {
  // Guest threads may start their first installs together; only one of them may take the static stack.
  static std::atomic<bool> main_done;
  if (!main_done.exchange(true)) {
    install_altstack(s_altstack, sizeof s_altstack);
    // backtrace() loads its unwinder on first use; do that here, not inside a signal handler.
    void *warm[2];
    backtrace(warm, 2);
  } else {
    plat_thread_signal_stack();
  }
  plat_install_signal(SIGFPE);
  plat_install_signal(SIGILL);
  plat_install_signal(SIGABRT);
}

void plat_thread_signal_stack() {
  stack_t cur;
  if (sigaltstack(nullptr, &cur) == 0 && cur.ss_sp && !(cur.ss_flags & SS_DISABLE)) return;
  // Guest threads are never joined, so their signal stacks are never freed.
  void *p = mmap(nullptr, ALTSTACK_THREAD, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    log_printf("[plat] no signal stack for this thread (errno %d)\n", errno);
    return;
  }
  install_altstack(p, ALTSTACK_THREAD);
}

void plat_crash(int sig, siginfo_t *info, void *context) {
  if (t_in_crash++) {
    // A fault inside the crash path itself: end with what is known.
    int code = (int)rt_blamed();
    log_raw("[plat] fault inside the crash report\n");
    _exit(code ? code : 20);
  }
  s_crashing.store(1);
  plat_crash_watchdog(rt_blamed() ? (int)rt_blamed() : 20);
  // x86-64 has no link register; lr prints as 0 (missing information).
  unsigned long long pc = 0, sp = 0, lr = 0;
  if (context) {
    const ucontext_t *uc = (const ucontext_t *)context;
    pc = (unsigned long long)uc->uc_mcontext.gregs[REG_RIP];
    sp = (unsigned long long)uc->uc_mcontext.gregs[REG_RSP];
  }
  unsigned long long addr = info ? (unsigned long long)(uintptr_t)info->si_addr : 0;
  if (sig == SIGABRT || (info && info->si_code <= 0)) addr = 0;  // sent signals carry no address
  const char *name = signal_name(sig);
  int fd = s_report_path[0] ? open(s_report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
  if (fd >= 0) {
    char buf[256];
    int n = snprintf(buf, sizeof buf, "FATAL SIGNAL: %s (%d) at address 0x%llx\npc=0x%llx, lr=0x%llx, sp=0x%llx\n",
                     name, sig, addr, pc, lr, sp);
    if (n > 0) {
      ssize_t w = write(fd, buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
      (void)w;
    }
    close(fd);
  }
  char kind[80];
  snprintf(kind, sizeof kind, "%s (code %d, addr %llx)", name, info ? info->si_code : 0, addr);
  rt_fault_report(kind, addr, pc, lr);
}

static uintptr_t exe_base() {
  Dl_info di;
  if (dladdr((void *)&plat_print_backtrace, &di) && di.dli_fbase) return (uintptr_t)di.dli_fbase;
  return 0;
}

const char *plat_symbol(void *address, uintptr_t *offset) {
  static thread_local char t_name[1024];
  Dl_info di;
  if (!dladdr(address, &di) || !di.dli_fname || !di.dli_fname[0]) return nullptr;
  // glibc names the main program by argv[0], so the executable is recognised by its load address.
  if ((uintptr_t)di.dli_fbase == exe_base()) return nullptr;
  const char *slash = strrchr(di.dli_fname, '/');
  const char *base = slash ? slash + 1 : di.dli_fname;
  size_t n = strlen(base);
  if (n >= sizeof t_name) n = sizeof t_name - 1;
  memcpy(t_name, base, n);
  t_name[n] = 0;
  if (offset) *offset = (uintptr_t)address - (uintptr_t)di.dli_fbase;
  return t_name;
}

void plat_print_backtrace() {
  void *frames[64];
  int n = backtrace(frames, 64);
  uintptr_t base = exe_base();
  for (int i = 0; i < n; i++) {
    uintptr_t a = (uintptr_t)frames[i], off = 0;
    const char *name = rt_host_fn_name(a, &off);
    if (!name) name = plat_symbol(frames[i], &off);
    if (name)
      log_raw_printf("  #%-2d %016llx %s+%llx\n", i, (unsigned long long)a, name, (unsigned long long)off);
    else
      log_raw_printf("  #%-2d %016llx vornrecomp+%llx\n", i, (unsigned long long)a,
                     (unsigned long long)(base ? a - base : 0));
  }
}

// ---- Error boxes ----
// A box is shown by a helper process, this same executable started again with BOX_ARG, and the caller
// waits until the user closes it. SDL's X11 box runs in a child process of its own, which stays on screen
// with parent 1 when the process that asked for it ends first (another thread's fatal stop, a kill). The
// helper gets a signal when we end, whatever the way, and then kills its process group, SDL's child with it.

static const char BOX_ARG[] = "--recomp-error-box";
enum { BOX_COLUMNS = 72 };  // the box's width, in characters of its font
static std::atomic<bool> s_display_lost{false};

void plat_display_lost() { s_display_lost.store(true); }

static void box_helper_orphaned(int) { kill(0, SIGKILL); }

// SDL's box is as wide as the longest line of its text: a message with a long path would run off the
// screen. Lines are broken at blanks so none is longer than `width` characters; a word longer than that
// is broken after its last "/" that fits, else at the width (never inside a character).
static size_t utf8_chars(const char *s, size_t n) {
  size_t k = 0;
  for (size_t i = 0; i < n; i++) k += ((unsigned char)s[i] & 0xC0) != 0x80;
  return k;
}

void plat_wrap_text(const char *in, char *out, size_t capacity, int width) {
  if (!capacity) return;
  size_t o = 0, line = 0;  // out's length, where its last line starts
  auto room = [&](size_t n) { return o + n < capacity; };
  const char *p = in;
  while (*p) {
    if (*p == '\n' || *p == ' ') {
      const char *w = p;
      bool newline = false;
      for (; *w == ' ' || *w == '\n'; w++) newline |= *w == '\n';
      size_t word = strcspn(w, " \n");
      size_t col = utf8_chars(out + line, o - line);
      if (!*w) break;  // blanks at the end go
      if (!room(1)) break;
      if (newline || (col > 0 && col + 1 + utf8_chars(w, word) > (size_t)width)) {
        out[o++] = '\n';
        line = o;
      } else if (col > 0) {
        out[o++] = ' ';
      }
      p = w;
      continue;
    }
    unsigned char c = (unsigned char)*p;
    if ((c & 0xC0) != 0x80 && utf8_chars(out + line, o - line) == (size_t)width) {
      // A word as long as the line: after its last "/" on the line, else here.
      size_t at = o;
      for (size_t i = o; i > line + 1; i--)
        if (out[i - 1] == '/') {
          at = i;
          break;
        }
      if (!room(1)) break;
      memmove(out + at + 1, out + at, o - at);
      out[at] = '\n';
      o++;
      line = at + 1;
    }
    if (!room(1)) break;
    out[o++] = (char)c;
    p++;
  }
  // A character cut by the end of the buffer goes whole.
  size_t lead = o;
  while (lead > 0 && ((unsigned char)out[lead - 1] & 0xC0) == 0x80) lead--;
  if (lead > 0 && (unsigned char)out[lead - 1] >= 0xC0) {
    unsigned char b = (unsigned char)out[--lead];
    size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (o - lead < want) o = lead;
  }
  out[o] = 0;
}

// Runs before main (glibc hands constructors the program's arguments) in every program that links this
// file, so the helper never gets to start-up, or to a test program's own main.
__attribute__((constructor)) static void box_helper(int argc, char **argv, char **) {
  if (argc != 4 || !argv || strcmp(argv[1], BOX_ARG) != 0) return;
  if (setpgid(0, 0) != 0) _exit(2);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = box_helper_orphaned;
  sigaction(SIGTERM, &sa, nullptr);
  // The parent-death signal was set before the exec; it may have fired before the handler was there.
  if (getppid() != (pid_t)atoi(argv[2])) _exit(2);
  static char wrapped[8192];
  plat_wrap_text(argv[3], wrapped, sizeof wrapped, BOX_COLUMNS);
  int r = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "VORN Recomp", wrapped, nullptr);
  _exit(r == 0 ? 0 : 1);
}

static volatile sig_atomic_t s_box_signal;
static void box_interrupted(int sig) { s_box_signal = sig; }

// Whether a box can be shown at all: VORN_NO_BOX (set to anything) keeps boxes away, for tests and
// unattended runs, and without a display there is nowhere to show one. The text is in the log either way.
static bool boxes_possible() {
  if (getenv("VORN_NO_BOX") || s_display_lost.load()) return false;
  const char *x = getenv("DISPLAY"), *wl = getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

// Shows the text in a modal error box and returns when the user has closed it, or when an interrupt or a
// termination signal asks the program to end: the box goes with it, and the caller ends the program as
// it would have after the click.
static void show_box(const char *text) {
  if (!boxes_possible()) return;
  pid_t parent = getpid();
  char pid_text[16];
  snprintf(pid_text, sizeof pid_text, "%d", (int)parent);
  const char *argv[] = {"vornrecomp", BOX_ARG, pid_text, text, nullptr};
  // Set before the fork: a signal that comes while the helper starts is not lost. The helper's exec
  // gives it the default handlers back.
  struct sigaction sa, old_int, old_term;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = box_interrupted;
  sigemptyset(&sa.sa_mask);
  s_box_signal = 0;
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: other threads may hold any lock.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(2);
    execv("/proc/self/exe", (char *const *)argv);
    _exit(127);
  }
  if (pid < 0) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    log_printf("[plat] no error box: %s\n", strerror(errno));
    return;
  }
  // Polled, not waited for: the signal may be taken by any thread, and then no wait here is interrupted.
  int status = 0;
  bool ended = false;
  while (!ended) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) {
      ended = got == pid;
      break;
    }
    if (s_box_signal) {
      int sig = s_box_signal;
      kill(pid, SIGTERM);  // the helper takes SDL's own box process with it
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      log_printf("[plat] %s: the error box is closed and the program ends\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
      sigaction(SIGINT, &old_int, nullptr);
      sigaction(SIGTERM, &old_term, nullptr);
      return;
    }
    usleep(20000);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) log_printf("[plat] the error box could not be shown\n");
}

void plat_show_error_box(const char *message) { show_box(message); }

void plat_error_box(const char *message) {
  log_printf("\n*** %s\n", message);
  fflush(stderr);
  // Also before the main window exists: started from a desktop launcher, a failure of the game files
  // or of the window itself is otherwise seen by nobody.
  show_box(message);
}

void plat_fatal_notice() {
  if (!g_own_log) return;
  char folder[1024] = "the VORNRecomp folder";
  char user[1024];
  if (plat_user_dir(user, sizeof user)) snprintf(folder, sizeof folder, "%s", user);
  char text[1200];
  snprintf(text, sizeof text, "The game stopped because of an error. Check log.txt in %s.", folder);
  log_raw_printf("\n*** %s\n", text);
  // Never a box from inside a signal handler (the crashed thread may hold the X11 or malloc lock), nor
  // while any thread's crash report is under way: the watchdog must stay armed for that one.
  if (t_in_crash || s_crashing.load() || !ui_window()) return;
  // The report is complete: the watchdog guards a report that hangs, not a box the user is reading.
  alarm(0);
  show_box(text);
}

void plat_edr_layer(bool on) {
  if (!ui_window()) return;
  // No Metal layer on this platform: HDR output runs with a headroom of 1.0.
  log_printf("[hdr] EDR on the window's layer: %s\n", "no layer");
}
