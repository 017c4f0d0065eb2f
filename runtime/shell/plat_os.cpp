// The small operating-system layer: the monotonic clock and sleeping, process probes, the executable's
// path, the user folder, folder creation, counting files and path conversion. Each call is a thin,
// synchronous wrapper with a fixed contract.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exit.h"
#include "shell/log.h"
#include "shell/plat.h"

enum { SLEEP_SPIN_NS = 200000, PATH_BUF = 1024 };

uint64_t plat_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void plat_sleep_until_ns(uint64_t deadline) {
  for (;;) {
    uint64_t now = plat_now_ns();
    if (now >= deadline) return;
    uint64_t left = deadline - now;
    if (left >= SLEEP_SPIN_NS) {
      timespec ts = {(time_t)(left / 1000000000ull), (long)(left % 1000000000ull)};
      nanosleep(&ts, nullptr);
    } else {
      sched_yield();
    }
  }
}

void plat_init() { signal(SIGPIPE, SIG_IGN); }

int plat_process_id() { return (int)getpid(); }

bool plat_wait_process(int pid) {
  // kill(0, ...) and kill(-n, ...) probe process groups, not one process.
  if (pid <= 0) {
    log_printf("[plat] wait for process %d: not a process id\n", pid);
    return false;
  }
  for (int attempt = 0; attempt < 3000; attempt++) {
    if (kill((pid_t)pid, 0) != 0) return errno == ESRCH;
    timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

bool plat_exe_path(char *out, size_t size) {
  char link[PATH_BUF];
  ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0) return false;
  link[n] = 0;
  char real[PATH_BUF];
  const char *path = realpath(link, real) ? real : link;
  size_t len = strlen(path);
  if (len >= size) {
    log_printf("[plat] executable path does not fit %zu bytes: %s\n", size, path);
    return false;
  }
  memcpy(out, path, len + 1);
  return true;
}

bool plat_user_dir(char *out, size_t size) {
  char path[PATH_BUF];
  if (!plat_user_dir_name(path, sizeof path) || strlen(path) >= size) return false;
  if (!mkdir_p(path)) return false;
  memcpy(out, path, strlen(path) + 1);
  return true;
}

bool plat_user_dir_name(char *out, size_t size) {
  char path[PATH_BUF];
  const char *xdg = getenv("XDG_DATA_HOME");
  const char *home = getenv("HOME");
  int n;
  if (xdg && xdg[0] == '/')
    n = snprintf(path, sizeof path, "%s/VORNRecomp", xdg);
  else if (home && home[0])
    n = snprintf(path, sizeof path, "%s/.local/share/VORNRecomp", home);
  else
    return false;
  if (n < 0 || (size_t)n >= sizeof path || (size_t)n >= size) {
    log_printf("[plat] user folder path too long\n");
    return false;
  }
  memcpy(out, path, (size_t)n + 1);
  return true;
}

const char *plat_host_arch() {
#if defined(__x86_64__)
  return "x86-64";
#elif defined(__aarch64__)
  return "ARM64";
#elif defined(__riscv) && __riscv_xlen == 64
  return "RISC-V";
#else
  return "";
#endif
}

static bool is_dir(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool mkdir_p(const char *path) {
  char buf[PATH_BUF];
  size_t len = strlen(path);
  if (len == 0) return false;
  // A cut path would name another folder: refuse instead.
  if (len >= sizeof buf) {
    log_printf("[plat] folder path too long (%zu bytes): %.64s...\n", len, path);
    return false;
  }
  memcpy(buf, path, len + 1);
  for (size_t i = 1; i < len; i++) {
    if (buf[i] != '/') continue;
    buf[i] = 0;
    if (!is_dir(buf) && mkdir(buf, 0777) != 0 && errno != EEXIST) return false;
    buf[i] = '/';
  }
  if (is_dir(buf)) return true;
  return mkdir(buf, 0777) == 0 || errno == EEXIST;
}

bool plat_use_folder(const char *path, char *out, size_t size) {
  if (!path || !path[0]) return false;
  size_t len = strlen(path);
  if (len >= size) return false;
  memcpy(out, path, len + 1);
  mkdir_p(out);
  return is_dir(out);
}

// The folders on the way down, so that a symbolic link back to an ancestor ends the descent.
struct count_visit {
  dev_t dev;
  ino_t ino;
  const count_visit *up;
};

static int count_files(const char *path, int depth, const count_visit *up) {
  if (depth > 32) return 0;
  struct stat self;
  if (stat(path, &self) != 0) return 0;
  for (const count_visit *v = up; v; v = v->up)
    if (v->dev == self.st_dev && v->ino == self.st_ino) return 0;
  count_visit here = {self.st_dev, self.st_ino, up};
  DIR *d = opendir(path);
  if (!d) return 0;
  int total = 0;
  char child[PATH_BUF];
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int n = snprintf(child, sizeof child, "%s/%s", path, e->d_name);
    if (n < 0 || (size_t)n >= sizeof child) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat st;
      if (stat(child, &st) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG)
      total++;
    else if (type == DT_DIR)
      total += count_files(child, depth + 1, &here);
  }
  closedir(d);
  return total;
}

int plat_count_files(const char *path) { return count_files(path, 0, nullptr); }

char *plat_utf8_path(const char *path, char *out, size_t size) {
  if (size == 0) return out;
  size_t len = strlen(path);
  if (len >= size) len = size - 1;
  memcpy(out, path, len);
  out[len] = 0;
  return out;
}

bool plat_plain_entry(const char *path, bool folder) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// Xlib's own answer to a lost display connection is exit(1) from whichever thread noticed: the exit
// handlers then run while that thread may hold the locks they need (the window placement's, Xlib's), and
// the process waits in a futex for ever. The program ends here instead, at once, with the runtime's code.
static int display_lost(void *) {
  plat_display_lost();
  log_raw("FATAL: the connection to the X display was lost\n");
  rt_blame(EXIT_RUNTIME);
  rt_fatal_stop("the connection to the display was lost");
}

// Xlib's XErrorEvent, as its public header lays it out (the header itself is kept out of this file: its
// macros clash with ordinary names).
struct x_error_event {
  int type;
  void *display;
  unsigned long resource;
  unsigned long serial;
  unsigned char error_code, request_code, minor_code;
};

// A request the display refused (our window destroyed from outside, say) goes to Xlib's default error
// handler, which is exit(1) from whichever thread made the request: the same trouble as a lost connection,
// and a code that says nothing. The program ends as for a lost display.
static int display_refused(void *, x_error_event *e) {
  log_raw_printf("FATAL: the X display refused a request (error %d, request %d.%d, resource %lx): the window was "
                 "closed from outside or the display failed\n",
                 e ? e->error_code : 0, e ? e->request_code : 0, e ? e->minor_code : 0, e ? e->resource : 0ul);
  rt_blame(EXIT_RUNTIME);
  rt_fatal_stop("the connection to the display was lost");
}

void plat_x11_display(void *handle) {
  if (!handle) return;
  // SDL loads Xlib itself, by name: use the copy it loaded, without linking against it.
  void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return;
  using io_handler = int (*)(void *);
  auto set_io_handler = (io_handler(*)(io_handler))dlsym(lib, "XSetIOErrorHandler");
  if (set_io_handler) set_io_handler(display_lost);
  using error_handler = int (*)(void *, x_error_event *);
  auto set_error_handler = (error_handler(*)(error_handler))dlsym(lib, "XSetErrorHandler");
  if (set_error_handler) set_error_handler(display_refused);
  dlclose(lib);  // SDL holds its own reference
}
