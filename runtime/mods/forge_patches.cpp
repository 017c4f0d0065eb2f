// The plugin API's memory patches (a jump patched over a recompiled game function's entry becomes a hook
// of that function), the main module's segment addresses, and the thread pointer of plugins' thread-local
// data.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/interp.h"
#include "mods/forge.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "shell/log.h"

namespace {

// Writes a plugin's patch bytes over guest memory and puts the saved originals back when the patch
// is disabled. Creating a patch fills two host-allocated buffers, one for each set of bytes.
// Changes then go through patch_apply, which writes memory first and calls code_changed after,
// since that reads the new words back to set or clear function hooks. The record lies in the
// plugin's memory, so its fields are checked on each use. The forge lock guards the buffer list
// and the free thread pointer blocks.
enum : uint32_t { PATCH_MAX = 0x100000, LDR_PC = 0xE51FF004 };

// The layout is shared with the plugin: four words, a flag byte and three bytes of padding make 20
// bytes. An address of 0 marks a record without a patch.
struct forge_patch {
  uint32_t address, length, bytes, old;
  uint8_t applied, pad[3];
};
static_assert(sizeof(forge_patch) == 20);

struct pbuf {
  uint32_t address, size;
  bool used;
};
std::vector<pbuf> pbufs;  // grows from 64, doubling

uint32_t get(uint32_t a) {
  uint32_t v;
  memcpy(&v, g_guest_base + a, 4);
  return v;
}

// Sizes are rounded up to 64 bytes (1 gives 64, 65 gives 128), and a free buffer is reused only
// when its rounded size matches exactly. Callers refuse a length of 0 beforehand.
uint32_t pbuf_alloc(uint32_t length) {
  uint32_t size = (length + 63) & ~63u;
  forge_lock();
  for (pbuf &b : pbufs)
    if (!b.used && b.size == size) {
      b.used = true;
      forge_unlock();
      memset(g_guest_base + b.address, 0, size);
      return b.address;
    }
  forge_unlock();
  uint32_t a = hle_alloc(size);
  forge_lock();
  if (pbufs.capacity() == 0) pbufs.reserve(64);
  if (pbufs.size() == pbufs.capacity()) pbufs.reserve(pbufs.capacity() * 2);
  pbufs.push_back({a, size, true});
  forge_unlock();
  return a;
}

void pbuf_release(uint32_t address) {
  forge_lock();
  for (pbuf &b : pbufs)
    if (b.address == address) b.used = false;
  forge_unlock();
}

// The copies live in the host-allocated area, which is no kernel region: a record's source is valid when
// it is one of those copies or mapped guest memory (the record itself is the plugin's to scribble on).
bool source_ok(uint32_t src, uint32_t length) {
  forge_lock();
  bool ours = false;
  for (const pbuf &b : pbufs) ours = ours || (b.address == src && length <= b.size);
  forge_unlock();
  return ours || kernel_mapped(src, length);
}

// The plugin (or mod's module) whose code this thread interpreted last.
const char *interpreted_plugin() {
  uint32_t pc = g_ip_last;
  for (uint32_t i = 2; i < loader_count(); i++) {
    const guest_module &m = g_modules[i];
    // Unsigned subtraction tests both bounds at once: a pc below the base wraps to a huge value
    // and fails.
    if (pc - m.base < m.image_size) return m.name;
  }
  return "a plugin";
}

void code_changed(uint32_t address, uint32_t length, const uint8_t *old) {
  static std::mutex mu;
  static uint32_t seen[64];
  static int nseen;
  bool redirected = false;
  uint64_t end = (uint64_t)address + length;
  // Starts at the word holding the first byte and counts in 64 bits, so an end at the top of the
  // address space cannot wrap. Four bytes at 0x1002 visit 0x1000 and 0x1004.
  for (uint64_t w = address & ~3u; w < end; w += 4) {
    uint32_t a = (uint32_t)w;
    if (!forge_in_game_code(a) || !dispatch_lookup(a)) continue;
    uint32_t word = get(a);
    bool jump = word == LDR_PC, branch = (word >> 24) == 0xEA;
    // Hands over the function's first two words as they were before the patch. Memory is already
    // overwritten, so words the patch covers come from old; after a 4-byte branch the second word
    // is still in place.
    if (old && (jump || branch)) {
      uint32_t entry[2];
      for (int k = 0; k < 2; k++) {
        uint32_t at = a + 4 * k;
        entry[k] = at >= address && at + 4 <= end ? [&] {
          uint32_t v;
          memcpy(&v, old + (at - address), 4);
          return v;
        }() : get(at);
      }
      fnhook_keep_entry(a, entry[0], entry[1]);
    }
    if (jump) redirected = fnhook_set(a, get(a + 4));
    else if (branch) redirected = fnhook_set(a, a + 8 + (uint32_t)(((int32_t)(word << 8) >> 8) * 4));
    else if (fnhook_get(a)) fnhook_set(a, 0);
  }
  if (!old || redirected || !memcmp(g_guest_base + address, old, length)) return;
  std::lock_guard<std::mutex> g(mu);
  for (int i = 0; i < nseen; i++)
    if (seen[i] == address) return;
  flog(FORGE_WARN, "%s: code patch at main+0x%X (%u bytes) cannot apply to recompiled code: ignored",
       interpreted_plugin(), address - g_forge_main_text, length);
  if (nseen < 64) seen[nseen++] = address;
}

forge_patch *record(uint32_t a) { return (forge_patch *)(g_guest_base + a); }

void patch_apply(uint32_t rec, bool on) {
  if (!kernel_mapped(rec, 20)) return;
  // Works on a copy of the record, so the values checked are the values used even if the plugin
  // writes to it meanwhile.
  forge_patch p = *record(rec);
  if (!p.address || p.applied == on) return;
  uint32_t src = on ? p.bytes : p.old;
  if (p.length > PATCH_MAX || !kernel_mapped(p.address, p.length) || !source_ok(src, p.length)) {
    log_printf("[forge] patch at %08x (%u bytes) is not valid memory: not %s\n", p.address, p.length,
               on ? "enabled" : "disabled");
    return;
  }
  memmove(g_guest_base + p.address, g_guest_base + src, p.length);
  record(rec)->applied = on;
  if (forge_in_game_code(p.address) || forge_in_game_code(p.address + p.length - 1))
    code_changed(p.address, p.length, on ? g_guest_base + p.old : nullptr);
}

void f_patch_create(guest_cpu *ctx) {
  uint32_t rec = ctx->r[0], address = ctx->r[1], src = ctx->r[2], length = ctx->r[3];
  if (!kernel_mapped(rec, 20)) {
    log_printf("[forge] forge_patch_create: the result is not valid memory: no patch\n");
    return;
  }
  // The fifth argument is the first word on the guest stack; only its low byte counts.
  bool now = forge_gword(ctx->r[GUEST_SP]) & 0xFF;
  // Cleared before the checks, so a refused patch leaves address 0 and later enable, disable and
  // destroy calls do nothing.
  memset(record(rec), 0, 20);
  if (!length) return;
  if (length > PATCH_MAX || !kernel_mapped(address, length) || !kernel_mapped(src, length)) {
    log_printf("[forge] forge_patch_create: %u bytes at %08x (from %08x) are not valid memory: no patch\n", length,
               address, src);
    return;
  }
  uint32_t bytes = pbuf_alloc(length), old = pbuf_alloc(length);
  memcpy(g_guest_base + bytes, g_guest_base + src, length);
  memcpy(g_guest_base + old, g_guest_base + address, length);
  *record(rec) = {address, length, bytes, old, 0, {0, 0, 0}};
  if (now) patch_apply(rec, true);
}

void f_patch_enable(guest_cpu *ctx) { patch_apply(ctx->r[0], true); }
void f_patch_disable(guest_cpu *ctx) { patch_apply(ctx->r[0], false); }

void f_patch_destroy(guest_cpu *ctx) {
  uint32_t rec = ctx->r[0];
  if (!kernel_mapped(rec, 20) || !record(rec)->address) return;
  // The original bytes must go back before their buffer is released, or another patch could take
  // and overwrite it.
  patch_apply(rec, false);
  pbuf_release(record(rec)->bytes);
  pbuf_release(record(rec)->old);
  memset(record(rec), 0, 20);
}

const guest_module &main_module() { return g_modules[0]; }
void f_text(guest_cpu *ctx) { ctx->r[0] = main_module().base + main_module().text_offset; }
void f_rodata(guest_cpu *ctx) { ctx->r[0] = main_module().base + main_module().rodata_offset; }
void f_data(guest_cpu *ctx) { ctx->r[0] = main_module().base + main_module().data_offset; }
void f_bss(guest_cpu *ctx) { ctx->r[0] = main_module().base + main_module().data_offset + main_module().data_size; }
void f_heap(guest_cpu *ctx) { ctx->r[0] = 0x8000000; }

// ---- Thread pointer blocks ----
pthread_key_t tp_key;
pthread_once_t tp_once = PTHREAD_ONCE_INIT;
uint32_t tp_free;  // linked through each block's first word

// Runs at thread exit and puts the block on the free list, storing the old head in its first word.
void tp_release(void *value) {
  uint32_t block = (uint32_t)(uintptr_t)value;
  forge_lock();
  memcpy(g_guest_base + block, &tp_free, 4);
  tp_free = block;
  forge_unlock();
}

void f_read_tp(guest_cpu *ctx) {
  pthread_once(&tp_once, [] { pthread_key_create(&tp_key, tp_release); });
  uint32_t block = (uint32_t)(uintptr_t)pthread_getspecific(tp_key);
  if (!block) {
    uint32_t size = (loader_tls_block_size() + 63) & ~63u;
    if (!size) size = 64;
    forge_lock();
    block = tp_free;
    if (block) tp_free = get(block);
    forge_unlock();
    // A recycled block still holds the ended thread's data and the list link, so it is cleared.
    if (block) memset(g_guest_base + block, 0, size);
    else block = hle_alloc(size);
    pthread_setspecific(tp_key, (void *)(uintptr_t)block);
  }
  ctx->r[0] = block;
}

}  // namespace

HLE_IMPL_NAMED("forge_patch_create", f_patch_create);
HLE_IMPL_NAMED("forge_patch_enable", f_patch_enable);
HLE_IMPL_NAMED("forge_patch_disable", f_patch_disable);
HLE_IMPL_NAMED("forge_patch_destroy", f_patch_destroy);
HLE_IMPL_NAMED("forge_mem_getMainTextAddr", f_text);
HLE_IMPL_NAMED("forge_mem_getMainRodataAddr", f_rodata);
HLE_IMPL_NAMED("forge_mem_getMainDataAddr", f_data);
HLE_IMPL_NAMED("forge_mem_getMainBssAddr", f_bss);
HLE_IMPL_NAMED("forge_mem_getMainHeapAddr", f_heap);
HLE_IMPL_NAMED("__aeabi_read_tp", f_read_tp);
