// Guest thread dumps and guest stack scans: without unwind information, a return address on a guest stack
// is recognised as a word that points just after a call instruction in the game's code.
#include <ctime>
#include <unistd.h>

#include "os/kernel/kernel.h"
#include "core/owners.h"
#include "shell/log.h"

enum : uint32_t { CODE_LO = 0x200004, CODE_HI = 0x2800000 };

// Dumps and scans read the registers and stacks of threads that may be running. A stale value is fine for a
// diagnostic, so these reads are plain loads the race detector is told to leave alone.
__attribute__((no_sanitize("thread"))) static uint32_t racy_read32(const void *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
static uint32_t racy_guest32(uint32_t address) { return racy_read32(kmem(address)); }

static bool is_return_address(uint32_t w) {
  if (w < CODE_LO || w >= CODE_HI || (w & 3)) return false;
  uint32_t insn = racy_guest32(w - 4);
  bool blx_reg = (insn & 0x0FFFFFF0) == 0x012FFF30;
  bool bl = ((insn >> 24) & 0xF) == 0xB;
  bool blx_imm = insn >= 0xFA000000u && insn <= 0xFBFFFFFFu;
  return blx_reg || bl || blx_imm;
}

struct caller_scan {
  uint32_t max_words;
  int max_callers;
  size_t min_room;   // stop when fewer bytes than this remain in the text
  bool mapped_only;  // stop at the first word outside mapped memory
};

static int scan_callers(uint32_t sp, const caller_scan &how, char *out, size_t size) {
  size_t used = 0;
  int found = 0;
  out[0] = 0;
  for (uint32_t i = 0; i < how.max_words && found < how.max_callers; i++) {
    if (size - used < how.min_room) break;
    uint32_t at = sp + 4 * i;
    if (how.mapped_only && !kernel_mapped(at, 4)) break;
    uint32_t w = racy_guest32(at);
    if (!is_return_address(w)) continue;
    used += (size_t)snprintf(out + used, size - used, " %x", w);
    found++;
  }
  return found;
}

// The thread dump and the stack log: 1,536 bytes of stack, 10 callers, 388 characters of a 400-byte text.
static const caller_scan dump_scan = {384, 10, 13, false};

static void dump_callers(uint32_t sp, char out[400]) {
  out[0] = 0;
  if (sp <= 0xFFFFF9FF) scan_callers(sp, dump_scan, out, 400);
}

int kernel_stack_callers(uint32_t sp, char *out, size_t size) {
  if (size < 13) {
    if (size) out[0] = 0;
    return 0;
  }
  out[0] = 0;
  if (sp > 0xFFFFF9FF) return 0;
  return scan_callers(sp, caller_scan{384, 10, 12, false}, out, size);
}

int kernel_game_callers(uint32_t sp, char *out, size_t size) {
  if (size < 13) {
    if (size) out[0] = 0;
    return 0;
  }
  out[0] = 0;
  if (sp > 0xFFFFEFFF) return 0;
  return scan_callers(sp, caller_scan{1024, 8, 12, true}, out, size);
}

static const char *symbol_or_unknown(uint32_t address, uint32_t *offset) {
  const char *name = loader_symbol_at(address, offset);
  return name ? name : "?";
}

void kernel_log_guest_stack(const char *message, const guest_cpu *ctx) {
  char callers[400];
  dump_callers(ctx->r[GUEST_SP], callers);
  uint32_t lr = ctx->r[GUEST_LR], off = 0;
  const char *sym = symbol_or_unknown(lr, &off);
  log_printf("%s: lr %x (%s+%x), callers:%s\n", message, lr, sym, off, callers);
}

static const char *wait_kind_name(uint32_t kind) {
  static const char *const names[] = {"running", "mutex", "condvar", "arbiter"};
  return kind < 4 ? names[kind] : "?";
}

static bool lock_within_a_second() {
  for (int i = 0; i < 200; i++) {
    if (pthread_mutex_trylock(&g_klock) == 0) return true;
    timespec ts = {0, 5000000};
    nanosleep(&ts, nullptr);
  }
  return pthread_mutex_trylock(&g_klock) == 0;
}

void kernel_dump_threads(const char *reason, bool all) {
  if (!lock_within_a_second()) {
    log_printf("[threads] ---- no dump (%s): the kernel lock stayed held for 1 s\n", reason);
    return;
  }
  log_printf("[threads] ---- dump (%s)\n", reason);
  for (guest_thread *t = g_threads; t; t = t->next) {
    if (!t->started || t->exited) continue;
    uint32_t lr = racy_read32(&t->cpu.r[GUEST_LR]), sp = racy_read32(&t->cpu.r[GUEST_SP]), off = 0;
    const char *sym = symbol_or_unknown(lr, &off);
    log_printf("[threads] id %llu handle %x entry %x prio %d %s%s addr %x lr %x (%s+%x) sp %x\n",
               (unsigned long long)t->id, t->handle, t->entry, t->priority, wait_kind_name(t->wait_kind),
               t->in_wait_sync ? " (WaitSynchronization)" : "", t->wait_addr, lr, sym, off, sp);
    if (t->wait_kind == WAIT_MUTEX && t->wait_addr)
      log_printf("[threads]     mutex word %x\n", kmem_load_acquire(t->wait_addr));
    if (t->in_wait_sync)
      for (int32_t i = 0; i < t->wait_count && i < 8; i++)
        log_printf("[threads]     handle %x\n", kmem_read32(t->wait_handles + 4 * i));
    if (!all && t->wait_kind == WAIT_NONE && !t->in_wait_sync) continue;
    char callers[400];
    dump_callers(sp, callers);
    log_printf("[threads]     callers:%s\n", callers);
  }
  pthread_mutex_unlock(&g_klock);
}

void dump_threads(unsigned seconds) {
  sleep(seconds);
  for (;;) {
    kernel_dump_threads("VORN_DUMP_THREADS", false);
    sleep(10);
  }
}
