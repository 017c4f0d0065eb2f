// The plugin API's function hooks: an entry jump written over interpreted code (plugins, moved modules,
// or a game function moved to the interpreter for a hook inside it), or the runtime's hook table for the
// entry of a recompiled game function; trampolines that run what a hook replaced; context stubs; and the
// developer's counting test hooks.
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Installs plugin hooks by one of three routes, chosen in hook_install from where the target lies.
// Plugin and mod code gets an entry jump with a trampoline in the interpreted stub area; the entry
// of a recompiled function goes into the runtime's hook table as well; an address inside a game
// function first has that function moved to the interpreter. The API calls wrap this with a guest
// record, and context hooks and test hooks put a generated stub between target and detour. Code
// words are changed under forge_lock, but blocks must be allocated before taking it, because the
// allocators lock the same mutex.
enum : uint32_t { LDR_PC = 0xE51FF004, CONTEXT_NONE = 5977 };

// Lives in guest memory and is filled in for the plugin, so its 24-byte layout is fixed. slot is
// the guest address of the context word inside the stub, which f_hook_update_ctx rewrites.
struct forge_hook {
  uint32_t target, detour, trampoline, context, slot;
  uint8_t has_context, pad[3];
};
static_assert(sizeof(forge_hook) == 24);

// Holds the value set by the last context stub to run on this thread, so another context hook that
// fires during a detour replaces it.
thread_local uint32_t t_hook_context;

void put(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
uint32_t get(uint32_t a) {
  uint32_t v;
  memcpy(&v, g_guest_base + a, 4);
  return v;
}

// Why a replaced word cannot run at a trampoline's address: it reads the pc (ldr/str pc-relative, adr,
// add/sub with pc as the source) or branches by an offset. Null when it can.
const char *pc_relative(uint32_t w) {
  uint32_t cond = w >> 28;
  if ((w & 0x0E000000) == 0x0A000000) return "a pc-relative branch";  // b, bl, blx immediate
  if (cond == 0xF) return nullptr;
  if ((w & 0x0C000000) == 0x04000000 && ((w >> 16) & 15) == 15) return "a pc-relative load or store";
  // Bits 16 to 19 name the first operand register. The last test leaves out encodings that use
  // those bits otherwise: blx r12 (0xE12FFF3C) has 15 there but gives 0x01000000 under the mask,
  // so it passes as movable.
  if ((w & 0x0C000000) == 0x00000000 && ((w >> 16) & 15) == 15 && (w & 0x01900000) != 0x01000000)
    return "an instruction that reads the pc";
  // The same for the second operand: mov r0, pc (0xE1A0000F) has 15 in its low four bits.
  if ((w & 0x0E000010) == 0x00000000 && (w & 15) == 15 && (w & 0x01900000) != 0x01000000)
    return "an instruction that reads the pc";
  return nullptr;
}

// The trampoline of an entry jump at target: its two words, then a jump back to target + 8.
void write_trampoline(uint32_t t, uint32_t target) {
  // Reads the target's present words, so it has to run before write_jump replaces them.
  put(t, get(target)), put(t + 4, get(target + 4)), put(t + 8, LDR_PC), put(t + 12, target + 8);
}

// LDR_PC is ldr pc, [pc, #-4]. The pc reads as the instruction's address plus 8, so the load takes
// the word at target + 4, the detour. The generation counter is raised after both words are in
// place, so whoever sees the new count sees the new code.
void write_jump(uint32_t target, uint32_t detour) {
  put(target, LDR_PC), put(target + 4, detour);
  __atomic_fetch_add(&g_code_gen, 1, __ATOMIC_ACQ_REL);
}

// Searches the modules from slot first on; hook_install passes 2 to look past the game's own
// modules. An address below the code wraps in the unsigned subtraction and fails the test.
const guest_module *code_module(uint32_t a, uint32_t first) {
  for (uint32_t i = first; i < loader_count(); i++) {
    const guest_module &m = g_modules[i];
    uint32_t code = m.base + m.text_offset;
    if (a - code < m.text_size) return &m;
  }
  return nullptr;
}

// A trampoline that would run the target's words elsewhere refuses words that read the pc.
bool movable(uint32_t target) {
  // Both words move to the trampoline, so both must pass. An entry jump's own first word is a
  // pc-relative load, so a target that already carries one is refused here.
  for (int i = 0; i < 2; i++)
    if (const char *why = pc_relative(get(target + 4 * i))) {
      flog(FORGE_ERROR, "Failed to hook %08x: its word at %08x is %s, which can't run in a trampoline", target,
           target + 4 * i, why);
      return false;
    }
  return true;
}

// A trampoline in the stub area, when one is wanted and the target's words can run there.
bool stub_trampoline(uint32_t target, bool want, uint32_t *t) {
  if (!want) return true;
  if (!movable(target)) return false;
  if (!(*t = forge_stub_alloc(16))) {
    flog(FORGE_ERROR, "No room left for %s: the hook is not created", "trampolines");
    return false;
  }
  return true;
}

bool hook_inside(uint32_t target, uint32_t detour, bool want, uint32_t *tramp) {
  uint32_t next = 0, start = dispatch_function_at(target, &next);
  const guest_module *m = code_module(target, 0);
  // The function ends where the next one starts, or at the end of the module's code when none
  // follows. With an end of 0x1040 the last target accepted is 0x1038, since the jump takes 8
  // bytes.
  uint32_t end = next ? next : (m ? m->base + m->text_offset + m->text_size : 0);
  if (!start || end < target + 8) {
    flog(FORGE_ERROR, "Failed to hook %08x: it is not inside a function of the game", target);
    return false;
  }
  uint32_t t = 0;
  if (!stub_trampoline(target, want, &t)) return false;
  uint32_t saved0, saved1;
  forge_lock();
  saved0 = get(target), saved1 = get(target + 4);
  if (t) write_trampoline(t, target);
  // The jump is in place before dispatch_interpret switches the function over, so its first
  // interpreted run already meets the hook. If the switch fails, the saved words are put back
  // below.
  write_jump(target, detour);
  forge_unlock();
  if (fnhook_room(start, 0) && dispatch_interpret(start, end) >= 0) {
    log_printf("[forge] hook at %s+%x, inside the function at %s+%x (which runs in the interpreter now) -> %08x\n",
               m->name, target - m->base, m->name, start - m->base, detour);
    *tramp = t;
    return true;
  }
  forge_lock();
  put(target, saved0), put(target + 4, saved1);
  __atomic_fetch_add(&g_code_gen, 1, __ATOMIC_ACQ_REL);
  forge_unlock();
  if (t) forge_stub_give_back(t, 16);
  flog(FORGE_ERROR, "Failed to hook %08x: its function (%s+%x) can't run in the interpreter", target, m->name,
       start - m->base);
  return false;
}

}  // namespace

// On success with want, *tramp gets the trampoline's address; otherwise it is 0. Plugin and mod
// modules are tried first, then a target that dispatch_lookup knows counts as a recompiled entry,
// and other addresses in game code go to hook_inside.
bool hook_install(uint32_t target, uint32_t detour, bool want, uint32_t *tramp) {
  *tramp = 0;
  if (!target || !detour) {
    flog(FORGE_ERROR, "Invalid parameters: target=%p, detour=%p", (void *)(uintptr_t)target, (void *)(uintptr_t)detour);
    return false;
  }
  if (target % 4) {
    flog(FORGE_ERROR, "Failed to hook %08x: it is not a word-aligned ARM address (Thumb is not supported)", target);
    return false;
  }
  // Must come before any allocation: both areas hand out 0 until they are mapped.
  forge_map_areas();
  if (const guest_module *m = code_module(target, 2)) {
    if (m->base + m->text_offset + m->text_size - target < 8) {
      flog(FORGE_ERROR, "Failed to hook %08x: less than two words from the end of %s's code", target, m->name);
      return false;
    }
    uint32_t t = 0;
    // Done before forge_lock, which is not recursive: the allocator takes the same mutex and would
    // deadlock.
    if (!stub_trampoline(target, want, &t)) return false;
    forge_lock();
    if (t) write_trampoline(t, target);
    write_jump(target, detour);
    forge_unlock();
    log_printf("[forge] hook at %s+%x -> %08x\n", m->name, target - m->base, detour);
    *tramp = t;
    return true;
  }
  bool recompiled = dispatch_lookup(target) != nullptr;
  if (!recompiled && code_module(target, 0)) return hook_inside(target, detour, want, tramp);
  if (recompiled) {
    uint32_t next = 0;
    dispatch_function_at(target, &next);
    // The jump needs two words, and a function shorter than that would have its neighbour's first
    // word overwritten.
    if (next && next - target < 8) {
      flog(FORGE_ERROR, "Failed to hook %08x: the function after it starts at %08x, under two words on", target, next);
      return false;
    }
    if (!fnhook_room(target, want)) {
      flog(FORGE_ERROR,
           "Failed to hook %08x: too many hooks (the game's function hooks, trampolines and entries are 1024 each)",
           target);
      return false;
    }
    uint32_t t = 0;
    if (want && !(t = forge_tramp_alloc(16))) {
      flog(FORGE_ERROR, "No room left for %s: the hook is not created", "trampolines");
      return false;
    }
    forge_lock();
    uint32_t previous = fnhook_get(target);
    if (t) {
      write_trampoline(t, target);
      // Hooks on one function form a chain: with an earlier hook the new trampoline leads to that
      // hook's detour, without one to the target itself.
      if (!fnhook_add_trampoline(t, previous ? previous : target, previous ? 0 : 1)) {
        forge_unlock();
        flog(FORGE_ERROR, "Failed to hook %08x: too many trampolines", target);
        return false;
      }
    }
    // Has to precede write_jump, which overwrites the two words passed here.
    fnhook_keep_entry(target, get(target), get(target + 4));
    write_jump(target, detour);
    // Set under the lock too: another thread's hook on this function must see this one as the previous.
    bool set = fnhook_set(target, detour);
    forge_unlock();
    if (!set) {
      flog(FORGE_ERROR, "Failed to hook %08x", target);
      return false;
    }
    if (forge_level() <= FORGE_DEBUG) log_printf("[forge] hook main+%x -> %08x\n", target - g_forge_main_text, detour);
    *tramp = t;
    return true;
  }
  flog(FORGE_ERROR, "Failed to hook %08x: it is not in the code of the game or a plugin", target);
  return false;
}

namespace {

// The result record and the trampoline pointer must be guest memory; both are cleared before anything else.
bool hook_args(guest_cpu *ctx, const char *api) {
  uint32_t rec = ctx->r[0], out = ctx->r[3];
  if (!kernel_mapped(rec, 24) || (out && !kernel_mapped(out, 4))) {
    log_printf("[forge] %s: the result or the original pointer is not valid memory: not hooked\n", api);
    return false;
  }
  memset(g_guest_base + rec, 0, 24);
  if (out) put(out, 0);
  return true;
}

forge_hook *record(uint32_t a) { return (forge_hook *)(g_guest_base + a); }

// The record's address comes in r0, then target, detour and an optional place for the trampoline
// in r3. After a refused hook the record still shows target and detour, with trampoline 0.
void f_hook_create(guest_cpu *ctx) {
  if (!hook_args(ctx, "forge_hook_create")) return;
  forge_hook *h = record(ctx->r[0]);
  h->target = ctx->r[1], h->detour = ctx->r[2];
  uint32_t t;
  if (hook_install(ctx->r[1], ctx->r[2], ctx->r[3] != 0, &t)) {
    h->trampoline = t;
    if (ctx->r[3]) put(ctx->r[3], t);
  }
}

void setcontext(guest_cpu *ctx) { t_hook_context = ctx->r[0]; }

void f_hook_create_ctx(guest_cpu *ctx) {
  if (!hook_args(ctx, "forge_hook_createWithContext")) return;
  // r0 to r3 are taken, so the context is the fifth argument, the first word on the caller's
  // stack.
  uint32_t value = forge_gword(ctx->r[GUEST_SP]);
  forge_hook *h = record(ctx->r[0]);
  h->target = ctx->r[1], h->detour = ctx->r[2], h->context = value, h->has_context = 1;
  forge_map_areas();
  uint32_t stub = forge_stub_alloc(48);
  if (!stub) {
    flog(FORGE_ERROR, "No room left for %s: the hook is not created", "the context stubs");
    return;
  }
  // The stub saves r0 to r3, r12 and lr, loads the context, passes it to setcontext, restores the
  // registers and jumps to the detour, which so sees the original arguments. Loads count from
  // their own offset plus 8: the one at +4 reads 4 + 8 + 16 = +28, the slot's address; the one at
  // +12 reads +32, the function; the last, at +24, reads +36, the detour.
  static const uint32_t words[7] = {0xE92D500F, 0xE59F0010, 0xE5900000, 0xE59FC00C,
                                    0xE12FFF3C, 0xE8BD500F, 0xE59FF004};
  for (int i = 0; i < 7; i++) put(stub + 4 * i, words[i]);
  put(stub + 28, stub + 40);
  put(stub + 32, hle_register("forge_hook_setContextInternal", setcontext));
  put(stub + 36, ctx->r[2]);
  put(stub + 40, value);
  put(stub + 44, 0);
  // The stub loads the context through this address on each call, so changing one word updates a
  // live hook.
  h->slot = stub + 40;
  uint32_t t;
  if (hook_install(ctx->r[1], stub, ctx->r[3] != 0, &t)) {
    h->trampoline = t;
    if (ctx->r[3]) put(ctx->r[3], t);
  }
}

void f_hook_update_ctx(guest_cpu *ctx) {
  uint32_t rec = ctx->r[0];
  if (!kernel_mapped(rec, 24) || !record(rec)->has_context || !kernel_mapped(record(rec)->slot, 4)) {
    ctx->r[0] = CONTEXT_NONE;
    return;
  }
  forge_hook *h = record(rec);
  // One atomic store, since another thread may be running the stub: it loads either the old or the
  // new context.
  __atomic_store_n((uint32_t *)(g_guest_base + h->slot), ctx->r[1], __ATOMIC_RELEASE);
  h->context = ctx->r[1];
  ctx->r[0] = 0;
}

void f_hook_get_ctx(guest_cpu *ctx) { ctx->r[0] = t_hook_context; }

}  // namespace

HLE_IMPL_NAMED("forge_hook_create", f_hook_create);
HLE_IMPL_NAMED("forge_hook_createWithContext", f_hook_create_ctx);
HLE_IMPL_NAMED("forge_hook_updateContext", f_hook_update_ctx);
HLE_IMPL_NAMED("forge_hook_getContext", f_hook_get_ctx);

// ---- Test hooks ----
namespace {
struct test_hook {
  uint32_t address;
  std::atomic<uint32_t> calls;
};
test_hook tests[4];
std::atomic<int> ntests;

// The stub passes the hook's index in r0. Calls 1 to 5 are logged, then every thousandth, so a
// function that runs each frame does not flood the log.
void test_count(guest_cpu *ctx) {
  uint32_t i = ctx->r[0];
  if (i >= 4) return;
  uint32_t n = tests[i].calls.fetch_add(1) + 1;
  if (n <= 5 || n % 1000 == 0) log_printf("[forge] test hook %08x: call %d\n", tests[i].address, (int)n);
}

void add_test_hook(uint32_t address) {
  // Clears the Thumb bit; an address that is still not a multiple of 4 is refused by hook_install.
  address &= ~1u;
  if (!address) return;
  static std::mutex mu;
  std::lock_guard<std::mutex> g(mu);
  int n = ntests.load();
  for (int i = 0; i < n; i++)
    if (tests[i].address == address) return;
  if (n == 4) return;
  forge_map_areas();
  bool recompiled = dispatch_lookup(address) != nullptr;
  uint32_t size = recompiled ? 44 : 32, stub = forge_stub_alloc(size);
  if (!stub) {
    flog(FORGE_ERROR, "No room left for %s: the hook is not created", "the test hook");
    return;
  }
  // push {r0-r3, r12, lr}; mov r0, #index; ldr r12, [fn]; blx r12; pop {r0-r3, r12, lr}; then the
  // trampoline: called with push {r4, lr} ... pop {r4, pc} (recompiled), or jumped to.
  uint32_t fn = hle_register("forge:test hook", test_count), at = stub;
  // The index goes into the immediate field of mov r0, which suits the values 0 to 3.
  put(at, 0xE92D500F), put(at + 4, 0xE3A00000 | (uint32_t)n);
  // A recompiled target's trampoline is called and returns to the stub, so lr is saved around it,
  // with r4 to keep the stack 8-aligned. Otherwise the stub ends in a jump and the replaced code
  // returns straight to the caller. The function word is found by the same sum in both: 8 + 8 + 20
  // = +36, or 8 + 8 + 8 = +24.
  if (recompiled) {
    put(at + 8, 0xE59FC014), put(at + 12, 0xE12FFF3C), put(at + 16, 0xE8BD500F);
    put(at + 20, 0xE92D4010), put(at + 24, 0xE59FC008), put(at + 28, 0xE12FFF3C), put(at + 32, 0xE8BD8010);
    put(at + 36, fn);  // +40: the trampoline
  } else {
    put(at + 8, 0xE59FC008), put(at + 12, 0xE12FFF3C), put(at + 16, 0xE8BD500F), put(at + 20, 0xE59FF000);
    put(at + 24, fn);  // +28: the trampoline
  }
  // Filled in before the hook goes live, because test_count may use this entry at once.
  tests[n].address = address;
  tests[n].calls = 0;
  uint32_t t;
  if (!hook_install(address, stub, true, &t)) {
    // The area takes back only its last block, which works here when no trampoline is left after
    // the stub.
    forge_stub_give_back(stub, size);
    return;
  }
  put(stub + size - 4, t);
  ntests.store(n + 1);
  log_printf("[forge] test hook %08x (trampoline %08x)\n", address, t);
}
}  // namespace

void forge_test_hook(uint32_t address) { add_test_hook(address); }

void forge_test_hooks_from_env() {
  const char *env = getenv("VORN_FORGE_TESTHOOK");
  if (!env) return;
  const char *p = env;
  // Reads up to four hexadecimal guest addresses and stops at the first text that is not a number.
  // Zeros are skipped without using up a place: "1000,0,2001" hooks 0x1000 and 0x2000.
  for (int taken = 0; taken < 4;) {
    while (*p == ',' || *p == ' ' || *p == '\t') p++;
    char *end;
    unsigned long v = strtoul(p, &end, 16);
    if (end == p) break;
    p = end;
    uint32_t a = (uint32_t)v & ~1u;
    if (!a) continue;
    add_test_hook(a);
    taken++;
  }
}
