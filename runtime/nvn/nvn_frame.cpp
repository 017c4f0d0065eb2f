// The graphics API frame: argument fetch, bounded guest memory access, the validated lookup of host
// records through guest objects, ignored-call logging and the process-wide debug id counter.
#include "nvn/nvn_frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "nvn/nvn_deps.h"
#include "nvn/vulkan/renderer.h"
#include "shell/log.h"
#include "shell/pause.h"
#include "shell/plat.h"

nvn_world g_nvn_world = {
    backend_init,      backend_execute,  backend_present,           backend_pool_written,
    renderer_sync,     renderer_fence_seq, renderer_wait_seq,       forge_nvn_device,
    forge_nvn_window_textures, forge_nvn_present, pause_frame,
    backend_texture_destroyed, backend_program_created, backend_desc_pool_destroyed,
};

// ---- Argument fetch ----
namespace {
inline uint32_t stack_word(uint32_t address) {
  uint32_t v;
  memcpy(&v, g_guest_base + address, 4);
  return v;
}
}  // namespace

void nvn_args(const guest_cpu *cpu, const char *signature, nvn_arg_record *out) {
  uint32_t sp = cpu->r[GUEST_SP];
  if (!signature) {
    uint32_t words[12];
    if (sp <= 0xFFFFFFFFu - sizeof words) {
      memcpy(words, g_guest_base + sp, sizeof words);
    } else {
      for (int i = 0; i < 12; i++) words[i] = stack_word(sp + 4 * i);  // the stack wraps at 4 GiB
    }
    for (int i = 0; i < 4; i++) out->i[i] = cpu->r[i];
    for (int i = 0; i < 12; i++) out->i[4 + i] = words[i];
    return;
  }
  static const nvn_arg_record zero = {};
  memcpy(out, &zero, sizeof zero);  // plain vector stores (a memset of this size becomes rep stos)
  unsigned core = 0, vfp = 0, islot = 0, fslot = 0;
  uint32_t stack = sp;
  // The leading integers in core registers, the common case, without the general walk.
  const char *c = signature;
  while (*c == 'i' && core < 4) out->i[islot++] = cpu->r[core++], c++;
  for (; *c && islot < 16; c++) {
    if (*c == 'f') {
      uint32_t bits;
      if (vfp < 16) {
        bits = cpu_s_bits(cpu, vfp++);
      } else {
        bits = stack_word(stack);
        stack += 4;
      }
      memcpy(&out->f[fslot], &bits, 4);
      if (fslot < 7) fslot++;
    } else if (*c == 'l') {
      core = (core + 1) & ~1u;
      if (core >= 4) {
        core = 4;  // a 64-bit value that reached the stack ends register use
        stack = (stack + 7) & ~7u;
        out->i[islot++] = stack_word(stack) | (uint64_t)stack_word(stack + 4) << 32;
        stack += 8;
      } else {
        out->i[islot++] = cpu->r[core] | (uint64_t)cpu->r[core + 1] << 32;
        core += 2;
      }
    } else {
      if (core < 4) {
        out->i[islot++] = cpu->r[core++];
      } else {
        out->i[islot++] = stack_word(stack);
        stack += 4;
      }
    }
  }
}

// ---- Guest memory ----
uint32_t nvn_rd32(uint64_t address) {
  uint32_t v = 0;
  if (nvn_in_window(address, 4)) memcpy(&v, nvn_mem(address), 4);
  return v;
}
uint64_t nvn_rd64(uint64_t address) {
  uint64_t v = 0;
  if (nvn_in_window(address, 8)) memcpy(&v, nvn_mem(address), 8);
  return v;
}
void nvn_wr32(uint64_t address, uint32_t v) {
  if (nvn_in_window(address, 4)) memcpy(nvn_mem(address), &v, 4);
}
void nvn_wr64(uint64_t address, uint64_t v) {
  if (nvn_in_window(address, 8)) memcpy(nvn_mem(address), &v, 8);
}
// The game may hand an array that lies in its own command memory, so source and destination can overlap.
void nvn_copy_in(void *to, uint64_t from, uint64_t length) {
  if (from && nvn_in_window(from, length))
    memmove(to, nvn_mem(from), length);
  else
    memset(to, 0, length);
}
void nvn_copy_out(uint64_t to, const void *from, uint64_t length) {
  if (to && nvn_in_window(to, length)) memmove(nvn_mem(to), from, length);
}

// ---- Guest object -> host record ----
void nvn_refuse_once(std::atomic<bool> *told, const char *fmt, ...) {
  if (told->exchange(true, std::memory_order_relaxed)) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  log_printf("%s", line);
}

void *nvn_object_record_refused(uint32_t object, nvn_kind kind, const char *function, std::atomic<bool> *told) {
  if (!object)
    nvn_refuse_once(told, "[nvn] %s: null %s object (call ignored)\n", function, nvn_kind_name(kind));
  else
    nvn_refuse_once(told, "[nvn] %s: object %08x holds no live %s record (call ignored)\n", function, object,
                    nvn_kind_name(kind));
  return nullptr;
}

nvn_pool *nvn_pool_of(uint64_t object, const char *function, std::atomic<bool> *told) {
  if (object >> 32) object = 0;  // no guest object lies there
  return (nvn_pool *)nvn_object_record((uint32_t)object, NVN_KIND_POOL, function, told);
}

uint64_t nvn_checked_record(uint64_t host_address, nvn_kind kind, const char *function, std::atomic<bool> *told,
                            bool *ok) {
  if (!host_address || nvn_live_find(kind, host_address)) return host_address;
  nvn_refuse_once(told, "[nvn] %s: %llx is no live %s record (call ignored)\n", function,
                  (unsigned long long)host_address, nvn_kind_name(kind));
  *ok = false;
  return 0;
}

// ---- Ignored calls and process-wide values ----
void nvn_ignored(std::atomic<uint64_t> *calls, const char *name) {
  if (calls->fetch_add(1, std::memory_order_relaxed) == 0 && getenv("VORN_NVN_NOOP_LOG"))
    log_printf("[nvn] ignored: %s\n", name);
}

namespace {
std::atomic<uint64_t> s_next_debug_id{1};
}
uint64_t nvn_next_debug_id() { return s_next_debug_id.fetch_add(1, std::memory_order_relaxed); }
