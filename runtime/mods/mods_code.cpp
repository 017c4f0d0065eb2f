// Deferred code patches: patches of main's and sdk's translated code, written once the dispatcher is up,
// with every function they touch switched to the interpreter; jumps into a mod's subsdk that the loader
// placed away from the console's layout are re-encoded (the interpreter fetches the moved word), and
// jumps to where no code is are kept to explain a later crash there.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/exit.h"
#include "core/interp.h"
#include "mods/mods_patch.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"

namespace {

struct queued {
  guest_module *m;
  uint32_t offset, length;
  std::vector<uint8_t> bytes;
  std::string mod, file;
};

struct moved_word {
  uint32_t address, written, word;
};

struct bad_jump {
  uint32_t target, offset;
  std::string mod, module;
};

std::vector<queued> g_queue;
moved_word *g_moved;      // sorted by address after mods_patch_code, read-only from then on
size_t g_nmoved, g_moved_cap;
uint32_t *g_addresses;    // g_moved's addresses, for the fetch's search
std::vector<bad_jump> g_bad;  // at most 256 kept
const size_t k_bad_max = 256;

bool is_branch(uint32_t w) { return (w >> 28) != 0xF && ((w >> 25) & 7) == 5; }
bool is_pc_add(uint32_t w) { return ((w >> 12) & 0xFFFF) == 0x28FF; }
bool is_pc_sub(uint32_t w) { return ((w >> 12) & 0xFFFF) == 0x24FF; }

int32_t branch_offset(uint32_t w) { return (int32_t)(w << 8) >> 6; }  // the 24-bit field times 4, signed
uint32_t ror(uint32_t v, unsigned n) { return n ? (v >> n) | (v << (32 - n)) : v; }
int32_t pc_imm(uint32_t w) {
  int32_t imm = (int32_t)ror(w & 0xFF, 2 * ((w >> 8) & 0xF));
  return is_pc_add(w) ? imm : -imm;
}

// The target of a branch or of an ADD/SUB of PC to PC at address a; false for other words.
bool jump_target(uint32_t w, uint32_t a, uint32_t *target) {
  if (is_branch(w)) *target = a + 8 + (uint32_t)branch_offset(w);
  else if (is_pc_add(w) || is_pc_sub(w)) *target = a + 8 + (uint32_t)pc_imm(w);
  else return false;
  return true;
}

bool in_some_text(uint32_t target) {
  for (uint32_t i = 0; i < g_nexefs; i++) {
    const guest_module &m = g_modules[i];
    uint64_t lo = (uint64_t)m.base + m.text_offset;
    if (target >= lo && target < lo + m.text_size) return true;
  }
  return false;
}

void add_moved(uint32_t address, uint32_t written, uint32_t word) {
  for (size_t i = 0; i < g_nmoved; i++)
    if (g_moved[i].address == address) {
      g_moved[i] = {address, written, word};
      return;
    }
  if (g_nmoved == g_moved_cap) {
    size_t cap = g_moved_cap ? g_moved_cap * 2 : 256;
    moved_word *grown = (moved_word *)realloc(g_moved, cap * sizeof(moved_word));
    if (!grown) {
      log_printf("FATAL: mods: no memory for the moved jumps\n");
      rt_fatal_trace();
    }
    g_moved = grown;
    g_moved_cap = cap;
  }
  g_moved[g_nmoved++] = {address, written, word};
}

struct file_counts {
  int words = 0, functions = 0, retargets = 0, failures = 0, bad = 0;
  std::vector<const bad_jump *> first;  // the first three kept for this file
};

void summary(const queued &q, file_counts &c) {
  char moved[96] = "";
  if (c.retargets || c.failures)
    snprintf(moved, sizeof moved, ", %d jump(s) / offset(s) into a moved subsdk retargeted%s", c.retargets,
             c.failures ? " (some failed)" : "");
  log_printf("[mods] %s: %s: %d word(s) of code patched, %d function(s) run in the interpreter now%s\n", q.mod.c_str(),
             q.file.c_str(), c.words, c.functions, moved);
  if (c.bad) {
    std::string list;
    for (size_t k = 0; k < c.first.size(); k++) {
      char one[160];
      snprintf(one, sizeof one, "%s%s+%x -> %08x", k ? ", " : "", c.first[k]->module.c_str(), c.first[k]->offset,
               c.first[k]->target);
      list += one;
    }
    const guest_module *own = nullptr;
    for (uint32_t i = 2; i < g_nexefs && !own; i++)
      if (q.mod == g_modules[i].mod_name) own = &g_modules[i];
    char why[400];
    if (own)
      snprintf(why, sizeof why,
               "This build of the mod was likely made for other mods' subsdks before its %s (the layout of the mods "
               "installed puts it at %08x): install the mods it was built with, or get its build for the mods you have",
               own->name, own->moved_from ? own->moved_from : own->base);
    else
      snprintf(why, sizeof why, "This build of the mod may be for another version of the game or for other mods");
    log_printf("[mods] %s: %s: %d jump(s) lead where no module's code is (%s%s): the game crashes when it gets to one. %s\n",
               q.mod.c_str(), q.file.c_str(), c.bad, list.c_str(), c.bad > 3 ? ", ..." : "", why);
  }
  c = file_counts();
}

void retarget_words(const queued &q, std::vector<uint8_t> &bytes, file_counts &c) {
  uint32_t p = q.m->base + q.offset;
  for (uint32_t a = (p + 3) & ~3u; (uint64_t)a + 4 <= (uint64_t)p + q.length; a += 4) {
    uint8_t *at = &bytes[a - p];
    uint32_t w;
    memcpy(&w, at, 4);
    uint32_t word = w, target, move;
    bool failed = false;
    if (is_branch(w) && (target = a + 8 + (uint32_t)branch_offset(w), loader_moved(target, 0, &move))) {
      int64_t off = (int64_t)branch_offset(w) + (int32_t)move;
      if (off < -(32 << 20) || off >= (32 << 20)) failed = true;
      else word = (w & 0xFF000000u) | (((uint32_t)off >> 2) & 0xFFFFFF);
    } else if ((is_pc_add(w) || is_pc_sub(w)) && (target = a + 8 + (uint32_t)pc_imm(w), loader_moved(target, 0, &move))) {
      int64_t value = (int64_t)pc_imm(w) + (int32_t)move;
      int enc = value > -(1ll << 32) && value < (1ll << 32) ? mods_modified_immediate((uint32_t)(value < 0 ? -value : value)) : -1;
      if (enc < 0) failed = true;
      else word = (w & 0xF0000000u) | (value >= 0 ? 0x028FF000u : 0x024FF000u) | (uint32_t)enc;
    } else if (!is_branch(w) && !is_pc_add(w) && !is_pc_sub(w) && loader_moved(a + w, 4096, &move)) {
      w += move;  // a PC-relative distance stored as data: corrected in memory
      memcpy(at, &w, 4);
      word = w;
      c.retargets++;
    }
    uint32_t off_in_module = a - q.m->base;
    if (failed) {
      log_printf("[mods] %s: %s: the jump at %s+%x into a moved subsdk can't be encoded there (left as it is)\n",
                 q.mod.c_str(), q.file.c_str(), q.m->name, off_in_module);
      c.failures++;
      continue;
    }
    if (word != w) {
      add_moved(a, w, word);  // memory keeps what the patch wrote; the interpreter fetches this
      c.retargets++;
    }
    if (jump_target(word, a, &target) && !in_some_text(target)) {
      c.bad++;
      if (g_bad.size() < k_bad_max) {
        g_bad.push_back({target, off_in_module, q.mod, q.m->name});
        if (c.first.size() < 3) c.first.push_back(nullptr);  // filled once the table stops moving
      }
    }
  }
}

}  // namespace

size_t g_mods_moved;

int mods_modified_immediate(uint32_t value) {
  if (value < 256) return (int)value;
  for (unsigned rot = 1; rot < 16; rot++) {
    uint32_t v = (value << (2 * rot)) | (value >> (32 - 2 * rot));  // rotated left by twice the field
    if (v < 256) return (int)(rot << 8 | v);
  }
  return -1;
}

void mods_queue_code(guest_module *m, uint32_t offset, uint32_t length, const uint8_t *bytes, const char *mod,
                     const char *file) {
  if (g_queue.capacity() == 0) g_queue.reserve(256);
  g_queue.push_back({m, offset, length, std::vector<uint8_t>(bytes, bytes + length), mod, file});
}

void mods_patch_code() {
  g_bad.reserve(k_bad_max);  // kept entries never move, so a file's first three can point at them
  file_counts c;
  for (size_t qi = 0; qi < g_queue.size(); qi++) {
    queued &q = g_queue[qi];
    size_t bad_before = g_bad.size();
    retarget_words(q, q.bytes, c);
    for (size_t k = 0, slot = 0; k < c.first.size(); k++)
      if (!c.first[k]) c.first[k] = &g_bad[bad_before + slot++];
    uint32_t p = q.m->base + q.offset;
    memcpy(kmem(p), q.bytes.data(), q.length);
    uint32_t last = 0, text_end = q.m->base + q.m->text_offset + q.m->text_size;
    for (uint32_t a = p & ~3u; a < p + q.length; a += 4) {
      c.words++;
      uint32_t next = 0, start = dispatch_function_at(a, &next);
      if (!start || start == last) continue;
      last = start;
      int r = dispatch_interpret(start, next ? next : text_end);
      if (r == 1) c.functions++;
      if (r < 0)
        log_printf("[mods] %s: %s: the function at %s+%x can't run in the interpreter: the patch at %s+%x has no effect\n",
                   q.mod.c_str(), q.file.c_str(), q.m->name, start - q.m->base, q.m->name, q.offset);
    }
    if (qi + 1 == g_queue.size() || g_queue[qi + 1].file != q.file || g_queue[qi + 1].mod != q.mod) summary(q, c);
  }
  std::sort(g_moved, g_moved + g_nmoved, [](const moved_word &a, const moved_word &b) { return a.address < b.address; });
  if (g_nmoved) {
    free(g_addresses);
    g_addresses = (uint32_t *)malloc(g_nmoved * sizeof(uint32_t));
    if (!g_addresses) {
      log_printf("FATAL: mods: no memory for the moved jumps\n");
      rt_fatal_trace();
    }
    for (size_t i = 0; i < g_nmoved; i++) g_addresses[i] = g_moved[i].address;
  }
  g_mods_moved = g_nmoved;  // the fetch looks from now on
  std::vector<queued>().swap(g_queue);
}

// Branchless search over the addresses alone (4 bytes each, so 10,000 fit in 40 KB).
int mods_code_word_lookup(uint32_t address, uint32_t *word) {
  const uint32_t *base = g_addresses;
  size_t len = g_mods_moved;
  while (len > 1) {
    size_t half = len / 2;
    base = base[half] <= address ? base + half : base;
    len -= half;
  }
  size_t i = (size_t)(base - g_addresses);
  if (*base != address || g_moved[i].written != *word) return 0;
  *word = g_moved[i].word;  // only while memory still holds what the patch wrote
  return 1;
}

int mods_jump_note(uint32_t target, char *text, size_t size) {
  for (const bad_jump &b : g_bad)
    if (b.target == target) {
      snprintf(text, size,
               "%x is where the mod %s jumps from %s+%x, where no code is: the mod doesn't fit the other mods installed "
               "(see its [mods] warning at the start of log.txt)",
               target, b.mod.c_str(), b.module.c_str(), b.offset);
      return 1;
    }
  return 0;
}
