// The tables loader against real files made by the build and at test time: the stand-in library and
// its mismatching variants, truncated copies, a PE DLL from clang and lld-link, and crafted headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <sys/stat.h>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/exit.h"
#include "core/fnhook.h"
#include "core/fnprof.h"
#include "core/gamelib.h"
#include "core/hle.h"
#include "shell/plat.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "support/child.h"

static std::string lib(const char *name) { return std::string(VORN_STANDIN_DIR) + "/" + name; }

// gamelib_load in a child (the accepted tables stay for the life of a process) with VORN_GAME_LIB set.
static child_result load_in_child(const std::string &path) {
  return run_child([&] {
    setenv("VORN_GAME_LIB", path.c_str(), 1);
    char reason[512];
    if (gamelib_load(reason, sizeof reason)) return 0;
    log_raw("reason: ");
    log_raw(reason);
    log_raw("\n");
    return 1;
  });
}

static std::string truncated_copy(const temp_dir &t, const std::string &from, size_t size, const char *name) {
  std::string bytes = read_file(from);
  std::string to = t / name;
  write_file(to, bytes.substr(0, size));
  return to;
}

TEST(Gamelib, LibraryBesideTheRuntimeIsAccepted) {
  child_result r = load_in_child(lib("vorngame.so"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "[gamelib] " + lib("vorngame.so") + " (11 + 2 functions)\n");
}

TEST(Gamelib, LibraryCarriesNoCopyOfTheRuntime) {
  if (system("command -v nm >/dev/null") != 0) GTEST_SKIP() << "no nm";
  child_result nm = run_program({"nm", "-D", lib("vorngame.so")});
  ASSERT_EQ(nm.exit_code, 0);
  const std::string &out = nm.output;
  for (const char *sym : {"g_guest_base", "g_fnhook", "g_fnprof", "rt_dispatch", "fnhook_enter", "fnprof_hit", "rt_udf"})
    EXPECT_NE(out.find(std::string(" U ") + sym + "\n"), std::string::npos) << sym << " must be the runtime's:\n" << out;
  EXPECT_NE(out.find(" T vorngame_tables\n"), std::string::npos) << out;
}

TEST(Gamelib, RefusedLibrariesGiveTheirReason) {
  const struct { std::string path, reason; } rows[] = {
      {lib("vorngame_nosym.so"), lib("vorngame_nosym.so") + ": not game code"},
      {lib("vorngame_badhash.so"),
       lib("vorngame_badhash.so") + " was built for another version of the runtime: rebuild it (make)"},
      {lib("vorngame_v2.so"), lib("vorngame_v2.so") + " was built for another version of the runtime: rebuild it (make)"},
      {"/nonexistent/vorngame.so", "/nonexistent/vorngame.so: cannot open shared object file: No such file or directory"},
  };
  for (const auto &row : rows) {
    child_result r = load_in_child(row.path);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(r.has_line("reason: " + row.reason + "\n")) << r.output;
  }
}

TEST(Gamelib, FileWithAnotherFormatGetsNoSizeCheck) {
  temp_dir t;
  std::string path = t / "vorngame.so";
  write_file(path, std::string(100, 'x'));  // no ELF, no PE: straight to the platform loader
  child_result r = load_in_child(path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.has_line("reason: " + path + ": ")) << r.output;
  EXPECT_FALSE(r.has_line("damaged")) << r.output;
}

static void expect_damaged(const std::string &path, const std::string &why) {
  child_result r = load_in_child(path);
  EXPECT_EQ(r.exit_code, 30) << r.output;
  std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_TRUE(r.has_line("[gamelib] " + path + " is damaged: " + why + "\n")) << r.output;
  EXPECT_TRUE(r.has_line("The game's file " + name + " is damaged (" + why +
                         "), so the game can't start. Download the release again and unpack it over the game folder.\n"))
      << r.output;
  EXPECT_TRUE(r.has_line("[exit] code 30 (can't start on this PC)\n")) << r.output;
}

TEST(Gamelib, TruncatedLibraryIsDamaged) {
  temp_dir t;
  std::string whole = read_file(lib("vorngame.so"));
  ASSERT_GT(whole.size(), 4096u);
  for (size_t size : {0, 40, 63})
    expect_damaged(truncated_copy(t, lib("vorngame.so"), size, "cut.so"),
                   "only " + std::to_string(size) + " bytes, its headers cut off");
  // The linker puts the section headers last: the file's own size is what the check expects.
  size_t cut = whole.size() - 1;
  expect_damaged(truncated_copy(t, lib("vorngame.so"), cut, "vorngame.so"),
                 std::to_string(cut) + " bytes, " + std::to_string(whole.size()) + " expected");
  EXPECT_EQ(gamelib_expected_size((const uint8_t *)whole.data(), std::min<size_t>(whole.size(), 65536)), whole.size());
}

// A PE DLL made here with clang and lld-link, and truncated copies of it.
TEST(Gamelib, PeDllSizeCheck) {
  if (system("command -v clang >/dev/null && command -v lld-link >/dev/null") != 0) GTEST_SKIP() << "no clang/lld-link";
  temp_dir t;
  write_file(t / "g.c", "__declspec(dllexport) int vorngame_tables(void) { return 1; }\n"
                        "__declspec(dllexport) const char blob[3000] = {1};\n");
  std::string cmd = "clang --target=x86_64-pc-windows-msvc -c -o " + t / "g.obj" + " " + t / "g.c" +
                    " && lld-link /dll /noentry /out:" + t / "vorngame.dll" + " " + t / "g.obj" + " >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string dll = read_file(t / "vorngame.dll");
  ASSERT_EQ(dll.substr(0, 2), "MZ");
  uint64_t expected = gamelib_expected_size((const uint8_t *)dll.data(), dll.size());
  EXPECT_EQ(expected, dll.size()) << "the last section's raw data ends the file";
  // Whole: passes the check and fails in the platform loader instead.
  child_result whole = load_in_child(t / "vorngame.dll");
  EXPECT_EQ(whole.exit_code, 1);
  EXPECT_FALSE(whole.has_line("damaged")) << whole.output;
  expect_damaged(truncated_copy(t, t / "vorngame.dll", dll.size() - 1, "a.dll"),
                 std::to_string(dll.size() - 1) + " bytes, " + std::to_string(dll.size()) + " expected");
  expect_damaged(truncated_copy(t, t / "vorngame.dll", 0x80, "b.dll"), "only 128 bytes, its headers cut off");
}

// Crafted headers: offsets and counts that would overflow 64-bit sums must never pass or read outside.
TEST(Gamelib, CraftedHeadersNeverOverflow) {
  std::string elf = read_file(lib("vorngame.so")).substr(0, 4096);
  auto put = [](std::string &s, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s[at + i] = (char)(v >> (8 * i));
  };
  const uint64_t CUT = UINT64_MAX;
  const struct { const char *what; size_t at; uint64_t value; int bytes; uint64_t expected; } rows[] = {
      {"program headers beyond the bytes read", 0x20, 0xFFFFFFFFFFFFFFF0ull, 8, CUT},
      {"program header count past the buffer", 0x38, 0xFFFF, 2, CUT},
      {"section headers at the end of the address space", 0x28, 0xFFFFFFFFFFFFFFF0ull, 8, CUT},
      {"no section headers", 0x28, 0, 8, 0 /* from the program headers */},
  };
  for (const auto &row : rows) {
    std::string h = elf;
    put(h, row.at, row.value, row.bytes);
    uint64_t got = gamelib_expected_size((const uint8_t *)h.data(), h.size());
    if (row.expected) EXPECT_EQ(got, row.expected) << row.what;
    else EXPECT_GT(got, 0u) << row.what;
  }
  std::string pe(512, '\0');
  pe[0] = 'M', pe[1] = 'Z';
  const struct { const char *what; uint32_t pe_offset; uint16_t nsec; uint16_t optsize; uint64_t expected; } pes[] = {
      {"header offset beyond the bytes read", 0xFFFFFFF0u, 1, 0, CUT},
      {"no PE signature", 0x40, 1, 0, CUT},
      {"section table past the bytes read", 0x80, 0xFFFF, 0xFFFF, CUT},
      {"no sections", 0x80, 0, 0, 0},
  };
  for (const auto &row : pes) {
    std::string h = pe;
    put(h, 0x3C, row.pe_offset, 4);
    if (row.pe_offset == 0x80) {
      memcpy(&h[0x80], "PE\0\0", 4);
      put(h, 0x80 + 6, row.nsec, 2);
      put(h, 0x80 + 20, row.optsize, 2);
    }
    EXPECT_EQ(gamelib_expected_size((const uint8_t *)h.data(), h.size()), row.expected) << row.what;
  }
  EXPECT_EQ(gamelib_expected_size((const uint8_t *)pe.data(), 63), CUT);
}

static void library_hook(guest_cpu *c) { ((uint32_t *)c)[0] = 0x4004; }

// The library binds to this program's g_fnhook, g_fnprof and entries: a hook set here fires in its code,
// and its entry reports reach the profiler here.
TEST(Gamelib, HookAndProfilerReachCodeInTheLibrary) {
  child_result r = run_child([] {
    if (!plat_reserve_guest(nullptr, 1ull << 32)) return 99;
    setenv("VORN_GAME_LIB", lib("vorngame.so").c_str(), 1);
    char reason[512];
    if (!gamelib_load(reason, sizeof reason)) return 98;
    dispatch_init();
    alignas(16) static uint8_t ctx[512];
    guest_cpu *cpu = (guest_cpu *)ctx;
    uint32_t *r = (uint32_t *)ctx;
    r[0] = 1, r[1] = 2, r[14] = 0x200008;
    guest_call(cpu, 0x200040);
    if (r[0] != 3) return 1;  // the library's f_200040
    if (fnhook_set(0x200040, hle_register("test:library-hook", library_hook)) != 1) return 2;
    fntrace_set(0x200000, 0x200100, 5, 0, 0);
    guest_call(cpu, 0x200040);
    return r[0] == 0x4004 ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[fntrace] t0 00200040 from 00000000 r0=00000003\n")) << r.output;
}

// Host code of the library outside any generated function is still the game's, by the file's name;
// the runtime's own code is the runtime's.
TEST(Gamelib, HostCodeInTheLibraryBlamesTheGame) {
  child_result r = run_child([] {
    setenv("VORN_GAME_LIB", lib("vorngame.so").c_str(), 1);
    char reason[512];
    if (!gamelib_load(reason, sizeof reason)) return 98;
    void *h = dlopen(lib("vorngame.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    void *tables_fn = h ? dlsym(h, "vorngame_tables") : nullptr;
    if (!tables_fn) return 97;
    if (rt_host_fn_addr((uintptr_t)tables_fn) != 0) return 1;  // not inside a generated function
    if (rt_blame_host((uintptr_t)tables_fn) != 21) return 2;
    if (rt_blame_host((uintptr_t)&gamelib_load) != 20) return 3;
    if (rt_blame_host((uintptr_t)gamelib_tables()->main_fns[1] + 2) != 21) return 4;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}
