// Memory, attribute and special-register instructions on lavapipe: varyings from a translated vertex
// program read back by IPA, local memory with its wrap, global memory with its window and fast ranges,
// special registers and lane shuffles. Each test batches its cases into one dispatch or draw.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "nvn/maxwell/maxwell_run.h"
#include "nvn/maxwell/maxwell_testing.h"
#include "nvn/maxwell/maxwell_vk.h"

using words = std::vector<uint32_t>;

static uint32_t fbits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

static float bitsf(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// ---- Attributes ----

enum { A_POS = 0x70, A_V0 = 0x80, A_VID = 0x2FC };

// A vertex program that draws the full-screen triangle without inputs: the three corners are stored in
// local memory and picked by the vertex index (16 bytes apart). It writes v0 = (0.25, 0.5, 0.75, 2.0),
// v1 = (3, 4, 5, 6) as integers for flat reads, v2.x = 0.5 through a vertex-stage shuffle (its own
// value), v2.y = 1.0 under the predicate that shuffle set, and leaves v2.zw at the default.
// With `front` the corners run the other way round, so the triangle faces the viewer, and only the
// position is written.
static mxa_program vertex_program(bool front = false) {
  mxa_program p;
  p.stage = MAXWELL_VERTEX;
  float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
  if (front) std::swap(corners[1], corners[2]);
  for (int v = 0; v < 3; v++)
    for (int k = 0; k < 2; k++) {
      mxr_li(p, 1, fbits(corners[v][k]));
      p.op("STL", {{"rd", 1}, {"off", 16 * v + 4 * k}});
    }
  p.op("ALD", {{"rd", 0}, {"attr", A_VID}});
  for (int k = 0; k < 4; k++) p.op("IADD_R", {{"rd", 0}, {"ra", 0}, {"rb", 0}});  // x16
  p.op("LDL", {{"rd", 4}, {"ra", 0}, {"size", 5}});
  mxr_li(p, 6, 0);
  mxr_li(p, 7, fbits(1.0f));
  p.op("AST", {{"rd", 4}, {"attr", A_POS}, {"count", 3}});
  if (front) return p;
  const float v0[4] = {0.25f, 0.5f, 0.75f, 2.0f};
  for (int k = 0; k < 4; k++) mxr_li(p, 8 + k, fbits(v0[k]));
  p.op("AST", {{"rd", 8}, {"attr", A_V0}, {"count", 3}});
  for (int k = 0; k < 4; k++) mxr_li(p, 12 + k, 3 + k);
  p.op("AST", {{"rd", 12}, {"attr", A_V0 + 16}, {"count", 3}});
  mxr_li(p, 20, fbits(0.5f));
  p.op("SHFL", {{"rd", 21}, {"ra", 20}, {"lane", 1}, {"lane_imm", 1}, {"mode", 3}, {"p", 0}});
  p.op("AST", {{"rd", 21}, {"attr", A_V0 + 32}});
  mxr_li(p, 22, 0);
  p.op("MOV32I", {{"rd", 22}, {"imm32", fbits(1.0f)}, {"pred", 0}});  // the shuffle still set p0
  p.op("AST", {{"rd", 22}, {"attr", A_V0 + 36}});
  return p;
}

TEST(MaxwellAttributes, VaryingsFromAVertexProgramReachIpa) {
  auto vs = mxt_translate(vertex_program());
  ASSERT_TRUE(vs->ok()) << vs->error();
  EXPECT_EQ(vs->r->output_mask, 7u);

  // The fragment program stores what it reads into global memory, word by word.
  struct row {
    uint32_t attr;
    int mode;
    bool sat;
    float mul;  // multiply mode: the multiplier register's value (0: RZ)
    uint32_t want;
  } rows[] = {
      {A_V0 + 0, 0, false, 0, fbits(0.25f)},        // pass: times 1 / w = 1
      {A_V0 + 4, 1, false, 4.0f, fbits(2.0f)},      // multiply by a register
      {A_V0 + 8, 1, false, 0, fbits(0.75f)},        // multiply with RZ: the plain value
      {A_V0 + 12, 3, false, 0, fbits(2.0f)},        // screen
      {A_V0 + 12, 0, true, 0, fbits(1.0f)},         // saturate
      {A_V0 + 16 + 4, 2, false, 0, 4},              // constant (flat): integer bits survive
      {A_V0 + 32, 3, false, 0, fbits(0.5f)},        // the vertex-stage shuffle kept its value
      {A_V0 + 32 + 4, 3, false, 0, fbits(1.0f)},    // the vertex-stage shuffle's predicate
      {A_V0 + 32 + 8, 3, false, 0, 0},              // written varying, unwritten component: 0
      {A_V0 + 32 + 12, 3, false, 0, fbits(1.0f)},   // ... and w: 1
      {A_V0 + 80 + 0, 0, false, 0, 0},              // v5 is never written: (0, 0, 0, 1)
      {A_V0 + 80 + 12, 0, false, 0, fbits(1.0f)},
      {A_POS + 8, 3, false, 0, fbits(0.0f)},        // fragment depth of the triangle
  };
  mxa_program fs;
  fs.stage = MAXWELL_FRAGMENT;
  int k = 0;
  for (const auto &r : rows) {
    int rm = 255;
    if (r.mul != 0) {
      mxr_li(fs, 30, fbits(r.mul));
      rm = 30;
    }
    fs.op("IPA", {{"rd", 1}, {"attr", r.attr}, {"mode", r.mode}, {"sat", r.sat}, {"rm", rm}});
    mxr_store(fs, 1, k++);
  }
  fs.output_map = 0xF;
  translation_key key = mxt_key(MAXWELL_FRAGMENT);
  key.vertex_outputs = vs->r->output_mask;
  maxwell_gmem_base = 0;
  maxwell_gmem_size = 64;
  auto t = mxt_translate(fs, &key);
  ASSERT_TRUE(t->ok()) << t->error();
  std::string text = t->text();
  EXPECT_NE(text.find("flat in vec4 v1;"), std::string::npos) << text;
  EXPECT_NE(text.find("in vec4 v0;"), std::string::npos);
  EXPECT_EQ(text.find("vec4 v5"), std::string::npos) << "an unwritten varying is not declared";
  auto b = mxv_bindings_for(t->r, {}, 16);
  ASSERT_LE(k, 16);
  mxv_fragment(t->spirv, b, 2, 2, false, &vs->spirv);
  const mxv_binding *g = mxv_find(b, 17);
  ASSERT_NE(g, nullptr);
  for (int i = 0; i < k; i++) EXPECT_EQ(g->data[i], rows[i].want) << "row " << i << " " << bitsf(g->data[i]);
}

TEST(MaxwellAttributes, PositionFrontFacingAndFailures) {
  // Fragment position comes back at the guest's scale: (x - offset) / scale.
  mxa_program fs;
  fs.stage = MAXWELL_FRAGMENT;
  fs.output_map = 0xF;
  fs.op("IPA", {{"rd", 0}, {"attr", A_POS}});
  fs.op("IPA", {{"rd", 1}, {"attr", A_POS + 4}});
  fs.op("IPA", {{"rd", 2}, {"attr", 0x3FC}});
  fs.op("IPA", {{"rd", 3}, {"attr", A_POS + 12}});
  auto t = mxt_translate(fs);
  ASSERT_TRUE(t->ok()) << t->error();
  auto b = mxv_bindings_for(t->r, {}, 0);
  mxv_binding *rs = mxv_find(b, 18);
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->data.size(), 67u * 4);
  const float scale0[4] = {2.0f, 2.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; i++) rs->data[i] = fbits(scale0[i]);
  rs->data[66 * 4] = fbits(-1.0f);  // front facing reads as all ones
  auto vs = mxt_translate(vertex_program(true));
  ASSERT_TRUE(vs->ok()) << vs->error();
  auto px = mxv_fragment(t->spirv, b, 4, 4, false, &vs->spirv);
  // Pixel (1, 2): centre (1.5, 2.5), halved.
  size_t at = (2 * 4 + 1) * 4;
  EXPECT_EQ(bitsf(px[at]), 0.75f);
  EXPECT_EQ(bitsf(px[at + 1]), 1.25f);
  EXPECT_EQ(px[at + 2], 0xFFFFFFFFu);
  EXPECT_EQ(bitsf(px[at + 3]), 1.0f);

  struct bad {
    const char *why;
    mxa_program p;
  } cases[] = {{"ipa idx", {}}, {"indexed ld a[]", {}}};
  cases[0].p.stage = MAXWELL_FRAGMENT;
  cases[0].p.op("IPA", {{"rd", 0}, {"attr", A_V0}, {"idx", 1}});
  cases[1].p.stage = MAXWELL_VERTEX;
  cases[1].p.op("ALD", {{"rd", 0}, {"ra", 1}, {"attr", A_V0}});
  for (auto &c : cases) {
    auto r = mxt_translate(c.p);
    EXPECT_FALSE(r->ok());
    EXPECT_STREQ(r->error(), c.why);
  }
  // IPA with a register Ra and no index bit is not an IPA this translator knows.
  mxa_program odd;
  odd.stage = MAXWELL_FRAGMENT;
  odd.op("IPA", {{"rd", 0}, {"ra", 3}, {"attr", A_V0}});
  auto r = mxt_translate(odd);
  EXPECT_FALSE(r->ok());
  EXPECT_NE(std::string(r->error()).find("unknown instruction"), std::string::npos) << r->error();
}

// ---- Constant buffers ----

TEST(MaxwellConstants, TwoWordReadsAndTheirBookkeeping) {
  std::vector<uint32_t> cb(65536 / 4);
  for (size_t i = 0; i < cb.size(); i++) cb[i] = 0xA0000000u + (uint32_t)i;
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 0x104}, {"size", 5}});             // fixed pair: words 65, 66
  mxr_li(p, 4, 8);
  p.op("LDC", {{"rd", 3}, {"ra", 4}, {"off", 4}, {"size", 5}});      // index is Rd + 1: words 3, 4
  p.op("LDC", {{"rd", 6}, {"ra", 255}, {"off", 12}, {"size", 0}});   // byte size still reads a word
  for (int r : {1, 2, 3, 4, 6}) mxr_store(p, r, r);
  std::string text;
  auto out = mxr_compute(p, cb, 8, &text);
  EXPECT_EQ(out, (words{0, 0xA0000041, 0xA0000042, 0xA0000003, 0xA0000004, 0, 0xA0000003, 0}));
  EXPECT_NE(text.find("uint ldc_addr = r4;"), std::string::npos) << text;
  auto t = mxt_translate(p);
  EXPECT_EQ(t->r->cbuf_mask, 1u);
  EXPECT_EQ(t->r->cbuf_indexed_mask, 1u);
  EXPECT_EQ(t->r->cbuf_bytes[0], 65536u);
}

// ---- Local memory ----

TEST(MaxwellLocal, WordsBytesAndTheWrap) {
  mxa_program p;
  mxr_li(p, 1, 0x11223344);
  mxr_li(p, 2, 0x55667788);
  p.op("STL", {{"rd", 1}, {"off", 1020}, {"size", 5}});           // words 255 and 0: the wrap inside one access
  mxr_li(p, 3, 0xAB);
  p.op("STL", {{"rd", 3}, {"off", 1023}, {"size", 0}});           // top byte of word 255
  mxr_li(p, 4, 8);
  p.op("STL", {{"rd", 1}, {"ra", 4}, {"off", -4}, {"size", 5}});  // words 1 and 2 from r1, r2
  p.op("STL", {{"rd", 3}, {"off", 2056}});                        // 2056 wraps to word 2
  mxr_li(p, 5, 0xFFFF9876);
  p.op("STL", {{"rd", 5}, {"off", 14}, {"size", 2}});             // upper half of word 3
  mxr_li(p, 6, 0xCAFE0001);
  p.op("STL", {{"rd", 6}, {"off", 16}, {"size", 6}});             // 4 words from r6.. (r7 r8 r9 zero)
  struct load {
    int off, size;
  } loads[] = {{1020, 4}, {0, 4}, {4, 5}, {15, 0}, {15, 1}, {14, 2}, {14, 3}, {-4, 4}, {16, 6}};
  int reg = 20;
  for (const auto &l : loads) {
    p.op("LDL", {{"rd", reg}, {"off", l.off}, {"size", l.size}});
    reg += l.size == 4 ? 1 : l.size == 5 ? 2 : l.size >= 6 ? 4 : 1;
  }
  for (int r = 20; r < reg; r++) mxr_store(p, r, r - 20);
  auto out = mxr_compute(p, {}, 16);
  EXPECT_EQ(out, (words{0xAB223344, 0x55667788, 0x11223344, 0xAB, 0x98, 0xFFFFFF98, 0x9876, 0xFFFF9876, 0xAB223344,
                        0xCAFE0001, 0, 0, 0, 0, 0, 0}));
}

// ---- Global memory ----

// Runs a compute program against a GMem buffer of `gmem` words (window = the first window_bytes of
// it) and a GFast buffer whose range maps window offsets [fast_at, fast_at + fast_bytes) to word 4 on.
struct gm_run {
  words gmem, gfast;
};

static gm_run run_global(const mxa_program &p, const words &gmem, uint64_t window_bytes, uint32_t fast_at,
                         uint32_t fast_bytes, const words &gfast, uint32_t local_x = 1) {
  maxwell_gmem_base = 0x10000;
  maxwell_gmem_size = window_bytes;
  auto t = mxt_translate(p);
  if (!t->ok() || t->spirv.empty()) {
    ADD_FAILURE() << t->error();
    return {};
  }
  auto b = mxv_bindings_for(t->r, {}, gmem.size());
  mxv_find(b, 17)->data = gmem;
  if (mxv_binding *m = mxv_find(b, 20)) {
    m->data[0] = fast_at;
    m->data[1] = fast_bytes;
    m->data[2] = 4;
    m->data[16 * 4] = 1;  // one range
  }
  if (mxv_binding *f = mxv_find(b, 21)) f->data = gfast;
  mxv_compute(t->spirv, b, local_x);
  gm_run out{mxv_find(b, 17)->data, {}};
  if (mxv_binding *f = mxv_find(b, 21)) out.gfast = f->data;
  return out;
}

static words sequence(size_t n, uint32_t base) {
  words w(n);
  for (size_t i = 0; i < n; i++) w[i] = base + (uint32_t)i;
  return w;
}

// Guest address of window offset o.
static int64_t ga(uint32_t o) { return 0x10000 + o; }

TEST(MaxwellGlobal, LoadsThroughTheWindowAndTheFastRanges) {
  // GMem words 0..47 hold 0x100 + i (the window is 32 words); GFast words hold 0x900 + i and the range
  // maps window bytes 64..79 (words 16..19) to GFast words 4..7.
  mxa_program p;
  struct load {
    int64_t addr;
    int size;
  } loads[] = {
      {ga(8), 4},    // GMem word 2
      {ga(64), 4},   // inside the range: GFast word 4
      {ga(76), 5},   // GFast word 7, then word 20 of GMem (past the range's end)
      {ga(120), 6},  // words 30, 31 inside the window, 32 and 33 outside: 0
      {ga(128), 4},  // outside the window (inside the buffer): 0
      {0x8000, 4},   // below the window: 0
      {ga(5), 0},    // byte 1 of word 1: 0x01
      {ga(6), 3},    // signed half of word 1: 0x0000 (0x00000101 >> 16)
      {ga(66), 2},   // upper half of GFast word 4 (0x904): 0
      {ga(64), 1},   // signed byte of GFast word 4: 4
  };
  int reg = 20;
  for (const auto &l : loads) {
    mxr_li(p, 2, (uint32_t)l.addr);
    p.op("LDG", {{"rd", reg}, {"ra", 2}, {"size", l.size}});
    reg += l.size == 5 ? 2 : l.size >= 6 ? 4 : 1;
  }
  // The 64-bit address form: r4 = low word, r5 = high word.
  mxr_li(p, 4, (uint32_t)ga(12));
  mxr_li(p, 5, 0);
  p.op("LDG", {{"rd", reg++}, {"ra", 4}, {"e", 1}, {"size", 4}});
  mxr_li(p, 5, 1);  // 4 GiB higher: outside the window
  p.op("LDG", {{"rd", reg++}, {"ra", 4}, {"e", 1}, {"size", 4}});
  for (int r = 20; r < reg; r++) p.op("STG", {{"rd", r}, {"ra", 255}, {"off", (int)ga(4 * (r - 20) + 0)}});
  // Results go to window words 0.. (GMem), overwriting the inputs only after every load.
  words gmem = sequence(48, 0x100);
  auto out = run_global(p, gmem, 128, 64, 16, sequence(16, 0x900));
  ASSERT_GE(out.gmem.size(), 18u);
  words want = {0x102, 0x904, 0x907, 0x114, 0x11E, 0x11F, 0, 0, 0, 0, 0x01, 0, 0, 4, 0x103, 0};
  EXPECT_EQ(words(out.gmem.begin(), out.gmem.begin() + (long)want.size()), want);
  EXPECT_EQ(out.gmem[32], 0x120u) << "words past the window stay as they were";
}

TEST(MaxwellGlobal, StoresStayInsideTheWindowWordByWord) {
  mxa_program p;
  for (int k = 0; k < 4; k++) mxr_li(p, 8 + k, 0xA0 + k);
  mxr_li(p, 2, (uint32_t)ga(120));
  p.op("STG", {{"rd", 8}, {"ra", 2}, {"size", 6}});  // words 30, 31 written; 32, 33 outside the window
  mxr_li(p, 2, (uint32_t)ga(72));
  p.op("STG", {{"rd", 8}, {"ra", 2}, {"size", 5}});  // GFast words 6, 7
  mxr_li(p, 2, (uint32_t)ga(76));
  p.op("STG", {{"rd", 8}, {"ra", 2}, {"size", 5}});  // GFast word 7, then GMem word 20
  mxr_li(p, 3, 0x5A);
  mxr_li(p, 2, (uint32_t)ga(65));
  p.op("STG", {{"rd", 3}, {"ra", 2}, {"size", 0}});  // byte 1 of GFast word 4
  mxr_li(p, 3, 0x1234);
  mxr_li(p, 2, (uint32_t)ga(10));
  p.op("STG", {{"rd", 3}, {"ra", 2}, {"size", 2}});  // upper half of GMem word 2
  mxr_li(p, 2, (uint32_t)ga(200));
  p.op("STG", {{"rd", 3}, {"ra", 2}, {"size", 0}});  // outside: nothing
  auto out = run_global(p, sequence(48, 0x100), 128, 64, 16, sequence(16, 0x900));
  ASSERT_EQ(out.gmem.size(), 48u);
  ASSERT_EQ(out.gfast.size(), 16u);
  EXPECT_EQ(out.gmem[30], 0xA0u);
  EXPECT_EQ(out.gmem[31], 0xA1u);
  EXPECT_EQ(out.gmem[32], 0x120u);
  EXPECT_EQ(out.gmem[33], 0x121u);
  EXPECT_EQ(out.gfast[6], 0xA0u);
  EXPECT_EQ(out.gfast[7], 0xA0u);
  EXPECT_EQ(out.gmem[20], 0xA1u);
  EXPECT_EQ(out.gmem[18], 0x112u) << "the range's words are not written to GMem";
  EXPECT_EQ(out.gfast[4], 0x5A04u);
  EXPECT_EQ(out.gmem[2], 0x12340102u);
}

// A window larger than the bound buffer (as when the renderer binds a small stand-in buffer): reads past
// the buffer give 0 and writes past it are dropped, in vertex-free compute and in a fragment program.
TEST(MaxwellGlobal, AccessesPastTheBoundBufferAreDropped) {
  mxa_program p;
  mxr_li(p, 2, (uint32_t)ga(56));
  p.op("LDG", {{"rd", 10}, {"ra", 2}, {"size", 6}});  // words 14, 15 then past the 16-word buffer
  mxr_li(p, 3, 0xEE);
  mxr_li(p, 4, 0xEF);
  p.op("STG", {{"rd", 3}, {"ra", 2}, {"off", 4}, {"size", 5}});  // word 15 written, word 16 dropped
  for (int r = 10; r < 14; r++) p.op("STG", {{"rd", r}, {"ra", 255}, {"off", (int)ga(4 * (r - 10))}});
  auto out = run_global(p, sequence(16, 0x100), 0x100000, 0xFFFF0, 0, words(16, 0));
  EXPECT_EQ(out.gmem, (words{0x10E, 0x10F, 0, 0, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x10C,
                             0x10D, 0x10E, 0xEE}));

  mxa_program fs;
  fs.stage = MAXWELL_FRAGMENT;
  fs.output_map = 0xF;
  mxr_li(fs, 8, (uint32_t)ga(60));
  fs.op("LDG", {{"rd", 0}, {"ra", 8}, {"size", 6}});
  fs.op("STG", {{"rd", 3}, {"ra", 8}, {"size", 5}});  // word 15 gets r3 = 0, word 16 is dropped
  maxwell_gmem_base = 0x10000;
  maxwell_gmem_size = 0x100000;
  auto t = mxt_translate(fs);
  ASSERT_TRUE(t->ok()) << t->error();
  auto b = mxv_bindings_for(t->r, {}, 16);
  mxv_find(b, 17)->data = sequence(16, 0x100);
  auto px = mxv_fragment(t->spirv, b, 1, 1);
  EXPECT_EQ(px, (words{0x10F, 0, 0, 0}));
  EXPECT_EQ(mxv_find(b, 17)->data[15], 0u);
}

// ---- Special registers and shuffles ----

TEST(MaxwellSpecial, S2rAndShufflesOnEightLanes) {
  mxa_program p;
  p.op("S2R", {{"rd", 0}, {"sr", 33}});                       // tid.x
  mxr_li(p, 9, 100);
  p.op("IADD_R", {{"rd", 1}, {"ra", 0}, {"rb", 9}});          // 100 + lane
  p.op("SHFL", {{"rd", 10}, {"ra", 1}, {"lane", 3}, {"lane_imm", 1}, {"mode", 0}});  // from lane 3
  mxr_li(p, 8, 1);
  p.op("SHFL", {{"rd", 11}, {"ra", 1}, {"lane", 8}, {"mode", 3}, {"p", 2}});         // xor 1, by register
  p.op("SHFL", {{"rd", 12}, {"ra", 1}, {"lane", 0}, {"lane_imm", 1}, {"mode", 2}});  // down by 0: own value
  p.op("S2R", {{"rd", 13}, {"sr", 18}});                      // y direction
  p.op("S2R", {{"rd", 14}, {"sr", 37}});                      // ctaid.x
  p.op("S2R", {{"rd", 15}, {"sr", 0x50}});                    // unknown: 0
  mxr_li(p, 16, 0);
  p.op("MOV32I", {{"rd", 16}, {"imm32", 7}, {"pred", 2}});    // the shuffle set p2
  p.op("S2R", {{"rd", 17}, {"sr", 34}});                      // tid.y
  p.op("SHFL", {{"rd", 18}, {"ra", 1}, {"lane", 1}, {"lane_imm", 1}, {"mode", 1}});  // up by 1 (lane 0: undefined)
  p.op("SHFL", {{"rd", 19}, {"ra", 1}, {"lane", 2}, {"lane_imm", 1}, {"mode", 2}});  // down by 2 (lanes 6, 7: undefined)
  // Lane l writes its 10 results at word 16 l.
  p.op("IADD_R", {{"rd", 2}, {"ra", 0}, {"rb", 0}});
  for (int k = 0; k < 5; k++) p.op("IADD_R", {{"rd", 2}, {"ra", 2}, {"rb", 2}});  // 64 l
  const int regs[10] = {1, 10, 11, 12, 13, 14, 15, 16, 18, 19};
  for (int k = 0; k < 10; k++) p.op("STG", {{"rd", regs[k]}, {"ra", 2}, {"off", 4 * k}});
  p.op("STG", {{"rd", 17}, {"ra", 255}, {"off", 4 * 128}});
  maxwell_gmem_base = 0;
  maxwell_gmem_size = 129 * 4;
  auto t = mxt_translate(p);
  ASSERT_TRUE(t->ok()) << t->error();
  auto b = mxv_bindings_for(t->r, {}, 129);
  mxv_compute(t->spirv, b, 8);
  const words &g = mxv_find(b, 17)->data;
  for (uint32_t l = 0; l < 8; l++) {
    words want = {100 + l, 103, 100 + (l ^ 1), 100 + l, 0xBF800000u, 0, 0, 7};
    EXPECT_EQ(words(g.begin() + 16 * l, g.begin() + 16 * l + 8), want) << "lane " << l;
    if (l >= 1) {
      EXPECT_EQ(g[16 * l + 8], 99 + l) << "up, lane " << l;
    }
    if (l < 6) {
      EXPECT_EQ(g[16 * l + 9], 102 + l) << "down, lane " << l;
    }
  }
  EXPECT_EQ(g[128], 0u);
}
