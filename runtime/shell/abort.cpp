// The game's ways of giving up (a failed SDK check, abort, exit), replaced by host functions that log what
// helps find the cause and end the process with the exit code of whoever is to blame.
#include <cstdio>
#include <cstring>

#include "core/exit.h"
#include "core/guest_cpu.h"
#include "os/fs/fs.h"
#include "os/kernel/kernel.h"
#include "core/hle.h"
#include "shell/abort.h"
#include "shell/log.h"
#include "shell/plat.h"

enum : uint32_t { GAME_ERROR_ROUTINE_LR = 0xA3E1C8, RESULT_NO_FILE_HINT = 0x327202 };

// A bounded copy of a guest text: an unterminated text is cut, never overrun.
static const char *guest_text(uint32_t address, char *out, size_t size, const char *none) {
  if (!address) return none;
  size_t i = 0;
  for (; i + 1 < size; i++) {
    char c = (char)g_guest_base[(uint32_t)(address + i)];
    if (!c) break;
    out[i] = c;
  }
  out[i] = 0;
  return out;
}

int gave_up(guest_cpu *cpu) {
  int code = (int)rt_blame_guest(cpu->r[GUEST_LR], 21);
  if (code == 21 && forge_abort_context()) code = 22;
  return code;
}

void hle__ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list(guest_cpu *cpu) {
  char cond[200], func[200], file[200], fmt[300];
  uint32_t sp = cpu->r[GUEST_SP];
  uint32_t result_ptr = kmem_read32(sp), fmt_ptr = kmem_read32(sp + 8);
  log_printf("[abort] failed check: %s in %s (%s:%d)\n", guest_text(cpu->r[0], cond, sizeof cond, "-"),
             guest_text(cpu->r[1], func, sizeof func, "-"), guest_text(cpu->r[2], file, sizeof file, "-"),
             (int)cpu->r[3]);
  uint32_t result = result_ptr ? kmem_read32(result_ptr) : 0;
  if (result_ptr)
    log_printf("[abort] result %08x (%04u-%04u)\n", result, (result & 0x1FF) + 2000, (result >> 9) & 0x1FFF);
  // The guest's format is shown as it stands, and only ever as an argument.
  if (fmt_ptr) log_printf("[abort] message: %s\n", guest_text(fmt_ptr, fmt, sizeof fmt, ""));
  if (const char *call = forge_abort_context()) log_printf("[abort] inside a Forge mod's file call: %s\n", call);
  kernel_log_guest_stack("[abort] the game", cpu);
  char names[400];
  if (forge_stack_plugins(sp, names, sizeof names)) log_printf("[abort] Forge plugins' code on the stack:%s\n", names);
  int open_host = fs_log_open_writes("[abort] open for writing");
  int open_plugin = forge_log_open_files("[abort] a Forge plugin's open file");
  if (result_ptr && result == RESULT_NO_FILE_HINT && !open_host && !open_plugin)
    log_printf("[abort] (no file is open for writing on the host side)\n");
  rt_exit(gave_up(cpu));
}

void hle_abort(guest_cpu *cpu) {
  kernel_log_guest_stack("[abort] abort()", cpu);
  rt_exit(gave_up(cpu));
}

void hle_exit(guest_cpu *cpu) {
  int code = (int)cpu->r[0];
  log_printf("[abort] exit(%d)\n", code);
  if (cpu->r[GUEST_LR] == GAME_ERROR_ROUTINE_LR) {
    char text[400];
    uint32_t sp = cpu->r[GUEST_SP];
    log_printf("[abort] the game's error: %s (called from %x)\n", guest_text(sp + 4, text, sizeof text, ""),
               kmem_read32(sp + 1044));
  }
  kernel_log_guest_stack("[abort] the game", cpu);
  rt_exit(code == 0 ? 0 : gave_up(cpu));
}

HLE_IMPL(_ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list);
HLE_IMPL(abort);
HLE_IMPL(exit);
