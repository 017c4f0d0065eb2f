// The draw path's fixture: programs without a translator, seeded into the program disk cache as
// hand-written GLSL in the translated-shader interface (set 0 vertex, set 1 fragment, CBn at binding n,
// textures at 32 + n, outputs c0..), keyed by small fake code blobs in guest memory; command lists of
// state records and draws built record by record; and read-backs of the render targets.
#pragma once
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nvn/maxwell/maxwell.h"
#include "nvn/nvn_device.h"
#include "nvn/nvn_fixture.h"
#include "nvn/nvn_live.h"
#include "nvn/nvn_program.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"
#include "vk/vk_tex_helpers.h"

// The vertex shader most draws use: a0 position (xy, z), a1 colour, a2 an offset added to the position.
// Clip y is negated as the translator does for the key's flip_y, which the draw sets for the default
// window origin (lower left).
static const char k_vs_basic[] =
    "#version 460\n"
    "layout(location = 0) in vec4 a0;\n"
    "layout(location = 1) in vec4 a1;\n"
    "layout(location = 2) in vec4 a2;\n"
    "layout(location = 0) out vec4 v0;\n"
    "void main() {\n"
    "  gl_Position = vec4(a0.xy + a2.xy, a0.z, 1.0);\n"
    "  gl_Position.y = -gl_Position.y;\n"
    "  gl_PointSize = 1.0;\n"
    "  v0 = a1;\n"
    "}\n";
static const char k_fs_varying[] =
    "#version 460\n"
    "layout(location = 0) in vec4 v0;\n"
    "layout(location = 0) out vec4 c0;\n"
    "void main() { c0 = v0; }\n";

// The fragment stage's constant buffer 3, entry 0, as the colour.
static const char k_fs_cb3[] =
    "#version 460\n"
    "layout(std140, set = 1, binding = 3) uniform CB3 { vec4 cb3[16]; };\n"
    "layout(location = 0) out vec4 c0;\n"
    "void main() { c0 = cb3[0]; }\n";

struct test_prog {
  const char *vs, *fs;
  uint32_t vs_inputs = 7;     // attributes the vertex stage reads
  uint32_t fs_outputs = 0xF;  // the fragment header's output map (4 bits a target)
  uint32_t vs_cb[18] = {};    // declared sizes of the vertex stage's constant buffers
  uint32_t fs_cb[18] = {};    // and of the fragment stage's
  uint32_t fs_indexed = 0;    // constant buffers read with a dynamic index
  uint32_t textures = 0;      // fragment texture bindings, each at handle offset 32 + 8n, type 1
  nvn_program *po = nullptr;  // the live program record, made by seed_programs
};

// The keys the draw computes for float attributes and float colour targets.
inline void draw_keys(translation_key &vk, translation_key &fk) {
  vk = {};
  fk = {};
  vk.form = fk.form = 1;
  vk.depth_remap = nvn_depth_mode() == 0;
  vk.flip_y = fk.flip_y = nvn_window_origin() == 0;
}

// Fake code: a 128-byte header (its first byte tells programs apart) and a self-branch end word.
inline uint64_t fake_code(uint8_t id) {
  uint64_t at = galloc(256, 256);
  g_guest_base[at] = id;
  gput64((uint32_t)at + 128 + 16, 0xe2400fffff800000ull);
  return at;
}

// Makes each program's record and code and writes cache/programs.bin and .src into `dir`.
inline void seed_programs(const temp_dir &dir, const std::vector<test_prog *> &progs) {
  mkdir((dir / "cache").c_str(), 0755);
  progcache_header h = progcache_expected_header();
  std::string bin((const char *)&h, sizeof h), src;
  static uint8_t next_id = 1;
  for (test_prog *t : progs) {
    nvn_program *po = (nvn_program *)nvn_live_alloc(NVN_KIND_PROGRAM);
    po->stage_mask = 3;
    for (uint32_t s : {NVN_STAGE_VERTEX, NVN_STAGE_FRAGMENT}) {
      po->stages[s].stage = s;
      po->stages[s].code = fake_code(next_id++);
      po->stages[s].code_size = 152;
    }
    t->po = po;
    translation_key vk, fk;
    draw_keys(vk, fk);
    uint64_t hashes[2] = {code_hash(po->stages[0].code, 152), code_hash(po->stages[1].code, 152)};
    translation_result vr = {}, fr = {};
    vr.stage = 0;
    vr.input_mask = t->vs_inputs;
    vr.output_mask = 1;
    memcpy(vr.cbuf_bytes, t->vs_cb, sizeof vr.cbuf_bytes);
    fr.stage = 1;
    fr.output_mask = t->fs_outputs;
    memcpy(fr.cbuf_bytes, t->fs_cb, sizeof fr.cbuf_bytes);
    fr.cbuf_indexed_mask = t->fs_indexed;
    fr.texture_count = t->textures;
    for (uint32_t n = 0; n < t->textures; n++) fr.textures[n] = {32 + 8 * n, 1, 0, 0, {}};
    std::string r(3512, '\0');
    auto put = [&](size_t at, const void *v, size_t n) { memcpy(&r[at], v, n); };
    uint32_t size = 3512, vl = (uint32_t)strlen(t->vs), fl = (uint32_t)strlen(t->fs);
    uint64_t key = prog_content_key(hashes, vk, fk), offset = src.size();
    put(0, "PRG1", 4);
    put(4, &size, 4);
    put(8, &key, 8);
    put(16, hashes, 16);
    put(32, &po->stages[0].code, 8);
    put(40, &po->stages[1].code, 8);
    uint64_t code_size = 152;
    put(48, &code_size, 8);
    put(56, &code_size, 8);
    put(64, &vk, sizeof vk);
    put(116, &fk, sizeof fk);
    put(168, &vr, sizeof vr);
    put(1832, &fr, sizeof fr);
    put(3496, &offset, 8);
    put(3504, &vl, 4);
    put(3508, &fl, 4);
    bin += r;
    src += std::string(t->vs) + t->fs;
  }
  write_file(dir / "cache/programs.bin", bin);
  write_file(dir / "cache/programs.src", src);
}

// Renderer cases draw with shaders built at once on the calling thread, on a fresh device.
inline vk_case draw_case() {
  vk_case c;
  c.env = {"VORN_SYNC_SHADERS=1", "VORN_NO_PIPELIST=1"};
  return c;
}

// ---- Command lists ----

struct draw_list {
  list_builder b;
  uint64_t start;
  draw_list() : b(0), start(galloc(0x10000, 8)) { b.at = start; }

  template <typename T>
  void rec(uint32_t op, std::vector<uint64_t> w, const T *payload, size_t n) {
    std::vector<uint8_t> p(sizeof(T) * n);
    memcpy(p.data(), payload, p.size());
    b.rec(op, w, p);
  }
  void targets(uint64_t color, uint64_t depth = 0) {
    nvn_rt_block rt = {};
    rt.color[0] = color;
    rt.depth = depth;
    rec(NVN_OP_SET_RENDER_TARGETS, {color ? 1u : 0u}, &rt, 1);
  }
  void viewport(float w, float h) {
    float v[4] = {0, 0, w, h};
    rec(NVN_OP_SET_VIEWPORTS, {0, 1}, v, 4);
  }
  void program(const nvn_program *po) { b.rec(NVN_OP_BIND_PROGRAM, {(uint64_t)(uintptr_t)po}); }
  void attribs(std::vector<uint32_t> words) { rec(NVN_OP_BIND_VERTEX_ATTRIBS, {words.size()}, words.data(), words.size()); }
  void streams(std::vector<uint64_t> s) { rec(NVN_OP_BIND_VERTEX_STREAMS, {s.size()}, s.data(), s.size()); }
  void vbuf(uint32_t slot, uint64_t address, uint64_t size) {
    uint64_t r[2] = {address, size};
    rec(NVN_OP_BIND_VERTEX_BUFFERS, {slot, 1}, r, 2);
  }
  void ubuf(uint32_t stage, uint32_t slot, uint64_t address, uint64_t size) {
    uint64_t r[2] = {address, size};
    rec(NVN_OP_BIND_UNIFORM_BUFFERS, {stage, slot, 1}, r, 2);
  }
  void texture(uint32_t stage, uint32_t slot, uint64_t handle) { rec(NVN_OP_BIND_TEXTURES, {stage, slot, 1}, &handle, 1); }
  void clear(float r, float g, float bl, float a) {
    float c[4] = {r, g, bl, a};
    rec(NVN_OP_CLEAR_COLOR, {0, 0, 15, 0, 0, 0}, c, 4);
  }
  void clear_ds(bool depth, float value, uint32_t stencil_mask, uint32_t stencil) {
    b.rec(NVN_OP_CLEAR_DEPTH_STENCIL, {depth ? 1u : 0u, stencil, stencil_mask}, {}, {value});
  }
  template <typename T>
  void state(uint32_t op, const T &v) { rec(op, {}, &v, 1); }
  void blend(uint8_t src, uint8_t dst, uint8_t src_a, uint8_t dst_a) {
    uint8_t bl[8] = {0, src, dst, src_a, dst_a, 1, 1, 0};
    rec(NVN_OP_BIND_BLEND, {}, bl, 8);
  }
  void blend_color(float r, float g, float bl, float a) {
    float c[4] = {r, g, bl, a};
    rec(NVN_OP_SET_BLEND_COLOR, {}, c, 4);
  }
  void arrays(uint32_t mode, uint32_t first, uint32_t count, uint32_t instances = 1, uint32_t first_instance = 0) {
    b.rec(NVN_OP_DRAW_ARRAYS, {mode, first, count, first_instance, instances});
  }
  void elements(uint32_t mode, uint32_t type, uint32_t count, uint64_t address, int32_t base = 0, uint32_t instances = 1) {
    b.rec(NVN_OP_DRAW_ELEMENTS, {mode, type, count, address, (uint64_t)(int64_t)base, 0, instances});
  }
  uint64_t end() {
    b.end();
    return start;
  }
};

// Attribute word: NVN format, stream, offset.
inline uint32_t attr(uint32_t format, uint32_t stream, uint32_t offset) { return format | stream << 8 | offset << 13; }
enum : uint32_t { FMT_RG32F = 22, FMT_RGBA32F = 46, FMT_RGBA8 = 37 };

// Floats into guest memory; answers their address.
inline uint64_t gfloats(const std::vector<float> &v) {
  uint64_t at = galloc((uint32_t)(v.size() * 4 + 16), 256);
  memcpy(g_guest_base + at, v.data(), v.size() * 4);
  return at;
}
template <typename T>
inline uint64_t gput(const std::vector<T> &v) {
  uint64_t at = galloc((uint32_t)(v.size() * sizeof(T) + 16), 256);
  memcpy(g_guest_base + at, v.data(), v.size() * sizeof(T));
  return at;
}

// Pixel centre x or y of a w-pixel side in clip space.
inline float px(float p, float w = 16) { return (p + 0.5f) / w * 2.0f - 1.0f; }

// The RGBA8 texels of a colour target (row 0 first, as the image holds them).
inline std::vector<uint32_t> read_target(uint64_t tex) {
  std::vector<uint32_t> out;
  vk_rt rt;
  if (!rt_image_existing(tex, &rt)) return out;
  vk_lock();
  std::vector<uint8_t> bytes = tex_read(rt.image, 0, 0, 4);
  vk_unlock();
  out.resize(bytes.size() / 4);
  memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

inline int covered(const std::vector<uint32_t> &px) {
  int n = 0;
  for (uint32_t p : px) n += (p & 0x00FFFFFF) != 0;
  return n;
}

// ---- The scene most draw cases draw ----

// Vertex positions (x, y, z, w) at fixed indices: shapes to draw by first vertex or by index.
enum : uint32_t { V_TRI = 0, V_STRIP = 3, V_QUAD = 7, V_TWO_QUADS = 11, V_POINTS = 19, V_LINE = 23,
                  V_LINE_STRIP = 25, V_TOP_LEFT = 28, V_BOTTOM_RIGHT = 32, V_COUNT = 36 };

// Row r's centre in clip space (image row 0 is clip y -1: the console's window origin is at the bottom).
inline float row(float r) { return px(r); }

inline std::vector<float> positions() {
  std::vector<std::vector<float>> xy = {
      {-1, -1}, {3, -1}, {-1, 3},                                      // a triangle over everything
      {-1, -1}, {1, -1}, {-1, 1}, {1, 1},                              // strip
      {-1, -1}, {1, -1}, {1, 1}, {-1, 1},                              // quad / fan / polygon
      {-1, -1}, {0, -1}, {0, 1}, {-1, 1}, {0, -1}, {1, -1}, {1, 1}, {0, 1},  // left and right halves
      {px(0), row(0)}, {px(5), row(5)}, {px(10), row(10)}, {px(15), row(15)},
      {-1, row(8)}, {1, row(8)},
      {-1, row(3)}, {0, row(3)}, {1, row(3)},
      {-1, 1}, {-0.5f, 1}, {-1, 0.5f}, {-0.5f, 0.5f},      // 4x4 pixels in one corner, as a strip
      {0.5f, -0.5f}, {1, -0.5f}, {0.5f, -1}, {1, -1},      // 4x4 pixels in the opposite corner, as a strip
  };
  std::vector<float> out;
  for (auto &p : xy) out.insert(out.end(), {p[0], p[1], 0.0f, 1.0f});
  return out;
}

struct scene {
  uint64_t target;
  uint64_t vertices, white;
  test_prog *prog;
};

// Position from stream 0, colour from stream 1 (one white entry, stride 0).
inline void bind_scene(draw_list &l, const scene &s) {
  l.targets(s.target);
  l.viewport(16, 16);
  l.program(s.prog->po);
  l.attribs({attr(FMT_RGBA32F, 0, 0), attr(FMT_RGBA32F, 1, 0)});
  l.streams({16, 0});
  l.vbuf(0, s.vertices, V_COUNT * 16);
  l.vbuf(1, s.white, 16);
}

// Runs one list of the scene's bindings and what `records` adds after them; returns the target's pixels.
inline std::vector<uint32_t> scene_pixels(const scene &s, const std::function<void(draw_list &)> &records) {
  draw_list l;
  bind_scene(l, s);
  records(l);
  backend_execute(l.end());
  return read_target(s.target);
}

inline int drawn_pixels(const scene &s, const std::function<void(draw_list &)> &draws, uint64_t *drew, uint64_t *skipped) {
  uint64_t d0 = stat_draws, k0 = stat_skipped;
  int n = covered(scene_pixels(s, [&](draw_list &l) {
    l.clear(0, 0, 0, 0);
    draws(l);
  }));
  *drew = stat_draws - d0;
  *skipped = stat_skipped - k0;
  return n;
}

// One child on a fresh device with the program seeded: the body draws into a 16x16 RGBA8 target.
inline child_result run_scene(test_prog &prog, const std::function<int(scene &)> &body,
                              const std::vector<std::string> &env = {}) {
  nvn_boot();
  temp_dir dir;
  seed_programs(dir, {&prog});
  scene s = {0, gfloats(positions()), gfloats({1, 1, 1, 1}), &prog};
  vk_case c = draw_case();
  c.env.insert(c.env.end(), env.begin(), env.end());
  return vk_run(dir, c, [&] {
    s.target = make_texture_record(16, 16, FMT_RGBA8);
    return body(s);
  });
}
