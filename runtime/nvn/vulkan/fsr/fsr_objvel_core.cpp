// Object motion capture's tables and keys: everything of it that needs no device (see the header).
// Render thread only, but for the build counters, which job threads add to.
#include "nvn/vulkan/fsr/fsr_objvel_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps the bookkeeping that decides which draws are captured and which two captures belong
// together. A draw is reduced to an identity, then to a track key that adds its vertex-buffer
// addresses, and its uniform contents to a hash. The static table is fed with read-back flags and
// answers by identity and hash whether a draw can be left out, while pairing looks for a draw's
// counterpart among the previous frame's tracks. The uniform table and the static table are
// unlocked file-wide state, so calls must stay on one thread; the build counters are atomic.
objvel_build_counts objvel_builds;

// Vertex-buffer addresses stay out, so a draw whose vertices move to another buffer keeps its
// identity. Two draws differing only in their streams therefore share one.
uint64_t objvel_identity(const fsr_cap_record &r) {
  uint64_t h = r.vs_code;
  h = objvel_combine(h, r.index_address);
  h = objvel_combine(h, ((uint64_t)r.count << 32) | r.first);
  h = objvel_combine(h, ((uint64_t)(int64_t)r.vertex_offset << 8) | r.topology);
  return objvel_combine(h, r.mode);
}

// Takes the identity as its starting hash and folds in the address of each stream in use. Stream
// 16 has no address in the record, so the loop stops at 16 where the pipeline key goes to 17.
uint64_t objvel_track_key(const fsr_cap_record &r, uint64_t w) {
  for (uint32_t s = 0; s < 16; s++)
    if (r.vertex.stream_mask >> s & 1) w = objvel_combine(w, r.streams[s]);
  return w;
}

uint64_t objvel_pipe_key(const fsr_cap_record &r, uint64_t program) {
  const objvel_vertex_layout &v = r.vertex;
  uint64_t h = program;
  h = objvel_combine(h, r.render_pass);
  h = objvel_combine(h, v.attr_mask);
  h = objvel_combine(h, v.stream_mask);
  h = objvel_combine(h, ((uint64_t)r.topology << 8) | r.restart);
  for (uint32_t i = 0; i < 32; i++)
    if (v.attr_mask >> i & 1)
      h = objvel_combine(h, (((uint64_t)v.attr_offset[i] << 8) | ((uint64_t)v.attr_format[i] << 40)) ^ v.attr_stream[i]);
  for (uint32_t s = 0; s < 17; s++)
    if (v.stream_mask >> s & 1) h = objvel_combine(h, ((uint64_t)v.stream_stride[s] << 32) | v.stream_divisor[s]);
  // Results 0 and 1 both become 1, so 0 is never a key.
  return h < 2 ? 1 : h;
}

// Both ends are 64-bit because the offset can push them below zero: indices 5, 0xFFFF, 9 with
// restart on and offset -7 give first -2 and last 2. With restart off, 0xFFFF counts as vertex
// 65535. The outputs are left untouched on false.
bool objvel_index_range(const uint8_t *idx, uint32_t count, uint32_t type, bool restart, int32_t vertex_offset,
                        int64_t *first, int64_t *last) {
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  bool any = false;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t v;
    if (type) {
      memcpy(&v, idx + 4ull * i, 4);
      if (restart && v == 0xFFFFFFFFu) continue;
    } else {
      uint16_t s;
      memcpy(&s, idx + 2ull * i, 2);
      if (restart && s == 0xFFFF) continue;
      v = s;
    }
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    any = true;
  }
  if (!any) return false;
  *first = (int64_t)lo + vertex_offset;
  *last = (int64_t)hi + vertex_offset;
  return true;
}

// ---- Uniform usage ----

namespace {
// Address 0 marks an empty slot. Entries stay until the reset; a new frame clears only counts.
struct ubo_entry {
  uint64_t address;
  uint32_t uses[2];  // even and odd frame
};
ubo_entry ubo_tab[OBJVEL_UBO_SLOTS];

struct static_entry {
  uint64_t identity;  // 0: empty
  uint32_t unmoving;
  uint64_t until;
  uint64_t uniform_hash;
};
static_entry stat_tab[OBJVEL_STATIC_SLOTS];

ubo_entry *ubo_find(uint64_t address) {
  // The shift by 52 leaves 12 bits, matching the 4096 slots; the two must change together.
  uint32_t slot = (uint32_t)((address * 0x9E3779B97F4A7C15ull) >> 52);
  for (uint32_t k = 0; k < OBJVEL_UBO_PROBES; k++) {
    ubo_entry &e = ubo_tab[(slot + k) % OBJVEL_UBO_SLOTS];
    if (e.address == address) return &e;
    if (!e.address) {
      e = {address, {0, 0}};
      return &e;
    }
  }
  return nullptr;
}

// The entry of an identity, or the empty slot for it (insert); null after 32 probes.
static_entry *static_find(uint64_t id, bool insert) {
  uint32_t slot = (uint32_t)((id ^ (id >> 32)) & (OBJVEL_STATIC_SLOTS - 1));
  for (uint32_t k = 0; k < OBJVEL_STATIC_PROBES; k++) {
    static_entry &e = stat_tab[(slot + k) % OBJVEL_STATIC_SLOTS];
    if (e.identity == id) return &e;
    // Single entries are never removed, so the first empty slot proves that the identity is not
    // further along.
    if (!e.identity) {
      if (!insert) return nullptr;
      e = {id, 0, 0, 0};
      return &e;
    }
  }
  return nullptr;
}
}  // namespace

// Must run before the frame's first hash, or the counts of two frames earlier, which had the same
// parity, would be added to.
void objvel_ubo_frame(uint32_t parity) {
  for (ubo_entry &e : ubo_tab) e.uses[parity & 1] = 0;
}

void objvel_ubo_reset() { memset(ubo_tab, 0, sizeof ubo_tab); }

uint64_t objvel_uniform_hash(const uint64_t (*ubos)[2], uint32_t n, uint32_t parity, objvel_mem_fn mem) {
  uint64_t h = OBJVEL_HASH_SEED;
  for (uint32_t i = 0; ubos && i < n && i < 18; i++) {
    uint64_t address = ubos[i][0], size = ubos[i][1];
    // Skips empty slots and ranges that reach past 4 GiB; subtracting from the limit avoids
    // overflow in address + size.
    if (address < 1 || address > 0xFFFFFFFFull || !size || size > (1ull << 32) - address) continue;
    // A buffer the table has no room for is hashed anyway.
    if (ubo_entry *e = ubo_find(address)) {
      // Counted before the sharing test, so a buffer left out now still has a correct count for
      // the next frame.
      e->uses[parity & 1]++;
      // Four uses in the previous frame leave the buffer out, three do not. Otherwise a change in
      // one widely shared buffer would wake every static draw that uses it.
      if (e->uses[(parity & 1) ^ 1] > OBJVEL_UBO_SHARED) continue;
    }
    // Rounds down to whole 8-byte words: 20 bytes hash as 16, and 20000 are first capped to 16384.
    uint64_t bytes = std::min<uint64_t>(size, OBJVEL_UBO_HASH_BYTES) & ~7ull;
    const uint8_t *p = mem ? mem(address, bytes) : nullptr;
    if (!p) continue;
    for (uint64_t at = 0; at < bytes; at += 8) {
      uint64_t w;
      memcpy(&w, p + at, 8);
      h = objvel_combine(h, w);
    }
    h = objvel_combine(h, bytes);
  }
  return h;
}

// ---- The static-draw table ----

objvel_static_answer objvel_static_check(uint64_t id, uint64_t uniform_hash, uint64_t cap_frame) {
  static_entry *e = static_find(id, false);
  if (!e || cap_frame >= e->until) return OBJVEL_CAPTURE;
  if (e->uniform_hash == uniform_hash) return OBJVEL_STATIC;
  // Ending the term here makes the next check answer capture, and the draw needs a full new run of
  // unmoving read-backs to become static again.
  e->until = 0;
  e->unmoving = 0;
  return OBJVEL_WOKEN;
}

void objvel_static_feed(uint64_t id, uint64_t uniform_hash, uint32_t flag, uint64_t cap_frame) {
  // An unseen draw proves nothing about motion, so its run is neither extended nor broken and no
  // slot is taken.
  if (!(flag & 2)) return;
  static_entry *e = static_find(id, true);
  if (!e) return;
  if (flag & 1) {
    e->unmoving = 0;
    return;
  }
  if (++e->unmoving < OBJVEL_STATIC_AFTER) return;
  e->unmoving = 0;
  // A run completed at frame 500 gives 740: the draw is left out through 739 and captured again at
  // 740. The hash stored is that of the read-back completing the run.
  e->until = cap_frame + OBJVEL_STATIC_FOR;
  e->uniform_hash = uniform_hash;
}

uint32_t objvel_static_now(uint64_t cap_frame) {
  uint32_t n = 0;
  for (const static_entry &e : stat_tab) n += e.identity && e.until > cap_frame;
  return n;
}

void objvel_static_reset() { memset(stat_tab, 0, sizeof stat_tab); }

// ---- Pairing ----

int32_t objvel_pair(const objvel_track *cur, uint32_t ncur, uint32_t i, objvel_track *prev, uint32_t nprev) {
  const objvel_track &t = cur[i];
  int32_t found = -1;
  // Equal keys pair in order, as each match takes the lowest index still unpaired.
  for (uint32_t k = 0; k < nprev && found < 0; k++)
    if (!prev[k].paired && prev[k].key == t.key) found = (int32_t)k;
  if (found < 0) {
    // Reached when no unpaired key matches, for example after a vertex buffer changed address.
    // Identity alone is ambiguous among several copies, so it counts only if unique in both
    // frames.
    uint32_t here = 0, there = 0;
    for (uint32_t k = 0; k < ncur; k++) here += cur[k].identity == t.identity;
    for (uint32_t k = 0; k < nprev; k++)
      if (prev[k].identity == t.identity) there++, found = (int32_t)k;
    // The count test comes first, so prev is indexed only when a match was found.
    if (here != 1 || there != 1 || prev[found].paired) found = -1;
  }
  if (found < 0) return OBJVEL_NO_PREVIOUS;
  // Returns before marking, which leaves the previous track free for a later current one.
  if (prev[found].first != t.first || prev[found].last != t.last) return OBJVEL_RANGE_DIFFERS;
  prev[found].paired = 1;
  return found;
}

// ---- The capture variant ----

char *objvel_capture_glsl(const char *vs) {
  if (!vs) return nullptr;
  // The search is literal, so other spacing in the signature gives null. main must also be the
  // last function, since the store goes before the text's final brace.
  const char *main_at = strstr(vs, "void main()");
  const char *close = strrchr(vs, '}');
  if (!main_at || !close || close < main_at) return nullptr;
  static const char decl[] =
      "layout(std430, set = 0, binding = 30) writeonly buffer fsr_capture_buffer { vec4 fsr_cap_pos[]; };\n"
      "layout(std140, set = 0, binding = 31) uniform fsr_capture_base { ivec4 base; } fsr_cap;\n";
  // In Vulkan gl_VertexIndex already includes the first vertex or vertex offset, so the base must
  // not add it again.
  static const char store[] = "  fsr_cap_pos[fsr_cap.base.x + gl_VertexIndex] = gl_Position;\n";
  size_t n = strlen(vs), a = (size_t)(main_at - vs), b = (size_t)(close - vs);
  // Both sizeof values count their terminator, which leaves room for the final zero.
  char *out = (char *)malloc(n + sizeof decl + sizeof store);
  if (!out) return nullptr;
  char *o = out;
  memcpy(o, vs, a), o += a;
  memcpy(o, decl, sizeof decl - 1), o += sizeof decl - 1;
  memcpy(o, vs + a, b - a), o += b - a;
  memcpy(o, store, sizeof store - 1), o += sizeof store - 1;
  memcpy(o, vs + b, n - b), o += n - b;
  *o = 0;
  return out;
}

// ---- Statistics ----

size_t objvel_stats_text(const objvel_counts &c, uint32_t frames, uint32_t static_now, const char *note, char *out,
                         size_t size) {
  double f = frames ? (double)frames : 1.0;
  // Reading also clears, so a second call reports only builds finished since this one.
  uint64_t variants = objvel_builds.variants.exchange(0), variant_ns = objvel_builds.variant_ns.exchange(0);
  uint64_t pipelines = objvel_builds.pipelines.exchange(0);
  int a = snprintf(out, size,
                   "[fsr] object motion: %.1f draws captured a frame, %.1f paired and rasterized, %.1f unpaired, %.1f "
                   "left out as static (%u static draws now) | capture CPU %.2f ms a frame | variants built %llu "
                   "(%.0f ms), pipelines %llu\n",
                   c.captured / f, c.paired / f, c.unpaired / f, c.static_left / f, static_now, c.cpu_ns / 1e6 / f,
                   (unsigned long long)variants, variant_ns / 1e6, (unsigned long long)pipelines);
  // snprintf returns the length it wanted, so a value of size or more means truncation and the
  // second line is dropped.
  if (a < 0 || (size_t)a >= size) return a < 0 ? 0 : size - 1;
  bool some = note && *note;
  int b = snprintf(out + a, size - (size_t)a,
                   "[fsr] object motion a frame: captured %.1f (skinned %.1f, blended %.1f) | not captured: static "
                   "%.1f, woken %.2f, variant / pipeline not built yet %.2f, failed %.2f, memory %.2f, no index range "
                   "%.2f | unpaired: no previous copy %.2f, other vertex range %.2f%s%s\n",
                   c.captured / f, c.skinned / f, c.blended / f, c.static_left / f, c.woken / f, c.not_built / f,
                   c.failed / f, c.memory / f, c.no_index / f, c.no_previous / f, c.other_range / f,
                   some ? " | some:" : "", some ? note : "");
  if (b < 0) return (size_t)a;
  return (size_t)a + (size_t)b >= size ? size - 1 : (size_t)a + (size_t)b;
}
