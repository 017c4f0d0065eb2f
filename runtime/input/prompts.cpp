// Keyboard and mouse button prompts at run time: the sheets read once from the layered game files, the
// guest copies found as the renderer sees textures change, the per-frame key table with its redraw or
// restore of every copy, and the three hooks that tie the Hunter Art panel rows to the art keys.
// Threads: prompts_texture_seen on the renderer's, prompts_frame on the present thread, the hooks on
// guest threads; the copy lists, current buffers and work buffers are kept under g_lock.
#include "input/prompts.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance_input.h"
#include "game/game_constants.h"
#include "input/act_live.h"
#include "input/actions.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "input/input_view.h"
#include "input/prompts_addrs.h"
#include "input/update_deps.h"
#include "os/fs/fs_deps.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {
using namespace prompts_addr;

const char *const langs[] = {"eng", "fre", "ger", "ita", "spa", "chS", "chT", "jpn", "kor"};

pthread_once_t g_once = PTHREAD_ONCE_INIT;
// 0 until the sheets are loaded, 1 when at least one was read, -1 when none was. Code that uses
// the sets goes on only at 1.
std::atomic<int> g_ready{0};
std::mutex g_lock;  // the sets' copies, current buffers and work buffers

// Hook state.
std::atomic<uint32_t> g_pause_menu{0};
std::mutex g_rows_lock;
struct art_row_note {
  uint32_t row;
  uint8_t state;
};
// The last eight rows seen by row_seq_hook, oldest first, with the art state each was built with;
// guarded by g_rows_lock.
art_row_note g_rows[8];
int g_nrows;
std::atomic<uint8_t> g_art_rows{0};

// The frame's memory (present thread).
bool g_drawn_once;
// -1 matches neither 0 nor 1, so the first frame after a start or reset differs from it.
int g_last_kbm = -1;
uint32_t g_last_keys[PROMPTS_KEYS];
int g_last_view = -1;
int g_view_lines, g_drawn_lines;

// Fails on a missing, irregular or oversized file. pread may return less than asked, so it loops,
// and a file that ends early counts as a failure. On failure out may hold partial data and must
// not be used.
bool read_whole(const char *host, std::vector<uint8_t> *out) {
  int fd = open(host, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= PROMPTS_ENTRY_MAX + 4096;
  if (ok) {
    out->resize((size_t)st.st_size);
    prompts_file f = {nullptr, fd, (uint64_t)st.st_size};
    size_t done = 0;
    while (done < out->size()) {
      ssize_t n = pread(f.fd, out->data() + done, out->size() - done, (off_t)done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    ok = done == out->size();
  }
  close(fd);
  return ok;
}

const char *base_name(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

// Offers every matching entry of an archive; the common one also gives the font.
void load_arc(const char *path, bool common, std::vector<uint8_t> *font_def, std::vector<uint8_t> *font_page) {
  const char *host = romfs_host_path(path);
  if (!host) return;
  int fd = open(host, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  prompts_file f = {nullptr, fd, (uint64_t)st.st_size};
  uint32_t n = prompts_arc_count(&f);
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < n; i++) {
    prompts_arc_info e;
    if (!prompts_arc_entry(&f, i, &e)) continue;
    for (int s = 0; s < PROMPTS_SETS; s++)
      if (prompts_arc_name_matches(e.name, g_prompt_sets[s].name) && prompts_arc_read(&f, &e, &data))
        add_version(s, data.data(), data.size(), base_name(path));
    if (!common) continue;
    // The first match that fills the buffer wins; later entries of the same name are not read.
    if (font_def->empty() && prompts_arc_name_matches(e.name, VORN_PROMPTS_FONT_DEF)) prompts_arc_read(&f, &e, font_def);
    if (font_page->empty() && prompts_arc_name_matches(e.name, VORN_PROMPTS_FONT_PAGE)) prompts_arc_read(&f, &e, font_page);
  }
  close(fd);
}

// Runs once through pthread_once, on the thread that first reports a texture of a fitting size.
// Loose language files are offered before the archives, and the letters are made only when both
// the font definition and its page were found.
void load_sheets() {
  char path[512];
  std::vector<uint8_t> data, font_def, font_page;
  for (int s = 0; s < PROMPTS_SETS; s++)
    for (const char *lang : langs) {
      snprintf(path, sizeof path, "nativeNX/%s/%s", lang, g_prompt_sets[s].name);
      const char *host = romfs_host_path(path);
      if (host && read_whole(host, &data)) add_version(s, data.data(), data.size(), lang);
    }
  snprintf(path, sizeof path, "nativeNX/loc/arc/%s", VORN_PROMPTS_COMMON_ARC);
  load_arc(path, true, &font_def, &font_page);
  for (const char *lang : langs) {
    snprintf(path, sizeof path, "nativeNX/%s/arc/%s", lang, VORN_PROMPTS_RESIDENT_ARC);
    load_arc(path, false, &font_def, &font_page);
    snprintf(path, sizeof path, "nativeNX/%s/arc/%s", lang, VORN_PROMPTS_QUEST_ARC);
    load_arc(path, false, &font_def, &font_page);
  }
  if (!font_def.empty() && !font_page.empty())
    prompts_make_letters(font_def.data(), font_def.size(), font_page.data(), font_page.size(), VORN_PROMPTS_FONT_PAGE);
  int pictures = 0;
  for (const prompts_set &s : g_prompt_sets) pictures += (int)s.nversions;
  log_printf("[prompts] %d button sheets read, %d letters (font %d px, %s)\n", pictures, g_nletters, g_font_px,
             g_font_fmt == 0x17 ? "BC3" : g_font_fmt == 0x7 ? "RGBA8" : "not read");
  // The release store comes last, so a thread that sees 1 with an acquire load also sees the
  // finished sets and letters.
  g_ready.store(pictures ? 1 : -1, std::memory_order_release);
}

// A cheap filter ahead of loading and comparing. Sheets take one byte per pixel at scales 1, 2 and
// 4, so a 512 by 256 sheet passes at 131072, 524288 or 2097152 bytes.
bool sheet_size(uint64_t size) {
  for (const prompts_set &s : g_prompt_sets) {
    uint64_t base = (uint64_t)s.width * s.height;
    if (size == base || size == 4 * base || size == 16 * base) return true;
  }
  return false;
}

// Whether the guest bytes of a copy are there to be read and written.
bool copy_mapped(uint32_t address, uint64_t size) {
  uintptr_t at = (uintptr_t)(g_guest_base + address), end = at + size;
  if (!g_guest_base || (uint64_t)address + size > (1ull << 32)) return false;
  // A copy may span several mapped regions, so the walk goes on from the end of each one. A stop
  // that does not advance fails instead of looping forever.
  while (at < end) {
    uintptr_t stop;
    if (!plat_committed(at, &stop) || stop <= at) return false;
    at = stop;
  }
  return true;
}

// Gives every copy of a version the new bytes, dropping the copies the game has overwritten.
void write_copies(int set, uint32_t v, const uint8_t *bytes) {
  prompts_set &s = g_prompt_sets[set];
  uint64_t size = (uint64_t)s.scales[v] * s.scales[v] * s.width * s.height;
  uint32_t keep = 0;
  for (uint32_t i = 0; i < s.ncopies; i++) {
    prompt_copy c = s.copies[i];
    if (c.version == v) {
      uint8_t *guest = g_guest_base + c.address;
      // A copy is still ours only if it holds the original or the bytes last written. Anything
      // else means that the game has reused the memory, and writing there would damage its data.
      bool ours = copy_mapped(c.address, size) &&
                  (memcmp(guest, s.versions[v], size) == 0 || (s.current[v] && memcmp(guest, s.current[v], size) == 0));
      if (!ours) {
        log_printf("[prompts] %s: the copy at %08x is gone\n", s.name, c.address);
        continue;
      }
      if (guest != bytes) memcpy(guest, bytes, size);
    }
    // Kept entries move down over dropped ones, so the list stays dense and in order of age.
    s.copies[keep++] = c;
  }
  s.ncopies = keep;
  // Updated only after the loop, since the loop needs the previous bytes to recognise the copies.
  if (s.current[v] && s.current[v] != bytes) memcpy(s.current[v], bytes, size);
}

// The variable is read once and used as a path prefix: "/tmp/p" and set 2 give "/tmp/p2.raw".
// Versions of one set share that name, so the last one drawn remains.
void dump_sheet(int set, const uint8_t *work, uint32_t width, uint32_t height) {
  static const char *dump = getenv("VORN_PROMPTS_DUMP");
  if (!dump) return;
  std::vector<uint8_t> rgba((size_t)width * height * 4);
  prompts_decode_sheet(work, width, height, rgba.data());
  char path[600];
  snprintf(path, sizeof path, "%s%d.raw", dump, set);
  if (FILE *f = fopen(path, "wb")) {
    fwrite(rgba.data(), 1, rgba.size(), f);
    fclose(f);
  }
}

// These go to act_order as plain numbers, so their order matters outside this enum.
enum { V_HUNT, V_MENUS, V_TOWN };

int view_now() {
  const char *ctx = input_view_context();
  if (ctx && strcmp(ctx, "FIELD") == 0) {
    uint32_t pm = g_pause_menu.load(std::memory_order_relaxed);
    // The remembered menu may have been freed since, so its memory is checked up to and including
    // the flag byte before the read.
    if (pm && game_ptr_ok(pm) && copy_mapped(pm, menu_hunt_flag + 1) && game_rd8(pm + menu_hunt_flag) == 1)
      return V_HUNT;
    // The 150 ms window keeps the menu view for a moment after the menu cursor last ran.
    if (!input_view_hunt_menu_open() && !menuptr_open() && !menuptr_cursor_ran(150000000ull)) return V_HUNT;
    return V_MENUS;
  }
  // Outside the field the remembered menu is forgotten, so an old address is not consulted on the
  // next hunt.
  g_pause_menu.store(0, std::memory_order_relaxed);
  return ctx && strcmp(ctx, "TOWN") == 0 && !menuptr_open() ? V_TOWN : V_MENUS;
}

// The first keyboard or mouse input the keyboard-and-mouse default mapping turns into a console button.
uint32_t key_of_button(int button) {
  input_code codes[16];
  int n = host_input_sw_sources(button, 1, codes, 16);
  for (int i = 0; i < n; i++)
    if (act_input_device(codes[i]) == 1) return codes[i];
  return 0;
}

const ActBinding *binding_of(const action_profile *p, int action, int table) {
  const ActBinding *b = act_effective(p, 1, action, table, nullptr);
  return b ? b : act_default_binding(action, 1);
}

// 0 stands for no input: no binding, an empty one, or a first alternative without codes.
uint32_t first_input(const ActBinding *b) { return b && b->count && b->alt[0].n ? b->alt[0].codes[0] : 0; }

// Fills slots 0 to 15 with the key for each console button and 16 to 18 with the Hunter Art keys.
// Slots without a key are left alone, so the caller must pass a zeroed table.
void key_table(int view, uint32_t keys[PROMPTS_KEYS]) {
  static action_profile p;  // present thread
  act_get_profile(&p);
  bool dash_zr = input_view_dash_zr();
  int weapon = input_view_weapon();
  // Table 0 is the common one; a weapon class with its own set switched on uses its number plus
  // one.
  int table = weapon >= 0 && weapon < ACT_CLASSES && p.set[1].class_on[weapon] ? weapon + 1 : 0;
  int order[ACT_COUNT];
  // With no actions to search, each button below falls back to the key of the console mapping.
  int norder = p.Enable && (view != V_MENUS || p.ManageMenus) ? act_order(view, order, ACT_COUNT) : 0;
  for (int i = 0; i < 16; i++) {
    int button = i;
    bool decided = false;
    for (int k = 0; k < norder && !decided; k++) {
      if (act_default_button(order[k], dash_zr) != i) continue;
      const ActBinding *b = binding_of(&p, order[k], table);
      if (!b) break;  // nothing bound: the console button's own key
      // An action bound to nothing also decides, leaving the slot at 0 rather than showing the
      // console button's key.
      decided = true;
      uint32_t first = first_input(b);
      if (first >= IN_CONSOLE && first < IN_CONSOLE_END) {
        // The action is bound to a console button, so that button's key is wanted. Codes come in
        // groups of 32, so IN_CONSOLE + 35 means button 3. The search goes on, and a later action
        // on the same default button may still supply a key of its own.
        button = act_resolve_button((int)((first - IN_CONSOLE) % 32), dash_zr);
        decided = false;
      } else {
        keys[i] = first;
      }
    }
    if (!decided && button >= 0 && button < 16) keys[i] = key_of_button(button);
  }
  bool art = false;
  if (p.HunterArtKeys)
    for (int k = 0; k < 3; k++) {
      keys[16 + k] = first_input(binding_of(&p, ACT_HUNTER_ART1 + k, table));
      // One bound art key is enough to switch the rows to art prompts.
      art = art || keys[16 + k];
    }
  g_art_rows.store(art, std::memory_order_relaxed);
}

// ---- Hooks ----

void melody_toggle_hook(guest_cpu *ctx) {
  g_pause_menu.store(ctx->r[0], std::memory_order_relaxed);
  fnhook_call_original(ctx, melody_toggle);
}

void art_row_hook(guest_cpu *ctx) {
  uint32_t row = ctx->r[0];
  if (row && game_ptr_ok(row)) {
    uint8_t art = g_art_rows.load(std::memory_order_relaxed);
    bool known = false;
    {
      std::lock_guard<std::mutex> hold(g_rows_lock);
      for (int i = 0; i < g_nrows; i++) known = known || (g_rows[i].row == row && g_rows[i].state == art);
    }
    // Marked before the game's function runs, because the row is not on record as built with the
    // current art state.
    if (!known) game_wr8(row + row_rebuild, 255);
  }
  fnhook_call_next(ctx, art_row);
}

void row_seq_hook(guest_cpu *ctx) {
  uint32_t row = ctx->r[0];
  // row_seq is changed only for the one call site that returns to this address; other callers pass
  // through untouched.
  if (ctx->r[GUEST_LR] == row_seq_return && game_ptr_ok(row)) {
    uint8_t art = g_art_rows.load(std::memory_order_relaxed);
    uint32_t slot = game_rd32(row + row_slot);
    // Replaces the sequence argument before the call goes on: slot 1 gets art_sequence_base + 1.
    if (art && slot < 3) ctx->r[2] = art_sequence_base + slot;
    uint8_t state = slot < 3 ? art : 0;
    std::lock_guard<std::mutex> hold(g_rows_lock);
    int i = 0;
    while (i < g_nrows && g_rows[i].row != row) i++;
    if (i == g_nrows) {
      if (g_nrows == 8) {
        // When the table is full the oldest row makes room. A row pushed out is no longer known to
        // art_row_hook, which then asks for a rebuild.
        memmove(g_rows, g_rows + 1, 7 * sizeof g_rows[0]);
        g_nrows = 7;
      }
      i = g_nrows++;
    }
    g_rows[i] = {row, state};
  }
  fnhook_call_next(ctx, row_seq);
}
}  // namespace

void prompts_init() {
  // A hook already on melody_toggle is left in place. If it is another's, g_pause_menu stays 0 and
  // view_now relies on its menu tests alone.
  if (!fnhook_get(melody_toggle)) fnhook_set(melody_toggle, hle_register("prompts:melody_toggle", melody_toggle_hook));
  fnhook_set_outer(art_row, hle_register("prompts:art_row", art_row_hook));
  fnhook_set_outer(row_seq, hle_register("prompts:row_seq", row_seq_hook));
}

// Finds the sheet version whose original bytes equal the texture and records the address as a
// copy. Drawing is left to prompts_frame on the present thread.
void prompts_texture_seen(uint32_t address, const void *data, uint64_t size) {
  if (!data || !sheet_size(size)) return;
  pthread_once(&g_once, load_sheets);
  if (g_ready.load(std::memory_order_acquire) != 1) return;
  for (int si = 0; si < PROMPTS_SETS; si++) {
    prompts_set &s = g_prompt_sets[si];
    for (uint32_t v = 0; v < s.nversions; v++) {
      uint64_t bytes = (uint64_t)s.scales[v] * s.scales[v] * s.width * s.height;
      if (bytes != size || memcmp(data, s.versions[v], size) != 0) continue;
      std::lock_guard<std::mutex> hold(g_lock);
      if (s.work_size < size) {
        uint8_t *w = (uint8_t *)realloc(s.work, size);
        // On failure the old buffer and its size stay valid.
        if (!w) return;
        s.work = w, s.work_size = size;
      }
      bool held = false;
      for (uint32_t i = 0; i < s.ncopies; i++) held = held || (s.copies[i].version == v && s.copies[i].address != address);
      if (!s.current[v]) {
        if (!(s.current[v] = (uint8_t *)malloc(size))) return;
        // The new buffer has no contents yet, so the copy below must run even if another address
        // is listed.
        held = false;
      }
      // With another copy listed, current must keep the drawn bytes, because write_copies
      // recognises that copy by them. Otherwise it starts again from the original.
      if (!held) memcpy(s.current[v], s.versions[v], size);
      uint32_t i = 0;
      while (i < s.ncopies && s.copies[i].address != address) i++;
      if (i < s.ncopies) {
        s.copies[i].version = v;
      } else {
        if (s.ncopies == PROMPTS_COPIES) {
          memmove(s.copies, s.copies + 1, (PROMPTS_COPIES - 1) * sizeof s.copies[0]);
          s.ncopies--;
        }
        s.copies[s.ncopies++] = {address, v};
        log_printf("[prompts] %s (%s): a copy at %08x (%d known)\n", s.name, s.labels[v], address, (int)s.ncopies);
      }
      // Makes the next frame redraw this set even though the keys have not changed, since the new
      // copy still shows the original.
      s.changed.store(1);
      return;
    }
  }
}

// Returns value unchanged in all cases. Copies are rewritten only when the device or keys changed,
// or when a set gained a copy.
uint32_t prompts_frame(uint32_t value) {
  if (g_ready.load(std::memory_order_acquire) != 1) return value;
  bool kbm = config_live_kbm_prompts() && host_input_last_device() == 1;
  uint32_t keys[PROMPTS_KEYS] = {};
  if (kbm) {
    int view = view_now();
    if (view != g_last_view) {
      g_last_view = view;
      if (g_view_lines < 200) {
        g_view_lines++;
        log_printf("[prompts] context: %s\n", view == V_HUNT ? "hunt" : view == V_TOWN ? "town" : "menus");
      }
    }
    key_table(view, keys);
  } else {
    // Without keyboard prompts key_table does not run, so the art rows must be switched off here.
    g_art_rows.store(0, std::memory_order_relaxed);
  }
  // Set for either device, so a chat key alone is enough to have the sheets drawn while a
  // controller is in use.
  keys[PROMPTS_CHAT] = (uint32_t)chat_key_prompt();
  // The view needs no test of its own, because it matters only through the keys. The art state
  // likewise follows from slots 16 to 18.
  bool due = !g_drawn_once || (int)kbm != g_last_kbm || memcmp(keys, g_last_keys, sizeof keys) != 0;
  g_drawn_once = true;
  g_last_kbm = kbm;
  memcpy(g_last_keys, keys, sizeof keys);
  bool art = g_art_rows.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> hold(g_lock);
  for (int si = 0; si < PROMPTS_SETS; si++) {
    prompts_set &s = g_prompt_sets[si];
    bool changed = s.changed.exchange(0);
    if (!s.ncopies || !(due || changed)) continue;
    for (uint32_t v = 0; v < s.nversions; v++) {
      bool held = false;
      for (uint32_t i = 0; i < s.ncopies; i++) held = held || s.copies[i].version == v;
      if (!held) continue;
      uint32_t w = s.width * s.scales[v], h = s.height * s.scales[v];
      uint64_t size = (uint64_t)w * h;
      // With nothing to show, or no work buffer large enough, the originals go back into the
      // copies.
      if (!(kbm || keys[PROMPTS_CHAT]) || !s.work || s.work_size < size) {
        write_copies(si, v, s.versions[v]);
        continue;
      }
      // Each drawing starts from the original, so glyphs of earlier keys do not remain.
      memcpy(s.work, s.versions[v], size);
      int drawn = prompts_draw_sheet(si, s.scales[v], s.work, keys, art);
      write_copies(si, v, s.work);
      dump_sheet(si, s.work, w, h);
      if (g_drawn_lines < 32) {
        g_drawn_lines++;
        log_printf("[prompts] %s (%s): %d of %d button glyphs drawn for keyboard and mouse\n", s.name, s.labels[v],
                   drawn, (int)s.ncells);
      }
    }
  }
  return value;
}

// Returns to the state before loading, so the next fitting texture reads the sheets again. g_once
// and the frame's memory are used elsewhere without g_lock, so the other threads must be idle
// during this call.
void prompts_reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  prompts_sets_clear();
  g_once = PTHREAD_ONCE_INIT;
  g_ready.store(0);
  g_drawn_once = false;
  g_last_kbm = g_last_view = -1;
  memset(g_last_keys, 0, sizeof g_last_keys);
  g_view_lines = g_drawn_lines = 0;
  g_pause_menu.store(0);
  g_art_rows.store(0);
  // Taken while g_lock is held; code that ever needs both locks must keep this order.
  std::lock_guard<std::mutex> rows(g_rows_lock);
  g_nrows = 0;
}

int prompts_ready() { return g_ready.load(); }
uint32_t prompts_pause_menu() { return g_pause_menu.load(); }
bool prompts_art_rows() { return g_art_rows.load(); }

// Both arrays need room for eight entries; the return value says how many were filled, oldest
// first.
int prompts_rows(uint32_t *rows, uint8_t *states) {
  std::lock_guard<std::mutex> hold(g_rows_lock);
  for (int i = 0; i < g_nrows; i++) rows[i] = g_rows[i].row, states[i] = g_rows[i].state;
  return g_nrows;
}
