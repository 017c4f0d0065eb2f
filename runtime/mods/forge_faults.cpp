// The plugin host's share of fault and crash reports: rate-limited warnings for suspicious accesses by
// interpreted plugin or mod code, the plugin file call a thread is in, the plugins' return addresses on a
// guest stack, and the files plugins hold open.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/guest_cpu.h"
#include "core/interp.h"
#include "mods/forge.h"
#include "mods/forge_api.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "shell/abort.h"
#include "shell/log.h"

// Supplies what fault and crash reports say about plugins. forge_guest_fault turns a suspicious
// access into a log warning that names the module, keeping one record per module under fault_lock
// so that a repeated pc stays silent and a noisy module is muted. The other entry points gather
// state for a report: the calling thread's own fs_call text, plugin return addresses found by
// scanning a guest stack, and the open_files table read under forge_lock.
forge_open_file open_files[FORGE_OPEN_FILES];
thread_local char fs_call[FORGE_FS_CALL];

namespace {

enum { FAULT_PCS = 128, FAULT_WARNINGS = 20 };

struct fault_record {
  uint32_t pcs[FAULT_PCS];
  uint32_t count, warnings;
  bool muted;
};
fault_record faults[LOADER_MAX_MODULES];
std::mutex fault_lock;

// Matches by module pointer; a module that belongs to no plugin goes by the loader's name.
const char *module_label(uint32_t slot) {
  for (int i = 0; i < g_forge_nplugins; i++)
    if (g_forge_plugins[i].module == &g_modules[slot]) return g_forge_plugins[i].name;
  return g_modules[slot].name;
}

}  // namespace

void forge_guest_fault(uint32_t pc, uint32_t address, int size, int kind, const char *reason) {
  if (forge_level() >= FORGE_ERROR) return;
  uint32_t n = loader_count(), slot = 0;
  // Starting at 2 lets slot 0 stand for "not found". The subtraction is unsigned, so a pc below
  // base wraps to a huge offset and fails the test too.
  for (uint32_t i = 2; i < n && !slot; i++)
    if (pc - g_modules[i].base < g_modules[i].image_size) slot = i;
  if (!slot) return;  // the game's own code
  bool muted_now;
  {
    std::lock_guard<std::mutex> g(fault_lock);
    fault_record &f = faults[slot];
    if (f.muted) return;
    for (uint32_t i = 0; i < f.count; i++)
      if (f.pcs[i] == pc) return;
    if (f.count < FAULT_PCS) f.pcs[f.count++] = pc;
    f.warnings++;
    // Each new pc raises count and warnings together, so the twentieth distinct pc brings the
    // module's last warning.
    muted_now = f.warnings == FAULT_WARNINGS || f.count == FAULT_PCS;
    f.muted = muted_now;
  }
  const char *name = module_label(slot);
  char size_text[16] = "";
  if (size) snprintf(size_text, sizeof size_text, "%d-byte", size);
  char regs[80] = "";
  if (const guest_cpu *c = g_ip_cpu)
    snprintf(regs, sizeof regs, " r0=%X r1=%X r2=%X r3=%X lr=%X", c->r[0], c->r[1], c->r[2], c->r[3], c->r[GUEST_LR]);
  flog(FORGE_WARN, "%s: %s%s%s at 0x%08X (%s) by code at +0x%X (pc %08X)%s", name, size_text, size ? " " : "",
       kind == 0 ? "read" : kind == 1 ? "write" : "access", address, reason ? reason : "", pc - g_modules[slot].base, pc,
       regs);
  if (muted_now) flog(FORGE_WARN, "%s: further memory warnings from this plugin are suppressed", name);
}

const char *forge_abort_context() { return fs_call[0] ? fs_call : nullptr; }

namespace {

// A return address: the instruction before it is a call (BLX register, BL with any condition, BLX
// immediate).
bool after_call(uint32_t word) {
  // The mask drops the condition and the register: 0xE12FFF3C (blx r12) becomes 0x012FFF30. An
  // unmapped address reads as 0, which matches no call form.
  uint32_t insn = forge_gword(word - 4);
  return (insn & 0x0FFFFFF0) == 0x012FFF30 || (insn >> 24 & 0xF) == 0xB || (insn >= 0xFA000000 && insn <= 0xFBFFFFFF);
}

}  // namespace

int forge_stack_plugins(uint32_t sp, char *buf, size_t size) {
  if (size) buf[0] = 0;
  // From 0xFFFFE000 up, sp + 8192 would wrap and the loop's end would lie below its start.
  if (!g_forge_nplugins || sp > 0xFFFFDFFFu || size < 81) return 0;
  int found = 0;
  size_t used = 0;
  for (uint32_t a = sp; a < sp + 8192 && found < 6 && size - used >= 80; a += 4) {
    if (!kernel_mapped(a, 4)) break;
    uint32_t w = forge_gword(a);
    if (w % 4) continue;
    for (int i = 0; i < g_forge_nplugins; i++) {
      const guest_module *m = g_forge_plugins[i].module;
      // after_call reads the word before w, so an offset under 4 would look outside the module.
      if (w - m->base < 4 || w - m->base >= m->image_size || !after_call(w)) continue;
      int k = snprintf(buf + used, size - used, " %s+%x", g_forge_plugins[i].name, w - m->base);
      // A cut entry leaves used on the NUL with one byte left, which ends the scan.
      if (k > 0) used += (size_t)k < size - used ? (size_t)k : size - used - 1;
      found++;
      break;
    }
  }
  return found;
}

int forge_log_open_files(const char *prefix) {
  int n = 0;
  forge_lock();
  for (const forge_open_file &f : open_files) {
    if (!f.path[0]) continue;
    log_printf("%s: %s (mode %u%s) from plugin %s\n", prefix, f.path, f.mode, f.mode & 6 ? ", writing" : "", f.plugin);
    n++;
  }
  forge_unlock();
  return n;
}
