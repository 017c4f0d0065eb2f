// Exit routine, blame and the fatal trace. The trace and the fault report may run inside a signal
// handler on any thread: they format into stack buffers, write with write(2), take no lock, allocate
// nothing and show no window (the platform's notice decides that for itself).
#include "core/exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/owners.h"
#include "shell/log.h"
#include "shell/plat.h"

static uint32_t g_status;
static thread_local uint32_t t_blame;
static bool s_exit_hook_armed;

// One row per exit code; any other code reads "?".
static const struct { int code; const char *meaning; } k_exit_meanings[] = {
    {EXIT_NORMAL, "closed normally"},
    {EXIT_RUNTIME, "a crash in the port's own code"},
    {EXIT_GAME, "a crash in the game's code"},
    {EXIT_PLUGIN, "a crash in a Forge plugin"},
    {EXIT_MOD, "a crash in a mod's subsdk"},
    {EXIT_ENGINE_MODULE, "a crash in an engine module"},
    {EXIT_CANT_START, "can't start on this PC"},
    {EXIT_RESTART, "closed to restart"},
};

const char *rt_exit_meaning(int code) {
  for (const auto &row : k_exit_meanings)
    if (row.code == code) return row.meaning;
  return "?";
}

// Registered at start-up, after static initialisation and before any other exit handler, so it runs
// last of them: guest threads may still be running, so the process ends here instead of going on to
// the C++ static destructors.
static void final_exit() {
  fflush(nullptr);
  _exit((int)g_status);
}

enum { EXIT_STEPS = 4 };
static std::atomic<void (*)()> s_exit_steps[EXIT_STEPS];

void rt_exit_first(void (*step)()) {
  for (auto &slot : s_exit_steps) {
    void (*empty)() = nullptr;
    if (slot.compare_exchange_strong(empty, step)) return;
  }
  log_printf("[exit] more than %d steps before the exit handlers: one is left out\n", EXIT_STEPS);
}

void rt_exit(int code) {
  g_status = (uint32_t)code;
  log_printf("[exit] code %d (%s)\n", code, rt_exit_meaning(code));
  audio_wav_finish();  // here, not in an exit handler: the renderer's handler ends the process itself
  for (auto &slot : s_exit_steps)
    if (void (*step)() = slot.load()) step();
  if (!s_exit_hook_armed) {
    // Before the crash handler is installed nothing registers exit handlers; end at once.
    fflush(nullptr);
    _exit(code);
  }
  exit(code);
}

int rt_exit_status() { return (int)g_status; }

void rt_blame(uint32_t code) { t_blame = code; }
uint32_t rt_blamed() { return t_blame; }

static bool in_plugin_area(uint32_t a) { return (a >= 0x3200000 && a < 0x4000000) || (a >= 0xF0100000 && a < 0xF8100000); }

uint32_t rt_blame_guest(uint32_t address, uint32_t fallback) {
  uint32_t n = g_nmodules < (uint32_t)LOADER_MAX_MODULES ? g_nmodules : (uint32_t)LOADER_MAX_MODULES;
  for (uint32_t i = 0; i < n; i++) {
    const guest_module &m = g_modules[i];
    if (address >= m.base && (uint64_t)address < (uint64_t)m.base + m.image_size) {
      if (i <= 1) return EXIT_GAME;
      return i < g_nexefs ? EXIT_MOD : EXIT_PLUGIN;
    }
  }
  if (in_plugin_area(address)) return EXIT_PLUGIN;
  return fallback;
}

#ifndef VORN_GAME_LIB_NAME
#define VORN_GAME_LIB_NAME "vorngame.so"
#endif

uint32_t rt_blame_host(uintptr_t host_pc) {
  if (g_ip_pc) return rt_blame_guest(g_ip_pc, EXIT_RUNTIME);
  if (uint32_t guest = rt_host_fn_addr(host_pc)) return rt_blame_guest(guest, EXIT_GAME);
  if (engine_module_at((const void *)host_pc)) return EXIT_ENGINE_MODULE;
  uintptr_t off = 0;
  const char *file = plat_symbol((void *)host_pc, &off);
  if (file && strcmp(file, VORN_GAME_LIB_NAME) == 0) return EXIT_GAME;
  return EXIT_RUNTIME;
}

void rt_fatal_trace() {
  int code = t_blame ? (int)t_blame : EXIT_RUNTIME;
  plat_crash_watchdog(code);
  log_raw("host backtrace (guest functions are f_<addr>):\n");
  plat_print_backtrace();
  if (const guest_cpu *cpu = kernel_current_cpu()) {
    uint32_t off = 0;
    const char *sym = loader_symbol_at(cpu->r[GUEST_LR], &off);
    if (!sym) sym = "?";
    log_raw_printf("guest: sp=%08x lr=%08x (%s+%x) pc=%08x\n", cpu->r[GUEST_SP], cpu->r[GUEST_LR], sym, off,
                   cpu->target);
    for (int i = 0; i < 16; i += 4)
      log_raw_printf("  r%-2d %08x  r%-2d %08x  r%-2d %08x  r%-2d %08x\n", i, cpu->r[i], i + 1, cpu->r[i + 1],
                     i + 2, cpu->r[i + 2], i + 3, cpu->r[i + 3]);
  }
  log_raw_printf("[exit] code %d (%s)\n", code, rt_exit_meaning(code));
  // Every line above went out through write(2): there is nothing to flush, and fflush would take the
  // stdio lock that the crashed thread may hold.
  plat_fatal_notice();
  _exit(code);
}

void rt_fatal_stop(const char *label) {
  int code = t_blame ? (int)t_blame : EXIT_RUNTIME;
  plat_crash_watchdog(code);
  log_raw_printf("[exit] code %d (%s)\n", code, label);
  plat_fatal_notice();
  _exit(code);
}

[[noreturn]] static void guest_stop(uint32_t pc, const char *line) {
  rt_blame(rt_blame_guest(pc, EXIT_RUNTIME));
  log_raw(line);
  rt_fatal_trace();
}

void rt_udf(guest_cpu *, uint32_t pc) {
  char line[96];
  snprintf(line, sizeof line, "FATAL: undefined instruction / trap at %x\n", pc);
  guest_stop(pc, line);
}

void rt_thumb(guest_cpu *, uint32_t pc) {
  char line[96];
  snprintf(line, sizeof line, "FATAL: BLX to Thumb code at %x\n", pc);
  guest_stop(pc, line);
}

void rt_bkpt(guest_cpu *, uint32_t immediate, uint32_t pc) {
  char line[96];
  snprintf(line, sizeof line, "FATAL: bkpt #%u at %x\n", immediate, pc);
  guest_stop(pc, line);
}

// The name of a host code address for the fault report: the generated function, else the platform's
// name; "?" when neither gives a usable one.
static const char *host_name(uint64_t addr, uintptr_t *offset) {
  *offset = 0;
  const char *name = rt_host_fn_name((uintptr_t)addr, offset);
  if (!name) name = plat_symbol((void *)(uintptr_t)addr, offset);
  if (!name || !name[0] || strnlen(name, 300) >= 300) {
    *offset = 0;
    return "?";
  }
  return name;
}

void rt_fault_report(const char *kind, uint64_t fault_addr, uint64_t host_pc, uint64_t host_lr) {
  uintptr_t pc_off = 0, lr_off = 0;
  char pc_name[300], lr_name[300];
  // Copied at once: both names may come from the same thread-local buffer.
  snprintf(pc_name, sizeof pc_name, "%s", host_name(host_pc, &pc_off));
  snprintf(lr_name, sizeof lr_name, "%s", host_name(host_lr, &lr_off));
  char guest[40] = "";
  uintptr_t lo = (uintptr_t)plat_window_lo();
  if (lo && fault_addr >= lo && fault_addr - lo < (1ull << 32))
    snprintf(guest, sizeof guest, " (guest %08llx)", (unsigned long long)(fault_addr - lo));
  log_raw_printf("\n*** %s accessing %#llx%s\n    host pc %llx (%s+%llx)\n    host lr %llx (%s)\n", kind,
                 (unsigned long long)fault_addr, guest, (unsigned long long)host_pc, pc_name,
                 (unsigned long long)pc_off, (unsigned long long)host_lr, lr_name);
  engine_modules_report();
  rt_blame(rt_blame_host((uintptr_t)host_pc));
  rt_fatal_trace();
}

void crash_handler_install() {
  static std::once_flag armed;
  std::call_once(armed, [] {
    atexit(final_exit);
    s_exit_hook_armed = true;
  });
  plat_crash_handler_install();
}
