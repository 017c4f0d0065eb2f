// The ImGui bridge's wrapper helpers and its hand-written wrappers: the calls that own the frame, allocate,
// hand out files, take point arrays, out pointers into texts or vectors, or register callbacks, and the
// texture-reference form of Image.
#include "mods/imgui_wrap.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dispatch.h"
#include "mods/mods.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"
#include "shell/plat.h"

thread_local int t_in_callbacks;

static inline uint32_t gword(uint32_t a) {
  uint32_t v;
  memcpy(&v, g_guest_base + a, 4);
  return v;
}
static inline void gset(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
static inline uint32_t word(const guest_cpu *c, uint32_t n) {
  return n < 4 ? c->r[n] : gword(c->r[GUEST_SP] + 4 * (n - 4));
}

void ig_decode(const guest_cpu *c, const char *kinds, uint64_t *out) {
  uint32_t n = 0;
  for (const char *k = kinds; *k; k++) switch (*k) {
      case 'l':
        n += n & 1;
        *out++ = word(c, n) | (uint64_t)word(c, n + 1) << 32;
        n += 2;
        break;
      case '2':
        *out++ = word(c, n), *out++ = word(c, n + 1);
        n += 2;
        break;
      case '4':
        for (int i = 0; i < 4; i++) *out++ = word(c, n + i);
        n += 4;
        break;
      case 'T':
        n += n & 1;
        *out++ = word(c, n);
        *out++ = word(c, n + 2) | (uint64_t)word(c, n + 3) << 32;
        n += 4;
        break;
      default: *out++ = word(c, n++);
    }
}

bool ig_open(guest_cpu *c, ig_fn *f) {
  if (!f->any_time && !t_in_callbacks) {
    // ImGui asserts on drawing outside its frame, and another thread may be building that frame
    if (!f->told_outside) log_printf("[forge] a plugin calls ImGui %s outside its ImGui callbacks: refused\n", f->name);
    f->told_outside = 1;
    ig_skip(c);
    return false;
  }
  t_cpu = c;
  hot_push();
  return true;
}

static struct {
  const char *told[64];
  int n;
} ig_null_self_state;

void ig_null_self(guest_cpu *c, ig_fn *f) {
  bool listed = false;
  for (int i = 0; i < ig_null_self_state.n && !listed; i++) listed = ig_null_self_state.told[i] == f->name;
  if (!listed) {
    if (ig_null_self_state.n < 64) ig_null_self_state.told[ig_null_self_state.n++] = f->name;
    log_printf("[forge] a plugin called %s on a null object (code at %08x): skipped\n", f->name, c->r[GUEST_LR]);
  }
  ig_skip(c);
}

void ig_null_self_forget() { ig_null_self_state.n = 0; }

void ig_unresolved(guest_cpu *c, ig_fn *f) {
  if (!f->told_unresolved)
    log_printf("[forge] a plugin called %s on an object ImGui does not know (code at %08x): skipped\n", f->name,
               c->r[GUEST_LR]);
  f->told_unresolved = 1;
  hot_pull();
  ig_skip(c);
}

bool ig_mapped(uint32_t address, uint32_t size) {
  return (uint64_t)address + size <= (1ull << 32) && kernel_mapped(address, size ? size : 1);
}

// The folder of the calling plugin's ImGui files, cache/imgui/<plugin file>/ (cache/imgui/_other/ for code
// of no plugin), made on first use.
static bool plugin_folder(const guest_cpu *c, char *out, size_t size) {
  uint32_t lr = c ? c->r[GUEST_LR] & ~1u : 0;
  const char *who = "_other";
  for (int i = 0; i < g_forge_nplugins; i++) {
    const forge_plugin &p = g_forge_plugins[i];
    if (p.module && lr - p.module->base < p.module->image_size && p.name[0] && p.name[0] != '.') who = p.name;
  }
  int n = snprintf(out, size, "cache/imgui/%s", who);
  if (n < 0 || (size_t)n >= size) return false;
  mkdir("cache", 0755);
  mkdir("cache/imgui", 0755);
  mkdir(out, 0755);
  struct stat st;
  return lstat(out, &st) == 0 && S_ISDIR(st.st_mode);
}

// ImGui asserts on a font file it cannot read: a name that does not open as a regular file is refused
// (opened without blocking, so a FIFO cannot hang the frame).
static bool readable_file(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return ok;
}

// Refused names are told a few times only: a plugin may ask every frame.
static void refuse_name(const char *name, const char *why) {
  static std::atomic<int> told;
  if (told.fetch_add(1) < 8) log_printf("[forge] a plugin's ImGui file \"%.200s\" %s: refused\n", name, why);
}

const char *ig_path(const guest_cpu *c, uint32_t name, bool write) {
  static thread_local char buf[1400];
  if (!name) return nullptr;
  const char *t = (const char *)g_guest_base + name;
  bool rom = !strncmp(t, "app:/", 5) || !strncmp(t, "rom:/", 5);
  const char *rest = rom ? t + 5 : t;
  if (rest[0] == '/' || rest[0] == '\\') return nullptr;
  for (const char *p = rest; *p;) {
    const char *e = p;
    while (*e && *e != '/' && *e != '\\') e++;
    if (e - p == 2 && p[0] == '.' && p[1] == '.') return nullptr;
    p = *e ? e + 1 : e;
  }
  if (rom) {
    if (write) return nullptr;  // the game's files are read only
    if (const char *host = romfs_host_path(rest)) {
      const char *path = plat_utf8_path(host, buf, sizeof buf);
      return readable_file(path) ? path : nullptr;
    }
  }
  // Every other name lies in the plugin's own folder: the settings file, saves, the log and the caches
  // beside it are out of reach, and a link on the way (folder or file) is refused.
  if (!plugin_folder(c, buf, sizeof buf)) return nullptr;
  size_t at = strlen(buf);
  for (const char *p = t; *p;) {
    const char *e = p;
    while (*e && *e != '/') e++;
    size_t len = (size_t)(e - p);
    if (len && !(len == 1 && p[0] == '.')) {
      if (at + 1 + len >= sizeof buf) return nullptr;
      buf[at++] = '/';
      memcpy(buf + at, p, len);
      buf[at += len] = 0;
      struct stat st;
      if (lstat(buf, &st) == 0 && S_ISLNK(st.st_mode)) {
        refuse_name(t, "leads out of its folder");
        return nullptr;
      }
    }
    p = *e ? e + 1 : e;
  }
  struct stat st;
  if (!write && !readable_file(buf)) return nullptr;
  if (write && stat(buf, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  return buf;
}

static const int T_CONTEXT = mtype_id("ImGuiContext");
bool ig_overlay_context(uint32_t guest) {
  void *h = m_in(guest, (uint32_t)T_CONTEXT);
  return h && h == ImGui::GetCurrentContext();
}

void ig_pull_arg(uint32_t guest) {
  if (!guest) return;
  if (mirror *m = mirror_find_guest(guest))
    if (m->shadow) pull(m);
}
void ig_drop_arg(uint32_t guest) {
  if (!guest) return;
  if (mirror *m = mirror_find_guest(guest)) mirror_drop(m);
}

void ig_ret_enum(guest_cpu *c, const ig_enum_map *m, int32_t host) {
  long long g;
  c->r[0] = ig_enum_to_guest(m, host, &g) ? (uint32_t)g : (uint32_t)-1;
}

void ig_ret_rec(guest_cpu *c, uint32_t out, const float *v, int n) {
  if (out && ig_mapped(out, 4 * n)) memcpy(g_guest_base + out, v, 4 * n);
  c->r[0] = out;
}

void ig_ret_ptr(guest_cpu *c, ig_fn *f, const void *p) {
  if (!p || ig_in_window(p)) {
    c->r[0] = p ? (uint32_t)((const uint8_t *)p - g_guest_base) : 0;
    return;
  }
  if (!f->told_pointer) log_printf("[forge] ig_%s returns a pointer to ImGui's memory: the plugin gets NULL\n", f->name);
  f->told_pointer = 1;
  c->r[0] = 0;
}

// ---- The hand-written wrappers ----
static void guest_malloc(guest_cpu *c) { guest_call(c, guest_sym("malloc")); }
static void guest_free(guest_cpu *c) { guest_call(c, guest_sym("free")); }
// The guest program's malloc and free on the caller's context, its registers kept but r0.
static uint32_t gmalloc(guest_cpu *c, uint32_t size) {
  uint32_t saved[16];
  memcpy(saved, c->r, sizeof saved);
  c->r[0] = size;
  guest_malloc(c);
  uint32_t r = c->r[0];
  memcpy(c->r, saved, sizeof saved);
  return r;
}
static void gfree(guest_cpu *c, uint32_t p) {
  uint32_t saved[16];
  memcpy(saved, c->r, sizeof saved);
  c->r[0] = p;
  guest_free(c);
  memcpy(c->r, saved, sizeof saved);
}

static void ig_igMemAlloc(guest_cpu *c) { guest_malloc(c); }
static void ig_igMemFree(guest_cpu *c) { guest_free(c); }
static void ig_igSetAllocatorFunctions(guest_cpu *) {}
static void ig_igGetAllocatorFunctions(guest_cpu *c) {
  const uint32_t v[3] = {g_alloc_fn, g_free_fn, 0};
  for (int i = 0; i < 3; i++)
    if (c->r[i] && ig_mapped(c->r[i], 4)) gset(c->r[i], v[i]);
}
static void ig_igCreateContext(guest_cpu *c) {
  log_printf("[forge] a plugin creates an ImGui context: it gets the overlay's\n");
  c->r[0] = mirror_of(ImGui::GetCurrentContext(), (uint32_t)T_CONTEXT, true);
}
static void ig_igDestroyContext(guest_cpu *) {}

// The four frame calls belong to the overlay.
static bool frame_call_told;
static void frame_call(guest_cpu *c, const char *what) {
  if (!frame_call_told) log_printf("[forge] a plugin calls ImGui %s: ignored (the overlay runs the frame)\n", what);
  frame_call_told = true;
  ig_skip(c);
}
static void ig_igNewFrame(guest_cpu *c) { frame_call(c, "NewFrame"); }
static void ig_igEndFrame(guest_cpu *c) { frame_call(c, "EndFrame"); }
static void ig_igRender(guest_cpu *c) { frame_call(c, "Render"); }
static void ig_igGetDrawData(guest_cpu *c) { frame_call(c, "GetDrawData"); }

static ig_fn F_calc = {"ImFont_CalcTextSizeA", 0, 0, 0, 0};
static const int T_FONT = mtype_id("ImFont");
static void ig_ImFont_CalcTextSizeA(guest_cpu *c) {
  uint64_t a[8];
  ig_decode(c, kCalcTextSizeWords, a);
  if (!ig_open(c, &F_calc)) return;
  uint32_t out = (uint32_t)a[0], begin = (uint32_t)a[5], end = (uint32_t)a[6], remaining = (uint32_t)a[7];
  auto *font = (ImFont *)m_in((uint32_t)a[1], (uint32_t)T_FONT);
  ImVec2 size(0, 0);
  const char *rest = nullptr;
  const char *hb = (const char *)ig_gptr(begin);
  if (font)
    size = font->CalcTextSizeA(ig_f32(a[2]), ig_f32(a[3]), ig_f32(a[4]), hb, (const char *)ig_gptr(end),
                               remaining ? &rest : nullptr);
  ig_pull_arg((uint32_t)a[1]);
  hot_pull();
  if (remaining && ig_mapped(remaining, 4)) gset(remaining, rest ? begin + (uint32_t)(rest - hb) : 0);
  ig_ret_rec(c, out, &size.x, 2);
}

// ---- ImGui files: 32 handles, slot + 1 ----
static ImFileHandle ig_files[32];
static std::mutex ig_files_lock;
static void ig_igImFileOpen(guest_cpu *c) {
  const char *mode = (const char *)ig_gptr(c->r[1]);
  bool write = !mode || strpbrk(mode, "wa+");
  const char *name = ig_path(c, c->r[0], write);
  ImFileHandle f = name && mode ? ImFileOpen(name, mode) : nullptr;
  c->r[0] = 0;
  if (!f) return;
  {
    std::lock_guard<std::mutex> g(ig_files_lock);
    for (int i = 0; i < 32; i++)
      if (!ig_files[i]) {
        ig_files[i] = f;
        c->r[0] = (uint32_t)i + 1;
        return;
      }
  }
  log_printf("[forge] a plugin has %d files open through ImGui: no more\n", 32);
  ImFileClose(f);
}
// Plugins may use their files from any thread: the slots are read and freed under the lock as well.
static ImFileHandle file_of(uint32_t h) {
  std::lock_guard<std::mutex> g(ig_files_lock);
  return h >= 1 && h <= 32 ? ig_files[h - 1] : nullptr;
}
static void ig_igImFileClose(guest_cpu *c) {
  uint32_t h = c->r[0];
  ImFileHandle f = nullptr;
  {
    std::lock_guard<std::mutex> g(ig_files_lock);
    if (h >= 1 && h <= 32) std::swap(f, ig_files[h - 1]);
  }
  c->r[0] = f ? ImFileClose(f) : 0;
}
static void ig_igImFileGetSize(guest_cpu *c) {
  ImFileHandle f = file_of(c->r[0]);
  ig_ret64(c, f ? (uint64_t)ImFileGetSize(f) : ~0ull);
}
static void file_io(guest_cpu *c, bool write) {
  uint64_t a[4];
  ig_decode(c, kFileIoWords, a);
  uint64_t size = a[1], count = a[2];
  ImFileHandle f = file_of((uint32_t)a[3]);
  uint32_t data = (uint32_t)a[0];
  // the whole buffer in mapped guest memory, counted in 64 bits
  bool ok = f && data && (!size || !count || (count <= UINT32_MAX / size && ig_mapped(data, (uint32_t)(size * count))));
  uint64_t r = 0;
  if (ok) r = write ? ImFileWrite(g_guest_base + data, size, count, f) : ImFileRead(g_guest_base + data, size, count, f);
  ig_ret64(c, r);
}
static void ig_igImFileRead(guest_cpu *c) { file_io(c, false); }
static void ig_igImFileWrite(guest_cpu *c) { file_io(c, true); }

// ---- Point lists ----
static const int T_DRAW_LIST = mtype_id("ImDrawList"), T_ATLAS = mtype_id("ImFontAtlas"),
                 T_BUILDER = mtype_id("ImFontGlyphRangesBuilder");
static ig_fn F_poly = {"ImDrawList_AddPolyline", 0, 0, 0, 0}, F_convex = {"ImDrawList_AddConvexPolyFilled", 0, 0, 0, 0},
             F_concave = {"ImDrawList_AddConcavePolyFilled", 0, 0, 0, 0};
static bool points_ok(uint32_t points, int32_t count) {
  return points && count >= 1 && count <= 1048576 && ig_mapped(points, (uint32_t)count * 8);
}
// 1.86 keeps a point list's scratch normals on the stack (up to 40 bytes a point) and reserves all of its
// vertices at once, so a list of a million points overflows the stack and its indices. Long lists go in
// pieces of kPointPiece points: a polyline as open pieces that share their end points (and one last
// segment back to the start when closed), a convex fill as a fan of pieces around its first point, drawn
// without the anti-aliased fringe that would show the seams between them.
enum { kPointPiece = 4096 };
static void draw_polyline(ImDrawList *l, const ImVec2 *p, int n, ImU32 col, ImDrawFlags flags, float thickness) {
  if (n <= kPointPiece) {
    l->AddPolyline(p, n, col, flags, thickness);
    return;
  }
  ImDrawFlags open = flags & ~ImDrawFlags_Closed;
  for (int i = 0; i < n - 1; i += kPointPiece - 1) l->AddPolyline(p + i, std::min((int)kPointPiece, n - i), col, open, thickness);
  if (flags & ImDrawFlags_Closed) {
    const ImVec2 back[2] = {p[n - 1], p[0]};
    l->AddPolyline(back, 2, col, open, thickness);
  }
}
static void draw_convex(ImDrawList *l, const ImVec2 *p, int n, ImU32 col) {
  if (n <= kPointPiece) {
    l->AddConvexPolyFilled(p, n, col);
    return;
  }
  static thread_local ImVec2 piece[kPointPiece];
  ImDrawListFlags saved = l->Flags;
  l->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  piece[0] = p[0];
  for (int i = 1; i < n - 1; i += kPointPiece - 2) {
    int k = std::min((int)kPointPiece - 1, n - i);
    memcpy(piece + 1, p + i, (size_t)k * sizeof(ImVec2));
    l->AddConvexPolyFilled(piece, k + 1, col);
  }
  l->Flags = saved;
}
// 1.86 has no concave fill: the polygon (either winding) is cut into triangles by ear clipping and each is
// filled without the anti-aliased fringe, which would show the cuts. Only reflex corners can lie inside an
// ear, so a polygon with few of them is cut in close to linear time. Where no ear is found (points in a
// line, or edges that cross), the corner at hand is cut anyway, so every polygon ends.
static double cross(ImVec2 o, ImVec2 a, ImVec2 b) {
  return ((double)a.x - o.x) * ((double)b.y - o.y) - ((double)a.y - o.y) * ((double)b.x - o.x);
}
static void draw_concave(ImDrawList *l, const ImVec2 *p, int n, ImU32 col) {
  if (n < 3 || !(col & IM_COL32_A_MASK)) return;
  double area = 0;
  for (int i = 0; i < n; i++) area += cross(ImVec2(0, 0), p[i], p[(i + 1) % n]);
  const double turn = area < 0 ? -1 : 1;
  std::vector<int> prev(n), next(n);
  std::vector<char> reflex(n), gone(n);
  std::vector<int> reflexes;
  for (int i = 0; i < n; i++) prev[i] = (i + n - 1) % n, next[i] = (i + 1) % n;
  auto is_reflex = [&](int i) { return cross(p[prev[i]], p[i], p[next[i]]) * turn < 0; };
  for (int i = 0; i < n; i++)
    if ((reflex[i] = is_reflex(i))) reflexes.push_back(i);
  // Each ear test looks at every reflex corner: a long list with many of them (a plugin's noisy outline)
  // would take minutes; it is filled as a fan around its first point instead.
  if ((double)reflexes.size() * n > 2e8) {
    draw_convex(l, p, n, col);
    return;
  }
  auto is_ear = [&](int a, int b, int c) {
    if (reflex[b]) return false;
    for (int r : reflexes) {
      if (gone[r] || !reflex[r] || r == a || r == c) continue;
      if (cross(p[a], p[b], p[r]) * turn >= 0 && cross(p[b], p[c], p[r]) * turn >= 0 && cross(p[c], p[a], p[r]) * turn >= 0)
        return false;
    }
    return true;
  };
  ImDrawListFlags saved = l->Flags;
  l->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  int left = n, at = 0, tried = 0, stale = 0;
  while (left > 3) {
    int a = prev[at], c = next[at];
    if (!is_ear(a, at, c) && ++tried <= left) {
      at = c;
      continue;
    }
    l->AddTriangleFilled(p[a], p[at], p[c], col);
    gone[at] = 1, next[a] = c, prev[c] = a, left--, tried = 0;
    if (reflex[at]) stale++;
    for (int k : {a, c})
      if (reflex[k] && !is_reflex(k)) reflex[k] = 0, stale++;
    if (stale > 64 && stale * 2 > (int)reflexes.size()) {  // drop the corners no longer reflex
      std::vector<int> kept;
      for (int r : reflexes)
        if (!gone[r] && reflex[r]) kept.push_back(r);
      reflexes.swap(kept);
      stale = 0;
    }
    at = c;
  }
  l->AddTriangleFilled(p[prev[at]], p[at], p[next[at]], col);
  l->Flags = saved;
}
static void ig_ImDrawList_AddPolyline(guest_cpu *c) {
  uint64_t a[6];
  ig_decode(c, kPolylineWords, a);
  if (!ig_open(c, &F_poly)) return;
  auto *l = (ImDrawList *)m_in((uint32_t)a[0], (uint32_t)T_DRAW_LIST);
  if (l && points_ok((uint32_t)a[1], (int32_t)a[2]))
    draw_polyline(l, (const ImVec2 *)ig_gptr(a[1]), (int)(int32_t)a[2], (ImU32)a[3],
                  (ImDrawFlags)ig_flags_to_host(ig_enum_find("ImDrawFlags_"), (uint32_t)a[5]), ig_f32(a[4]));
  ig_pull_arg((uint32_t)a[0]);
  hot_pull();
}
// The two polygon fillers: r0 the draw list, r1 the points, r2 their count, r3 the colour.
static void poly_fill(guest_cpu *c, ig_fn *f, void (*fill)(ImDrawList *, const ImVec2 *, int, ImU32)) {
  if (!ig_open(c, f)) return;
  auto *l = (ImDrawList *)m_in(c->r[0], (uint32_t)T_DRAW_LIST);
  if (l && points_ok(c->r[1], (int32_t)c->r[2])) fill(l, (const ImVec2 *)ig_gptr(c->r[1]), (int)c->r[2], c->r[3]);
  ig_pull_arg(c->r[0]);
  hot_pull();
}
static void ig_ImDrawList_AddConvexPolyFilled(guest_cpu *c) { poly_fill(c, &F_convex, draw_convex); }
static void ig_ImDrawList_AddConcavePolyFilled(guest_cpu *c) { poly_fill(c, &F_concave, draw_concave); }

// ---- Glyph ranges ----
static uint32_t ranges_copy;
static ig_fn F_ranges = {"ImFontAtlas_GetGlyphRangesDefault", 0, 0, 0, 0}, F_build = {"ImFontGlyphRangesBuilder_BuildRanges", 0, 0, 0, 0};
static void ig_ImFontAtlas_GetGlyphRangesDefault(guest_cpu *c) {
  uint32_t atlas = c->r[0];
  if (!ig_open(c, &F_ranges)) return;
  auto *at = (ImFontAtlas *)m_in(atlas, (uint32_t)T_ATLAS);
  const ImWchar *r = at ? at->GetGlyphRangesDefault() : ImGui::GetIO().Fonts->GetGlyphRangesDefault();
  ig_pull_arg(atlas);
  hot_pull();
  if (!ranges_copy && r) {
    uint32_t n = 0;
    while (r[n]) n++;
    n++;
    uint32_t g = gmalloc(c, 2 * n);
    if (g && ig_mapped(g, 2 * n)) {
      memcpy(g_guest_base + g, r, 2 * n);
      ranges_copy = g;
    }
  }
  c->r[0] = ranges_copy;
}

static void ig_ImFontGlyphRangesBuilder_BuildRanges(guest_cpu *c) {
  uint32_t builder = c->r[0], vec = c->r[1];
  if (!ig_open(c, &F_build)) return;
  auto *b = (ImFontGlyphRangesBuilder *)m_in(builder, (uint32_t)T_BUILDER);
  ImVector<ImWchar> host;
  if (b) b->BuildRanges(&host);
  ig_pull_arg(builder);
  hot_pull();
  uint32_t n = (uint32_t)host.Size;
  if (vec && n && ig_mapped(vec, 12)) {
    int32_t size = (int32_t)gword(vec), cap = (int32_t)gword(vec + 4);
    uint32_t data = gword(vec + 8);
    uint32_t count = data && size >= 0 ? (uint32_t)size : 0;
    if (!data || count + n > (uint32_t)(cap < 0 ? 0 : cap)) {
      uint32_t grown = cap < 0 ? 0 : (uint32_t)cap + (uint32_t)cap / 2;
      uint32_t want = count + n > grown ? count + n : grown;
      uint32_t g = gmalloc(c, want * 2);
      if (g && ig_mapped(g, want * 2)) {
        if (count && ig_mapped(data, count * 2)) memcpy(g_guest_base + g, g_guest_base + data, count * 2);
        if (data) gfree(c, data);
        gset(vec + 4, want);
        gset(vec + 8, g);
        cap = (int32_t)want;
        data = g;
      }
    }
    if (data && count + n <= (uint32_t)cap && ig_mapped(data, (count + n) * 2)) {
      memcpy(g_guest_base + data + 2 * count, host.Data, 2 * n);
      gset(vec, count + n);
    }
  }
}

// ---- Context hooks ----
static ig_fn F_hook = {"igAddContextHook", 0, 0, 0, 0};
static void ig_igAddContextHook(guest_cpu *c) {
  uint32_t context = c->r[0], hook = c->r[1];
  if (!ig_open(c, &F_hook)) return;
  auto *ctx = (ImGuiContext *)m_in(context, (uint32_t)T_CONTEXT);
  uint32_t id = 0;
  if (ctx && ctx == ImGui::GetCurrentContext() && hook && ig_mapped(hook, 20) && gword(hook + 12)) {
    uint32_t copy = hle_alloc(20);
    memcpy(g_guest_base + copy, g_guest_base + hook, 20);
    ImGuiContextHook h;
    h.Type = (ImGuiContextHookType)gword(copy + 4);
    h.Owner = gword(copy + 8);
    h.Callback = [](ImGuiContext *x, ImGuiContextHook *k) { tr_context_hook(x, k); };
    h.UserData = (void *)(uintptr_t)copy;
    id = ImGui::AddContextHook(ctx, &h);
    gset(copy, id);
  }
  hot_pull();
  c->r[0] = id;
}

// ---- Image: 1.92.8's texture reference ----
static ig_fn F_image = {"igImage", 0, 0, 0, 0};
static void ig_igImage(guest_cpu *c) {
  uint64_t a[8];
  ig_decode(c, kImageWords, a);
  if (!ig_open(c, &F_image)) return;
  // a reference to texture data names an ImTextureData, which the host ImGui does not have
  if (!a[0])
    ImGui::Image((ImTextureID)(uintptr_t)a[1], ImVec2(ig_f32(a[2]), ig_f32(a[3])), ImVec2(ig_f32(a[4]), ig_f32(a[5])),
                 ImVec2(ig_f32(a[6]), ig_f32(a[7])));
  hot_pull();
}

// ---- Keys: 1.92.8 names them by ImGuiKey, 1.86 by the overlay's key index (SDL scancodes, letters by the
// layout), which io.KeyMap gives for 1.86's named keys ----
enum : uint32_t {
  kKeyNamedBegin = 512, kKeyLeftCtrl = 527, kKeyA = 546, kKey0 = 536, kKeyF1 = 572, kKeyMouseLeft = 656, kKeyNamedEnd = 667,
  kModCtrl = 1u << 12, kModShift = 1u << 13, kModAlt = 1u << 14, kModSuper = 1u << 15, kModMask = 0xF000,
  // 1.92.8's input flags
  kRepeat = 1u << 0, kRateNavMove = 1u << 2, kRateNavTweak = 1u << 3, kRateMask = 0xE, kUntilKeyMods = 1u << 5,
  kUntilKeyModsFromNone = 1u << 6, kUntilOtherKey = 1u << 7, kUntilMask = 0xF0, kRouteActive = 1u << 10,
  kRouteFocused = 1u << 11, kRouteGlobal = 1u << 12, kRouteAlways = 1u << 13, kRouteTypeMask = 0x3C00,
  kRouteUnlessBgFocused = 1u << 16, kRouteFromRootWindow = 1u << 17,
  kNoOwner = 0xFFFFFFFFu,
};
// The host's key index of a plugin's ImGuiKey, or -1 (a key neither 1.86 nor the overlay's index space
// names, such as the mouse and modifier keys). `named` receives 1.86's ImGuiKey, or -1.
static int key_index(uint32_t key, int *named = nullptr) {
  static const ig_enum_map *keys = ig_enum_find("ImGuiKey");
  const int kDown = IM_ARRAYSIZE(ImGui::GetIO().KeysDown);
  long long host;
  if (named) *named = -1;
  if (ig_enum_to_host(keys, (int32_t)key, &host) && host >= 0 && host < ImGuiKey_COUNT) {
    if (named) *named = (int)host;
    int index = ImGui::GetKeyIndex((ImGuiKey)host);
    return index >= 0 && index < kDown ? index : -1;
  }
  // the overlay's own index space for the other keys it passes: SDL scancodes (A = 4, 1 = 30 .. 0 = 39, F1 = 58)
  static const uint16_t other[][2] = {
      {527, 224}, {528, 225}, {529, 226}, {530, 227}, {531, 228}, {532, 229}, {533, 230}, {534, 231}, {535, 101},
      {596, 52},  {597, 54},  {598, 45},  {599, 55},  {600, 56},  {601, 51},  {602, 46},  {603, 47},  {604, 49},
      {605, 48},  {606, 53},  {607, 57},  {608, 71},  {609, 83},  {610, 70},  {611, 72},  {612, 98},  {613, 89},
      {614, 90},  {615, 91},  {616, 92},  {617, 93},  {618, 94},  {619, 95},  {620, 96},  {621, 97},  {622, 99},
      {623, 84},  {624, 85},  {625, 86},  {626, 87},  {628, 103}};
  if (key >= kKeyA && key < kKeyA + 26) return 4 + (int)(key - kKeyA);
  if (key >= kKey0 + 1 && key <= kKey0 + 9) return 30 + (int)(key - kKey0 - 1);
  if (key == kKey0) return 39;
  if (key >= kKeyF1 && key < kKeyF1 + 12) return 58 + (int)(key - kKeyF1);
  for (const auto &o : other)
    if (o[0] == key) return o[1];
  return -1;
}
// Who holds a key in 1.86's terms: the active item, for the keys it claimed (1.92.8 gives such keys to their
// owner) or for the mouse button that activated it; nobody otherwise.
static uint32_t key_owner(int named) {
  ImGuiContext &g = *GImGui;
  return g.ActiveId && named >= 0 && named < 64 && ImGui::IsActiveIdUsingKey((ImGuiKey)named) ? g.ActiveId : kNoOwner;
}
static uint32_t mouse_owner(int button) {
  ImGuiContext &g = *GImGui;
  return g.ActiveId && g.ActiveIdMouseButton == button ? g.ActiveId : kNoOwner;
}
// 1.92.8's owner test: any owner (0) passes; otherwise the key must be free or held by that owner.
static bool owner_ok(uint32_t holder, uint32_t owner) { return !owner || holder == kNoOwner || holder == owner; }
// Pressed now, or repeating by 1.92.8's repeat flags. 1.86 keeps no times of modifier changes or of other
// keys' presses, so a repeat that those would stop is not reported (the first press is).
// A key's state as 1.86 keeps it: a keyboard key by its index, one of 1.92.8's mouse keys (left, right, middle,
// X1, X2) by its mouse button, a modifier (ImGuiMod_Ctrl and the others, alone, or their reserved keys) by
// io.KeyMods against the previous frame's, with no time held. The holder is the key's owner in 1.86's terms.
struct key_state {
  bool down, released;
  float t;  // held for, -1 when up
  uint32_t holder;
  bool timed = true;
};
static bool key_state_of(uint32_t key, key_state *s) {
  const ImGuiIO &io = ImGui::GetIO();
  int named, k = key_index(key, &named);
  if (k >= 0) {
    *s = {io.KeysDown[k], ImGui::IsKeyReleased(k), io.KeysDownDuration[k], key_owner(named)};
    return true;
  }
  if (key >= kKeyMouseLeft && key < kKeyMouseLeft + (uint32_t)ImGuiMouseButton_COUNT) {
    int b = (int)(key - kKeyMouseLeft);
    *s = {io.MouseDown[b], io.MouseReleased[b], io.MouseDownDuration[b], mouse_owner(b)};
    return true;
  }
  int mod = key >= kKeyNamedEnd - 4 && key < kKeyNamedEnd ? (int)(key - (kKeyNamedEnd - 4))
            : (key & kModMask) == key && key && !(key & (key - 1)) ? __builtin_ctz(key) - 12
                                                                     : -1;
  if (mod < 0) return false;
  bool now = io.KeyMods >> mod & 1, before = io.KeyModsPrev >> mod & 1;
  *s = {now, !now && before, now ? (before ? 1.0f : 0.0f) : -1.0f, kNoOwner, false};
  return true;
}
static int repeat_amount(const key_state &s, float delay, float rate) {
  if (!s.timed) return s.down && s.t == 0.0f;
  return s.down ? ImGui::CalcTypematicRepeatAmount(s.t - ImGui::GetIO().DeltaTime, s.t, delay, rate) : 0;
}
// Pressed now, or repeating by 1.92.8's repeat flags. 1.86 keeps no times of modifier changes or of other
// keys' presses, so a repeat that those would stop is not reported (the first press is).
static bool typematic(const key_state &s, uint32_t flags) {
  if (!s.down || s.t < 0.0f) return false;
  if (s.t == 0.0f) return true;
  if (!s.timed) return false;  // a modifier held: 1.86 keeps no time to repeat it by
  if (flags & (kRateMask | kUntilMask)) flags |= kRepeat;
  if (!(flags & kRepeat) || (flags & (kUntilKeyMods | kUntilKeyModsFromNone | kUntilOtherKey))) return false;
  const ImGuiIO &io = ImGui::GetIO();
  float delay = io.KeyRepeatDelay, rate = io.KeyRepeatRate;
  switch (flags & kRateMask) {
    case kRateNavMove: delay *= 0.72f, rate *= 0.80f; break;
    case kRateNavTweak: delay *= 0.72f, rate *= 0.30f; break;
  }
  return s.t > delay && repeat_amount(s, delay, rate) > 0;
}
static bool key_pressed(uint32_t key, uint32_t flags, uint32_t owner) {
  key_state s;
  return key_state_of(key, &s) && typematic(s, flags) && owner_ok(s.holder, owner);
}
// A chord: its modifiers exactly those held (1.86's io.KeyMods: Ctrl, Shift, Alt, Super in bits 0-3; a left or
// right modifier key brings its own) and its key pressed.
static bool chord_pressed(uint32_t chord, uint32_t flags, uint32_t owner) {
  uint32_t mods = (chord & kModCtrl ? ImGuiKeyModFlags_Ctrl : 0) | (chord & kModShift ? ImGuiKeyModFlags_Shift : 0) |
                  (chord & kModAlt ? ImGuiKeyModFlags_Alt : 0) | (chord & kModSuper ? ImGuiKeyModFlags_Super : 0);
  uint32_t key = chord & ~kModMask;
  if (key >= kKeyLeftCtrl && key < kKeyLeftCtrl + 8) mods |= 1u << ((key - kKeyLeftCtrl) % 4);  // LeftCtrl is Ctrl too
  if (!key) key = chord & kModMask;  // one modifier alone is its own key
  return (uint32_t)ImGui::GetIO().KeyMods == mods && key_pressed(key, flags & (kRepeat | kRateMask | kUntilMask), owner);
}
// 1.92.8's Shortcut over 1.86, which keeps no table of routes: the chord pressed while the route type holds
// (focused: the current window or one of its children has focus; active: the owner is the active item;
// global and always: any time, and unless the background is focused when asked), outside disabled items, with
// the window as the owner when none is given (so an active item that claimed the key keeps it).
static bool shortcut(uint32_t chord, uint32_t flags, uint32_t owner) {
  ImGuiContext &g = *GImGui;
  if (!(flags & kRouteTypeMask)) flags |= kRouteFocused;
  if (g.CurrentItemFlags & ImGuiItemFlags_Disabled) return false;
  if (!owner || owner == kNoOwner) owner = g.CurrentWindow ? g.CurrentWindow->ID : 0;
  if (flags & kRouteFocused) {
    ImGuiFocusedFlags f = flags & kRouteFromRootWindow ? ImGuiFocusedFlags_RootAndChildWindows : ImGuiFocusedFlags_ChildWindows;
    if (!g.CurrentWindow || !ImGui::IsWindowFocused(f)) return false;
  } else if (flags & kRouteActive) {
    if (!g.ActiveId || g.ActiveId != owner) return false;
  } else if (flags & kRouteGlobal) {
    if ((flags & kRouteUnlessBgFocused) && !g.NavWindow) return false;
  }
  if ((flags & kRepeat) && !(flags & kUntilMask)) flags |= kUntilKeyMods;
  return chord_pressed(chord, flags, owner);
}
static ig_fn F_key_down = {"igIsKeyDown_Nil", 0, 0, 0, 0}, F_key_pressed = {"igIsKeyPressed_Bool", 0, 0, 0, 0},
             F_key_released = {"igIsKeyReleased_Nil", 0, 0, 0, 0}, F_key_amount = {"igGetKeyPressedAmount", 0, 0, 0, 0},
             F_key_down_id = {"igIsKeyDown_ID", 0, 0, 0, 0}, F_key_pressed_flags = {"igIsKeyPressed_InputFlags", 0, 0, 0, 0},
             F_key_released_id = {"igIsKeyReleased_ID", 0, 0, 0, 0}, F_chord = {"igIsKeyChordPressed_Nil", 0, 0, 0, 0},
             F_chord_flags = {"igIsKeyChordPressed_InputFlags", 0, 0, 0, 0}, F_shortcut = {"igShortcut_Nil", 0, 0, 0, 0},
             F_shortcut_id = {"igShortcut_ID", 0, 0, 0, 0}, F_mouse_down_id = {"igIsMouseDown_ID", 0, 0, 0, 0},
             F_mouse_clicked_flags = {"igIsMouseClicked_InputFlags", 0, 0, 0, 0},
             F_mouse_released_id = {"igIsMouseReleased_ID", 0, 0, 0, 0},
             F_mouse_double_id = {"igIsMouseDoubleClicked_ID", 0, 0, 0, 0}, F_key_name = {"igGetKeyName", 0, 0, 0, 0},
             F_chord_name = {"igGetKeyChordName", 0, 0, 0, 0};
enum { KEY_DOWN, KEY_PRESSED, KEY_RELEASED, KEY_AMOUNT, KEY_DOWN_ID, KEY_PRESSED_FLAGS, KEY_RELEASED_ID, CHORD,
       CHORD_FLAGS, SHORTCUT, SHORTCUT_ID, MOUSE_DOWN_ID, MOUSE_CLICKED_FLAGS, MOUSE_RELEASED_ID, MOUSE_DOUBLE_ID };
static void key_call(guest_cpu *c, ig_fn *f, int which) {
  uint64_t a[3];
  ig_decode(c, "www", a);
  if (!ig_open(c, f)) return;
  uint32_t key = (uint32_t)a[0], arg = (uint32_t)a[1], owner = (uint32_t)a[2], r = 0;
  key_state ks;
  bool known = key_state_of(key, &ks);
  int button = (int)key;
  bool mouse = button >= 0 && button < ImGuiMouseButton_COUNT;
  switch (which) {
    case KEY_DOWN: r = known && ks.down; break;
    case KEY_PRESSED: r = known && typematic(ks, arg ? (uint32_t)kRepeat : 0u); break;
    case KEY_RELEASED: r = known && ks.released; break;
    case KEY_AMOUNT: r = known ? (uint32_t)repeat_amount(ks, ig_f32(a[1]), ig_f32(a[2])) : 0; break;
    case KEY_DOWN_ID: r = known && ks.down && owner_ok(ks.holder, arg); break;
    case KEY_RELEASED_ID: r = known && ks.released && owner_ok(ks.holder, arg); break;
    case KEY_PRESSED_FLAGS: r = key_pressed(key, arg, owner); break;
    case CHORD: r = chord_pressed(key, 0, 0); break;
    case CHORD_FLAGS: r = chord_pressed(key, arg, owner); break;
    case SHORTCUT: r = shortcut(key, arg, 0); break;
    case SHORTCUT_ID: r = shortcut(key, arg, owner); break;
    case MOUSE_DOWN_ID: r = mouse && ImGui::IsMouseDown(button) && owner_ok(mouse_owner(button), arg); break;
    case MOUSE_CLICKED_FLAGS:
      r = mouse && ImGui::IsMouseClicked(button, arg & kRepeat) && owner_ok(mouse_owner(button), owner);
      break;
    case MOUSE_RELEASED_ID: r = mouse && ImGui::IsMouseReleased(button) && owner_ok(mouse_owner(button), arg); break;
    case MOUSE_DOUBLE_ID: r = mouse && ImGui::IsMouseDoubleClicked(button) && owner_ok(mouse_owner(button), arg); break;
  }
  hot_pull();
  c->r[0] = r;
}
static void ig_igIsKeyDown_Nil(guest_cpu *c) { key_call(c, &F_key_down, KEY_DOWN); }
static void ig_igIsKeyPressed_Bool(guest_cpu *c) { key_call(c, &F_key_pressed, KEY_PRESSED); }
static void ig_igIsKeyReleased_Nil(guest_cpu *c) { key_call(c, &F_key_released, KEY_RELEASED); }
static void ig_igGetKeyPressedAmount(guest_cpu *c) { key_call(c, &F_key_amount, KEY_AMOUNT); }
static void ig_igIsKeyDown_ID(guest_cpu *c) { key_call(c, &F_key_down_id, KEY_DOWN_ID); }
static void ig_igIsKeyPressed_InputFlags(guest_cpu *c) { key_call(c, &F_key_pressed_flags, KEY_PRESSED_FLAGS); }
static void ig_igIsKeyReleased_ID(guest_cpu *c) { key_call(c, &F_key_released_id, KEY_RELEASED_ID); }
static void ig_igIsKeyChordPressed_Nil(guest_cpu *c) { key_call(c, &F_chord, CHORD); }
static void ig_igIsKeyChordPressed_InputFlags(guest_cpu *c) { key_call(c, &F_chord_flags, CHORD_FLAGS); }
static void ig_igShortcut_Nil(guest_cpu *c) { key_call(c, &F_shortcut, SHORTCUT); }
static void ig_igShortcut_ID(guest_cpu *c) { key_call(c, &F_shortcut_id, SHORTCUT_ID); }
static void ig_igIsMouseDown_ID(guest_cpu *c) { key_call(c, &F_mouse_down_id, MOUSE_DOWN_ID); }
static void ig_igIsMouseClicked_InputFlags(guest_cpu *c) { key_call(c, &F_mouse_clicked_flags, MOUSE_CLICKED_FLAGS); }
static void ig_igIsMouseReleased_ID(guest_cpu *c) { key_call(c, &F_mouse_released_id, MOUSE_RELEASED_ID); }
static void ig_igIsMouseDoubleClicked_ID(guest_cpu *c) { key_call(c, &F_mouse_double_id, MOUSE_DOUBLE_ID); }

// 1.92.8's English key names: the names of its ImGuiKey enumerators, a modifier by its key ("ModCtrl").
static const char *const kKeyNames[kKeyNamedEnd - kKeyNamedBegin] = {
    "Tab", "LeftArrow", "RightArrow", "UpArrow", "DownArrow", "PageUp", "PageDown", "Home", "End", "Insert",
    "Delete", "Backspace", "Space", "Enter", "Escape", "LeftCtrl", "LeftShift", "LeftAlt", "LeftSuper", "RightCtrl",
    "RightShift", "RightAlt", "RightSuper", "Menu", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C",
    "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y",
    "Z", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "Apostrophe", "Comma", "Minus", "Period", "Slash",
    "Semicolon", "Equal", "LeftBracket", "Backslash", "RightBracket", "GraveAccent", "CapsLock", "ScrollLock",
    "NumLock", "PrintScreen", "Pause", "Keypad0", "Keypad1", "Keypad2", "Keypad3", "Keypad4", "Keypad5", "Keypad6",
    "Keypad7", "Keypad8", "Keypad9", "KeypadDecimal", "KeypadDivide", "KeypadMultiply", "KeypadSubtract",
    "KeypadAdd", "KeypadEnter", "KeypadEqual", "AppBack", "AppForward", "Oem102", "GamepadStart", "GamepadBack",
    "GamepadFaceLeft", "GamepadFaceRight", "GamepadFaceUp", "GamepadFaceDown", "GamepadDpadLeft",
    "GamepadDpadRight", "GamepadDpadUp", "GamepadDpadDown", "GamepadL1", "GamepadR1", "GamepadL2", "GamepadR2",
    "GamepadL3", "GamepadR3", "GamepadLStickLeft", "GamepadLStickRight", "GamepadLStickUp", "GamepadLStickDown",
    "GamepadRStickLeft", "GamepadRStickRight", "GamepadRStickUp", "GamepadRStickDown", "MouseLeft", "MouseRight",
    "MouseMiddle", "MouseX1", "MouseX2", "MouseWheelX", "MouseWheelY", "ModCtrl", "ModShift", "ModAlt", "ModSuper",
};
const char *ig_key_name(uint32_t key) {
  if (key == 0) return "None";
  if (key & kModMask) {
    uint32_t mods = key & kModMask;
    if (key & ~kModMask || (mods & (mods - 1))) return "Unknown";
    key = kKeyNamedEnd - 4 + (uint32_t)__builtin_ctz(mods) - 12;
  }
  return key >= kKeyNamedBegin && key < kKeyNamedEnd ? kKeyNames[key - kKeyNamedBegin] : "Unknown";
}
static void ig_igGetKeyName(guest_cpu *c) {
  uint32_t key = c->r[0];
  if (!ig_open(c, &F_key_name)) return;
  c->r[0] = ig_str_out(ig_key_name(key));
}
// 1.92.8's chord text: the modifiers as "Ctrl+", "Shift+", "Alt+", "Super+", then the key's name; a left or
// right modifier key leaves out its own modifier ("Ctrl+LeftShift"), modifiers alone lose their last "+".
std::string ig_key_chord_name(uint32_t chord) {
  uint32_t key = chord & ~kModMask;
  if (key >= kKeyLeftCtrl && key < kKeyLeftCtrl + 8) chord &= ~(kModCtrl << ((key - kKeyLeftCtrl) % 4));
  std::string text;
  for (auto [mod, name] : {std::pair{kModCtrl, "Ctrl+"}, {kModShift, "Shift+"}, {kModAlt, "Alt+"}, {kModSuper, "Super+"}})
    if (chord & mod) text += name;
  if (key || chord == 0) text += ig_key_name(key);
  else if (!text.empty()) text.pop_back();
  return text;
}
static void ig_igGetKeyChordName(guest_cpu *c) {
  uint32_t chord = c->r[0];
  if (!ig_open(c, &F_chord_name)) return;
  c->r[0] = ig_str_out(ig_key_chord_name(chord).c_str());
}

HLE_IMPL_NAMED("igIsKeyDown_Nil", ig_igIsKeyDown_Nil);
HLE_IMPL_NAMED("igIsKeyPressed_Bool", ig_igIsKeyPressed_Bool);
HLE_IMPL_NAMED("igIsKeyReleased_Nil", ig_igIsKeyReleased_Nil);
HLE_IMPL_NAMED("igGetKeyPressedAmount", ig_igGetKeyPressedAmount);
HLE_IMPL_NAMED("igIsKeyDown_ID", ig_igIsKeyDown_ID);
HLE_IMPL_NAMED("igIsKeyPressed_InputFlags", ig_igIsKeyPressed_InputFlags);
HLE_IMPL_NAMED("igIsKeyReleased_ID", ig_igIsKeyReleased_ID);
HLE_IMPL_NAMED("igIsKeyChordPressed_Nil", ig_igIsKeyChordPressed_Nil);
HLE_IMPL_NAMED("igIsKeyChordPressed_InputFlags", ig_igIsKeyChordPressed_InputFlags);
HLE_IMPL_NAMED("igShortcut_Nil", ig_igShortcut_Nil);
HLE_IMPL_NAMED("igShortcut_ID", ig_igShortcut_ID);
HLE_IMPL_NAMED("igIsMouseDown_ID", ig_igIsMouseDown_ID);
HLE_IMPL_NAMED("igIsMouseClicked_InputFlags", ig_igIsMouseClicked_InputFlags);
HLE_IMPL_NAMED("igIsMouseReleased_ID", ig_igIsMouseReleased_ID);
HLE_IMPL_NAMED("igIsMouseDoubleClicked_ID", ig_igIsMouseDoubleClicked_ID);
HLE_IMPL_NAMED("igGetKeyName", ig_igGetKeyName);
HLE_IMPL_NAMED("igGetKeyChordName", ig_igGetKeyChordName);
// ---- The draw-list images and the image button: 1.92.8's texture reference ----
static ig_fn F_add_image = {"ImDrawList_AddImage", 0, 0, 0, 0}, F_add_quad = {"ImDrawList_AddImageQuad", 0, 0, 0, 0},
             F_add_rounded = {"ImDrawList_AddImageRounded", 0, 0, 0, 0}, F_image_button = {"igImageButton", 0, 0, 0, 0};
static ImVec2 v2(const uint64_t *a) { return ImVec2(ig_f32(a[0]), ig_f32(a[1])); }
// The draw list a method is called on (null: reported and skipped), its words read.
static ImDrawList *image_list(guest_cpu *c, ig_fn *f, const char *kinds, uint64_t *a) {
  if (!c->r[0]) {
    ig_null_self(c, f);
    return nullptr;
  }
  ig_decode(c, kinds, a);
  if (!ig_open(c, f)) return nullptr;
  auto *l = (ImDrawList *)m_in((uint32_t)a[0], (uint32_t)T_DRAW_LIST);
  if (!l) ig_unresolved(c, f);
  return l;
}
static void ig_ImDrawList_AddImage(guest_cpu *c) {
  uint64_t a[12];
  ImDrawList *l = image_list(c, &F_add_image, kAddImageWords, a);
  if (!l) return;
  if (!a[1])  // a reference to texture data: the host has none
    l->AddImage((ImTextureID)(uintptr_t)a[2], v2(a + 3), v2(a + 5), v2(a + 7), v2(a + 9), (ImU32)a[11]);
  ig_pull_arg((uint32_t)a[0]);
  hot_pull();
}
static void ig_ImDrawList_AddImageQuad(guest_cpu *c) {
  uint64_t a[20];
  ImDrawList *l = image_list(c, &F_add_quad, kAddImageQuadWords, a);
  if (!l) return;
  if (!a[1])
    l->AddImageQuad((ImTextureID)(uintptr_t)a[2], v2(a + 3), v2(a + 5), v2(a + 7), v2(a + 9), v2(a + 11), v2(a + 13),
                    v2(a + 15), v2(a + 17), (ImU32)a[19]);
  ig_pull_arg((uint32_t)a[0]);
  hot_pull();
}
static void ig_ImDrawList_AddImageRounded(guest_cpu *c) {
  uint64_t a[14];
  ImDrawList *l = image_list(c, &F_add_rounded, kAddImageRoundedWords, a);
  if (!l) return;
  if (!a[1])
    l->AddImageRounded((ImTextureID)(uintptr_t)a[2], v2(a + 3), v2(a + 5), v2(a + 7), v2(a + 9), (ImU32)a[11],
                       ig_f32(a[12]), (ImDrawFlags)ig_flags_to_host(ig_enum_find("ImDrawFlags_"), (uint32_t)a[13]));
  ig_pull_arg((uint32_t)a[0]);
  hot_pull();
}
// 1.86's image button takes its id from the texture: the plugin's id text is pushed around it instead.
static void ig_igImageButton(guest_cpu *c) {
  uint64_t a[17];
  ig_decode(c, kImageButtonWords, a);
  if (!ig_open(c, &F_image_button)) return;
  bool pressed = false;
  if (!a[1]) {
    ImGui::PushID(ig_text(a[0]));
    pressed = ImGui::ImageButton((ImTextureID)(uintptr_t)a[2], v2(a + 3), v2(a + 5), v2(a + 7), -1,
                                 ImVec4(ig_f32(a[9]), ig_f32(a[10]), ig_f32(a[11]), ig_f32(a[12])),
                                 ImVec4(ig_f32(a[13]), ig_f32(a[14]), ig_f32(a[15]), ig_f32(a[16])));
    ImGui::PopID();
  }
  hot_pull();
  c->r[0] = pressed;
}
// ---- Forms 1.92.8 changed that 1.86 can serve ----
static ig_fn F_child_str = {"igBeginChild_Str", 0, 0, 0, 0}, F_child_id = {"igBeginChild_ID", 0, 0, 0, 0},
             F_colour_u32 = {"igGetColorU32_U32", 0, 0, 0, 0}, F_tooltip = {"igBeginTooltip", 0, 0, 0, 0};
// BeginChild(id, size, child flags, window flags): 1.86 takes a border flag, and its window flags keep the
// padding option; the other child flags (resizing, automatic size, frame style) have no 1.86 meaning.
static void begin_child(guest_cpu *c, ig_fn *f, bool text) {
  uint64_t a[5];
  ig_decode(c, "w2ww", a);
  if (!ig_open(c, f)) return;
  uint32_t child = (uint32_t)a[3];
  int flags = (int)ig_flags_to_host(ig_enum_find("ImGuiWindowFlags_"), (uint32_t)a[4]);
  if (child & 2) flags |= ImGuiWindowFlags_AlwaysUseWindowPadding;  // ImGuiChildFlags_AlwaysUseWindowPadding
  ImVec2 size = v2(a + 1);
  bool open = text ? ImGui::BeginChild(ig_text(a[0]), size, child & 1, flags)
                   : ImGui::BeginChild((ImGuiID)a[0], size, child & 1, flags);
  hot_pull();
  c->r[0] = open;
}
static void ig_igBeginChild_Str(guest_cpu *c) { begin_child(c, &F_child_str, true); }
static void ig_igBeginChild_ID(guest_cpu *c) { begin_child(c, &F_child_id, false); }
// GetColorU32(colour, alpha factor): 1.86 applies the style's alpha only; the factor scales the colour's own.
static void ig_igGetColorU32_U32(guest_cpu *c) {
  uint64_t a[2];
  ig_decode(c, "ww", a);
  if (!ig_open(c, &F_colour_u32)) return;
  uint32_t col = (uint32_t)a[0];
  float alpha = (float)(col >> 24) * ig_f32(a[1]);
  uint32_t scaled = alpha >= 255.0f ? 255u : alpha > 0.0f ? (uint32_t)(alpha + 0.5f) : 0u;
  uint32_t r = ImGui::GetColorU32((col & 0x00FFFFFFu) | scaled << 24);
  hot_pull();
  c->r[0] = r;
}
// 1.92.8's BeginTooltip answers whether the tooltip is shown: 1.86's always is.
static void ig_igBeginTooltip(guest_cpu *c) {
  if (!ig_open(c, &F_tooltip)) return;
  ImGui::BeginTooltip();
  hot_pull();
  c->r[0] = 1;
}
// PushFont(font, size): 1.86 draws a font at the size it was loaded with, so the size is not used (0, the
// usual argument, keeps the current size in 1.92.8); a null font is the default one in both.
static ig_fn F_push_font = {"igPushFont", 0, 0, 0, 0};
static void ig_igPushFont(guest_cpu *c) {
  uint32_t font = c->r[0];
  if (!ig_open(c, &F_push_font)) return;
  ImGui::PushFont(font ? (ImFont *)m_in(font, (uint32_t)T_FONT) : nullptr);
  hot_pull();
}
HLE_IMPL_NAMED("igPushFont", ig_igPushFont);
HLE_IMPL_NAMED("igBeginChild_Str", ig_igBeginChild_Str);
HLE_IMPL_NAMED("igBeginChild_ID", ig_igBeginChild_ID);
HLE_IMPL_NAMED("igGetColorU32_U32", ig_igGetColorU32_U32);
HLE_IMPL_NAMED("igBeginTooltip", ig_igBeginTooltip);
HLE_IMPL_NAMED("ImDrawList_AddImage", ig_ImDrawList_AddImage);
HLE_IMPL_NAMED("ImDrawList_AddImageQuad", ig_ImDrawList_AddImageQuad);
HLE_IMPL_NAMED("ImDrawList_AddImageRounded", ig_ImDrawList_AddImageRounded);
HLE_IMPL_NAMED("igImageButton", ig_igImageButton);
HLE_IMPL_NAMED("igMemAlloc", ig_igMemAlloc);
HLE_IMPL_NAMED("igMemFree", ig_igMemFree);
HLE_IMPL_NAMED("igSetAllocatorFunctions", ig_igSetAllocatorFunctions);
HLE_IMPL_NAMED("igGetAllocatorFunctions", ig_igGetAllocatorFunctions);
HLE_IMPL_NAMED("igCreateContext", ig_igCreateContext);
HLE_IMPL_NAMED("igDestroyContext", ig_igDestroyContext);
HLE_IMPL_NAMED("igNewFrame", ig_igNewFrame);
HLE_IMPL_NAMED("igEndFrame", ig_igEndFrame);
HLE_IMPL_NAMED("igRender", ig_igRender);
HLE_IMPL_NAMED("igGetDrawData", ig_igGetDrawData);
HLE_IMPL_NAMED("ImFont_CalcTextSizeA", ig_ImFont_CalcTextSizeA);
HLE_IMPL_NAMED("igImFileOpen", ig_igImFileOpen);
HLE_IMPL_NAMED("igImFileClose", ig_igImFileClose);
HLE_IMPL_NAMED("igImFileGetSize", ig_igImFileGetSize);
HLE_IMPL_NAMED("igImFileRead", ig_igImFileRead);
HLE_IMPL_NAMED("igImFileWrite", ig_igImFileWrite);
HLE_IMPL_NAMED("ImDrawList_AddPolyline", ig_ImDrawList_AddPolyline);
HLE_IMPL_NAMED("ImDrawList_AddConvexPolyFilled", ig_ImDrawList_AddConvexPolyFilled);
HLE_IMPL_NAMED("ImDrawList_AddConcavePolyFilled", ig_ImDrawList_AddConcavePolyFilled);
HLE_IMPL_NAMED("ImFontAtlas_GetGlyphRangesDefault", ig_ImFontAtlas_GetGlyphRangesDefault);
HLE_IMPL_NAMED("ImFontGlyphRangesBuilder_BuildRanges", ig_ImFontGlyphRangesBuilder_BuildRanges);
HLE_IMPL_NAMED("igAddContextHook", ig_igAddContextHook);
HLE_IMPL_NAMED("igImage", ig_igImage);
