// The plugin host over the contract stand-in's generated functions (its frame update, system-object
// constructor and destructor and application run method stand at the stand-in's addresses) and real
// ARM test plugins run by the interpreter: discovery across romfs layers, every refusal of loading and
// start as one table, the frame hook, the settings file, and the game singletons.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/interp.h"
#include "mods/forge.h"
#include "mods/forge_fixture.h"
#include "mods/mods_fixture.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "os/loader/loader_fixture.h"
#include "shell/plat.h"
#include "shell/startup.h"
#include "standin_fixture.h"

namespace {

// Offsets from kObjects have to stay below 0x8000, the size game() maps there; kFrameObject takes
// +0x3000, so the objects the tests build keep clear of it. kTypeFn lies past the generated
// functions at 0x200040 to 0x200240 and gets its own commit and interpreter range.
constexpr uint32_t kObjects = 0x8000000, kTypeFn = 0x208000, kFrameObject = 0x8003000;
constexpr uint32_t kFrameUpdate = 0x200040, kCtor = 0x200140, kDtor = 0x200240, kAppRun = 0x200080;

// Writes straight through the host mapping, so the page must be committed first; memcpy keeps it
// valid for unaligned addresses.
void put(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
void put_text(uint32_t a, const char *s) { memcpy(g_guest_base + a, s, strlen(s) + 1); }

// A system object at `object` of class `name`: its vtable's +20 function (ARM at kTypeFn, "ldr r0,
// [r0, #4]; bx lr") returns the type record kept in the object's second word.
void make_object(uint32_t object, const char *name) {
  // The parts sit 0x100 bytes apart: an object at 0x8001000 has its vtable at 0x8001100, its type
  // record at 0x8001200 and its name at 0x8001300. Two objects therefore need at least 0x300 bytes
  // plus the name between them, or one overwrites the other's records.
  uint32_t vtable = object + 0x100, type = object + 0x200, text = object + 0x300;
  put(object, vtable);
  put(object + 4, type);
  put(vtable + 20, kTypeFn);
  // The type record carries the class twice, as a pointer to the name at +4 and as the id at +28.
  // The two must agree, since the lookups by name and by id are expected to find the same object.
  put(type + 4, name ? text : 0);
  put(type + 28, forge_class_id(name ? name : "anonymous"));
  if (name) put_text(text, name);
}

// The game side of a run: main and sdk records, guest memory for objects, the type function.
bool game() {
  if (!standin_start()) return false;
  forge_main_module();
  // The sdk record follows main's in g_modules. It is cleared first, so fields not set here are
  // zero, and its rodata and data offsets equal the image size, which makes the whole image text.
  guest_module &s = g_modules[1];
  memset(&s, 0, sizeof s);
  strcpy(s.name, "sdk");
  s.base = 0x2400000, s.image_size = 0x1000, s.text_size = 0x1000, s.rodata_offset = 0x1000, s.data_offset = 0x1000;
  g_nmodules = 2, g_nexefs = 2;
  kernel_map_region(kObjects, 0x8000, MEM_DATA, PERM_RW);
  kernel_map_region(STANDIN_STACK_TOP - 0x8000, 0x8000, MEM_STACK, PERM_RW);
  // These two words are guest ARM code with no generated function behind them, so they are
  // committed, written and then given to the interpreter. The range is 8 bytes, exactly the two
  // instructions.
  plat_commit(g_guest_base + kTypeFn, 0x1000);
  put(kTypeFn, 0xE5900004), put(kTypeFn + 4, 0xE12FFF1E);
  interp_add_range(kTypeFn, kTypeFn + 8);
  // The fields are offsets into main, not addresses: 0x200040 becomes 0x40 and 0x200140 becomes
  // 0x140. They must be in place before forge_init, which start_forge calls right after game().
  g_forge_game = {kFrameUpdate - 0x200000, kCtor - 0x200000, kDtor - 0x200000, kAppRun - 0x200000};
  return true;
}

// Reads a variable the plugin exports. A missing symbol gives 0xDEADDEAD, so it can't pass for a
// counter that is really 0; printed with %d it shows as -559030611.
uint32_t plugin_word(const forge_plugin &p, const char *sym) {
  uint32_t a = loader_module_symbol(p.module, sym);
  return a ? gword(a) : 0xDEADDEAD;
}

// The game side, then forge_init over the game folder and the mods below root.
bool start_forge(const std::string &root) {
  if (!game()) return false;
  // Static because g_game_dir is set from c_str(): the characters have to outlive this function,
  // as the frames and lookups run after it returns.
  static std::string game_dir;
  game_dir = root + "/game";
  g_game_dir = game_dir.c_str();
  // Both folders are settled before forge_init, which does its discovery from them.
  setenv("VORN_MODS_DIR", (root + "/mods").c_str(), 1);
  forge_init();
  return true;
}

// One run: the game folder's romfs and the mods below `root`, forge_init, a constructed object, the
// application run method, `frames` frames; prints what each plugin saw.
int run_host(const std::string &root, int frames) {
  // 90 is the exit code for a game side that did not come up; the callers expect 0 and print the
  // output otherwise.
  if (!start_forge(root)) return 90;
  guest_cpu cpu;
  standin_fresh_cpu(&cpu);
  make_object(kObjects + 0x1000, "TestManager");
  // The constructor is entered at its guest address, so whatever forge_init put on it takes part,
  // unlike in the singleton test, which calls forge_system_ctor directly.
  cpu.r[0] = kObjects + 0x1000;
  guest_call(&cpu, kCtor);
  // The plugins' modules are already loaded here, before the application run method, so their
  // variables can be filled in. The plugin gets the class id from the host and later reports what
  // it found in fp_by_id; a plugin without fp_class_id is passed over.
  for (int i = 0; i < g_forge_nplugins; i++) {
    uint32_t a = loader_module_symbol(g_forge_plugins[i].module, "fp_class_id");
    if (a) put(a, forge_class_id("TestManager"));
  }
  cpu.r[0] = 9;
  guest_call(&cpu, kAppRun);
  // 1.5f has the bits 3fc00000, the value the rows expect back from fp_value_bits.
  float value = 1.5f;
  memcpy(g_guest_base + kFrameObject + 0x68, &value, 4);
  // The stand-in's update returns r0 + r1: the frame value must come from the object passed in r0, and
  // the update's results are what the caller sees afterwards.
  for (int f = 0; f < frames; f++) {
    cpu.r[0] = kFrameObject, cpu.r[1] = 0x10;
    cpu_set_s(&cpu, 0, 7.0f);
    guest_call(&cpu, kFrameUpdate);
    // With r0 = 0x8003000 and r1 = 0x10 the update returns 0x8003010. r1 and s0 must also come
    // back as they went in, because plugin code run around the update is free to use them.
    if (cpu.r[0] != kFrameObject + 0x10 || cpu.r[1] != 0x10 || cpu_s(&cpu, 0) != 7.0f) printf("registers not restored\n");
  }
  for (int i = 0; i < g_forge_nplugins; i++) {
    const forge_plugin &p = g_forge_plugins[i];
    // The rows compare pieces of this line as text, such as "started=1 frames=3 inits=1", so the
    // order of the fields and their spelling are part of the expectations.
    printf("plugin %s started=%d frames=%d inits=%d dt_inits=%d init_calls=%d loads=%d value=%08x name=%08x id=%08x\n",
           p.name, p.started, plugin_word(p, "fp_frames"), plugin_word(p, "fp_inits"), plugin_word(p, "fp_dt_inits"),
           plugin_word(p, "fp_init_calls"), plugin_word(p, "fp_loads"), plugin_word(p, "fp_value_bits"),
           plugin_word(p, "fp_by_name"), plugin_word(p, "fp_by_id"));
  }
  // One return address lies inside the first plugin and one in no module. The first gives the file
  // name, with the title in brackets if there is one; the second falls back to the bare address.
  // Each answer is printed before the next call, as both share the buffer.
  if (g_forge_nplugins) {
    char who[200];
    guest_cpu probe{};
    probe.r[GUEST_LR] = g_forge_plugins[0].module->base + 0x101;
    printf("caller [%s]\n", caller_plugin(&probe, who));
    probe.r[GUEST_LR] = 0x1234;
    printf("caller [%s]\n", caller_plugin(&probe, who));
  }
  const char *titles[16];
  int n = forge_plugin_titles(titles, 16);
  for (int i = 0; i < n; i++) printf("title [%s]\n", titles[i]);
  printf("frame_no=%u have0=%d\n", forge_frame_no(), forge_plugins_have(0));
  fflush(stdout);
  return 0;
}

std::string nro(int variant) { return read_file(guest_file("forge_v" + std::to_string(variant) + ".nro")); }
// The same plugin asking for `bss` bytes of bss (the header's word at 0x38).
std::string with_bss(std::string bytes, uint32_t bss) {
  // The file must hold at least 0x38 + 4 = 60 bytes. The parameter is a copy, so the caller's
  // bytes keep their own size.
  memcpy(bytes.data() + 0x38, &bss, 4);
  return bytes;
}

// Every entry of lines must turn up in the child's output and no entry of absent may. Entries are
// fragments, not whole lines, so addresses and host paths can be left out; env holds NAME=value
// strings set only in the child.
struct plugin_row {
  const char *what;
  std::vector<std::pair<std::string, std::string>> files;  // path below the root -> bytes
  std::vector<std::string> env;
  std::vector<std::string> lines, absent;
};

TEST(ForgeHost, PluginVariants) {
  const std::string game = "game/romfs/nativeNX/plugins/";
  const char *ok_line = "started=1 frames=3 inits=1 dt_inits=1 init_calls=1 loads=1 value=3fc00000";
  // The name rows fix the matching: folder case is ignored, the .nro ending must be lower case,
  // and SAME.nro in a mod replaces the bytes of the game's Same.nro while the listed name stays
  // Same.nro. The 59-byte row ends one byte before the bss word does. The bss sizes pick the
  // region: 0xC00000 is too much for the first, 0xF0000000 for both.
  std::vector<plugin_row> rows = {
      {"a plugin of version 2.0 with a DT_INIT that walks the array and a misaligned initializer",
       {{game + "forge_v0.nro", nro(0)}},
       {},
       {"[forge] [DEBUG] Initializing Forge...", "[forge] [DEBUG] Version 2.0.0",
        "[forge] plugin forge_v0.nro (", "[forge] [INFO] Loading plugins...",
        "[forge] [INFO] Loading plugin app:/nativeNX/plugins/forge_v0.nro",
        "[forge] forge_v0.nro: initializer ", ") is not an ARM function of the module: skipped",
        "[net] sockets: local play network only",
        "[forge] [INFO] init variant 0", "[forge] [INFO] frame 3 of 3fc00000, half 0.50",
        std::string("plugin forge_v0.nro ") + ok_line, "title [Test Plugin]", "frame_no=3",
        "caller [forge_v0.nro (Test Plugin)]", "caller [a plugin (called from 00001234)]"},
       {}},
      {"version 1.9 starts", {{game + "forge_v1.nro", nro(1)}}, {}, {"plugin forge_v1.nro started=1 frames=3"}, {}},
      {"version 2.1 does not",
       {{game + "forge_v2.nro", nro(2)}},
       {},
       {"[forge] [ERROR] Plugin app:/nativeNX/plugins/forge_v2.nro requires Forge version 2.1.*, but loader is version 2.0.0",
        "plugin forge_v2.nro started=0 frames=0 inits=1 dt_inits=1 init_calls=0 loads=1"},
       {"title ["}},
      {"version 3.0 does not",
       {{game + "forge_v3.nro", nro(3)}},
       {},
       {"requires Forge version 3.0.*, but loader is version 2.0.0", "plugin forge_v3.nro started=0 frames=0"},
       {}},
      {"Lag Compensation is built in",
       {{game + "forge_v4.nro", nro(4)}},
       {},
       {"[forge] plugin forge_v4.nro (Lag Compensation) not started: built into the port ([Multiplayer] LagCompensation)",
        "plugin forge_v4.nro started=0 frames=0"},
       {}},
      {"High Frame Rate Fixes is built in",
       {{game + "forge_v5.nro", nro(5)}},
       {},
       {"[forge] plugin forge_v5.nro (High Frame Rate Fixes) not started: built into the port",
        "plugin forge_v5.nro started=0"},
       {}},
      {"High Frame Rate Fixes with VORN_FORGE_HFR=1",
       {{game + "forge_v5.nro", nro(5)}},
       {"VORN_FORGE_HFR=1"},
       {"plugin forge_v5.nro started=1 frames=3", "title [High Frame Rate Fixes]"},
       {"not started"}},
      {"a 70-character name is read to 63",
       {{game + "forge_v6.nro", nro(6)}},
       {},
       {"title [A plugin whose display name is seventy characters long, more th]"},
       {}},
      {"no forge_onLoad",
       {{game + "forge_v7.nro", nro(7)}},
       {"VORN_FORGE_LOG=debug"},
       {"[forge] [WARN] Plugin app:/nativeNX/plugins/forge_v7.nro does not have a forge_onLoad function, skipping",
        "plugin forge_v7.nro started=0 frames=0 inits=1 dt_inits=1 init_calls=0 loads=0", "caller [forge_v7.nro]"},
       {}},
      {"257 initializers",
       {{game + "forge_v8.nro", nro(8)}},
       {},
       {"[forge] [ERROR] forge_v8.nro has 257 initializers: the first 256 run",
        "plugin forge_v8.nro started=1 frames=3 inits=257 dt_inits=1"},
       {}},
      {"a 59-byte file",
       {{game + "short.nro", nro(0).substr(0, 59)}},
       {},
       {"[forge] [ERROR] Failed to load plugin app:/nativeNX/plugins/short.nro: not a plugin this port can load ("},
       {"plugin short.nro"}},
      {"no room in either region",
       {{game + "huge.nro", with_bss(nro(1), 0xF0000000u)}},
       {},
       {"[forge] [ERROR] huge.nro: skipped, no room left in the plugin memory region ("},
       {"plugin huge.nro"}},
      {"too big for the first region: the second",
       {{game + "big.nro", with_bss(nro(1), 0xC00000)}},
       {},
       {"[forge] big.nro is in the second plugin region (f0100000)", "plugin big.nro started=1 frames=3"},
       {}},
      {"an empty file",
       {{game + "empty.nro", ""}},
       {},
       {"[forge] [ERROR] Failed to read plugin file app:/nativeNX/plugins/empty.nro ("},
       {}},
      {".NRO is not a plugin, nativeNX/Plugins is found",
       {{"game/romfs/NativeNX/Plugins/forge_v0.NRO", nro(0)}, {"game/romfs/NativeNX/Plugins/forge_v1.nro", nro(1)}},
       {},
       {"plugin forge_v1.nro started=1"},
       {"forge_v0"}},
      {"one name in two layers: the later one supplies it",
       {{game + "Same.nro", nro(1)}, {"mods/m1/romfs/nativeNX/plugins/same.NRO.nro", nro(0)},
        {"mods/m1/romfs/nativeNX/plugins/SAME.nro", nro(0)}},
       {},
       {"plugin Same.nro started=1", "title [Test Plugin]", "mods/m1/romfs/nativeNX/plugins/SAME.nro)"},
       {"title [Old Plugin]"}},
      {"no plugins: the frame hook still runs",
       {{"game/romfs/other.txt", "x"}},
       {},
       {"frame_no=3"},
       {"[forge] plugin "}},
  };
  for (const plugin_row &r : rows) {
    temp_dir dir;
    // Made for rows without mods too, since start_forge points VORN_MODS_DIR at it in each run.
    mkdirs(dir / "mods");
    for (auto &[path, bytes] : r.files) put_file(dir / path, bytes);
    // A child for each row, because the module table, the plugin list and the hooks are
    // process-wide and would carry over into the next row.
    child_result c = run_child([&] {
      // putenv keeps the pointer it is given instead of copying, hence the strdup; the copy has to
      // live as long as the child.
      for (const std::string &e : r.env) putenv(strdup(e.c_str()));
      return run_host(dir.path, 3);
    }, 60);
    EXPECT_EQ(c.exit_code, 0) << r.what << "\n" << c.output;
    for (const std::string &l : r.lines) EXPECT_TRUE(c.has_line(l)) << r.what << ": " << l << "\n" << c.output;
    for (const std::string &l : r.absent) EXPECT_FALSE(c.has_line(l)) << r.what << ": " << l << "\n" << c.output;
    EXPECT_FALSE(c.has_line("registers not restored")) << r.what;
  }
}

}  // namespace

// Declared outside the unnamed namespace on purpose: inside it these would name different
// functions with internal linkage, and the calls below would not link.
void forge_system_ctor(guest_cpu *ctx);
void forge_system_dtor(guest_cpu *ctx);

namespace {

TEST(ForgeSingletons, ClassIds) {
  // Both values fit CRC-32 without its final inversion, cut to 31 bits. The usual CRC of "abc" is
  // 0x352441C2, inverted 0xCADBBE3D, and without the top bit 0x4ADBBE3D; the empty string leaves
  // the start value 0xFFFFFFFF, giving 0x7FFFFFFF.
  EXPECT_EQ(forge_class_id("abc"), 0x4ADBBE3Du);
  EXPECT_EQ(forge_class_id(""), 0x7FFFFFFFu);
}

// Objects over real guest memory whose type function is ARM run by the interpreter: frame gating, the
// later object of a class winning, destruction, and the all-instances call's answers.
TEST(ForgeSingletons, GatingReplacementAndLookups) {
  temp_dir dir;
  mkdirs(dir / "mods");
  mkdirs(dir / "game/romfs");
  child_result c = run_child([&] {
    if (!start_forge(dir.path)) return 90;
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    // Calls the host implementation directly with guest registers and returns r0; the call itself
    // does not advance the frame, only frame() does.
    auto call = [&](const char *sym, uint32_t r0, uint32_t r1 = 0) {
      cpu.r[0] = r0, cpu.r[1] = r1;
      hle_lookup_impl(sym)(&cpu);
      return cpu.r[0];
    };
    auto frame = [&] {
      cpu.r[0] = kFrameObject, cpu.r[1] = 0;
      guest_call(&cpu, kFrameUpdate);
    };
    const uint32_t a = kObjects + 0x1000, b = kObjects + 0x2000, none = kObjects + 0x4000;
    const uint32_t id = forge_class_id("TestManager");
    make_object(a, "TestManager");
    make_object(b, "TestManager");
    // An object whose vtable word is 0 has no type function to ask. Its constructor call must do
    // no harm and leave no entry, which the later count of 1 confirms.
    put(none, 0);
    put_text(kObjects + 0x5000, "TestManager");
    cpu.r[0] = a;
    forge_system_ctor(&cpu);
    cpu.r[0] = none;
    forge_system_ctor(&cpu);
    // An object constructed in this frame is not handed out yet: the lookup gives 0 until a frame
    // update has passed, then 0x8001000.
    printf("same frame %08x\n", call("forge_singleton_getInstanceById", id));
    frame();
    printf("next frame %08x\n", call("forge_singleton_getInstanceById", id));
    printf("by name %08x\n", call("forge_singleton_getInstanceByName", kObjects + 0x5000));
    // 0x5004 points four characters into "TestManager", so the name asked for is "Manager", which
    // no object has. Null and unmapped name pointers must also answer 0.
    printf("unknown name %08x null %08x unmapped %08x\n", call("forge_singleton_getInstanceByName", kObjects + 0x5004),
           call("forge_singleton_getInstanceByName", 0), call("forge_singleton_getInstanceByName", 0x7F000000));
    cpu.r[0] = b;
    forge_system_ctor(&cpu);
    frame();
    // With no array and no room the call just reports the count. Two objects were constructed, but
    // one class keeps one entry, so it is 1.
    printf("all count %u\n", call("forge_singleton_getAllInstances", 0, 0));
    printf("later wins %08x\n", call("forge_singleton_getInstanceById", id));
    printf("unmapped array %u\n", call("forge_singleton_getAllInstances", 0x7F000000, 4));
    // Kept in a variable so that the copy is done before gword reads the array; as arguments of
    // one printf the two could be evaluated in either order.
    uint32_t copied = call("forge_singleton_getAllInstances", kObjects + 0x6000, 4);
    printf("array %u first %08x\n", copied, gword(kObjects + 0x6000));
    // Destroying b takes effect without a frame in between, and a does not come back although its
    // memory is still intact: the class has no instance any more.
    cpu.r[0] = b;
    forge_system_dtor(&cpu);
    printf("destroyed %08x all %u\n", call("forge_singleton_getInstanceById", id),
           call("forge_singleton_getAllInstances", 0, 0));
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"same frame 00000000", "next frame 08001000", "by name 08001000",
                        "unknown name 00000000 null 00000000 unmapped 00000000", "all count 1", "later wins 08002000",
                        "unmapped array 0", "array 1 first 08002000", "destroyed 00000000 all 0"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
}

// forge_init over the game folder and mods below root; prints the level it settled.
int init_only(const std::string &root) {
  // No constructor, run method or frame follows, so the output comes from forge_init alone.
  if (!start_forge(root)) return 90;
  printf("level %d\n", forge_level());
  fflush(stdout);
  return 0;
}

// Forge's settings file and fonts in the layers: the last layer wins, the environment's level beats the
// file's, and overlay_init is given what was found.
TEST(ForgeHost, SettingsFileAndFontsInLayers) {
  temp_dir dir;
  put_file(dir / "game/romfs/nativeNX/forge/config.ini", "[log]\nlevel = error\n[menu]\nkey = 0x3A\n");
  put_file(dir / "game/romfs/nativeNX/forge/fonts/Roboto-Medium.ttf", "font");
  // This differs from the game's file in the case of its path and section and adds a trailing
  // comment and a quoted number, all of which must be accepted. The size 14 shows that the file
  // was read, as the default is 12.
  put_file(dir / "mods/m1/romfs/NativeNX/Forge/CONFIG.ini", "[log]\nlevel = debug\n[MENU]\nkey = 0x49 ; Insert\nfont_size = '14'\n");
  put_file(dir / "mods/m1/romfs/NativeNX/Forge/fonts/VORN-CJK.ttf", "cjk");
  for (int env = 0; env < 2; env++) {
    child_result c = run_child([&] {
      if (env) setenv("VORN_FORGE_LOG", "WARN", 1);
      return init_only(dir.path);
    });
    // Level 0 is the mod's debug, not the error of the game's file; with VORN_FORGE_LOG=WARN it is
    // 2.
    EXPECT_TRUE(c.has_line(env ? "level 2" : "level 0")) << c.output;
    // The overlay is handed both fonts (neither is a real font here, so each is refused by name), the key
    // (73, Insert) and the size.
    EXPECT_TRUE(c.has_line("game/romfs/nativeNX/forge/fonts/Roboto-Medium.ttf (face 0): not a font")) << c.output;
    EXPECT_TRUE(c.has_line("[overlay] Chinese glyphs: ")) << c.output;
    EXPECT_TRUE(c.has_line("mods/m1/romfs/NativeNX/Forge/fonts/VORN-CJK.ttf did not load")) << c.output;
    EXPECT_TRUE(c.has_line("[forge] ImGui 1.86 overlay: Insert opens the menu (font ImGui's, 14 px;")) << c.output;
  }
  // A line without "=" makes the whole file fail. The defaults then apply (level 1, Insert, 12
  // px), and the game's valid file below it is not used instead: its level would be error and its
  // key 0x3A.
  put_file(dir / "mods/m1/romfs/NativeNX/Forge/CONFIG.ini", "[menu]\nmenu\n");
  child_result c = run_child([&] { return init_only(dir.path); });
  EXPECT_TRUE(c.has_line("[forge] [DEBUG] Failed to load config, using defaults")) << c.output;
  EXPECT_TRUE(c.has_line("Insert opens the menu (font ImGui's, 12 px;")) << c.output;
  EXPECT_TRUE(c.has_line("level 1")) << c.output;
}

// 127 names: the last is refused with its line.
TEST(ForgeHost, AtMost126Plugins) {
  temp_dir dir;
  mkdirs(dir / "mods");
  std::string bytes = nro(1);
  // p0 to p126, identical bytes under different names, so what gets refused depends on the number
  // of files and not on their content.
  for (int i = 0; i < 127; i++) put_file(dir / ("game/romfs/nativeNX/plugins/p" + std::to_string(i) + ".nro"), bytes);
  child_result c = run_child([&] { return run_host(dir.path, 1); }, 120);
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line(": skipped, at most 126 plugins can be loaded (")) << c.output;
  int started = 0;
  // Stepping one character past each match keeps find from returning the same one again. One frame
  // was run, so each started plugin contributes exactly one match, and 127 files less the refused
  // one leave 126.
  for (size_t at = 0; (at = c.output.find("started=1 frames=1", at)) != std::string::npos; at++) started++;
  EXPECT_EQ(started, 126);
}

}  // namespace
