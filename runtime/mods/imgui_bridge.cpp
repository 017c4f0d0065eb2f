// The ImGui bridge's mirrors: host ImGui objects paired with guest copies, the two indexes between them,
// the pool of guest blocks, the two copy directions, the guest copies of host texts and the host arrays of
// guest texts. Everything here runs on the thread that builds the overlay frame (or in plugin code called
// from there), so no table is locked.
#include "mods/imgui_bridge.h"

#include <imgui.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "core/hle.h"
#include "core/guest_cpu.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"

thread_local guest_cpu *t_cpu;
thread_local uint32_t t_cb;
thread_local char t_fmt[T_FMT_SIZE];

int mtype_id(const char *name) {
  for (uint32_t i = 0; i < MTYPE_COUNT; i++)
    if (!strcmp(mtypes[i].name, name)) return (int)i;
  return -1;
}

// ---- Enumerator maps ----
const ig_enum_map *ig_enum_find(const char *name) {
  for (int i = 0; i < ig_enum_map_count; i++)
    if (!strcmp(ig_enum_maps[i].name, name)) return &ig_enum_maps[i];
  return nullptr;
}

static bool enum_search(const ig_enum_pair *p, int n, long long v, bool by_guest, long long *out) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    long long k = by_guest ? p[mid].guest : p[mid].host;
    if (k < v) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= n || (by_guest ? p[lo].guest : p[lo].host) != v) return false;
  *out = by_guest ? p[lo].host : p[lo].guest;
  return true;
}
bool ig_enum_to_host(const ig_enum_map *m, long long guest, long long *host) {
  return m && enum_search(m->by_guest, m->nguest, guest, true, host);
}
bool ig_enum_to_guest(const ig_enum_map *m, long long host, long long *guest) {
  return m && enum_search(m->by_host, m->nhost, host, false, guest);
}

static uint32_t flags_map(const ig_enum_map *m, uint32_t flags, bool to_host) {
  uint32_t out = 0;
  for (uint32_t rest = flags; rest; rest &= rest - 1) {
    int b = __builtin_ctz(rest);
    long long v;
    if (to_host ? ig_enum_to_host(m, 1ll << b, &v) : ig_enum_to_guest(m, 1ll << b, &v)) out |= (uint32_t)v;
  }
  return out;
}
uint32_t ig_flags_to_host(const ig_enum_map *m, uint32_t flags) { return flags_map(m, flags, true); }
uint32_t ig_flags_to_guest(const ig_enum_map *m, uint32_t flags) { return flags_map(m, flags, false); }

// The enumeration members of a type (null when it has none).
static const ig_enum_fields *enum_fields(uint32_t type) {
  static const ig_enum_fields *by_type[MTYPE_COUNT];
  static bool built;
  if (!built) {
    for (const ig_enum_fields *e = mtype_enums; e->type >= 0; e++) by_type[e->type] = e;
    built = true;
  }
  return by_type[type];
}

// ---- The host allocator ----
bool ig_in_window(const void *p) {
  uintptr_t a = (uintptr_t)p, b = (uintptr_t)g_guest_base;
  return g_guest_base && a >= b && a - b < (1ull << 32);
}
static void *ig_host_alloc(size_t size, void *) { return malloc(size); }
static void mirrors_freed(const void *p, size_t size);
// A plugin's own object may carry vectors whose storage lies in guest memory; when host ImGui grows such a
// vector it frees the old storage, which is not the host heap's to take back. Host memory ImGui gives back
// may hold objects plugins still see (a font of a cleared atlas, a record in a vector that grew): their
// mirrors let go of them first.
static void ig_host_free(void *p, void *) {
  if (!p || ig_in_window(p)) return;
  mirrors_freed(p, malloc_usable_size(p));
  free(p);
}
void ig_install_allocator() { ImGui::SetAllocatorFunctions(ig_host_alloc, ig_host_free, nullptr); }

// ---- Tables ----
static mirror mir[MIR_MAX];
static uint32_t nmir;
static uint32_t mfree_list[MIR_MAX];
static uint32_t nmfree;
static int32_t hidx[MIDX_SLOTS], gidx[MIDX_SLOTS];
static uint32_t ntomb;  // removed entries in both indexes, for the in-place rebuild
static uint32_t hot[HOT_MAX], nhot;
static gblock g_free[GFREE_MAX];
static uint32_t g_nfree;
static uint32_t pull_depth;
static uint8_t m_in_told[MTYPE_COUNT];
static bool mirror_new_told;
// The mirrors' slots in the order of their host objects, to find those inside a block ImGui frees.
static uint32_t by_host[MIR_MAX], nby_host;

static inline uint32_t gslot(uint32_t guest) { return ((guest >> 3) * 0x9E3779B1u) & (MIDX_SLOTS - 1); }
static inline uint32_t hslot(const void *host, uint32_t type) {
  uint64_t k = (uint64_t)(uintptr_t)host + (uint64_t)type * 65537u;
  uint32_t h = (uint32_t)((k >> 3) * 0x9E3779B1u) ^ (uint32_t)(k >> 35);
  return h & (MIDX_SLOTS - 1);
}
static inline bool described(uint32_t type) { return mtypes[type].fields != nullptr; }
static inline uint32_t block_size(uint32_t type) {
  return described(type) ? (mtypes[type].guest_size + 15) & ~15u : 16;
}

mirror *mirror_find_host(const void *host, uint32_t type) {
  uint32_t s = hslot(host, type);
  for (uint32_t n = 0; n < MIDX_SLOTS; n++, s = (s + 1) & (MIDX_SLOTS - 1)) {
    int32_t v = hidx[s];
    if (v == 0) return nullptr;
    if (v > 0 && mir[v - 1].host == host && mir[v - 1].type == type) return &mir[v - 1];
  }
  return nullptr;
}

mirror *mirror_find_guest(uint32_t guest) {
  uint32_t s = gslot(guest);
  for (uint32_t n = 0; n < MIDX_SLOTS; n++, s = (s + 1) & (MIDX_SLOTS - 1)) {
    int32_t v = gidx[s];
    if (v == 0) return nullptr;
    if (v > 0 && mir[v - 1].guest == guest) return &mir[v - 1];
  }
  return nullptr;
}

static void idx_insert(int32_t *idx, uint32_t start, uint32_t slot) {
  uint32_t s = start;
  for (uint32_t n = 0; n < MIDX_SLOTS; n++, s = (s + 1) & (MIDX_SLOTS - 1))
    if (idx[s] <= 0) {
      if (idx[s] < 0) ntomb--;
      idx[s] = (int32_t)slot + 1;
      return;
    }
}

static void idx_remove(int32_t *idx, uint32_t start, uint32_t slot) {
  uint32_t s = start;
  for (uint32_t n = 0; n < MIDX_SLOTS; n++, s = (s + 1) & (MIDX_SLOTS - 1)) {
    if (idx[s] == 0) return;
    if (idx[s] == (int32_t)slot + 1) {
      idx[s] = -1;
      ntomb++;
      return;
    }
  }
}

// Removed entries lengthen every miss; once they fill a quarter of the slots both indexes are rebuilt in
// place from the live mirrors (same capacity, no allocation).
static void idx_rebuild() {
  memset(hidx, 0, sizeof hidx);
  memset(gidx, 0, sizeof gidx);
  ntomb = 0;
  for (uint32_t i = 0; i < nmir; i++)
    if (mir[i].host || mir[i].guest) {
      if (mir[i].host) idx_insert(hidx, hslot(mir[i].host, mir[i].type), i);
      idx_insert(gidx, gslot(mir[i].guest), i);
    }
}

// ---- Guest blocks ----
uint32_t gblock_take(uint32_t size) {
  for (uint32_t i = 0; i < g_nfree; i++)
    if (g_free[i].size == size) {
      uint32_t a = g_free[i].addr;
      g_free[i] = g_free[--g_nfree];
      memset(g_guest_base + a, 0, size);
      return a;
    }
  return hle_alloc(size);
}

bool gblock_give(uint32_t addr, uint32_t size) {
  if (g_nfree >= GFREE_MAX) return false;
  g_free[g_nfree++] = {addr, size};
  return true;
}

// ---- Mirrors ----
static uint32_t by_host_lower(const void *host) {
  uint32_t lo = 0, hi = nby_host;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if ((uintptr_t)mir[by_host[mid]].host < (uintptr_t)host) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
static void by_host_add(uint32_t slot) {
  uint32_t i = by_host_lower(mir[slot].host);
  memmove(by_host + i + 1, by_host + i, (nby_host - i) * sizeof *by_host);
  by_host[i] = slot;
  nby_host++;
}
static void by_host_remove(uint32_t slot) {
  if (!mir[slot].host) return;
  for (uint32_t i = by_host_lower(mir[slot].host); i < nby_host && mir[by_host[i]].host == mir[slot].host; i++)
    if (by_host[i] == slot) {
      memmove(by_host + i, by_host + i + 1, (nby_host - i - 1) * sizeof *by_host);
      nby_host--;
      return;
    }
}
static void hot_remove(uint32_t slot) {
  for (uint32_t i = 0; i < nhot;)
    if (hot[i] == slot) hot[i] = hot[--nhot];
    else i++;
}

// A mirror whose host object ImGui freed keeps its slot and its guest address, which now resolves to
// nothing: the plugin's calls with it are skipped like those with an unknown object, and nothing is copied
// into or out of the freed memory. A new host object at the same address gets a mirror of its own.
static void mirror_stale(uint32_t slot) {
  mirror *m = &mir[slot];
  idx_remove(hidx, hslot(m->host, m->type), slot);
  hot_remove(slot);
  free(m->shadow);
  free(m->host_seen);
  m->shadow = m->host_seen = nullptr;
  m->host = nullptr;
}
static void mirrors_freed(const void *p, size_t size) {
  uint32_t i = by_host_lower(p), j = i;
  while (j < nby_host && (uintptr_t)mir[by_host[j]].host - (uintptr_t)p < size) mirror_stale(by_host[j++]);
  memmove(by_host + i, by_host + j, (nby_host - j) * sizeof *by_host);
  nby_host -= j - i;
}
bool mirror_is_stale(const mirror *m) { return !m->host; }

mirror *mirror_new(void *host, uint32_t type, uint32_t guest, uint8_t flags) {
  uint32_t slot;
  if (nmfree) {
    slot = mfree_list[--nmfree];
  } else if (nmir < MIR_MAX) {
    slot = nmir++;
  } else {
    if (!mirror_new_told) log_printf("[forge] too many ImGui objects for plugins\n");
    mirror_new_told = true;
    return nullptr;
  }
  mirror *m = &mir[slot];
  m->host = host;
  m->type = (uint16_t)type;
  m->flags = flags;
  if (!guest) {
    guest = gblock_take(block_size(type));
    m->flags |= 1;
  }
  m->guest = guest;
  m->shadow = described(type) ? (uint8_t *)calloc(1, mtypes[type].guest_size) : nullptr;
  m->host_seen = nullptr;
  idx_insert(hidx, hslot(host, type), slot);
  idx_insert(gidx, gslot(guest), slot);
  if (host) by_host_add(slot);
  if (mtypes[type].hot && nhot < HOT_MAX) hot[nhot++] = slot;
  return m;
}

void mirror_drop(mirror *m) {
  uint32_t slot = (uint32_t)(m - mir);
  if (m->host) idx_remove(hidx, hslot(m->host, m->type), slot);
  idx_remove(gidx, gslot(m->guest), slot);
  hot_remove(slot);
  by_host_remove(slot);
  if (m->flags & 1) gblock_give(m->guest, block_size(m->type));
  free(m->shadow);
  free(m->host_seen);
  *m = mirror{};
  mfree_list[nmfree++] = slot;
  if (ntomb > MIDX_SLOTS / 4) idx_rebuild();
}

static void pull_guarded(mirror *m) {
  pull_depth++;
  pull(m);
  pull_depth--;
}

uint32_t mirror_of(const void *host, uint32_t type, bool refresh) {
  if (!host || type >= MTYPE_COUNT) return 0;
  if (mirror *m = mirror_find_host(host, type)) {
    if (described(type) && refresh && pull_depth < PULL_DEPTH_MAX) pull_guarded(m);
    return m->guest;
  }
  mirror *m = mirror_new(const_cast<void *>(host), type, 0, 0);
  if (!m) return 0;
  if (described(type) && pull_depth < PULL_DEPTH_MAX) pull_guarded(m);
  return m->guest;
}

// The guest copy's fields replace what the host constructor put in the bytes they cover, storage it
// allocated there (a vector's block) included. Where the fields cover every host byte, that storage is
// freed by destroying the constructed bytes in a scratch object, and the host copy starts from zeros.
static void drop_replaced_defaults(void *host, uint32_t type) {
  const bridge_type &t = mtypes[type];
  if (!mtype_dtor[type]) return;
  uint64_t covered = 0;  // host fields never overlap
  for (uint32_t i = 0; i < t.nfields; i++) {
    const bridge_field &f = t.fields[i];
    uint32_t n = f.kind == BF_PLAIN ? f.len : 8;
    if (f.kind == BF_FUNCTION || f.host_off > t.host_size || n > t.host_size - f.host_off) return;
    covered += n;
  }
  if (covered != t.host_size) return;
  void *scratch = ImGui::MemAlloc(t.host_size);
  memcpy(scratch, host, t.host_size);
  mtype_dtor[type](scratch);
  ImGui::MemFree(scratch);
  memset(host, 0, t.host_size);
}

void *m_in(uint32_t guest, uint32_t type) {
  if (!guest || type >= MTYPE_COUNT) return nullptr;
  if (mirror *m = mirror_find_guest(guest)) {
    if (m->host && m->type == type) {
      if (m->shadow) push(m);
      return m->host;
    }
    // An object ImGui freed, or the same address as another type: a guest copy the bridge made leads to
    // nothing else; the plugin's own memory (freed, or reused for another type) gets a fresh host object.
    // The host copy of the old type was made here and nobody else holds it: it goes with its mirror (the
    // mirror first, so the free finds no mirror to leave stale).
    if (m->flags & 1) return nullptr;
    void *old_copy = m->host;
    mirror_drop(m);
    if (old_copy) ImGui::MemFree(old_copy);
  }
  const bridge_type &t = mtypes[type];
  if (!t.fields || !t.host_size) {
    if (!m_in_told[type]) log_printf("[forge] plugin passed its own %s: not supported\n", t.name);
    m_in_told[type] = 1;
    return nullptr;
  }
  if (!kernel_mapped(guest, t.guest_size)) return nullptr;
  // The host copy starts from the host type's default constructor where it has one, so members the
  // plugin's version does not have keep ImGui's defaults (with one version every host byte is covered by a
  // field and the two starts agree); without one it starts zeroed.
  void *h = ImGui::MemAlloc(t.host_size);
  memset(h, 0, t.host_size);
  if (mtype_ctor[type]) mtype_ctor[type](h), drop_replaced_defaults(h, type);
  mirror *m = mirror_new(h, type, guest, 0);
  if (!m) {
    ImGui::MemFree(h);
    return nullptr;
  }
  const uint8_t *g = g_guest_base + guest;
  for (uint32_t i = 0; i < t.guest_size; i++) m->shadow[i] = (uint8_t)~g[i];
  push(m);
  return h;
}

static inline uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
static inline void wr32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// The hot IO object's pointers lead to the overlay's backends and files: plugins read them, never set them.
static const int kIoType = mtype_id("ImGuiIO");

void push(mirror *m) {
  const bridge_type &t = mtypes[m->type];
  if (!m->shadow) return;
  const uint8_t *g = g_guest_base + m->guest;
  uint8_t *h = (uint8_t *)m->host, *s = m->shadow;
  // most calls leave the guest copy as the last pull gave it: one comparison of the whole copy
  if (!memcmp(g, s, t.guest_size)) return;
  bool io = m->type == kIoType;
  // enumeration members first, by enumerator name; the byte runs then see them unchanged
  if (const ig_enum_fields *ef = enum_fields(m->type))
    for (int i = 0; i < ef->n; i++) {
      const ig_enum_field &e = ef->fields[i];
      uint32_t v = rd32(g + e.guest_off);
      if (v == rd32(s + e.guest_off)) continue;
      wr32(s + e.guest_off, v);
      const ig_enum_map *map = &ig_enum_maps[e.map];
      long long hv;
      if (e.flags) wr32(h + e.host_off, ig_flags_to_host(map, v));
      else if (ig_enum_to_host(map, (int32_t)v, &hv)) wr32(h + e.host_off, (uint32_t)hv);
    }
  for (uint32_t i = 0; i < t.nfields; i++) {
    const bridge_field &f = t.fields[i];
    if (f.kind == BF_FUNCTION) continue;
    if (f.kind == BF_PLAIN) {
      if (!memcmp(g + f.guest_off, s + f.guest_off, f.len)) continue;
      for (uint32_t b = 0; b < f.len; b++)
        if (g[f.guest_off + b] != s[f.guest_off + b]) {
          s[f.guest_off + b] = g[f.guest_off + b];
          h[f.host_off + b] = g[f.guest_off + b];
        }
      continue;
    }
    uint32_t v = rd32(g + f.guest_off);
    if (v == rd32(s + f.guest_off)) continue;
    if (io && (f.kind == BF_TEXT || f.kind == BF_DATA)) continue;  // read-only: the shadow keeps ImGui's value
    wr32(s + f.guest_off, v);
    void *p;
    switch (f.kind) {
      case BF_U32: {
        uint64_t w = v;
        memcpy(h + f.host_off, &w, 8);
        break;
      }
      case BF_TEXT:
      case BF_DATA:
        p = v ? g_guest_base + v : nullptr;
        memcpy(h + f.host_off, &p, 8);
        break;
      case BF_OBJECT:
        if (!v) {
          p = nullptr;
          memcpy(h + f.host_off, &p, 8);
        } else if (mirror *o = mirror_find_guest(v); o && o->host && o->type == f.type) {
          memcpy(h + f.host_off, &o->host, 8);
        }
        break;
    }
  }
}

void pull(mirror *m) {
  const bridge_type &t = mtypes[m->type];
  if (!m->shadow) return;
  uint8_t *g = g_guest_base + m->guest;
  const uint8_t *h = (const uint8_t *)m->host;
  uint8_t *s = m->shadow;
  for (uint32_t i = 0; i < t.nfields; i++) {
    const bridge_field &f = t.fields[i];
    if (f.kind == BF_FUNCTION) continue;
    if (f.kind == BF_PLAIN) {
      // the shadow holds what the guest copy was last given: only a run ImGui changed is copied again
      if (memcmp(s + f.guest_off, h + f.host_off, f.len)) {
        memcpy(g + f.guest_off, h + f.host_off, f.len);
        memcpy(s + f.guest_off, h + f.host_off, f.len);
      }
      continue;
    }
    uint64_t w;
    memcpy(&w, h + f.host_off, 8);
    uint32_t v = 0;
    switch (f.kind) {
      case BF_U32: v = (uint32_t)w; break;
      case BF_TEXT: v = ig_str_out((const char *)(uintptr_t)w); break;
      case BF_OBJECT: v = mirror_of((const void *)(uintptr_t)w, f.type, false); break;
      case BF_DATA: v = ig_in_window((const void *)(uintptr_t)w) ? (uint32_t)(w - (uintptr_t)g_guest_base) : 0; break;
    }
    wr32(g + f.guest_off, v);
    wr32(s + f.guest_off, v);
  }
  if (const ig_enum_fields *ef = enum_fields(m->type))
    for (int i = 0; i < ef->n; i++) {
      const ig_enum_field &e = ef->fields[i];
      const ig_enum_map *map = &ig_enum_maps[e.map];
      uint32_t hv = rd32(h + e.host_off), v = 0;
      long long gv;
      if (e.flags) v = ig_flags_to_guest(map, hv);
      else if (ig_enum_to_guest(map, (int32_t)hv, &gv)) v = (uint32_t)gv;
      wr32(g + e.guest_off, v);
      wr32(s + e.guest_off, v);
    }
}

void hot_push() {
  for (uint32_t i = 0; i < nhot; i++) push(&mir[hot[i]]);
}
// The hot mirrors are pulled after every bridge call, and ImGui seldom changes them between two calls: a
// hot object whose bytes are those of its last pull has nothing new for the guest copy.
void hot_pull() {
  for (uint32_t i = 0; i < nhot; i++) {
    mirror *m = &mir[hot[i]];
    uint32_t size = mtypes[m->type].host_size;
    if (!m->shadow || !size) continue;
    if (m->host_seen && !memcmp(m->host_seen, m->host, size)) continue;
    pull(m);
    if (!m->host_seen) m->host_seen = (uint8_t *)malloc(size);
    if (m->host_seen) memcpy(m->host_seen, m->host, size);
  }
}

void mirrors_reset() {
  for (uint32_t i = 0; i < nmir; i++) {
    // a host copy the bridge made of the plugin's own object (the plugin owns the guest block) is the bridge's
    if (mir[i].host && !(mir[i].flags & 1)) ImGui::MemFree(mir[i].host);
    free(mir[i].shadow), free(mir[i].host_seen);
  }
  memset(mir, 0, sizeof mir);
  memset(hidx, 0, sizeof hidx);
  memset(gidx, 0, sizeof gidx);
  nmir = nmfree = nhot = g_nfree = pull_depth = ntomb = nby_host = 0;
  memset(m_in_told, 0, sizeof m_in_told);
  mirror_new_told = false;
}
uint32_t mirrors_live() { return nmir - nmfree; }
uint32_t mirrors_hot() { return nhot; }
uint32_t mirrors_free_blocks() { return g_nfree; }
void mirrors_set_pull_depth(uint32_t depth) { pull_depth = depth; }

// ---- Guest copies of host texts ----
struct str_entry {
  const char *host;
  uint32_t addr, cap;
};
static str_entry strs[STRS_MAX];
static uint32_t nstrs;

uint32_t ig_str_out(const char *text) {
  if (!text) return 0;
  if (ig_in_window(text)) return (uint32_t)((const uint8_t *)text - g_guest_base);
  // the hot mirrors' texts come back on every call: a direct-mapped cache of the pointer's entry first
  static uint16_t recent[256];
  uint32_t slot = (uint32_t)(((uintptr_t)text >> 3) * 0x9E3779B1u) >> 24;
  str_entry *e = nullptr;
  if (recent[slot] && recent[slot] <= nstrs && strs[recent[slot] - 1].host == text) e = &strs[recent[slot] - 1];
  for (uint32_t i = 0; !e && i < nstrs; i++)
    if (strs[i].host == text) e = &strs[i];
  size_t len = strlen(text);
  if (e && e->addr && !memcmp(g_guest_base + e->addr, text, len + 1)) return e->addr;
  if (!e) {
    if (nstrs < STRS_MAX) {
      e = &strs[nstrs++];
    } else {
      // every entry in use: the pointer's own entry is taken over (its old block stays with any plugin
      // that still reads it)
      e = &strs[((uintptr_t)text >> 4) % STRS_MAX];
      e->addr = e->cap = 0;
    }
    e->host = text;
  }
  recent[slot] = (uint16_t)(e - strs + 1);
  if (len + 1 > e->cap) {
    if (e->addr) gblock_give(e->addr, e->cap);
    uint32_t cap = (uint32_t)(len & ~(size_t)15) + 16;
    e->addr = gblock_take(cap);
    e->cap = cap;
  }
  memcpy(g_guest_base + e->addr, text, len + 1);
  return e->addr;
}

// ---- Host arrays of guest texts ----
static thread_local const char **strarr;
static thread_local uint32_t strarr_cap;

const char **ig_strarr(uint32_t array, int32_t count) {
  if (!array) return nullptr;
  uint32_t n = count < 0 ? 0 : (uint32_t)count;
  if (n > strarr_cap) {
    strarr_cap = n + 16;
    strarr = (const char **)realloc(strarr, strarr_cap * sizeof *strarr);
  }
  for (uint32_t i = 0; i < n; i++) {
    uint32_t a = rd32(g_guest_base + array + 4 * i);
    strarr[i] = a ? (const char *)g_guest_base + a : nullptr;
  }
  return strarr;
}
uint32_t ig_strarr_capacity() { return strarr_cap; }
