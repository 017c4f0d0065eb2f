// The plugin API's graphics and file calls over the contract stand-in's game functions and real ARM
// modules run by the interpreter: the NVN callbacks' order across plugins through the graphics API's
// own calls, swap-chain textures and texture slots; the file calls through fake nn::fs and nn::os
// functions that log their registers (swapped registers, the scratch below sp, the FATAL texts, the slot
// rules, save mount and unmount); and the abort report of a read inside a plugin's file call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/interp.h"
#include "mods/forge.h"
#include "mods/forge_api.h"
#include "mods/mods_fixture.h"
#include "nvn/nvn_frame.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "os/loader/loader_fixture.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/startup.h"
#include "standin_fixture.h"
#include "ui/overlay.h"
#include "ui/overlay_vk.h"

void forge_system_ctor(guest_cpu *ctx);

namespace {

// The stand-in's game: its frame update, system-object constructor and destructor and run method, a
// type function in main's code, guest memory for objects and the plugins' shared log.
constexpr uint32_t kMem = 0x8000000, kTypeFn = 0x208000, kLog = 0x8007000;
constexpr uint32_t kStackTop = STANDIN_STACK_TOP, kAppRun = 0x200080;

void put(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
void put_text(uint32_t a, const char *s) { memcpy(g_guest_base + a, s, strlen(s) + 1); }
std::string gtext(uint32_t a) { return std::string((const char *)g_guest_base + a); }

bool stand_in_game() {
  if (!standin_start()) return false;
  const struct { const char *name; uint32_t base, size; } layout[2] = {{"main", 0x200000, 0x10000}, {"sdk", 0x2400000, 0x1000}};
  for (int i = 0; i < 2; i++) {
    guest_module &m = g_modules[i];
    memset(&m, 0, sizeof m);
    snprintf(m.name, sizeof m.name, "%s", layout[i].name);
    m.base = layout[i].base;
    m.image_size = m.text_size = m.rodata_offset = m.data_offset = layout[i].size;
  }
  g_nmodules = 2, g_nexefs = 2;
  kernel_map_region(kMem, 0x8000, MEM_DATA, PERM_RW);
  kernel_map_region(kStackTop - 0x8000, 0x8000, MEM_STACK, PERM_RW);
  plat_commit(g_guest_base + kTypeFn, 0x1000);
  put(kTypeFn, 0xE5900004), put(kTypeFn + 4, 0xE12FFF1E);  // ldr r0, [r0, #4]; bx lr
  interp_add_range(kTypeFn, kTypeFn + 8);
  g_forge_game = {0x40, 0x140, 0x240, 0x80};
  return true;
}

// forge_init over a game folder whose romfs holds the given plugins (file name -> test plugin file).
bool start(const temp_dir &dir, const std::vector<std::pair<std::string, std::string>> &plugins) {
  mkdirs(dir / "mods");
  mkdirs(dir / "game/romfs");
  for (auto &[name, file] : plugins) put_file(dir / ("game/romfs/nativeNX/plugins/" + name), read_file(guest_file(file)));
  if (!stand_in_game()) return false;
  static std::string game;
  game = dir / "game";
  g_game_dir = game.c_str();
  setenv("VORN_MODS_DIR", (dir / "mods").c_str(), 1);
  forge_init();
  return true;
}

void run_app(guest_cpu *cpu) {
  cpu->r[0] = 9;
  guest_call(cpu, kAppRun);
}

guest_cpu cpu;
uint32_t call(const char *sym, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
  cpu.r[0] = r0, cpu.r[1] = r1, cpu.r[2] = r2, cpu.r[3] = r3;
  hle_lookup_impl(sym)(&cpu);
  return cpu.r[0];
}

const char *plugin_at(uint32_t a) {
  for (int i = 0; i < g_forge_nplugins; i++)
    if (a - g_forge_plugins[i].module->base < g_forge_plugins[i].module->image_size) return g_forge_plugins[i].name;
  return "?";
}

// ---- Graphics ----

// The graphics API's own functions call the plugin host; its renderer is left out.
void graphics_api_without_renderer() {
  g_nvn_world.backend_init = [] {};
}
// The game's present through the graphics API, with a window it does not know (so only the plugins run).
void present(uint32_t queue, uint32_t window, int32_t index) {
  call("nvnQueuePresentTexture", queue, window, (uint32_t)index);
}
void set_textures(uint32_t textures, int32_t count) {
  call("nvnWindowBuilderSetTextures", kMem + 0x80, (uint32_t)count, textures);
}

// Two plugins of version 2.0 and one whose version is refused: nothing before the start, then at the
// first present every new plugin's init, then their ready calls, then every render call; later presents
// render only.
TEST(ForgeGraphics, NvnCallbacksInOrder) {
  temp_dir dir;
  child_result c = run_child([&] {
    if (!start(dir, {{"a.nro", "forge_api_v0.nro"}, {"b.nro", "forge_api_v0.nro"}, {"refused.nro", "forge_api_v1.nro"}}))
      return 90;
    standin_fresh_cpu(&cpu);
    graphics_api_without_renderer();
    call("nvnDeviceInitialize", 0x1234, kMem + 0x40);
    present(0x55, 0x66, 0);
    printf("before the start %u\n", gword(kLog));
    run_app(&cpu);
    present(0x55, 0x66, 1);
    present(0x57, 0x67, 2);
    uint32_t proc = hle_register("nvnDeviceGetProcAddress", nullptr);
    for (uint32_t i = 0; i < gword(kLog); i++) {
      uint32_t e = kLog + 16 + 20 * i;
      uint32_t a = gword(e + 8);
      printf("call %u %s %08x %08x %08x\n", gword(e), plugin_at(gword(e + 4)), a == proc ? 0xAAAAAAAA : a, gword(e + 12),
             gword(e + 16));
    }
    for (int i = 0; i < g_forge_nplugins; i++) printf("table %d %s\n", i, g_forge_plugins[i].name);
    fflush(stdout);
    return 0;
  });
  ASSERT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("before the start 0")) << c.output;
  // The table's order decides the order of the calls.
  size_t t0 = c.output.find("table 0 ") + 8;
  std::string first = c.output.substr(t0, 5), second = first == "a.nro" ? "b.nro" : "a.nro";
  std::vector<std::string> want = {
      "call 1 " + first + " aaaaaaaa 00001234 00000055",  "call 1 " + second + " aaaaaaaa 00001234 00000055",
      "call 2 " + first + " 00000000 00000000 00000000",  "call 2 " + second + " 00000000 00000000 00000000",
      "call 3 " + first + " 00000066 00000001 00000000",  "call 3 " + second + " 00000066 00000001 00000000",
      "call 3 " + first + " 00000067 00000002 00000000",  "call 3 " + second + " 00000067 00000002 00000000"};
  size_t at = 0;
  for (const std::string &w : want) {
    size_t next = c.output.find(w, at);
    EXPECT_NE(next, std::string::npos) << w << "\n" << c.output;
    if (next != std::string::npos) at = next;
  }
  EXPECT_EQ(c.times("\ncall "), want.size()) << c.output;  // none for the refused plugin
}

TEST(ForgeGraphics, SwapChainTexturesAndTextureSlots) {
  temp_dir dir;
  child_result c = run_child([&] {
    if (!start(dir, {})) return 90;
    standin_fresh_cpu(&cpu);
    const uint32_t count = kMem + 0x100, textures = kMem + 0x200, view = kMem + 0x300;
    put(count, 77);
    uint32_t r = call("forge_graphics_getSwapChainTextures", count);
    printf("before %08x count %u\n", r, gword(count));
    for (uint32_t i = 0; i < 10; i++) put(textures + 4 * i, 0xA0 + i);
    graphics_api_without_renderer();
    set_textures(textures, 10);
    uint32_t list = call("forge_graphics_getSwapChainTextures", count);
    printf("ten: count %u first %x eighth %x same %d\n", gword(count), gword(list), gword(list + 28),
           call("forge_graphics_getSwapChainTextures", 0) == list);
    set_textures(textures, 3);
    printf("three: count %u\n", (call("forge_graphics_getSwapChainTextures", count), gword(count)));
    set_textures(textures, -1);
    r = call("forge_graphics_getSwapChainTextures", count);
    printf("negative: %08x count %u\n", r, gword(count));
    // 0x40000001 textures: 4 bytes in 32 bits, far past the mapped memory in 64.
    set_textures(textures, 0x40000001);
    printf("wrapping: count %u\n", (call("forge_graphics_getSwapChainTextures", count), gword(count)));
    set_textures(0x7F000000, 2);
    printf("unmapped: count %u\n", (call("forge_graphics_getSwapChainTextures", count), gword(count)));
    call("forge_graphics_getSwapChainTextures", 0x7F000000);  // an unmapped count address is skipped
    // Texture slots: the same texture twice gives two slots; an unmapped view is taken as none.
    uint64_t h1 = 0, h2 = 0;
    call("forge_graphics_registerTexture", textures, view);
    h1 = (uint64_t)cpu.r[1] << 32 | cpu.r[0];
    call("forge_graphics_registerTexture", textures, 0x7F000000);
    h2 = (uint64_t)cpu.r[1] << 32 | cpu.r[0];
    printf("handles %llx %llx\n", (unsigned long long)h1, (unsigned long long)h2);
    call("forge_graphics_registerTexture", 0x7F000000, 0);
    printf("unmapped texture %x %x\n", cpu.r[0], cpu.r[1]);
    int filled = 2;
    while (call("forge_graphics_registerTexture", textures, 0) || cpu.r[1]) filled++;
    printf("filled %d\n", filled);
    call("forge_graphics_unregisterTexture", (uint32_t)h2, (uint32_t)(h2 >> 32));
    call("forge_graphics_unregisterTexture", (uint32_t)h2, (uint32_t)(h2 >> 32));
    call("forge_graphics_registerTexture", textures, 0);
    printf("again %x\n", cpu.r[0]);
    printf("menu %u visible %u up %d\n", call("forge_graphics_isMenuOpen"), call("forge_graphics_isMenuVisible"),
           call("forge_graphics_isInitialized") == (uint32_t)overlay_enabled());
    fflush(stdout);
    return 0;
  });
  ASSERT_EQ(c.exit_code, 0) << c.output;
  for (const char *l :
       {"before 00000000 count 0", "ten: count 8 first a0 eighth a7 same 1", "three: count 3", "negative: 00000000 count 0",
        "wrapping: count 0", "unmapped: count 0", "handles 7e57000000000001 7e57000000000002", "unmapped texture 0 0",
        "filled 256", "[forge] [WARN] Attempted to unregister unknown texture 0x7E57000000000002", "again 2",
        "menu 0 visible 0 up 1"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
  // The unmapped texture and the 257th registration.
  EXPECT_EQ(c.times("[forge] [ERROR] Insufficient number of texture descriptors to register texture"), 2u) << c.output;
}

// ---- Files ----

const char *const kFnNames[] = {"?", "open", "size", "read", "close", "commit", "unmount", "lock", "unlock", "mount"};
constexpr uint32_t kPath = kMem + 0x400, kHandle = kMem + 0x500, kSize = kMem + 0x600, kBuffer = kMem + 0x700;
constexpr uint32_t kSave = kMem + 0x1000, kGameFlag = kMem + 0x3000, kSp = kStackTop - 0x204;

struct fs_game {
  guest_module *m;
  uint32_t log, count, seq, result, probe;
  uint32_t sym(const char *name) const { return loader_module_symbol(m, name); }
};
fs_game fg;

// Prints the calls the fake functions logged since entry `from`, one line each.
uint32_t print_calls(uint32_t from, const char *label) {
  uint32_t n = gword(fg.count);
  for (uint32_t i = from; i < n; i++) {
    uint32_t e = fg.log + 32 * i;
    printf("%s: %s r0=%08x r1=%08x r2=%08x r3=%08x sp=%08x stack %08x %08x\n", label, kFnNames[gword(e) % 10], gword(e + 4),
           gword(e + 8), gword(e + 12), gword(e + 16), gword(e + 20), gword(e + 24), gword(e + 28));
  }
  return n;
}

void probe(guest_cpu *) { log_printf("probe [%s]\n", fs_call); }

// The game's fake nn::fs module, loaded beside the plugins.
bool load_fs_game() {
  std::string bytes = read_file(guest_file("forge_fs_game.nro"));
  fg.m = loader_load_nro("forge_fs_game.nro", (const uint8_t *)bytes.data(), bytes.size(), 0x3400000);
  if (!fg.m) return false;
  interp_add_range(fg.m->base + fg.m->text_offset, fg.m->base + fg.m->rodata_offset);
  kernel_map_region(fg.m->base, fg.m->image_size, MEM_DATA, PERM_RW);
  fg.log = fg.sym("fg_log"), fg.count = fg.sym("fg_count"), fg.seq = fg.sym("fg_seq");
  fg.result = fg.sym("fg_mount_result"), fg.probe = fg.sym("fg_probe");
  put(fg.probe, hle_register("test:probe", probe));
  return true;
}

// The game with one plugin (started) and, with `functions`, the fake nn::fs module; the context calls
// from the plugin's code with sp at kSp.
bool file_game(const temp_dir &dir, bool functions) {
  if (!start(dir, {{"p.nro", "forge_api_v0.nro"}})) return false;
  standin_fresh_cpu(&cpu);
  run_app(&cpu);
  if (functions && !load_fs_game()) return false;
  cpu.r[GUEST_LR] = g_forge_plugins[0].module->base + 0x100;
  cpu.r[GUEST_SP] = kSp;
  return true;
}

int used_slots() {
  int n = 0;
  for (const forge_open_file &f : open_files) n += f.path[0] != 0;
  return n;
}

TEST(ForgeFiles, CallsThroughTheGamesFunctions) {
  temp_dir dir;
  child_result c = run_child([&] {
    if (!file_game(dir, false)) return 90;
    put_text(kPath, "app:/ten.bin");
    uint32_t none[4] = {call("forge_fs_openFile", kPath, 1, kHandle), call("forge_fs_getFileSize", 1, kSize),
                        call("forge_fs_readFile", 1), call("forge_fs_fileExists", kPath)};
    printf("no functions: open %u size %u read %u exists %u\n", none[0], none[1], none[2], none[3]);
    if (!load_fs_game()) return 91;
    uint32_t seen = 0;
    uint32_t r = call("forge_fs_openFile", kPath, 1, kHandle);
    printf("open %u handle %x\n", r, gword(kHandle));
    uint32_t e = fg.log;
    printf("scratch below sp: %d, sp lowered over it: %d, restored: %d\n", gword(e + 4) == ((kSp - 16) & ~7u),
           gword(e + 20) == gword(e + 4), cpu.r[GUEST_SP] == kSp);
    seen = print_calls(seen, "open");
    for (int i = 0; i < FORGE_OPEN_FILES; i++)
      if (open_files[i].path[0]) printf("slot %d: %s mode %u from %s\n", i, open_files[i].path, open_files[i].mode, open_files[i].plugin);
    printf("unwritable %u\n", call("forge_fs_openFile", kPath, 1, 0x7F000000));
    put_text(kPath + 0x40, "app:/none");
    printf("missing %u\n", call("forge_fs_openFile", kPath + 0x40, 1, kHandle + 4));
    seen = print_calls(seen, "after refusals");
    uint32_t h = gword(kHandle);
    r = call("forge_fs_getFileSize", h, kSize);
    printf("size %u is %u\n", r, gword(kSize));
    seen = print_calls(seen, "size");
    // 16 bytes at offset 0 of the 10-byte file: reported, then read.
    put(kSp, kBuffer), put(kSp + 4, 16);
    r = call("forge_fs_readFile", h, 0, 0, 0);
    printf("read %u [%s]\n", r, gtext(kBuffer).c_str());
    seen = print_calls(seen, "read");
    put(kSp + 4, 6);
    printf("to the end %u\n", call("forge_fs_readFile", h, 0, 4, 0));
    put(kSp + 4, 1);
    printf("negative offset %u\n", call("forge_fs_readFile", h, 0, 0xFFFFFFFF, 0xFFFFFFFF));
    seen = print_calls(seen, "reads");
    call("forge_fs_closeFile", 0x999);
    printf("context after the call [%s]\n", forge_abort_context() ? forge_abort_context() : "none");
    seen = print_calls(seen, "close unknown");
    put_text(kPath + 0x80, "savedata:/save.bin");
    printf("second open %u\n", call("forge_fs_openFile", kPath + 0x80, 6, kHandle + 8));
    forge_log_open_files("[abort] listed");
    call("forge_fs_closeFile", h);
    printf("after close %d\n", used_slots());
    seen = print_calls(seen, "close");
    r = call("forge_fs_fileExists", kPath);
    uint32_t missing = call("forge_fs_fileExists", kPath + 0x40);
    printf("exists %u missing %u slots %d\n", r, missing, used_slots());
    seen = print_calls(seen, "exists");
    uint32_t app = call("forge_fs_getRomFsMountPoint");
    bool same = call("forge_fs_getRomFsMountPoint") == app;
    printf("mount points [%s] [%s] same %d\n", gtext(call("forge_fs_getSaveDataMountPoint")).c_str(), gtext(app).c_str(), same);
    fflush(stdout);
    return 0;
  });
  ASSERT_EQ(c.exit_code, 0) << c.output;
  const std::string who = "p.nro (API Plugin)";
  for (std::string l : {
           std::string("no functions: open 0 size 0 read 0 exists 0"),
           std::string("[forge] the game has no _ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci: the Forge call that needs it fails"),
           std::string("open 1 handle 100"), std::string("scratch below sp: 1, sp lowered over it: 1, restored: 1"),
           strf("open: open r0=%08x r1=%08x r2=00000001 r3=00000000", (kSp - 16) & ~7u, kPath),
           std::string("probe [forge_fs_openFile(\"app:/ten.bin\", mode 1) from plugin ") + who + "]",
           std::string("slot 63: app:/ten.bin mode 1 from ") + who,
           std::string("[forge] [WARN] forge_fs_openFile: the handle pointer 7f000000 is not writable"),
           std::string("unwritable 0"), std::string("missing 0"),
           // the plugin's registers swapped
           strf("size: size r0=%08x r1=00000100", kSize), std::string("size 1 is 10"),
           std::string("FATAL: Tried to read past the end of a file! Plugin ") + who +
               " read 16 bytes at offset 0 of app:/ten.bin, which is 10 bytes long (forge_fs_readFile). nn::fs ends the game "
               "here, as it does on the console: the plugin must read only what forge_fs_getFileSize says is there.",
           std::string("[forge] [ERROR] Plugin ") + who +
               " read past the end of app:/ten.bin (16 bytes at offset 0, the file is 10 bytes)",
           strf("read: size r0=%08x r1=00000100", (kSp - 16) & ~7u),
           // the plugin's own registers and stack
           strf("read: read r0=00000100 r1=00000000 r2=00000000 r3=00000000 sp=%08x stack %08x 00000010", kSp, kBuffer),
           std::string("probe [forge_fs_readFile(app:/ten.bin, offset 0, 16 bytes) from plugin ") + who + "]",
           std::string("read 1 [0123456789]"), std::string("to the end 1"), std::string("negative offset 0"),
           std::string("of app:/ten.bin, which is 10 bytes long"),
           std::string("probe [forge_fs_closeFile(a file not opened with forge_fs_openFile (handle 00000999)) from plugin ") +
               who + "]",
           std::string("close unknown: close r0=00000999"), std::string("context after the call [none]"),
           std::string("[abort] listed: app:/ten.bin (mode 1) from plugin ") + who,
           std::string("[abort] listed: savedata:/save.bin (mode 6, writing) from plugin ") + who,
           std::string("after close 1"), std::string("exists: open r0="), std::string("exists 1 missing 0 slots 1"),
           std::string("mount points [savedata] [app] same 1")})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
  EXPECT_EQ(c.times("FATAL: Tried to read past the end"), 2u) << c.output;  // not for the read to the end
  EXPECT_EQ(c.times("after refusals:"), 1u) << c.output;                    // only the missing file's open
  // The report comes before the game's read (the probe's line of the read call).
  EXPECT_LT(c.output.find("FATAL: Tried"), c.output.find("probe [forge_fs_readFile(app:/ten.bin, offset 0, 16")) << c.output;
  EXPECT_EQ(c.times("exists: "), 2u + 1u) << c.output;  // open and close of the file, the missing file's open
}

// 65 opens: the last free slot each time, none for the 65th; a freed slot goes back to a handle it held
// before any other free slot; a handle already in the table takes its slot again.
TEST(ForgeFiles, OpenFileSlots) {
  temp_dir dir;
  child_result c = run_child([&] {
    if (!file_game(dir, true)) return 90;
    put_text(kPath, "app:/ten.bin");
    auto slot_of = [](uint32_t h) {
      for (int i = 0; i < FORGE_OPEN_FILES; i++)
        if (open_files[i].path[0] && open_files[i].handle == h) return i;
      return -1;
    };
    auto open_seq = [&](uint32_t seq) {
      put(fg.seq, seq);
      call("forge_fs_openFile", kPath, 1, kHandle);
      return gword(kHandle);
    };
    for (uint32_t i = 0; i < 65; i++) open_seq(i);
    printf("first %d 64th %d 65th %d used %d\n", slot_of(0x100), slot_of((63u << 16) + 0x100), slot_of((64u << 16) + 0x100),
           used_slots());
    uint32_t in10 = open_files[10].handle, in30 = open_files[30].handle, in40 = open_files[40].handle;
    call("forge_fs_closeFile", in30);
    call("forge_fs_closeFile", in40);
    printf("freed handle back %d\n", slot_of(open_seq(in30 >> 16)));
    printf("new handle to the last free %d\n", slot_of(open_seq(100)));
    printf("handle in use again %d used %d\n", slot_of(open_seq(in10 >> 16)), used_slots());
    fflush(stdout);
    return 0;
  });
  ASSERT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"first 63 64th 0 65th -1 used 64", "freed handle back 30", "new handle to the last free 40",
                        "handle in use again 10 used 64"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
}

// The save-data singleton at kSave (its type function is the stand-in's), the fake mount function and the
// game's flag byte at the offsets the host reads them from.
void save_singleton() {
  uint32_t vtable = kSave + 0x100, type = kSave + 0x200, lr = cpu.r[GUEST_LR];
  put(kSave, vtable), put(kSave + 4, type), put(vtable + 20, kTypeFn), put(type + 28, g_forge_save.singleton_id);
  cpu.r[0] = kSave;
  forge_system_ctor(&cpu);
  singletons_resolve(&cpu, true);
  cpu.r[GUEST_LR] = lr;
  g_forge_save.mount = fg.sym("fg_save_mount") - g_forge_main_text;
  g_forge_save.flag = kGameFlag - g_forge_main_text;
}

// The save-data singleton over the stand-in's type function; each row: mount count and flags before,
// the call, its result, the game calls made and the count after.
TEST(ForgeFiles, SaveMountAndUnmount) {
  struct row {
    const char *what, *call;
    uint32_t count, own_flag, game_flag, mount_result;
    const char *result, *calls;
    uint32_t after;
  };
  const row rows[] = {
      {"mount", "forge_fs_mountSaveData", 0, 0, 0, 0, "1", "mount", 1},
      {"a failed mount unmounts", "forge_fs_mountSaveData", 1, 0, 0, 5, "0", "mount commit unmount", 0},
      {"unmount with a count of 0 does nothing", "forge_fs_unmountSaveData", 0, 0, 0, 0, "-", "", 0},
      {"unmount with a count of 1", "forge_fs_unmountSaveData", 1, 0, 0, 0, "-", "commit unmount", 0},
      {"unmount with a count of 2 and the singleton's flag", "forge_fs_unmountSaveData", 2, 1, 0, 0, "-", "commit lock unlock", 1},
      {"unmount with the game's flag", "forge_fs_unmountSaveData", 1, 0, 1, 0, "-", "commit lock unmount unlock", 0},
  };
  temp_dir dir;
  child_result c = run_child([&] {
    if (!file_game(dir, true)) return 90;
    printf("no singleton: mount %u\n", call("forge_fs_mountSaveData"));
    save_singleton();
    for (const row &r : rows) {
      put(kSave + 0xF1C, r.count);
      g_guest_base[kSave + 24] = (uint8_t)r.own_flag;
      g_guest_base[kGameFlag] = (uint8_t)r.game_flag;
      put(fg.result, r.mount_result);
      uint32_t from = gword(fg.count);
      uint32_t res = call(r.call);
      std::string calls, args;
      for (uint32_t i = from; i < gword(fg.count); i++) {
        uint32_t e = fg.log + 32 * i, fn = gword(e), r0 = gword(e + 4);
        calls += std::string(calls.empty() ? "" : " ") + kFnNames[fn % 10];
        bool ok = fn == 9 ? r0 == kSave : fn == 5 || fn == 6 ? gtext(r0) == "savedata" : r0 == kSave + 4;
        if (!ok) args += kFnNames[fn % 10];
      }
      printf("%s: %s [%s] count %u%s\n", r.what, !strcmp(r.call, "forge_fs_mountSaveData") ? std::to_string(res).c_str() : "-",
             calls.c_str(), gword(kSave + 0xF1C), args.empty() ? "" : (" wrong arguments: " + args).c_str());
    }
    fflush(stdout);
    return 0;
  });
  ASSERT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("no singleton: mount 0")) << c.output;
  for (const row &r : rows)
    EXPECT_TRUE(c.has_line(strf("%s: %s [%s] count %u", r.what, r.result, r.calls, r.after))) << r.what << "\n" << c.output;
  EXPECT_FALSE(c.has_line("wrong arguments")) << c.output;
  EXPECT_TRUE(c.has_line("probe [forge_fs_unmountSaveData() (its commit) from plugin p.nro (API Plugin)]")) << c.output;
}

// A plugin's own file calls (romfs file through "app", save mount and unmount), then a read past the
// file's end from a nested call: the game's nn::fs (here the sdk) stops the game, and the abort report
// names the plugin's call, its code on the stack and its open file, and blames the plugin.
TEST(ForgeFiles, AbortInsideAPluginsFileCall) {
  temp_dir dir;
  child_result c = run_child([&] {
    if (!file_game(dir, true)) return 90;
    save_singleton();
    put(fg.probe, 0);
    put(fg.sym("fg_abort"), 1);
    if (fg.m != &g_modules[g_nmodules - 1]) return 91;
    g_modules[1] = *fg.m;  // the fake functions become the game's sdk
    g_nmodules--;
    fg.m = &g_modules[1];
    guest_call(&cpu, loader_module_symbol(g_forge_plugins[0].module, "fa_files"));
    printf("returned %u\n", cpu.r[0]);
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 22) << c.output;
  const std::string who = "p.nro (API Plugin)";
  for (const std::string &l :
       {std::string("FATAL: Tried to read past the end of a file! Plugin ") + who + " read 16 bytes at offset 0 of app:/ten.bin",
        std::string("[forge] [ERROR] Plugin ") + who + " read past the end of app:/ten.bin (16 bytes at offset 0, the file is 10 bytes)",
        std::string("[abort] failed check: offset + size <= file size in ReadFile (fs_file.cpp:42)"),
        std::string("[abort] inside a Forge mod's file call: forge_fs_readFile(app:/ten.bin, offset 0, 16 bytes) from plugin ") + who,
        std::string("[abort] Forge plugins' code on the stack: p.nro+"),
        std::string("[abort] a Forge plugin's open file: app:/ten.bin (mode 1) from plugin ") + who})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
  EXPECT_FALSE(c.has_line("returned")) << c.output;
  EXPECT_EQ(c.times("FATAL: Tried to read past"), 1u) << c.output;  // the first read stayed in the file
}

}  // namespace
