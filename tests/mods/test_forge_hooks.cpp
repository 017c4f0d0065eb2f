// Plugin hooks over the contract stand-in's generated functions with ARM detours run by the
// interpreter: two hooks on one function chaining newest first, the refusals of the install cases, an
// inner hook moving its function to the interpreter, trampolines refused over pc-relative words, context
// calls, and the counting test hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "core/fnhook.h"
#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/interp.h"
#include "mods/forge.h"
#include "mods/forge_fixture.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "os/loader/loader_fixture.h"
#include "shell/plat.h"
#include "standin_fixture.h"
#include "support/child.h"

namespace {

constexpr uint32_t kDetours = 0x209000, kRecords = 0x8001000;

void put(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }

bool game() {
  if (!standin_start()) return false;
  forge_main_module();
  kernel_map_region(0x8000000, 0x10000, MEM_DATA, PERM_RW);
  kernel_map_region(0x200000, 0x10000, MEM_CODE, PERM_RX);
  plat_commit(g_guest_base + kDetours, 0x1000);
  interp_add_range(kDetours, kDetours + 0x1000);
  return true;
}

// A detour: push {r4, lr}; <op>; ldr r12, [trampoline]; blx r12; pop {r4, pc}; trampoline word.
uint32_t detour(int i, uint32_t op) {
  uint32_t d = kDetours + 0x40 * i;
  const uint32_t w[5] = {0xE92D4010, op, 0xE59FC004, 0xE12FFF3C, 0xE8BD8010};
  for (int k = 0; k < 5; k++) put(d + 4 * k, w[k]);
  return d;
}

// forge_hook_create(record, target, detour, &trampoline) from a guest context; returns the trampoline.
uint32_t create(guest_cpu *cpu, uint32_t target, uint32_t det, bool want, const char *api = "forge_hook_create") {
  cpu->r[0] = kRecords, cpu->r[1] = target, cpu->r[2] = det, cpu->r[3] = want ? kRecords + 0x40 : 0;
  hle_lookup_impl(api)(cpu);
  return gword(kRecords + 8);
}

TEST(ForgeHooks, ChainsRefusalsAndInnerHooks) {
  child_result c = run_child([] {
    if (!game()) return 90;
    forge_set_level(FORGE_DEBUG);
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    uint32_t d1 = detour(0, 0xE1A00080 /* lsl r0, r0, #1 */), d2 = detour(1, 0xE2800064 /* add r0, r0, #100 */);
    uint32_t t1 = create(&cpu, 0x200040, d1, true);
    put(d1 + 20, t1);
    uint32_t t2 = create(&cpu, 0x200040, d2, true);
    put(d2 + 20, t2);
    printf("trampolines %08x %08x record %08x %08x\n", t1, t2, gword(kRecords), gword(kRecords + 4));
    cpu.r[0] = 5, cpu.r[1] = 1;
    guest_call(&cpu, 0x200040);
    printf("chain %u\n", cpu.r[0]);
    // no trampoline asked: the record's stays 0
    printf("plain %08x\n", create(&cpu, 0x200140, d1, false));
    create(&cpu, 0x200041, d1, true);
    create(&cpu, 0, d1, true);
    create(&cpu, 0x7000000, d1, true);
    // a trampoline would run "bl" at another address: refused before anything is written
    uint32_t before = gword(0x200004);
    create(&cpu, 0x200004, d1, true);
    printf("untouched %d\n", gword(0x200004) == before);
    // inside f_200200 without a trampoline: the function moves to the interpreter
    create(&cpu, 0x200204, d1, false);
    printf("interpreted %d\n", dispatch_is_interpreted(0x200200));
    // contexts
    cpu.r[0] = kRecords, cpu.r[1] = 7;
    create(&cpu, 0x200180, d1, false);
    cpu.r[0] = kRecords, cpu.r[1] = 7;
    hle_lookup_impl("forge_hook_updateContext")(&cpu);
    printf("update plain %u\n", cpu.r[0]);
    hle_lookup_impl("forge_hook_getContext")(&cpu);
    printf("context fresh %u\n", cpu.r[0]);
    // the result record and the trampoline pointer must be guest memory
    cpu.r[0] = 0x7000000, cpu.r[1] = 0x200040, cpu.r[2] = d1, cpu.r[3] = 0;
    hle_lookup_impl("forge_hook_create")(&cpu);
    cpu.r[0] = kRecords, cpu.r[1] = 0x200040, cpu.r[2] = d1, cpu.r[3] = 0x7000000;
    hle_lookup_impl("forge_hook_createWithContext")(&cpu);
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"trampolines 03e00000 03e00010 record 00200040 00209040", "chain 211",
                        "[forge] hook main+40 -> 00209000", "plain 00000000",
                        "[forge] [ERROR] Failed to hook 00200041: it is not a word-aligned ARM address (Thumb is not supported)",
                        "[forge] [ERROR] Invalid parameters: target=(nil), detour=0x209000",
                        "[forge] [ERROR] Failed to hook 07000000: it is not in the code of the game or a plugin",
                        "[forge] [ERROR] Failed to hook 00200004: its word at 00200004 is a pc-relative branch",
                        "untouched 1",
                        "[forge] hook at main+204, inside the function at main+200 (which runs in the interpreter now) -> 00209000",
                        "interpreted 1", "update plain 5977", "context fresh 0",
                        "[forge] forge_hook_create: the result or the original pointer is not valid memory: not hooked",
                        "[forge] forge_hook_createWithContext: the result or the original pointer is not valid memory: not hooked"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
}

// A plugin's module after the game's two: its code at kPlugin, interpreted, one function at its start
// (mov r2, #3; add r0, r0, r2; bx lr) and its code ending at kPlugin + 0x100.
constexpr uint32_t kPlugin = 0x3200000;
void plugin_module() {
  guest_module &p = g_modules[2];
  memset(&p, 0, sizeof p);
  strcpy(p.name, "plug.nro");
  p.base = kPlugin, p.image_size = 0x1000, p.text_size = 0x100, p.rodata_offset = 0x100, p.data_offset = 0x100;
  g_nmodules = 3;
  kernel_map_region(kPlugin, 0x1000, MEM_CODE, PERM_RX);
  plat_commit(g_guest_base + kPlugin, 0x1000);
  put(kPlugin, 0xE3A02003), put(kPlugin + 4, 0xE0800002), put(kPlugin + 8, 0xE12FFF1E);
  interp_add_range(kPlugin, kPlugin + 0x100);
}
void fill_stubs() {
  forge_map_areas();
  while (forge_stub_alloc(16)) {}
}
void fill_trampolines() {
  forge_map_areas();
  while (forge_tramp_alloc(16)) {}
}
// The kept-entry table full of other addresses: fnhook_room refuses any new function.
void fill_entries() {
  for (uint32_t i = 0; i < 1024; i++) fnhook_keep_entry(0x7000000 + 4 * i, 0, 0);
}

// A hook already on the stand-in's 0x200040 (its detour adds 100), with or without room for another.
void previous_hook() {
  uint32_t d = detour(1, 0xE2800064), t;
  hook_install(0x200040, d, true, &t);
  put(d + 20, t);
}
void previous_then_full() {
  previous_hook();
  fill_trampolines();
}

// The install cases as one table: (target kind, room left, previous hook, trampoline wanted) -> the
// record's trampoline, the lines, and what the target does afterwards.
TEST(ForgeHooks, InstallCases) {
  struct row {
    const char *what;
    void (*setup)();
    uint32_t target;
    bool want;
    const char *api;
    std::vector<std::string> lines;
    std::string after;  // printed by the run
  } rows[] = {
      {"a hook in a plugin's code with a trampoline: the detour runs, its trampoline the plugin's own words",
       nullptr, kPlugin, true, "forge_hook_create",
       {"[forge] hook at plug.nro+0 -> 00209000", "trampoline 03f00000 at r3 03f00000", "hook table 00000000"}, "call 13"},
      {"4 bytes before the end of a plugin's code", nullptr, kPlugin + 0xFC, true, "forge_hook_create",
       {"[forge] [ERROR] Failed to hook 032000fc: less than two words from the end of plug.nro's code",
        "trampoline 00000000 at r3 00000000"}, "unchanged 1 1"},
      {"an odd target in a plugin", nullptr, kPlugin + 1, true, "forge_hook_create",
       {"[forge] [ERROR] Failed to hook 03200001: it is not a word-aligned ARM address (Thumb is not supported)"},
       "unchanged 1 1"},
      {"the stub area full: no trampoline for a plugin's code", fill_stubs, kPlugin, true, "forge_hook_create",
       {"[forge] [ERROR] No room left for trampolines: the hook is not created", "trampoline 00000000 at r3 00000000"},
       "call 8"},
      {"the stub area full: no context stub", fill_stubs, 0x200040, false, "forge_hook_createWithContext",
       {"[forge] [ERROR] No room left for the context stubs: the hook is not created", "slot 00000000 flag 1",
        "hook table 00000000"},
       "call 8"},
      {"the trampoline area full: no trampoline for a recompiled function", fill_trampolines, 0x200040, true,
       "forge_hook_create", {"[forge] [ERROR] No room left for trampolines: the hook is not created", "hook table 00000000"},
       "call 8"},
      {"a previous hook: the new one runs first, its trampoline reaching the previous detour", previous_hook,
       0x200040, true, "forge_hook_create",
       {"trampoline 03e00010 at r3 03e00010", "hook table 00209000"}, "call 113"},
      {"a previous hook, then the trampoline area full: the previous hook stays", previous_then_full, 0x200040, true,
       "forge_hook_create",
       {"[forge] [ERROR] No room left for trampolines: the hook is not created", "hook table 00209040"}, "call 108"},
      {"the runtime's hook tables full", fill_entries, 0x200040, true, "forge_hook_create",
       {"[forge] [ERROR] Failed to hook 00200040: too many hooks (the game's function hooks, trampolines and entries "
        "are 1024 each)", "trampoline 00000000 at r3 00000000", "hook table 00000000"}, "call 8"},
      {"an inner hook whose function can't move to the interpreter is undone, its trampoline given back",
       fill_entries, 0x2001c4, true, "forge_hook_create",
       {"[forge] [ERROR] Failed to hook 002001c4: its function (main+1c0) can't run in the interpreter",
        "trampoline 00000000 at r3 00000000", "next stub 03f00000 interpreted 0", "hook table 00000000"},
       "unchanged 1 1"},
  };
  for (const row &r : rows) {
    child_result c = run_child([&] {
      if (!game()) return 90;
      plugin_module();
      guest_cpu cpu;
      standin_fresh_cpu(&cpu);
      uint32_t d = detour(0, 0xE2800005 /* add r0, r0, #5 */);
      uint32_t before = gword(r.target & ~3u), after = gword((r.target & ~3u) + 4);
      if (r.setup) r.setup();
      cpu.r[GUEST_SP] -= 8;
      put(cpu.r[GUEST_SP], 1);  // the context value
      uint32_t t = create(&cpu, r.target, d, r.want, r.api);
      cpu.r[GUEST_SP] += 8;
      put(d + 20, t);
      printf("trampoline %08x at r3 %08x\n", t, gword(kRecords + 0x40));
      printf("hook table %08x\n", fnhook_get(r.target & ~3u));
      if (!strcmp(r.api, "forge_hook_createWithContext"))
        printf("slot %08x flag %u\n", gword(kRecords + 16), g_guest_base[kRecords + 20]);
      if (r.target == 0x2001c4) printf("next stub %08x interpreted %d\n", forge_stub_alloc(4), dispatch_is_interpreted(0x2001c0));
      if (r.after.rfind("call", 0) == 0) {
        cpu.r[0] = 5, cpu.r[1] = 3;
        guest_call(&cpu, r.target);
        printf("call %u\n", cpu.r[0]);
      } else {
        printf("unchanged %d %d\n", gword(r.target & ~3u) == before, gword((r.target & ~3u) + 4) == after);
      }
      fflush(stdout);
      return 0;
    });
    EXPECT_EQ(c.exit_code, 0) << r.what << "\n" << c.output;
    for (const std::string &l : r.lines) EXPECT_TRUE(c.has_line(l)) << r.what << ": " << l << "\n" << c.output;
    EXPECT_TRUE(c.has_line(r.after)) << r.what << ": " << r.after << "\n" << c.output;
  }
}

}  // namespace

namespace {

// A context hook's stub sets the thread's context before its detour runs, which reads it back; an
// update reaches the next call.
TEST(ForgeHooks, ContextStubAndTestHooks) {
  child_result c = run_child([] {
    if (!game()) return 90;
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    uint32_t get = hle_register("forge_hook_getContext", hle_lookup_impl("forge_hook_getContext"));
    uint32_t d = detour(2, 0xE1A00000 /* nop */);
    put(d + 20, get);
    put(cpu.r[GUEST_SP] - 0x100, 42);
    cpu.r[GUEST_SP] -= 0x100;
    create(&cpu, 0x200140, d, false, "forge_hook_createWithContext");
    cpu.r[GUEST_SP] += 0x100;
    uint32_t slot = gword(kRecords + 16);
    printf("slot %08x stub word %08x flag %u\n", slot, gword(slot - 40), g_guest_base[kRecords + 20]);
    guest_call(&cpu, 0x200140);
    printf("context %u\n", cpu.r[0]);
    cpu.r[0] = kRecords, cpu.r[1] = 43;
    hle_lookup_impl("forge_hook_updateContext")(&cpu);
    printf("update %u\n", cpu.r[0]);
    guest_call(&cpu, 0x200140);
    printf("context %u\n", cpu.r[0]);
    std::thread([] {
      guest_cpu other{};
      hle_lookup_impl("forge_hook_getContext")(&other);
      printf("context on a fresh thread %u\n", other.r[0]);
    }).join();
    setenv("VORN_FORGE_TESTHOOK", "200241, 200240 0 200040", 1);
    forge_test_hooks_from_env();
    for (int i = 0; i < 1000; i++) {
      cpu.r[0] = 2, cpu.r[1] = 3;
      guest_call(&cpu, 0x200040);
    }
    printf("still adds %u\n", cpu.r[0]);
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"stub word e92d500f flag 1", "context 42", "update 0", "context 43", "context on a fresh thread 0",
                        "[forge] test hook 00200240 (trampoline 03e00000)", "[forge] test hook 00200040 (trampoline 03e00010)",
                        "[forge] test hook 00200040: call 5", "still adds 5"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
  EXPECT_TRUE(c.has_line("[forge] test hook 00200040: call 1000")) << c.output;
  for (const char *l : {"[forge] test hook 00200040: call 6", "[forge] test hook 00200040: call 999"})
    EXPECT_FALSE(c.has_line(l)) << l << "\n" << c.output;
}

}  // namespace

#include <thread>

namespace {

// Patches as a table of steps: an empty patch, an entry jump over a recompiled function that becomes a
// hook and goes away when disabled, a mid-function patch warned about once, the refusals; then the
// module addresses and the thread pointer blocks.
TEST(ForgePatches, EntryJumpsWarningsRefusalsAndThreadBlocks) {
  child_result c = run_child([] {
    if (!game()) return 90;
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    const uint32_t rec = kRecords, src = kRecords + 0x100, fn = kDetours + 0x200;
    put(fn, 0xE3A0004D), put(fn + 4, 0xE12FFF1E);  // mov r0, #77; bx lr
    put(src, 0xE51FF004), put(src + 4, fn);
    put(src + 8, 0xE1A00000);
    auto call = [&](const char *sym, uint32_t r0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0, uint32_t now = 0) {
      cpu.r[0] = r0, cpu.r[1] = r1, cpu.r[2] = r2, cpu.r[3] = r3;
      cpu.r[GUEST_SP] -= 8;
      put(cpu.r[GUEST_SP], now);
      hle_lookup_impl(sym)(&cpu);
      cpu.r[GUEST_SP] += 8;
    };
    auto adds = [&] {
      cpu.r[0] = 2, cpu.r[1] = 3;
      guest_call(&cpu, 0x200040);
      return cpu.r[0];
    };
    call("forge_patch_create", rec, 0x200040, src, 0);
    call("forge_patch_enable", rec);
    printf("empty %08x %08x\n", gword(rec), gword(rec + 4));
    call("forge_patch_create", rec, 0x200040, src, 8, 1);
    printf("patched %u applied %u\n", adds(), g_guest_base[rec + 16]);
    call("forge_patch_enable", rec);
    call("forge_patch_disable", rec);
    printf("restored %u word %08x\n", adds(), gword(0x200040));
    call("forge_patch_destroy", rec);
    printf("destroyed %08x\n", gword(rec));
    for (int i = 0; i < 3; i++) {
      call("forge_patch_create", rec + 0x40, 0x200204, src + 8, 4, 1);
      call("forge_patch_destroy", rec + 0x40);
    }
    call("forge_patch_create", rec, 0x200040, src, 0x100001);
    call("forge_patch_create", rec, 0x7000000, src, 8);
    call("forge_patch_create", 0x7000000, 0x200040, src, 8);
    for (const char *sym : {"forge_mem_getMainTextAddr", "forge_mem_getMainRodataAddr", "forge_mem_getMainDataAddr",
                            "forge_mem_getMainBssAddr", "forge_mem_getMainHeapAddr"}) {
      call(sym, 0);
      printf("%s %08x\n", sym, cpu.r[0]);
    }
    uint32_t a1, a2, b;
    call("__aeabi_read_tp", 0);
    a1 = cpu.r[0];
    call("__aeabi_read_tp", 0);
    a2 = cpu.r[0];
    std::thread([&] {
      guest_cpu other{};
      hle_lookup_impl("__aeabi_read_tp")(&other);
      b = other.r[0];
    }).join();
    uint32_t reused;
    std::thread([&] {
      guest_cpu other{};
      hle_lookup_impl("__aeabi_read_tp")(&other);
      reused = other.r[0];
    }).join();
    printf("tp same %d other %d reused %d\n", a1 == a2, b != a1, reused == b);
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"empty 00000000 00000000", "patched 77 applied 1", "restored 5 word e0900001", "destroyed 00000000",
                        "[forge] [WARN] a plugin: code patch at main+0x204 (4 bytes) cannot apply to recompiled code: ignored",
                        "[forge] forge_patch_create: 1048577 bytes at 00200040 (from 08001100) are not valid memory: no patch",
                        "[forge] forge_patch_create: 8 bytes at 07000000 (from 08001100) are not valid memory: no patch",
                        "[forge] forge_patch_create: the result is not valid memory: no patch",
                        "forge_mem_getMainTextAddr 00200000", "forge_mem_getMainRodataAddr 00210000",
                        "forge_mem_getMainBssAddr 00210000", "forge_mem_getMainHeapAddr 08000000",
                        "tp same 1 other 1 reused 1"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
  size_t first = c.output.find("cannot apply"), second = c.output.find("cannot apply", first + 1);
  EXPECT_EQ(second, std::string::npos) << c.output;
}

}  // namespace

#include <map>
#include <sstream>

#include "support/arm_guest.h"

namespace {

// The words the host writes: a context hook with a trampoline on a recompiled function (its stub, its
// trampoline, the entry jump over the function) and the two kinds of test hook stub, printed by a child.
std::map<std::string, std::vector<uint32_t>> host_words() {
  child_result c = run_child([] {
    if (!game()) return 90;
    plugin_module();
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    uint32_t d = detour(0, 0xE1A00000);
    cpu.r[GUEST_SP] -= 8;
    put(cpu.r[GUEST_SP], 0x5A5A);
    create(&cpu, 0x200140, d, true, "forge_hook_createWithContext");
    forge_test_hook(0x200240);  // recompiled: the 44-byte stub
    forge_test_hook(kPlugin);   // plugin code: the 32-byte stub, its trampoline in the stub area
    auto dump = [](const char *name, uint32_t at, int n) {
      printf("%s", name);
      for (int i = 0; i < n; i++) printf(" %08x", gword(at + 4 * i));
      printf("\n");
    };
    dump("ctx", gword(kRecords + 16) - 40, 12);
    dump("tramp", gword(kRecords + 8), 4);
    dump("jump", 0x200140, 2);
    dump("test44", 0x3F00030, 11);
    dump("test32", 0x3F0005C, 8);
    dump("tramp32", 0x3F0007C, 4);
    printf("setter %08x\n", hle_register("forge_hook_setContextInternal", nullptr));
    fflush(stdout);
    return 0;
  });
  std::map<std::string, std::vector<uint32_t>> w;
  std::istringstream in(c.output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string name;
    l >> name;
    for (std::string hex; l >> hex;) w[name].push_back((uint32_t)strtoul(hex.c_str(), nullptr, 16));
  }
  EXPECT_EQ(c.exit_code, 0) << c.output;
  return w;
}

std::string hex(uint32_t v) {
  char s[16];
  snprintf(s, sizeof s, "0x%08x", v);
  return s;
}

// The same code from arm-none-eabi-as, written as an ARM programmer would, with the host's literal words.
std::vector<uint32_t> assembled(const std::string &body, std::string *log) {
  temp_dir dir;
  write_file(dir / "w.S", ".syntax unified\n.arm\n.text\n" + body + "\n");
  child_result as = run_program({"arm-none-eabi-as", "-march=armv7-a", "-o", dir / "w.o", dir / "w.S"});
  child_result oc = as.exit_code ? as : run_program({"arm-none-eabi-objcopy", "-O", "binary", "-j", ".text", dir / "w.o", dir / "w.bin"});
  *log = as.output + oc.output;
  std::string bin = oc.exit_code ? "" : read_file(dir / "w.bin");
  std::vector<uint32_t> words(bin.size() / 4);
  memcpy(words.data(), bin.data(), words.size() * 4);
  return words;
}

TEST(ForgeHooks, CodeWordsAreTheAssemblersAndRunAsUnderQemu) {
  auto w = host_words();
  ASSERT_EQ(w["ctx"].size(), 12u);
  ASSERT_EQ(w["test44"].size(), 11u);
  ASSERT_EQ(w["test32"].size(), 8u);
  const std::vector<uint32_t> &ctx = w["ctx"], &t44 = w["test44"], &t32 = w["test32"];
  EXPECT_EQ(ctx[10], 0x5A5Au);
  struct piece {
    const char *name, *source;
    std::vector<uint32_t> literals;
  } pieces[] = {
      {"ctx",
       "push {r0-r3, r12, lr}\n ldr r0, 1f\n ldr r0, [r0]\n ldr r12, 2f\n blx r12\n pop {r0-r3, r12, lr}\n ldr pc, 3f\n"
       "1: .word L0\n2: .word L1\n3: .word L2\n .word L3\n .word 0",
       {ctx[7], w["setter"][0], ctx[9], ctx[10]}},
      {"tramp", ".word L0\n .word L1\n ldr pc, 1f\n1: .word L2", {w["tramp"][0], w["tramp"][1], 0x200148}},
      {"jump", "ldr pc, 1f\n1: .word L0", {w["jump"][1]}},
      {"test44",
       "push {r0-r3, r12, lr}\n mov r0, #0\n ldr r12, 1f\n blx r12\n pop {r0-r3, r12, lr}\n push {r4, lr}\n"
       " ldr r12, 2f\n blx r12\n pop {r4, pc}\n1: .word L0\n2: .word L1",
       {t44[9], t44[10]}},
      {"test32",
       "push {r0-r3, r12, lr}\n mov r0, #1\n ldr r12, 1f\n blx r12\n pop {r0-r3, r12, lr}\n ldr pc, 2f\n"
       "1: .word L0\n2: .word L1",
       {t32[6], t32[7]}},
      {"tramp32", ".word 0xe3a02003\n .word 0xe0800002\n ldr pc, 1f\n1: .word L0", {kPlugin + 8}},
  };
  // the literal words the assembler can't know: the slot is the stub's own +40, the setter the registered
  // host function, the detour the plugin's; the test stubs' counter is one host function
  EXPECT_EQ(ctx[7], w["jump"][1] + 40);
  EXPECT_EQ(ctx[8], w["setter"][0]);
  EXPECT_EQ(t44[9], t32[6]);
  EXPECT_EQ(t44[10], 0x3E00010u);
  EXPECT_EQ(t32[7], 0x3F0007Cu);
  for (const piece &p : pieces) {
    std::string src = p.source;
    for (size_t i = 0; i < p.literals.size(); i++) {
      std::string key = "L" + std::to_string(i);
      for (size_t at; (at = src.find(key)) != std::string::npos;) src.replace(at, key.size(), hex(p.literals[i]));
    }
    std::string log;
    EXPECT_EQ(assembled(src, &log), w[p.name]) << p.name << "\n" << src << "\n" << log;
  }
}

// The runner: run_case calls a stub with known registers and two marked stack words; the detour (or the
// original behind a trampoline) records what arrived, the fake host function what it was given, and
// run_case what came back. Records of REC bytes: 0 r0-r4, 20 r12, 24 lr, 28 sp below run_case's, 32 the
// two stack words; 40 r0-r3 after, 56 sp below run_case's after, 60 r4, 64 r12; 68 the fake's r0.
enum : uint32_t { kRec = 80, kRunAt = 0x600000, kRunStack = 0x6F0000 };
const char *stub_runner = R"(
  .syntax unified
  .arm
  .equ REC, 80
  .text
  .global _start
)" ARM_CASE_DRIVER R"(
run_case:
  push {r4-r11, lr}
  mov r10, r1
  mov r9, r2
  mov r11, sp
  sub sp, sp, #16
  ldr r4, =0xA1A1A1A1
  str r4, [sp]
  ldr r4, =0xA2A2A2A2
  str r4, [sp, #4]
  mov r4, #0
  str r4, [r10, #68]
  ldr r0, =0x10101010
  ldr r1, =0x20202020
  ldr r2, =0x30303030
  ldr r3, =0x40404040
  ldr r4, =0x44444444
  ldr r12, =0x12121212
  blx r9
  str r0, [r10, #40]
  str r1, [r10, #44]
  str r2, [r10, #48]
  str r3, [r10, #52]
  sub r5, r11, sp
  str r5, [r10, #56]
  str r4, [r10, #60]
  str r12, [r10, #64]
  mov sp, r11
  pop {r4-r11, pc}
recorder:
  stmia r10, {r0-r4}
  str r12, [r10, #20]
  str lr, [r10, #24]
  sub r5, r11, sp
  str r5, [r10, #28]
  ldr r5, [sp]
  str r5, [r10, #32]
  ldr r5, [sp, #4]
  str r5, [r10, #36]
  add r0, r0, #0x100
  bx lr
fake:
  str r0, [r10, #68]
  ldr r1, =0xDEAD0001
  ldr r2, =0xDEAD0002
  ldr r3, =0xDEAD0003
  ldr r12, =0xDEAD000C
  bx lr
original:
  mov r2, #3
  add r0, r0, r2
  b recorder
  .ltorg
  .data
  .balign 4
ncases: .word 3
cases: .word ctx_stub, test44, test32
in_recs: .space 3 * REC
  .bss
  .balign 4
out_recs: .space 3 * REC
  .section .stubs, "ax"
)";

std::string words_of(const std::vector<uint32_t> &w, size_t n) {
  std::string s = "  .word ";
  for (size_t i = 0; i < n; i++) s += (i ? ", " : "") + hex(w[i]);
  return s + "\n";
}

// The fake host function for the interpreter's run: what the ARM fake does.
void fake_host(guest_cpu *ctx) {
  memcpy(g_guest_base + ctx->r[10] + 68, &ctx->r[0], 4);
  ctx->r[1] = 0xDEAD0001, ctx->r[2] = 0xDEAD0002, ctx->r[3] = 0xDEAD0003, ctx->r[12] = 0xDEAD000C;
}

TEST(ForgeHooks, StubsRunInTheInterpreterAsUnderQemu) {
  auto w = host_words();
  ASSERT_EQ(w["ctx"].size(), 12u);
  ASSERT_EQ(w["test44"].size(), 11u);
  ASSERT_EQ(w["test32"].size(), 8u);
  ASSERT_EQ(w["tramp32"].size(), 4u);
  // The host's words, but for the literals that name the host's addresses: the slot is the stub's own, the
  // host function the fake, the detour the recorder, the trampolines lead to the original.
  std::string src = std::string(stub_runner) + "ctx_stub:\n" + words_of(w["ctx"], 7) +
                    "  .word ctx_stub + 40, fake, recorder, 0x5a5a, 0\ntest44:\n" + words_of(w["test44"], 9) +
                    "  .word fake, tramp44\ntest32:\n" + words_of(w["test32"], 6) + "  .word fake, tramp32\n";
  for (const char *t : {"tramp32", "tramp44"}) src += std::string(t) + ":\n" + words_of(w["tramp32"], 3) + "  .word original + 8\n";
  temp_dir dir;
  std::string log;
  std::string elf = arm_build(dir.path, "stubs", src, kRunAt, "--section-start=.stubs=0x3f00000", &log);
  ASSERT_FALSE(elf.empty()) << log << "\n" << src;
  bool ok = false;
  std::string qemu = arm_qemu(elf, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(qemu.size(), 3 * kRec);
  const uint32_t *q = reinterpret_cast<const uint32_t *>(qemu.data());
  auto at = [&](int k, int off) { return q[(k * kRec + off) / 4]; };
  // context stub: the detour gets the caller's registers and stack, the host function the context value
  EXPECT_EQ(at(0, 0), 0x10101010u);
  EXPECT_EQ(at(0, 12), 0x40404040u);
  EXPECT_EQ(at(0, 20), 0x12121212u);
  EXPECT_EQ(at(0, 28), 16u);
  EXPECT_EQ(at(0, 32), 0xA1A1A1A1u);
  EXPECT_EQ(at(0, 68), 0x5A5Au);
  EXPECT_EQ(at(0, 40), 0x10101110u);
  // test stubs: the counter gets the index, the original runs its two words from the trampoline
  for (int k : {1, 2}) {
    EXPECT_EQ(at(k, 0), 0x10101013u) << k;
    EXPECT_EQ(at(k, 8), 3u) << k;
    EXPECT_EQ(at(k, 4), 0x20202020u) << k;
    EXPECT_EQ(at(k, 20), k == 1 ? 0x3F0008Cu : 0x12121212u) << k;  // the recompiled form called its trampoline
    EXPECT_EQ(at(k, 32), k == 1 ? 0x44444444u : 0xA1A1A1A1u) << k;  // the recompiled form pushed r4 and lr
    EXPECT_EQ(at(k, 68), k == 1 ? 0u : 1u) << k;
    EXPECT_EQ(at(k, 40), 0x10101113u) << k;
    EXPECT_EQ(at(k, 56), 16u) << k;
    EXPECT_EQ(at(k, 60), 0x44444444u) << k;
  }
  EXPECT_EQ(at(1, 28), 24u);
  EXPECT_EQ(at(2, 28), 16u);
  child_result c = run_child([&] {
    arm_guest_window();
    if (!standin_start()) return 90;
    arm_elf img = arm_load(elf);
    if (!img.ok) return 91;
    plat_commit(g_guest_base + kRunStack - 0x10000, 0x10000);
    interp_add_range(kRunAt, kRunAt + 0x1000);  // the runner's code and the stubs, not the host functions between
    interp_add_range(0x3F00000, 0x3F00100);
    uint32_t fake = hle_register("forge test fake", fake_host);
    for (uint32_t a : {img.sym("ctx_stub") + 32, img.sym("test44") + 36, img.sym("test32") + 24}) put(a, fake);
    uint32_t cases = img.sym("cases"), in = img.sym("in_recs"), out = img.sym("out_recs");
    for (uint32_t k = 0; k < 3; k++) {
      guest_cpu cpu;
      memset(&cpu, 0, sizeof cpu);
      cpu.excl_addr = 0xFFFFFFFFu;
      cpu.r[0] = in + k * kRec, cpu.r[1] = out + k * kRec, cpu.r[2] = gword(cases + 4 * k);
      cpu.r[GUEST_SP] = kRunStack;
      guest_call(&cpu, img.sym("run_case"));
    }
    fwrite(g_guest_base + out, 1, 3 * kRec, stdout);
    fflush(stdout);
    return 0;
  });
  ASSERT_EQ(c.exit_code, 0) << c.output;
  std::string interpreted = c.output.substr(c.output.size() >= 3 * kRec ? c.output.size() - 3 * kRec : 0);
  for (int k = 0; k < 3; k++)
    for (uint32_t off = 0; off < kRec; off += 4) {
      uint32_t got;
      memcpy(&got, interpreted.data() + k * kRec + off, 4);
      EXPECT_EQ(got, at(k, (int)off)) << "case " << k << " offset " << off;
    }
}

}  // namespace
