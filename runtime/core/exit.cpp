// Exit routine, blame and the fatal trace. The trace may run inside a signal handler on any thread,
// so it formats into stack buffers and writes with write(2).
#include "core/exit.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "shell/log.h"
#include "shell/plat.h"

static uint32_t g_status;
static thread_local uint32_t t_blame;

const char *rt_exit_meaning(int code) {
  switch (code) {
    case 0: return "closed normally";
    case 20: return "a crash in the port's own code";
    case 21: return "a crash in the game's code";
    case 22: return "a crash in a Forge plugin";
    case 23: return "a crash in a mod's subsdk";
    case 24: return "a crash in an engine module";
    case 30: return "can't start on this PC";
    case 31: return "closed to restart";
    default: return "?";
  }
}

void rt_exit(int code) {
  g_status = (uint32_t)code;
  log_printf("[exit] code %d (%s)\n", code, rt_exit_meaning(code));
  fflush(stderr);
  exit(code);
}

int rt_exit_status() { return (int)g_status; }

void rt_blame(uint32_t code) { t_blame = code; }
uint32_t rt_blamed() { return t_blame; }

void rt_fatal_trace() {
  int code = t_blame ? (int)t_blame : 20;
  plat_crash_watchdog(code);
  log_raw("host backtrace (guest functions are f_<addr>):\n");
  plat_print_backtrace();
  log_raw_printf("[exit] code %d (%s)\n", code, rt_exit_meaning(code));
  plat_fatal_notice();
  _exit(code);
}

void rt_fault_report(const char *kind, uint64_t fault_addr, uint64_t host_pc, uint64_t host_lr) {
  plat_crash_watchdog(20);
  uintptr_t lo = (uintptr_t)plat_window_lo(), hi = (uintptr_t)plat_window_hi();
  char guest[32] = "";
  if (lo && fault_addr >= lo && fault_addr < hi)
    snprintf(guest, sizeof guest, " (guest %08llx)", (unsigned long long)(fault_addr - lo));
  log_raw_printf("\n*** %s accessing %#llx%s\n    host pc %llx (?+0)\n    host lr %llx (?)\n", kind,
                 (unsigned long long)fault_addr, guest, (unsigned long long)host_pc,
                 (unsigned long long)host_lr);
  if (!t_blame) t_blame = 20;
  rt_fatal_trace();
}

void crash_handler_install() { plat_crash_handler_install(); }
