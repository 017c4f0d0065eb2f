// The Forge plugin host: finds the plugins in every romfs layer, loads them into the plugin regions,
// hooks the game's frame update, system objects and application run method, and starts the plugins on
// the game thread.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/interp.h"
#include "game/game_constants.h"
#include "mods/forge.h"
#include "mods/forge_deps.h"
#include "mods/mods.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/startup.h"

// Start-up work happens in forge_init on the host side. It gathers the layers, gives each plugin
// file a load address and a slot in g_forge_plugins, and sets the hooks. Nothing of a plugin runs
// until the game calls its run method: app_run then runs the initializers of all plugins, starts
// them one by one, raises plugins_started and goes on into the game. From then on frame_update
// drives the update callbacks, the input snapshot and the overlay once per frame. A plugin's
// started flag decides whether its callbacks are called, and g_forge_main_text must be set before
// a hook is placed or an original is called.
forge_game_fns g_forge_game = {VORN_FORGE_FRAME_UPDATE, VORN_FORGE_SYSTEM_CTOR, VORN_FORGE_SYSTEM_DTOR, VORN_FORGE_APP_RUN};
forge_plugin g_forge_plugins[FORGE_MAX_PLUGINS];
int g_forge_nplugins;
uint32_t g_forge_main_text;

static std::atomic<uint32_t> frame_no;
// Stored with release and read with acquire, so a thread that sees 1 also sees what app_run wrote
// to the plugin table before it.
static std::atomic<uint8_t> plugins_started;
static uint32_t savedata_text;  // the guest string "savedata"

uint32_t forge_frame_no() { return frame_no.load(); }
bool forge_plugins_started() { return plugins_started.load(std::memory_order_acquire); }

// ---- Shared helpers of the API ----
bool forge_in_game_code(uint32_t a) {
  // Looks at the first two loaded modules, or fewer when fewer are loaded.
  for (uint32_t i = 0; i < 2 && i < loader_count(); i++) {
    const guest_module &m = g_modules[i];
    // One unsigned comparison tests both ends: an address below the text start wraps to a huge
    // value and fails as well.
    if (a - (m.base + m.text_offset) < m.text_size) return true;
  }
  return false;
}

// Names the plugin whose image holds the return address, for log lines. buf must have room for 200
// bytes, and it is filled even when no plugin matches.
char *caller_plugin(const guest_cpu *ctx, char *buf) {
  // Bit 0 of a return address marks Thumb code and is not part of the address.
  uint32_t lr = ctx->r[GUEST_LR] & ~1u;
  for (int i = 0; i < g_forge_nplugins; i++) {
    const forge_plugin &p = g_forge_plugins[i];
    if (lr - p.module->base >= p.module->image_size) continue;
    // The info block is host-allocated guest memory (no kernel region), and byte 69 ends its name.
    char title[64] = "";
    // The name starts at byte 6 of the info block, so 63 characters end just before byte 69.
    // Before start_plugin has allocated the block, info is 0 and the file name stands alone.
    if (p.info) snprintf(title, sizeof title, "%.63s", (const char *)g_guest_base + p.info + 6);
    if (title[0]) snprintf(buf, 200, "%s (%s)", p.name, title);
    else snprintf(buf, 200, "%s", p.name);
    return buf;
  }
  snprintf(buf, 200, "a plugin (called from %08x)", lr);
  return buf;
}

uint32_t gsym(const char *name) {
  uint32_t a = loader_find_symbol(name);
  if (a) return a;
  static std::mutex mu;
  static std::string told[16];
  static int ntold;
  bool say = true;  // beyond the first 16 names, every miss is told
  {
    // The lock covers just the list of names; the log line is written after it is released.
    std::lock_guard<std::mutex> g(mu);
    for (int i = 0; i < ntold; i++)
      if (told[i] == name) say = false;
    if (say && ntold < 16) told[ntold++] = name;
  }
  if (say) log_printf("[forge] the game has no %s: the Forge call that needs it fails\n", name);
  return 0;
}

// Resolves rel below base without regard to case, on file systems that do distinguish it: each
// path part is searched for in the real directory and the name found there is appended. Empty
// parts are skipped, so doubled slashes do no harm. On failure out is left untouched. The path is
// cut if it does not fit in size.
bool ci_path(const char *base, const char *rel, char *out, size_t size) {
  std::string path = base;
  std::string r = rel ? rel : "";
  size_t pos = 0;
  while (pos < r.size()) {
    size_t slash = r.find('/', pos);
    std::string part = r.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? r.size() : slash + 1;
    if (part.empty()) continue;
    // The path so far must be a directory that can be opened, so a plain file in the middle of rel
    // ends the search with false.
    DIR *d = opendir(path.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
      if (!strcasecmp(e->d_name, part.c_str())) {
        path += "/";
        path += e->d_name;
        found = true;
        break;
      }
    }
    closedir(d);
    if (!found) return false;
  }
  snprintf(out, size, "%s", path.c_str());
  return true;
}

// ---- Discovery and loading ----
struct found_plugin {
  std::string name, path, folder;
};

// Layers are walked from first to last. A plugin found again in a later layer, in whatever case,
// takes the later path but keeps its first name and its place in the load order.
static void discover(const std::vector<std::string> &layers, std::vector<found_plugin> &found) {
  for (const std::string &layer : layers) {
    char folder[1400];
    if (!ci_path(layer.c_str(), "nativeNX/plugins", folder, sizeof folder)) continue;
    DIR *d = opendir(folder);
    if (!d) continue;
    while (dirent *e = readdir(d)) {
      const char *dot = strrchr(e->d_name, '.');
      // The extension is compared with case, so "a.nro" is taken and "a.NRO" is not.
      if (!dot || strcmp(dot + 1, "nro")) continue;
      std::string path = std::string(folder) + "/" + e->d_name;
      bool known = false;
      for (found_plugin &f : found)
        if (!strcasecmp(f.name.c_str(), e->d_name)) {
          f.path = path;
          known = true;
        }
      if (known) continue;
      // Tested after the search for a known name, so a full list still lets a later layer replace
      // a plugin. The cap also bounds the index load_plugin uses for g_forge_plugins.
      if (found.size() == FORGE_MAX_PLUGINS) {
        flog(FORGE_ERROR, "%s: skipped, at most %d plugins can be loaded (%s)", e->d_name, FORGE_MAX_PLUGINS, folder);
        continue;
      }
      found.push_back({e->d_name, path, folder});
    }
    closedir(d);
  }
}

// A plugin or Forge's settings file, up to `limit` bytes; a FIFO or a device at the path is never opened
// for reading (one line).
static bool read_file(const std::string &path, uint64_t limit, std::string &bytes) {
  int code = plat_read_file(path.c_str(), limit, &bytes);
  if (code == PLAT_READ_NOT_REGULAR) log_printf("[forge] %s is not a regular file: not read\n", path.c_str());
  if (code == PLAT_READ_TOO_LARGE) log_printf("[forge] %s is too large: not read\n", path.c_str());
  // An empty file counts as a failure here; settings has its own check for that case.
  return code == PLAT_READ_OK && !bytes.empty();
}

// next1 and next2 are the next free addresses of the two plugin regions. Just the one used moves
// on, and only after a successful load, so a rejected file leaves no gap. The new address is
// rounded up to 64 KiB: an image of 0x12345 bytes at 0x3200000 puts the next plugin at 0x3220000.
static void load_plugin(const found_plugin &fp, uint32_t *next1, uint32_t *next2) {
  const char *name = fp.name.c_str(), *path = fp.path.c_str();
  std::string bytes;  // no plugin outgrows the plugin memory region
  if (!read_file(fp.path, FORGE_TRAMP_AREA, bytes)) {
    flog(FORGE_ERROR, "Failed to read plugin file app:/nativeNX/plugins/%s (%s)", name, path);
    return;
  }
  uint32_t bss = 0;
  // The bss size is the four bytes at 0x38 of the file's header, hence the minimum of 60 bytes. A
  // shorter file counts as having none and is left for the loader to judge.
  if (bytes.size() >= 60) memcpy(&bss, bytes.data() + 0x38, 4);
  // Summed in 64 bits, so a huge bss value cannot wrap round and pass the room checks. The extra
  // 0x10000 covers rounding the end up to 64 KiB.
  uint64_t need = (uint64_t)bytes.size() + bss + 0x10000;
  uint32_t *next;
  bool second = false;
  // With next1 at its start of 0x3200000, the largest need that fits is 0xC00000. A plugin too big
  // for what is left goes to the second region, while a smaller one after it may still land in the
  // first.
  if (need + *next1 <= 0x3E00000) next = next1;
  else if (need + *next2 <= 0xF8100000ull) next = next2, second = true;
  else {
    flog(FORGE_ERROR, "%s: skipped, no room left in the plugin memory region (%s)", name, path);
    return;
  }
  uint32_t base = *next;
  guest_module *m = loader_load_nro(name, (const uint8_t *)bytes.data(), bytes.size(), base);
  // The file's bytes are released at once; from here on the loaded module is used.
  bytes.clear();
  bytes.shrink_to_fit();
  if (!m) {
    flog(FORGE_ERROR, "Failed to load plugin app:/nativeNX/plugins/%s: not a plugin this port can load (%s)", name, path);
    return;
  }
  // A slot is taken only once the module has loaded, so each entry below g_forge_nplugins has a
  // valid module pointer.
  forge_plugin &p = g_forge_plugins[g_forge_nplugins++];
  memset(&p, 0, sizeof p);
  snprintf(p.name, sizeof p.name, "%s", name);
  p.module = m;
  // A callback the plugin does not export is held as 0, which the callers test before calling it.
  p.on_load = loader_module_symbol(m, "forge_onLoad");
  p.on_init = loader_module_symbol(m, "forge_onInit");
  p.on_update = loader_module_symbol(m, "forge_onUpdate");
  p.on_imgui[0] = loader_module_symbol(m, "forge_onImGuiInit");
  p.on_imgui[1] = loader_module_symbol(m, "forge_onImGuiRender");
  p.on_imgui[2] = loader_module_symbol(m, "forge_onImGuiFreeRender");
  p.on_nvn_init = loader_module_symbol(m, "forge_onNvnInit");
  p.on_nvn_ready = loader_module_symbol(m, "forge_onNvnReady");
  p.on_nvn_render = loader_module_symbol(m, "forge_onNvnRender");
  uint32_t code = m->base + m->text_offset, ro = m->base + m->rodata_offset, data = m->base + m->data_offset;
  // The interpreter takes a start and an end address, while kernel_map_region takes a start and a
  // length.
  interp_add_range(code, ro);
  kernel_map_region(code, ro - code, MEM_CODE, PERM_RX);
  if (data > ro) kernel_map_region(ro, data - ro, MEM_CODE, PERM_R);
  // The writable part runs to the end of the image, not just to the end of the data read from the
  // file.
  if (m->base + m->image_size > data) kernel_map_region(data, m->base + m->image_size - data, MEM_DATA, PERM_RW);
  flog(FORGE_DEBUG, "Found plugin file: app:/nativeNX/plugins/%s", name);
  log_printf("[forge] plugin %s (%s)\n", name, path);
  *next = (uint32_t)(((uint64_t)base + m->image_size + 0xFFFF) & ~0xFFFFull);
  if (second) log_printf("[forge] %s is in the second plugin region (%08x)\n", name, base);
}

// ---- Game hooks ----
static void call_plugin(guest_cpu *ctx, uint32_t address, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  ctx->r[0] = r0, ctx->r[1] = r1, ctx->r[2] = r2, ctx->r[3] = r3;
  guest_call(ctx, address);
}

static void frame_update(guest_cpu *ctx) {
  // The object is the game's r0 on entry: the update's result replaces r0 before the frame value is read.
  uint32_t object = ctx->r[0];
  fnhook_call_original(ctx, g_forge_main_text + g_forge_game.frame_update);
  // These hold the result of the game's update and are put back at the end, so the game does not
  // notice the calls made in between.
  uint32_t r0 = ctx->r[0], r1 = ctx->r[1], s0 = cpu_s_bits(ctx, 0);
  uint32_t value = forge_gword(object + 0x68);
  frame_no.fetch_add(1);
  for (int i = 0; i < g_forge_nplugins; i++) {
    const forge_plugin &p = g_forge_plugins[i];
    if (!p.started || !p.on_update) continue;
    // The value goes into both s0 and r0, so a plugin finds it under either ARM convention for
    // float arguments. It is set again for each plugin because the one before may have changed the
    // registers.
    cpu_set_s_bits(ctx, 0, value);
    call_plugin(ctx, p.on_update, value, 0, 0, 0);
  }
  // Taken after the plugins' updates, so an update callback reads the input recorded at the end of
  // the previous frame, while the overlay drawn next reads the new one.
  forge_input_snapshot();
  overlay_frame(ctx);
  ctx->r[0] = r0, ctx->r[1] = r1;
  cpu_set_s_bits(ctx, 0, s0);
}

static uint32_t init_stub;

// True for a 4-byte aligned address between the start of the text and the read-only data. A Thumb
// address has bit 0 set and fails.
static bool in_code(const guest_module *m, uint32_t a) {
  uint32_t code = m->base + m->text_offset;
  return a % 4 == 0 && a - code < m->rodata_offset - m->text_offset;
}

// Runs DT_INIT first and then the init array in order. The entries are read and checked before any
// plugin code runs, and the calls use that copy.
static void run_initializers(guest_cpu *ctx, forge_plugin &p) {
  guest_module *m = p.module;
  uint32_t count = m->init_array_size / 4;
  // 1028 bytes is 257 entries of 4 bytes, the first size above the limit; 1024 bytes gives 256 and
  // passes without a message.
  if (m->init_array_size >= 1028) {
    flog(FORGE_ERROR, "%s has %u initializers: the first 256 run", m->name, count);
    count = 256;
  }
  std::vector<uint32_t> entries(count);
  std::vector<bool> valid(count);
  bool any = false;
  for (uint32_t i = 0; i < count; i++) {
    entries[i] = forge_gword(m->init_array + 4 * i);
    valid[i] = in_code(m, entries[i]);
    if (!valid[i])
      log_printf("[forge] %s: initializer %u (%08x) is not an ARM function of the module: skipped\n", m->name, i,
                 entries[i]);
    any = any || valid[i];
  }
  if (m->init) {
    if (m->init % 4) {
      log_printf("[forge] %s: DT_INIT %08x is not an ARM function: skipped\n", m->name, m->init);
    } else {
      if (any && !init_stub) {
        // A single return instruction, allocated the first time it is needed and shared by all
        // plugins.
        init_stub = forge_stub_alloc(4);
        if (init_stub) {
          uint32_t ret = 0xE12FFF1E;
          memcpy(g_guest_base + init_stub, &ret, 4);
        } else {
          flog(FORGE_ERROR, "No room left for %s: the hook is not created", "the initializer stub");
        }
      }
      // DT_INIT code may walk the init array itself. While it runs, the entries point at the stub,
      // so such a walk does nothing and the loop at the end still calls each initializer once.
      bool swap = init_stub && any && kernel_mapped(m->init_array, 4 * count);
      if (swap)
        for (uint32_t i = 0; i < count; i++) memcpy(g_guest_base + m->init_array + 4 * i, &init_stub, 4);
      call_plugin(ctx, m->init, 0, 0, 0, 0);
      if (swap)
        for (uint32_t i = 0; i < count; i++) memcpy(g_guest_base + m->init_array + 4 * i, &entries[i], 4);
    }
  }
  for (uint32_t i = 0; i < count; i++)
    if (valid[i]) call_plugin(ctx, entries[i], 0, 0, 0, 0);
}

// Decides whether one plugin takes part. Its on_load has to run first because that fills in the
// info block with the required version and the name; each refusal afterwards clears started, which
// shuts off its later callbacks.
static void start_plugin(guest_cpu *ctx, forge_plugin &p) {
  p.info = hle_alloc(72);
  flog(FORGE_DEBUG, "Resolving symbols for plugin app:/nativeNX/plugins/%s", p.name);
  if (!p.on_load) {
    flog(FORGE_WARN, "Plugin app:/nativeNX/plugins/%s does not have a forge_onLoad function, skipping", p.name);
    return;
  }
  // Set before on_load, so functions that test the flag already count this plugin during the call.
  p.started = 1;
  call_plugin(ctx, p.on_load, p.info, 0, 0, 0);
  // Ends the name whatever the plugin wrote, which keeps the string comparisons below inside the
  // 72-byte block.
  g_guest_base[p.info + 69] = 0;
  uint16_t major, minor;
  memcpy(&major, g_guest_base + p.info, 2);
  memcpy(&minor, g_guest_base + p.info + 2, 2);
  // Accepts every 1.x and 2.0; 2.1 and 3.0 are refused.
  if (major > 2 || (major == 2 && minor > 0)) {
    p.started = 0;
    flog(FORGE_ERROR, "Plugin app:/nativeNX/plugins/%s requires Forge version %u.%u.*, but loader is version %d.%d.%d",
         p.name, major, minor, 2, 0, 0);
    return;
  }
  const char *title = (const char *)g_guest_base + p.info + 6;
  if (!strcmp(title, "Lag Compensation")) {
    p.started = 0;
    log_printf("[forge] plugin %s (Lag Compensation) not started: built into the port ([Multiplayer] LagCompensation)\n",
               p.name);
    return;
  }
  const char *hfr = getenv("VORN_FORGE_HFR");
  // The name must match exactly. A VORN_FORGE_HFR value that begins with 1 lets the plugin start
  // anyway.
  if (!strcmp(title, "High Frame Rate Fixes") && !(hfr && hfr[0] == '1')) {
    p.started = 0;
    log_printf("[forge] plugin %s (High Frame Rate Fixes) not started: built into the port\n", p.name);
    return;
  }
  if (p.on_init) {
    flog(FORGE_DEBUG, "Initializing plugin app:/nativeNX/plugins/%s", p.name);
    call_plugin(ctx, p.on_init, 0, 0, 0, 0);
  }
}

static void app_run(guest_cpu *ctx) {
  uint32_t saved[4];
  // r0 to r3 carry the arguments of the game's run method, and everything up to the restore below
  // overwrites them.
  memcpy(saved, ctx->r, sizeof saved);
  flog(FORGE_DEBUG, "Resolving Singletons...");
  // Done before any plugin code runs.
  singletons_resolve(ctx, true);
  // Called with all four arguments 0. A failure is logged and the plugins are loaded all the same.
  if (host_fn socket_init = hle_lookup_impl("_ZN2nn6socket10InitializeEPvjji")) {
    ctx->r[0] = ctx->r[1] = ctx->r[2] = ctx->r[3] = 0;
    socket_init(ctx);
    if (ctx->r[0]) log_printf("[forge] [DEBUG] Failed to initialize socket library: 0x%X\n", ctx->r[0]);
  } else {
    log_printf("[forge] forge_socket_initDefault: the port has no nn::socket: failed\n");
    log_printf("[forge] [DEBUG] Failed to initialize socket library: 0x%X\n", 0xFFFFFFFFu);
  }
  flog(FORGE_INFO, "Loading plugins...");
  flog(FORGE_DEBUG, "Preparing to load %d plugins", g_forge_nplugins);
  // The initializers of all plugins run before the first on_load, so a plugin being started finds
  // the others' static objects already constructed.
  for (int i = 0; i < g_forge_nplugins; i++) {
    flog(FORGE_INFO, "Loading plugin app:/nativeNX/plugins/%s", g_forge_plugins[i].name);
    run_initializers(ctx, g_forge_plugins[i]);
  }
  for (int i = 0; i < g_forge_nplugins; i++) start_plugin(ctx, g_forge_plugins[i]);
  plugins_started.store(1, std::memory_order_release);
  memcpy(ctx->r, saved, sizeof saved);
  fnhook_call_original(ctx, g_forge_main_text + g_forge_game.app_run);
}

void forge_system_ctor(guest_cpu *ctx);
void forge_system_dtor(guest_cpu *ctx);

// The offset counts from the start of the main module's text, so forge_init has to set
// g_forge_main_text first.
static void hook(uint32_t offset, const char *label, host_fn fn) {
  fnhook_set(g_forge_main_text + offset, hle_register(label, fn));
}

// The fonts and the settings file: the last layer that has each wins.
static void settings(const std::vector<std::string> &layers, bool env_level) {
  std::string font, cjk, ini;
  char path[1400];
  for (const std::string &layer : layers) {
    if (ci_path(layer.c_str(), "nativeNX/forge/fonts/Roboto-Medium.ttf", path, sizeof path)) font = path;
    if (ci_path(layer.c_str(), "nativeNX/forge/fonts/VORN-CJK.ttf", path, sizeof path)) cjk = path;
    if (ci_path(layer.c_str(), "nativeNX/forge/config.ini", path, sizeof path)) ini = path;
  }
  forge_config c;
  forge_config_defaults(&c);
  std::string text;
  // The settings file may be at most 1 MiB; a missing, unreadable or unparsable one leaves ok
  // false.
  bool ok = !ini.empty() && read_file(ini, 1u << 20, text) && forge_config_parse(text.data(), text.size(), &c);
  if (ini.empty() || !ok) {
    // an empty file is read as one without settings
    struct stat st;
    if (!ini.empty() && stat(ini.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ok = true;
    if (!ok) {
      log_printf("[forge] [DEBUG] %s\n", "Failed to load config, using defaults");
      // Set again because a failed parse may have changed some of the fields already.
      forge_config_defaults(&c);
    }
  }
  // A log level from the environment takes precedence over the one in the file.
  if (!env_level) forge_set_level(c.level);
  // A font that no layer has is passed as null. The paths belong to local strings and end with
  // this function.
  overlay_init(font.empty() ? nullptr : font.c_str(), cjk.empty() ? nullptr : cjk.c_str(), c.menu_key, c.font_size);
}

void forge_init() {
  forge_set_level(FORGE_INFO);
  bool env_level = forge_env_level();
  log_printf("[forge] [DEBUG] %s\n", "Initializing Forge...");
  log_printf("[forge] [DEBUG] %s\n", "Version 2.0.0");
  g_forge_main_text = g_modules[0].base + g_modules[0].text_offset;
  forge_test_hooks_from_env();
  std::vector<std::string> layers;
  // The game's own romfs comes first, so the layers of the mods override it in discover and
  // settings.
  if (g_game_dir) layers.push_back(std::string(g_game_dir) + "/romfs");
  char *mod_layers[64];
  int n = mods_romfs_layers(mod_layers, 64);
  for (int i = 0; i < n; i++) {
    layers.push_back(mod_layers[i]);
    // The strings in mod_layers belong to this function and are freed once copied.
    free(mod_layers[i]);
  }
  std::vector<found_plugin> found;
  discover(layers, found);
  // Eight letters and the closing zero.
  savedata_text = hle_alloc(9);
  memcpy(g_guest_base + savedata_text, "savedata", 9);
  uint32_t next1 = 0x3200000, next2 = 0xF0100000;
  for (const found_plugin &f : found) load_plugin(f, &next1, &next2);
  // Set even without plugins: the input snapshot and the overlay still need their call each frame.
  hook(g_forge_game.frame_update, "forge:update", frame_update);
  settings(layers, env_level);
  // Without plugins the run method is not hooked, so app_run does not run and
  // forge_plugins_started stays false.
  if (!g_forge_nplugins) return;
  forge_map_areas();
  hook(g_forge_game.system_ctor, "forge:sys::SystemObject::SystemObject", forge_system_ctor);
  hook(g_forge_game.system_dtor, "forge:sys::SystemObject::~SystemObject", forge_system_dtor);
  hook(g_forge_game.app_run, "forge:app::Application::run", app_run);
}

uint32_t forge_savedata_text() { return savedata_text; }

// ---- For the overlay, the bridge and the Mods tab ----
void forge_plugins_imgui(guest_cpu *ctx, int which, uint32_t a0, uint32_t a1, uint32_t a2) {
  if (which < 0 || which > 2) return;
  for (int i = 0; i < g_forge_nplugins; i++) {
    const forge_plugin &p = g_forge_plugins[i];
    if (p.started && p.on_imgui[which]) call_plugin(ctx, p.on_imgui[which], a0, a1, a2, 0);
  }
}

bool forge_plugins_have(int which) {
  if (which < 0 || which > 2) return false;
  for (int i = 0; i < g_forge_nplugins; i++)
    if (g_forge_plugins[i].started && g_forge_plugins[i].on_imgui[which]) return true;
  return false;
}

// Fills out with at most max titles and returns how many. The pointers lead straight into the
// plugins' info blocks in guest memory, so they are not copies and must not be freed. Plugins with
// an empty name are left out.
int forge_plugin_titles(const char **out, int max) {
  int n = 0;
  for (int i = 0; i < g_forge_nplugins && n < max; i++) {
    const forge_plugin &p = g_forge_plugins[i];
    if (p.started && p.info && g_guest_base[p.info + 6]) out[n++] = (const char *)g_guest_base + p.info + 6;
  }
  return n;
}
