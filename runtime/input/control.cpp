// The debug control channel: the file VORN_CONTROL names is tailed at most every 50 ms, and every command
// appended to it runs once on the main thread, between two frames: input, virtual controllers, renderer
// requests, live settings, tracers and guest memory. The file is a command channel for whoever can write
// it, so only a regular file of the user's own that nobody else may write is read.
#include <SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/fnprof.h"
#include "core/interp.h"
#include "core/interp_watch.h"
#include "game/enhance_input.h"
#include "game/game_constants.h"
#include "input/act_live.h"
#include "input/host_input.h"
#include "input/update_deps.h"
#include "nvn/vulkan/device/gpuprof.h"
#include "nvn/vulkan/passes/pass_dump.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/frame/shots.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/textinput.h"

// Turns text lines appended to a file into calls on other subsystems. control_poll reads new
// bytes, cuts them into lines and hands them to control_run_line, which splits off three words and
// passes them to run_command; commands needing further words scan the raw line again. All state
// between calls sits in cs: the read offset, the attached virtual pads and the guest ranges made
// read-only. cmd_protect records ranges there so that cmd_poke can refuse them, and control_reset
// undoes both pads and ranges before clearing the path, so the next poll reads the environment
// anew.
void forge_test_hook(uint32_t address);

namespace {

struct control_state {
  // read_env says the environment was already looked up; off stops polling after a refused file.
  // Both last until control_reset.
  bool read_env, off;
  std::string path;
  // Bytes of the file already consumed, which is also the offset of the next read. Bytes of an
  // unfinished line are not counted, so they are read again.
  uint64_t done;
  uint64_t last_ns;
  // False until the first timed poll, which lets that poll run whatever the clock says.
  bool polled;
  // The first nv entries are open joysticks owned here; control_reset closes them.
  SDL_Joystick *vpads[4];
  int nv;
  char text[256];
  // Half-open and page-aligned, lo included and hi not. A range ending at the top of guest memory
  // has hi 0x100000000, which 32 bits cannot hold.
  struct range {
    uint64_t lo, hi;  // hi may be 4 GiB
  } protected_ranges[16];
  int nprotected;
  bool skipping;  // the rest of an over-long line is being dropped
  bool told_cap;
};
control_state cs;
const size_t k_line_chars = 299;
// Far larger than one line, so a full pass can always consume something and the offset cannot get
// stuck on an unfinished line.
const size_t k_pass_bytes = 64 * 1024;

// ---- Guest memory, only where it is committed ----

uint8_t *host(uint32_t a) { return g_guest_base + a; }

// Walks from one region boundary to the next through the end address plat_committed hands back. An
// empty range counts as committed. The sums are 64-bit: a = 0xfffffffc with n = 4 ends at
// 0x100000000, where a 32-bit end would be 0 and the loop would approve the range without looking.
bool committed(uint32_t a, uint32_t n) {
  uint64_t at = a, end = (uint64_t)a + n;
  while (at < end) {
    uintptr_t upto;
    if (!plat_committed((uintptr_t)host((uint32_t)at), &upto)) return false;
    at = (uint64_t)(upto - (uintptr_t)g_guest_base);
  }
  return true;
}

// Leaves *v untouched on failure, so callers must test the result or set a default first.
bool read_word(uint32_t a, uint32_t *v) {
  if (!committed(a, 4)) return false;
  memcpy(v, host(a), 4);
  return true;
}

// Tests one address. That covers the whole word cmd_poke writes, because its address is a multiple
// of 4 and the ranges start and end on page boundaries.
bool is_protected(uint32_t a) {
  for (int i = 0; i < cs.nprotected; i++)
    if (a >= cs.protected_ranges[i].lo && a < cs.protected_ranges[i].hi) return true;
  return false;
}

// Parsing stops at the first character that is not a hex digit, and an empty word gives 0.
// cmd_interpread relies on this to read the address in front of a colon.
uint32_t hex(const char *s) { return (uint32_t)strtoul(s, nullptr, 16); }
int num(const char *s) { return atoi(s); }

// ---- Pushing events ----

void push(SDL_Event &e) { SDL_PushEvent(&e); }

void push_key(SDL_Scancode sc, bool down, uint16_t mod) {
  SDL_Event e;
  SDL_zero(e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  e.key.keysym.mod = mod;
  push(e);
}

// A window position from a command's text: NaN, infinities and huge values become a position SDL keeps.
int coord(float v) { return v != v ? 0 : v > 1e6f ? 1000000 : v < -1e6f ? -1000000 : (int)v; }

// Only the horizontal relative movement is given by the caller; the vertical one stays 0.
void push_motion(float x, float y, int xrel) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_MOUSEMOTION;
  e.motion.x = coord(x);
  e.motion.y = coord(y);
  e.motion.xrel = xrel;
  push(e);
}

void push_button(int button, bool down, int clicks, float x, float y) {
  SDL_Event e;
  SDL_zero(e);
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = (uint8_t)button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = (uint8_t)clicks;
  e.button.x = coord(x);
  e.button.y = coord(y);
  push(e);
}

// SDL2's text event holds at most 31 bytes: longer texts go in pieces cut between characters.
void push_text(const char *text) {
  size_t n = strlen(text), at = 0;
  while (at < n) {
    // 31 bytes leave the last byte of SDL's 32-byte buffer at the zero SDL_zero put there. If a
    // two-byte character occupies bytes 30 and 31 of a longer text, the cut moves back from 31 to
    // 30 and the character goes whole into the next event.
    size_t len = n - at < 31 ? n - at : 31;
    if (at + len < n)
      while (len > 0 && ((unsigned char)text[at + len] & 0xC0) == 0x80) len--;
    // Text that is not valid UTF-8 may have 31 continuation bytes in a row, which takes len down
    // to 0. Sending one byte keeps the loop moving.
    if (len == 0) len = 1;
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    memcpy(e.text.text, text + at, len);
    push(e);
    at += len;
  }
}

// ---- Commands ----

struct args {
  // The whole raw line, borrowed from the caller and valid only while the command runs. word, a
  // and b are its first three words, empty when absent.
  const char *line;
  char word[32], a[256], b[200];
};

void cmd_vpad(const args &c) {
  if (!c.a[0] && cs.nv < 4) {
    // The product number is the pad's position plus one, so pads attached here differ in it while
    // sharing a vendor number.
    SDL_Joystick *js = host_input_attach_vpad(0x1234, (uint16_t)(cs.nv + 1), cs.nv == 0 ? "Virtual pad 1" : "Virtual pad 2",
                                              nullptr, nullptr);
    if (!js) {
      log_printf("[control] vpad %d: %s\n", cs.nv + 1, SDL_GetError());
      return;
    }
    cs.vpads[cs.nv++] = js;
    log_printf("[control] vpad %d: %s\n", cs.nv, "attached");
    return;
  }
  int index = num(c.a), button = num(c.b), state = 0;
  // The fourth word is the button state, and a missing one means release: "vpad 0 3 1" presses
  // button 3 of the first pad and "vpad 0 3" lets it go.
  sscanf(c.line, "%*s %*s %*s %d", &state);
  if (index >= 0 && index < cs.nv) SDL_JoystickSetVirtualButton(cs.vpads[index], button, state ? 1 : 0);
}

void cmd_sdlkey(const args &c) {
  const char *name = c.a;
  bool ctrl = strncmp(name, "ctrl+", 5) == 0;
  if (ctrl) name += 5;
  SDL_Scancode sc = SDL_GetScancodeFromName(name);
  uint16_t mod = ctrl ? KMOD_LCTRL : 0;
  // Control goes down before the key and up after it, so the key events arrive while it is held.
  // With "down" or "up" as second argument just that half of the key stroke is sent; anything else
  // sends both.
  if (ctrl) push_key(SDL_SCANCODE_LCTRL, true, mod);
  if (strcmp(c.b, "up") != 0) push_key(sc, true, mod);
  if (strcmp(c.b, "down") != 0) push_key(sc, false, mod);
  if (ctrl) push_key(SDL_SCANCODE_LCTRL, false, 0);
  log_printf("[control] key %s (%d)\n", name, (int)sc);
}

void click_at(float x, float y, const char *line) {
  int button = 0, clicks = 1;
  sscanf(line, "%*s %*s %*s %d %d", &button, &clicks);
  // The motion is queued ahead of the press so the pointer is already in place when the button
  // arrives. Without a button number above 0 the command is a plain move.
  push_motion(x, y, 1);
  if (button > 0) {
    push_button(button, true, clicks, x, y);
    push_button(button, false, clicks, x, y);
  }
}

void cmd_menuat(const args &c, bool window_coords) {
  float x = (float)atof(c.a), y = (float)atof(c.b), wx = x, wy = y;
  if (!window_coords) {
    float x0, y0, sx, sy;
    // Without menu geometry there is no way to convert the position, so nothing is sent. Otherwise
    // window = menu * scale + origin: x = 200 with scale 1.5 and origin 100 lands on 400.
    if (!menu_ptr_geometry(host_input_window(), &x0, &y0, &sx, &sy)) return;
    wx = x * sx + x0;
    wy = y * sy + y0;
  }
  int button = 0;
  sscanf(c.line, "%*s %*s %*s %d", &button);
  click_at(wx, wy, c.line);
  log_printf("[control] %s %s %s (window %.0f, %.0f) button %d\n", c.word, c.a, c.b, wx, wy, button);
}

void cmd_act(const args &c) {
  int action = act_find(c.a);
  if (act_enabled() != 1) {
    log_printf("[control] act %s: %s\n", c.a, "[Actions] Enable is 0");
    return;
  }
  if (action < 0) {
    log_printf("[control] act %s: %s\n", c.a, "no such action");
    return;
  }
  int frames = num(c.b);
  // A negative or missing frame count is passed as 0, since the cast to unsigned would turn -1
  // into about four billion frames.
  act_inject(action, (uint32_t)(frames > 0 ? frames : 0), g_present_count);
  log_printf("[control] act %s %d\n", c.a, frames);
}

void cmd_ptr(const args &c) {
  if (strcmp(c.a, "off") == 0) {
    // Only the switch is cleared; the last position and pressed state stay until the next ptr
    // command replaces them all.
    g_test_ptr.on = false;
    log_printf("[control] ptr %s\n", "off");
    return;
  }
  int pressed = 0;
  sscanf(c.line, "%*s %*s %*s %d", &pressed);
  g_test_ptr = {true, pressed != 0, num(c.a), num(c.b)};
  log_printf("[control] ptr %s\n", c.a);
}

void cmd_peek(const args &c) {
  uint32_t a = hex(c.a) & ~3u;
  int n = c.b[0] ? num(c.b) : 8;
  if (n < 1) return;
  if (n > 256) n = 256;
  // Cuts the count at the top of guest memory, so the 32-bit address below cannot wrap: from
  // fffffff0 a request for 8 words shrinks to 16 / 4 = 4.
  if ((uint64_t)a + 4ull * (uint64_t)n > 0x100000000ull) n = (int)((0x100000000ull - a) / 4);
  for (int i = 0; i < n; i += 4) {
    char line[128];
    int at = snprintf(line, sizeof line, "[peek] %08x:", a + 4 * i);
    for (int k = i; k < n && k < i + 4; k++) {
      uint32_t v = 0;
      // Each word is checked separately, so a dump crossing uncommitted memory shows dashes there
      // and still prints the rest.
      if (read_word(a + 4 * k, &v))
        at += snprintf(line + at, sizeof line - at, " %08x", v);
      else
        at += snprintf(line + at, sizeof line - at, " --------");
    }
    log_printf("%s\n", line);
  }
}

void cmd_poke(const args &c) {
  uint32_t a = hex(c.a) & ~3u, v = hex(c.b), old = 0;
  // A page this channel made read-only would end the program when written: the poke is refused.
  if (is_protected(a)) {
    log_printf("[poke] %08x: read-only (protect), not written\n", a);
    return;
  }
  // An uncommitted page is committed on demand. The result of that call is not looked at; the read
  // just below decides whether the word exists, and also fetches the old value for the log.
  if (!committed(a, 4)) plat_commit(host(a), 4);
  if (!read_word(a, &old)) {
    log_printf("[poke] %08x: not in guest memory, not written\n", a);
    return;
  }
  memcpy(host(a), &v, 4);
  log_printf("[poke] %08x: %08x -> %08x\n", a, old, v);
}

// A range is protected only when it can be recorded: poke must know every read-only page, or a poke into
// an unrecorded one ends the program.
void cmd_protect(const args &c) {
  uint32_t a = hex(c.a) & ~4095u;
  // Rounded up to whole pages in 64 bits: 1 becomes 0x1000, and fffff001 becomes 0x100000000
  // instead of wrapping to 0.
  uint64_t size = ((uint64_t)hex(c.b) + 4095) & ~4095ull;
  if ((uint64_t)a + size > 0x100000000ull) size = 0x100000000ull - a;
  bool room = cs.nprotected < (int)(sizeof cs.protected_ranges / sizeof cs.protected_ranges[0]);
  // The order matters: with the table full or the size 0, plat_protect is not called, so no page
  // turns read-only without a record of it.
  bool ok = room && size > 0 && plat_protect(host(a), (size_t)size, 1) == 0;
  if (ok) cs.protected_ranges[cs.nprotected++] = {a, (uint64_t)a + size};
  log_printf("[protect] %08x +%x read-only: %s\n", a, (uint32_t)size, ok ? "ok" : "failed");
}

// memsave writes chosen guest bytes to a file: only a plain file name, made anew in the user folder.
void cmd_memsave(const args &c) {
  uint32_t a = hex(c.a);
  uint32_t size = hex(c.b);
  char name[200] = "";
  sscanf(c.line, "%*s %*s %*s %199s", name);
  if ((uint64_t)a + size > 0x100000000ull) size = (uint32_t)(0x100000000ull - a);
  // At most 16 MiB, and the whole range must be committed before the file is created. A refused
  // request therefore leaves nothing on disk.
  bool ok = size <= 0x1000000 && name[0] && shot_name_ok(name) && committed(a, size);
  if (ok) {
    char dir[1024], path[1300];
    ok = plat_user_dir(dir, sizeof dir) && snprintf(path, sizeof path, "%s/%s", dir, name) < (int)sizeof path;
    // O_EXCL makes the open fail when the name exists, so an earlier save is not overwritten.
    int fd = ok ? open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    ok = fd >= 0;
    const uint8_t *p = host(a);
    size_t left = size;
    while (ok && left > 0) {
      // write may take fewer bytes than asked, so the loop continues from where it stopped. A
      // result of 0 counts as failure, or the loop might not end.
      ssize_t w = write(fd, p, left);
      if (w <= 0) {
        ok = false;
        break;
      }
      p += w;
      left -= (size_t)w;
    }
    if (fd >= 0 && close(fd) != 0) ok = false;
    // Removes a partial file, but only when this call created it: with fd negative the path may
    // name a file that was there before.
    if (!ok && fd >= 0) unlink(path);
  }
  log_printf("[memsave] %08x+%x -> %s%s\n", a, size, name, ok ? "" : " (failed)");
}

void cmd_find(const args &c) {
  uint8_t pattern[100];
  int n = 0;
  // Two hex digits make one byte, up to 100 bytes; a lone last digit is ignored, so "a1b2c"
  // searches for a1 b2.
  for (const char *p = c.a; p[0] && p[1] && n < 100; p += 2) {
    char pair[3] = {p[0], p[1], 0};
    pattern[n++] = (uint8_t)strtoul(pair, nullptr, 16);
  }
  int hits = 0;
  if (n > 0) {
    uint64_t at = 0x1000;
    while (at < 0x100000000ull && hits < 32) {
      uintptr_t end;
      bool live = plat_committed((uintptr_t)host((uint32_t)at), &end);
      uint64_t stop = (uint64_t)(end - (uintptr_t)g_guest_base);
      if (stop > 0x100000000ull) stop = 0x100000000ull;
      if (live) {
        // A match must fit entirely before stop, so memcmp does not read past the committed run.
        // The scan also ends at 32 hits.
        for (uint64_t p = at; p + (uint64_t)n <= stop && hits < 32; p++)
          if (memcmp(host((uint32_t)p), pattern, (size_t)n) == 0) {
            log_printf("[find] %08llx\n", (unsigned long long)p);
            hits++;
          }
      }
      // Jumps past the whole run, committed or not. Should the reported end not lie beyond at, one
      // page is skipped instead, so the scan cannot stand still.
      at = stop > at ? stop : at + 4096;
    }
  }
  log_printf("[find] %d hit(s)\n", hits);
}

// Reads hex addresses separated by white space and stops at the first word that is not one.
// Returns how many dispatch_interpret accepted with 0; a file that cannot be opened gives 0 too,
// and is logged only when report is set.
int interpret_listed(const char *file, bool report) {
  FILE *f = fopen(file, "r");
  if (!f) {
    if (report) log_printf("[readwatch] can't open %s\n", file);
    return 0;
  }
  int moved = 0;
  unsigned a;
  while (fscanf(f, "%x", &a) == 1) {
    int rc = dispatch_interpret(a, a + 4);
    if (rc == 0)
      moved++;
    else if (report)
      log_printf("[readwatch] %x: not interpreted (%d, lookup %p)\n", a, rc, (void *)dispatch_lookup(a));
  }
  fclose(f);
  return moved;
}

void cmd_interpwatch(const args &c) {
  int n = 0;
  sscanf(c.line, "%*s %*s %*s %d", &n);
  interp_add_range(0x200000, 0x1800000);
  int moved = interpret_listed(c.b, false);
  interp_watch(hex(c.a), n < 1 ? 40 : n);
  log_printf("[watch] %s: %d functions interpreted\n", c.b, moved);
}

void cmd_interpread(const args &c) {
  uint32_t a = hex(c.a), length = 4;
  // The first argument may carry a hex length after a colon: "1000:20" watches 0x1000 up to
  // 0x1020, while "1000" alone watches 4 bytes.
  if (const char *colon = strchr(c.a, ':')) length = hex(colon + 1);
  interp_add_range(0x200000, 0x1800000);
  int moved = interpret_listed(c.b, true);
  interp_read_watch(a, a + length);
  log_printf("[readwatch] %s: %d functions interpreted\n", c.b, moved);
}

void cmd_step(const args &c) {
  int frames = num(c.a), delay = num(c.b);
  // Starts at the earliest with the next frame: at frame 100 a delay of 5 gives 106, no delay
  // gives 101. A frame count of 0 or less becomes 8.
  uint64_t first = g_present_count + (uint64_t)(delay > 0 ? delay : 0) + 1;
  uint64_t n = (uint64_t)(frames > 0 ? frames : 8);
  if (!add_step(c.word, first, n)) {
    log_printf("[control] unknown command '%s'\n", c.word);
    return;
  }
  log_printf("[control] %s %lu at frame %llu\n", c.word, (unsigned long)n, (unsigned long long)first);
}

// The weapon and quest tools find the game's records through configured guest words; without the game
// those words hold no valid object pointer and the tools say so.
bool object_at(uint32_t word_address, uint32_t *object) {
  uint32_t v;
  // Accepts a word only if it is a multiple of 4 from 0x8000000 up to, but not including,
  // 0xf0000000. The last check covers just the object's first word, so callers must test further
  // fields themselves.
  if (!read_word(word_address, &v) || (v & 3) || v < 0x8000000 || v >= 0xF0000000) return false;
  *object = v;
  return committed(v, 4);
}

void cmd_weapon(const args &c) {
  uint32_t hunter;
  if (!object_at(VORN_CONTROL_HUNTER_WORD, &hunter)) {
    log_printf("[control] weapon: no hunter records\n");
    return;
  }
  for (uint32_t k = 0; k < VORN_CONTROL_WEAPON_RECORDS; k++) {
    uint32_t rec = hunter + VORN_CONTROL_WEAPON_OFFSET + k * VORN_CONTROL_WEAPON_STRIDE;
    uint32_t was;
    // Records in uncommitted memory are skipped one by one. The four bytes checked here are
    // exactly those the two 16-bit writes below replace.
    if (!read_word(rec, &was)) continue;
    uint16_t type = (uint16_t)num(c.a), id = (uint16_t)num(c.b);
    memcpy(host(rec), &type, 2);
    memcpy(host(rec + 2), &id, 2);
    log_printf("[control] weapon info %08x: type %u id %u (was type|lvl %04x)\n", rec, type, id, was & 0xFFFF);
  }
}

void cmd_depart(const args &c) {
  uint32_t selector;
  // The two fields lie past the object's first word: each must be there too.
  if (!object_at(VORN_CONTROL_QUEST_SELECTOR_WORD, &selector) || !committed(selector + VORN_CONTROL_QUEST_OFFSET, 4) ||
      !committed(selector + VORN_CONTROL_QUEST_STATE_OFFSET, 1)) {
    log_printf("[control] depart: no quest selector\n");
    return;
  }
  int32_t quest = num(c.a);
  memcpy(host(selector + VORN_CONTROL_QUEST_OFFSET), &quest, 4);
  // Sets bits 0 and 3 and keeps the others. The quest number is written first, so it is in place
  // when the bits appear.
  host(selector + VORN_CONTROL_QUEST_STATE_OFFSET)[0] |= 0x09;
  log_printf("[control] depart on quest %d\n", quest);
}

// Picks the command by exact, case-sensitive name. A word that matches nothing goes to cmd_step,
// which asks add_step and reports it as unknown if refused, so new commands must be tested before
// that last branch.
void run_command(const args &c) {
  const char *w = c.word;
  auto is = [&](const char *name) { return strcmp(w, name) == 0; };
  if (is("msaa")) vk_set_msaa(num(c.a));
  else if (is("gpuprof")) g_gpuprof_request.store(1);
  else if (is("hudtrace")) g_hudtrace_request.store(1);
  else if (is("pieces")) menulearn_request_log(1);
  else if (is("bottomtouch")) {
    if (strcmp(c.a, "up") == 0) bottom_hud_touch(false, 0, 0);
    else bottom_hud_touch(true, (float)atof(c.a), (float)atof(c.b));
  } else if (is("dump")) g_dump_request.store(num(c.a) < 1 ? 1 : num(c.a));
  else if (is("memsave")) cmd_memsave(c);
  else if (is("testhook")) forge_test_hook(hex(c.a));
  else if (is("interpwatch")) cmd_interpwatch(c);
  else if (is("interpread")) cmd_interpread(c);
  else if (is("emact") || is("emsweep") || is("plact") || is("plsweep")) {
    int third = 0;
    sscanf(c.line, "%*s %*s %*s %d", &third);
    // The pl commands take their first argument as a hex address, the em commands as a decimal
    // number: "10" means 16 for plact and 10 for emact.
    bool address = is("plact") || is("plsweep");
    int first = address ? (int)hex(c.a) : num(c.a);
    if (is("emact")) emtrace_request(first, num(c.b), third);
    else if (is("emsweep")) emtrace_sweep(first, num(c.b), third);
    else if (is("plact")) movelog_request(first, num(c.b), third);
    else movelog_sweep(first, num(c.b), third);
  } else if (is("plsnap")) movelog_snap(num(c.a));
  else if (is("poke")) cmd_poke(c);
  else if (is("protect")) cmd_protect(c);
  else if (is("fntrace")) {
    int count = 200;
    char ra[16] = "", rb[16] = "";
    // The count is read as text so that a missing one leaves the default of 200, while a given 0
    // stays 0. Absent ra and rb become 0.
    char cnt[32] = "";
    sscanf(c.line, "%*s %*s %*s %31s %15s %15s", cnt, ra, rb);
    if (cnt[0]) count = atoi(cnt);
    fntrace_set(hex(c.a), hex(c.b), count, hex(ra), hex(rb));
  } else if (is("fnnew")) {
    int n = 0;
    sscanf(c.line, "%*s %*s %*s %d", &n);
    fnnew_set(hex(c.a), hex(c.b), n);
  } else if (is("find")) cmd_find(c);
  else if (is("peek")) cmd_peek(c);
  else if (is("burst")) {
    int n = num(c.a);
    vk_request_burst(c.b[0] ? c.b : "burst", n < 1 ? 4 : n);
  } else if (is("type")) {
    // Takes the text from the raw line, since the split words would end at the first space. It
    // skips the command word and the blanks around it, then keeps everything up to the line end.
    const char *rest = c.line + strspn(c.line, " \t");
    rest += strcspn(rest, " \t");
    rest += strspn(rest, " \t");
    std::string t(rest, strcspn(rest, "\r\n"));
    textinput_type(t.c_str());
  } else if (is("sdlquit")) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_QUIT;
    push(e);
  } else if (is("sdlkey")) cmd_sdlkey(c);
  else if (is("vpad")) cmd_vpad(c);
  else if (is("sdltext")) {
    snprintf(cs.text, sizeof cs.text, "%s", c.a);
    push_text(cs.text);
  } else if (is("mouse")) {
    float x = (float)atof(c.a), y = (float)atof(c.b);
    char click[16] = "";
    sscanf(c.line, "%*s %*s %*s %15s", click);
    push_motion(x, y, 0);
    // Any fourth word, whatever it says, makes the move a left click.
    if (click[0]) {
      push_button(1, true, 1, x, y);
      push_button(1, false, 1, x, y);
    }
  } else if (is("mousemove")) {
    int ms = 0;
    sscanf(c.line, "%*s %*s %*s %d", &ms);
    // The third value is a moment on the host_input_now clock in nanoseconds: 250 ms means now +
    // 250000000. A negative or missing time means now.
    g_control_motion = {(float)atof(c.a), (float)atof(c.b), host_input_now() + (uint64_t)(ms > 0 ? ms : 0) * 1000000ull};
  } else if (is("act")) cmd_act(c);
  else if (is("ptr")) cmd_ptr(c);
  else if (is("actstat")) input_view_status();
  else if (is("camstat")) {
    mousecam_status();
    host_input_mouse_status();
  } else if (is("menuat")) cmd_menuat(c, false);
  else if (is("mouseat")) cmd_menuat(c, true);
  else if (is("mousebtn")) push_button(num(c.a), num(c.b) != 0, 1, 0, 0);
  else if (is("keyev")) {
    SDL_Scancode sc = SDL_GetScancodeFromName(c.a);
    // Unlike sdlkey, this sends one half of a key stroke: a nonzero second argument presses, 0
    // releases, and a held key needs its own release command.
    if (sc == SDL_SCANCODE_UNKNOWN) log_printf("[control] keyev: no key '%s'\n", c.a);
    else push_key(sc, num(c.b) != 0, 0);
  } else if (is("weapon")) cmd_weapon(c);
  else if (is("depart")) cmd_depart(c);
  else if (is("wheel")) {
    if (num(c.a)) wheel_turn(num(c.a));
  } else if (is("textkey")) textinput_key(strcmp(c.a, "enter") == 0 ? 2 : strcmp(c.a, "escape") == 0 ? 3 : 0);
  else if (is("shot")) {
    char name[240];
    snprintf(name, sizeof name, "%s.png", c.a[0] ? c.a : "control");
    vk_request_shot(name);
  } else if (is("frame")) log_printf("[control] frame %llu\n", (unsigned long long)g_present_count);
  else if (is("fps")) {
    config_set_live_fps((float)atof(c.a));
    log_printf("[control] frame rate target %.0f\n", config_live_fps());
  } else if (is("af")) {
    config_set_live_aniso(num(c.a));
    log_printf("[control] anisotropic filtering %dx\n", config_live_aniso());
  } else if (is("dummy")) dummy_set((float)atof(c.a), (float)atof(c.b));
  else cmd_step(c);
}

// ---- The file ----

// Opens the control file only when it is a regular file of the user's own that nobody else may write.
int open_control(const char *path) {
  // O_NONBLOCK keeps the open from hanging the main thread when the path names a pipe without a
  // writer. O_NOFOLLOW makes a symbolic link fail with ELOOP, reported below.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      log_printf("[control] %s is a symbolic link: the control channel is off\n", path);
      cs.off = true;
    }
    return -1;  // a missing file is no error
  }
  struct stat st;
  const char *why = nullptr;
  // The checks use the open descriptor, not the path, so they describe the very file that will be
  // read even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (st.st_uid != geteuid())
    why = "not the user's own";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    why = "writable by others";
  if (why) {
    log_printf("[control] %s is %s: the control channel is off\n", path, why);
    cs.off = true;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Returns an open joystick that the caller must close and detach, or null with the reason in
// SDL_GetError. The rumble callback may be null, as it is for the control channel's own pads.
SDL_Joystick *host_input_attach_vpad(uint16_t vendor, uint16_t product, const char *name,
                                     int (*rumble)(void *data, uint16_t low, uint16_t high), void *data) {
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = 6;
  d.nbuttons = 26;
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = name;
  d.Rumble = rumble;
  d.userdata = data;
  int index = SDL_JoystickAttachVirtualEx(&d);
  return index >= 0 ? SDL_JoystickOpen(index) : nullptr;
}

void control_run_line(const char *line) {
  args c;
  c.line = line;
  c.word[0] = c.a[0] = c.b[0] = 0;
  // An empty or blank line yields no word and is dropped without a message.
  if (sscanf(line, "%31s %255s %199s", c.word, c.a, c.b) < 1) return;
  run_command(c);
}

void control_reset() {
  for (int i = 0; i < cs.nv; i++) {
    // The instance id is fetched while the joystick is still open. Detaching takes a device index,
    // and those shift as devices go, so the index is looked up again by id for each pad.
    SDL_JoystickID id = SDL_JoystickInstanceID(cs.vpads[i]);
    SDL_JoystickClose(cs.vpads[i]);
    for (int k = 0; k < SDL_NumJoysticks(); k++)
      if (SDL_JoystickGetDeviceInstanceID(k) == id) SDL_JoystickDetachVirtual(k);
  }
  cs.nv = 0;
  for (int i = 0; i < cs.nprotected; i++)  // the read-only ranges writable again and forgotten
    plat_protect(host(cs.protected_ranges[i].lo), (size_t)(cs.protected_ranges[i].hi - cs.protected_ranges[i].lo), 2);
  cs.nprotected = 0;
  cs.read_env = cs.off = cs.polled = false;
  cs.path.clear();
  // With the offset back at 0, a control file named again is read from its beginning.
  cs.done = cs.last_ns = 0;
  cs.text[0] = 0;
}

void control_poll() {
  if (!cs.read_env) {
    cs.read_env = true;
    const char *p = getenv("VORN_CONTROL");
    if (p && *p) cs.path = p;
  }
  // With no path set, or after a refusal, a poll ends here without touching the clock or the file.
  if (cs.path.empty() || cs.off) return;
  uint64_t now = host_input_now();
  if (cs.polled && now - cs.last_ns < 50000000ull) return;
  cs.polled = true;
  cs.last_ns = now;
  int fd = open_control(cs.path.c_str());
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  uint64_t size = (uint64_t)st.st_size;
  // A file shorter than what was consumed has been truncated or replaced, so reading starts over
  // at its first byte, and a half-dropped line is forgotten with it.
  if (size < cs.done) cs.done = 0, cs.skipping = false;
  if (size == cs.done) {
    close(fd);
    return;
  }
  // One pass reads at most k_pass_bytes; the rest waits for the next polls.
  uint64_t waiting = size - cs.done;
  if (waiting > k_pass_bytes && !cs.told_cap) {
    cs.told_cap = true;
    log_printf("[control] %s has %llu bytes to run: %u are read at each poll\n", cs.path.c_str(),
               (unsigned long long)waiting, (unsigned)k_pass_bytes);
  }
  std::string text;
  text.resize((size_t)(waiting < k_pass_bytes ? waiting : k_pass_bytes));
  // Reads at the saved offset and may return less than asked; the text is cut to what arrived
  // before it is searched for lines.
  ssize_t got = pread(fd, text.data(), text.size(), (off_t)cs.done);
  close(fd);
  if (got <= 0) return;
  text.resize((size_t)got);
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // Still inside an over-long line: drops up to and including its line feed, or the whole buffer
    // when none has come, in which case dropping goes on at the next poll.
    if (cs.skipping) {
      size_t end = nl == std::string::npos ? text.size() : nl + 1;
      cs.done += end - at;
      at = end;
      cs.skipping = nl == std::string::npos;
      continue;
    }
    // Lines of at most 299 characters; a line is taken once its line feed arrives. An over-long line
    // runs its first 299 characters and the rest is dropped up to its line feed, so that it can never
    // run as a command of its own.
    size_t len = (nl == std::string::npos ? text.size() : nl) - at;
    bool over = len > k_line_chars;
    if (over)
      len = k_line_chars;
    else if (nl == std::string::npos)
      break;  // the rest of the line waits
    else
      len++;
    std::string line = text.substr(at, len);
    at += len;
    // The offset moves past the line before the line runs, and together with at, so both keep
    // pointing at the same byte of the file.
    cs.done += len;
    control_run_line(line.c_str());
    if (over) {
      cs.skipping = true;
      log_printf("[control] a line is longer than %u characters: the rest of it is ignored\n", (unsigned)k_line_chars);
    }
  }
}
