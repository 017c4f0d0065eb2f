// Float arithmetic, comparisons, MUFU and the conversions against CPU models on lavapipe. Results compare
// by bits with any NaN matching any NaN; a flushed denormal is accepted too (Vulkan lets a device flush
// them), and FFMA may be fused or not (GLSL's fma is only as precise as a multiply and an add).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "nvn/maxwell/maxwell_diff.h"
#include "nvn/maxwell/maxwell_internal.h"

using words = std::vector<uint32_t>;
using f1 = std::function<float(float)>;
using f2 = std::function<float(float, float)>;

static const words fvals = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000, 0x40400000, 0x7F800000,
                            0xFF800000, 0x7FC00000, 0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0x0DA24260, 0x4B800001};
// Without denormals, for comparisons and conversions (a flushed operand would change which way they go).
static const words nvals = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000, 0x40400000,
                            0x7F800000, 0xFF800000, 0x7FC00000, 0x7F7FFFFF, 0x0DA24260, 0x4B800001};

static float F(uint32_t u) { return mxd_f(u); }
static uint32_t U(float f) { return mxd_fbits(f); }
// NaN gives 0; -0 clamps to +0 on lavapipe (GLSL leaves the zero's sign to the device).
static float sat(float v) { return std::isnan(v) || v <= 0.0f ? 0.0f : std::min(v, 1.0f); }

// The model with denormals kept, and with flushed operands and result.
static mxd_model two(const f2 &fn) {
  return [=](const mxd_in &in, mxd_out &o) {
    o.d = U(fn(F(in.a), F(in.b)));
    o.alt_d = {mxd_ftz(U(fn(F(mxd_ftz(in.a)), F(mxd_ftz(in.b))))), mxd_ftz(o.d)};
  };
}

static float mods(float v, bool abs_flag, bool neg_flag) {
  if (abs_flag) v = std::fabs(v);
  return neg_flag ? -v : v;
}

TEST(MaxwellFloat, AddMulFmaMinMaxAndSaturate) {
  std::vector<mxd_case> cases;
  for (int bits : {0, 5, 10, 15, 16 + 3, 16 + 12}) {
    bool abs_a = bits & 1, neg_a = bits & 2, abs_b = bits & 4, neg_b = bits & 8, s = bits & 16;
    mxd_add(cases, mxd_pairs(mxd_word("FADD_R", {{"abs_a", abs_a}, {"neg_a", neg_a}, {"abs_b", abs_b}, {"neg_b", neg_b}, {"sat", s}}),
                             fvals, two([=](float a, float b) {
                               float r = mods(a, abs_a, neg_a) + mods(b, abs_b, neg_b);
                               return s ? sat(r) : r;
                             }), 0, 0, "fadd"));
  }
  static const float scales[8] = {1, 0.5f, 0.25f, 0.125f, 8, 4, 2, 1};
  for (uint32_t scale : {0u, 1u, 4u, 7u})
    // The compiler may apply the scale to either factor first (no precise qualifier): near denormals the
    // roundings then differ, so each order is accepted.
    mxd_add(cases, mxd_pairs(mxd_word("FMUL_R", {{"scale", scale}, {"neg_b", scale & 1}}), fvals,
                             [=](const mxd_in &in, mxd_out &o) {
                               float a = F(in.a), b = mods(F(in.b), false, scale & 1), k = scales[scale];
                               two([=](float x, float y) { return x * mods(y, false, scale & 1) * k; })(in, o);
                               for (uint32_t v : {U(a * (b * k)), U((a * k) * b)}) o.alt_d.push_back(v), o.alt_d.push_back(mxd_ftz(v));
                             }, 0, 0, "fmul"));
  mxd_add(cases, mxd_pairs(mxd_word("FMUL_R", {{"sat", 1}}), fvals, two([](float a, float b) { return sat(a * b); })));
  mxd_add(cases, mxd_pairs(mxd_word("FMUL32I", {{"imm32", 0xC0000000}}), fvals, two([](float a, float) { return a * -2.0f; })));
  mxd_add(cases, mxd_pairs(mxd_word("FADD32I", {{"imm32", 0x3F800000}, {"neg_a", 1}}), fvals,
                           two([](float a, float) { return -a + 1.0f; })));
  for (uint32_t c : {0x00000000u, 0xBF800000u, 0x7FC00000u})
    mxd_add(cases, mxd_pairs(mxd_word("FFMA_R", {{"neg_c", c == 0xBF800000u}}), fvals, [=](const mxd_in &in, mxd_out &o) {
      float cf = c == 0xBF800000u ? -F(c) : F(c);
      o.d = U(std::fma(F(in.a), F(in.b), cf));
      o.alt_d = {U(F(in.a) * F(in.b) + cf), mxd_ftz(o.d), mxd_ftz(U(F(mxd_ftz(in.a)) * F(mxd_ftz(in.b)) + cf)),
                 mxd_ftz(U(std::fma(F(mxd_ftz(in.a)), F(mxd_ftz(in.b)), cf)))};
    }, c, 0, "ffma"));
  // FMNMX: NaN gives the other operand; which zero min(+0, -0) returns is the device's choice.
  for (uint32_t preds : {0u, 1u}) {
    auto cs = mxd_pairs(mxd_word("FMNMX_R", {{"pp", 0}}), fvals, [](const mxd_in &in, mxd_out &o) {
      float a = F(in.a), b = F(in.b);
      bool mn = in.preds & 1;
      float r = std::isnan(a) ? b : std::isnan(b) ? a : mn ? (b < a ? b : a) : (b > a ? b : a);
      o.d = U(r);
      o.alt_d = {mxd_ftz(o.d), U(r == 0.0f ? -r : r)};
      if (a == b || mxd_ftz(in.a) == mxd_ftz(in.b)) o.alt_d.push_back(in.a), o.alt_d.push_back(in.b);
      if (std::isnan(a) || std::isnan(b)) o.alt_d.push_back(mxd_ftz(std::isnan(a) ? in.b : in.a));
      else o.alt_d.push_back(mn ? (F(mxd_ftz(in.b)) < F(mxd_ftz(in.a)) ? in.b : in.a) : (F(mxd_ftz(in.b)) > F(mxd_ftz(in.a)) ? in.b : in.a));
    });
    for (auto &c : cs) c.in.preds = preds;
    mxd_add(cases, cs);
  }
  mxd_add(cases, mxd_pairs(mxd_word("RRO_R", {{"neg", 1}, {"abs", 1}}), fvals,
                           two([](float, float b) { return -std::fabs(b); })));
  mxd_check(cases, MXD_FLOAT);
}

static bool fcmp(uint32_t cond, float a, float b) {
  bool nan = std::isnan(a) || std::isnan(b);
  uint32_t k = cond >= 9 && cond <= 14 ? cond - 8 : cond;
  bool r;
  switch (k) {
    case 1: r = a < b; break;
    case 2: r = a == b; break;
    case 3: r = a <= b; break;
    case 4: r = a > b; break;
    case 5: r = a != b; break;  // true on NaN, as GLSL's != is
    case 6: r = a >= b; break;
    case 7: return !nan;
    case 8: return nan;
    case 15: return true;
    default: return false;
  }
  return cond >= 9 && cond <= 14 ? r || nan : r;
}

TEST(MaxwellFloat, TheSixteenConditionsInFsetpFsetAndFcmp) {
  std::vector<mxd_case> cases;
  for (uint32_t cond = 0; cond < 16; cond++) {
    mxd_add(cases, mxd_pairs(mxd_word("FSETP_R", {{"cmp", cond}, {"p", 1}, {"q", 2}}), nvals,
                             [=](const mxd_in &in, mxd_out &o) {
                               bool v = fcmp(cond, F(in.a), F(in.b));
                               o.preds = (o.preds & ~6u) | (uint32_t)v << 1 | (uint32_t)!v << 2;
                             }, 0, 0, "fsetp"));
    int bf = cond & 1;
    mxd_add(cases, mxd_pairs(mxd_word("FSET_R", {{"cmp", cond}, {"bf", bf}, {"cc_set", 1}, {"neg_a", 1}}), nvals,
                             [=](const mxd_in &in, mxd_out &o) {
                               bool v = fcmp(cond, -F(in.a), F(in.b));
                               o.d = v ? (bf ? 0x3f800000u : 0xFFFFFFFFu) : 0u;
                               o.cc = (o.cc & 4) | (o.d == 0 ? 1u : 0u) | ((int32_t)o.d < 0 ? 2u : 0u);
                             }, 0, 0, "fset"));
    for (uint32_t c : {0x00000000u, 0x3F800000u, 0xBF800000u, 0x7FC00000u})
      mxd_add(cases, mxd_pairs(mxd_word("FCMP_R", {{"cmp", cond}}), {0x11111111, 0x22222222},
                               [=](const mxd_in &in, mxd_out &o) { o.d = fcmp(cond, F(in.c), 0.0f) ? in.a : in.b; }, c, 0,
                               "fcmp"));
  }
  mxd_check(cases);
}

static float round_by(uint32_t mode, float v) {
  switch (mode) {
    case 0: return std::nearbyint(v);  // the host rounds to nearest even by default
    case 1: return std::floor(v);
    case 2: return std::ceil(v);
    default: return std::trunc(v);
  }
}

TEST(MaxwellFloat, F2iRoundsClampsAndGivesZeroForNaN) {
  const words vals = {0x00000000, 0x80000000, 0x3F000000, 0x3FC00000, 0x40200000, 0xBFC00000, 0x501502F9, 0xD01502F9,
                      0x4EFFFFFF, 0x4F000000, 0x477FFF80, 0x4788B800, 0xC71C4000, 0x7FC00000, 0x7F800000, 0xFF800000,
                      0x4F32D05E, 0xFFC00001};
  std::vector<mxd_case> cases;
  for (uint32_t rnd = 0; rnd < 4; rnd++)
    for (int sgn : {0, 1})
      for (uint32_t size : {1u, 2u}) {
        uint64_t w = mxd_word("F2I_R", {{"rnd", rnd}, {"signed", sgn}, {"dst_size", size}});
        for (uint32_t b : vals) {
          mxd_in in;
          in.b = b;
          cases.push_back({w, in, [=](const mxd_in &i, mxd_out &o) {
                             float v = F(i.b);
                             if (std::isnan(v)) {
                               o.d = 0;
                               return;
                             }
                             float r = round_by(rnd, v);
                             float lo = sgn ? (size == 1 ? -32768.0f : -2147483648.0f) : 0.0f;
                             float hi = size == 1 ? (sgn ? 32767.0f : 65535.0f) : (sgn ? 2147483520.0f : 4294967040.0f);
                             r = std::min(std::max(r, lo), hi);
                             o.d = sgn ? (uint32_t)(int32_t)r : (uint32_t)r;
                           }, "f2i", {}});
        }
      }
  mxd_check(cases);
}

TEST(MaxwellFloat, I2fAndF2f) {
  const words ints = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x12345678, 0x80, 0xFF, 0x8000, 0xFFFF, 16777217, 0xFF80FF7F};
  std::vector<mxd_case> cases;
  for (uint32_t src = 0; src < 3; src++)
    for (int sgn : {0, 1})
      for (uint32_t sel : {0u, 1u}) {
        uint32_t s = src == 2 ? 0 : src == 1 ? sel * 2 : sel * 3;
        uint64_t w = mxd_word("I2F_R", {{"src_size", src}, {"signed", sgn}, {"sel", s}, {"neg", sel}});
        for (uint32_t b : ints) {
          mxd_in in;
          in.b = b;
          cases.push_back({w, in, [=](const mxd_in &i, mxd_out &o) {
                             uint32_t raw = i.b >> (8 * s);
                             float v = src == 0   ? (sgn ? (float)(int8_t)raw : (float)(raw & 0xFF))
                                       : src == 1 ? (sgn ? (float)(int16_t)raw : (float)(raw & 0xFFFF))
                                                  : (sgn ? (float)(int32_t)i.b : (float)i.b);
                             o.d = U(sel ? -v : v);
                           }, "i2f", {}});
        }
      }
  for (uint32_t rnd = 0; rnd < 4; rnd++)
    mxd_add(cases, mxd_pairs(mxd_word("F2F_R", {{"round", 1}, {"rnd", rnd}, {"sat", rnd == 3}}),
                             {0x3F000000, 0x3FC00000, 0x40200000, 0xBFC00000, 0xBF000000, 0x7FC00000, 0xFF800000, 0x4B800001},
                             [=](const mxd_in &in, mxd_out &o) {
                               float r = round_by(rnd, F(in.b));
                               o.d = U(rnd == 3 ? sat(r) : r);
                             }, 0, 0, "f2f"));
  // Half destinations: the value packed into the low half, the high half zero (exact halves here).
  mxd_add(cases, mxd_pairs(mxd_word("F2F_R", {{"dst_fmt", 1}, {"sat", 1}}), {0x3FC00000, 0xBF800000, 0x3F000000, 0x7FC00000},
                           [](const mxd_in &in, mxd_out &o) {
                             float v = sat(F(in.b));
                             o.d = v == 1.0f ? 0x3C00u : v == 0.5f ? 0x3800u : 0u;
                           }, 0, 0, "f2f to half"));
  mxd_add(cases, mxd_pairs(mxd_word("I2F_R", {{"dst_fmt", 1}}), {0, 1, 0xFFFFFFFF, 2048}, [](const mxd_in &in, mxd_out &o) {
    o.d = in.b == 0 ? 0u : in.b == 1 ? 0x3C00u : in.b == 2048 ? 0x6800u : 0xBC00u;
  }, 0, 0, "i2f to half"));
  // A half source (the high half with bit 41) to a float.
  mxd_add(cases, mxd_pairs(mxd_word("F2F_R", {{"src_fmt", 1}, {"hi", 1}}), {0x3C000000, 0x7BFF0000, 0x00010000, 0xFC000000, 0x7E000000},
                           [](const mxd_in &in, mxd_out &o) {
                             _Float16 h;
                             uint16_t bits = (uint16_t)(in.b >> 16);
                             memcpy(&h, &bits, 2);
                             o.d = U((float)h);
                           }, 0, 0, "f2f half"));
  mxd_check(cases, MXD_FLOAT);
}

// MUFU against the precision the Vulkan environment of SPIR-V gives each GLSL built-in it uses.
TEST(MaxwellFloat, MufuWithinTheVulkanPrecisionOfEachBuiltIn) {
  struct fn {
    uint32_t code;
    const char *builtin;
    std::vector<float> in;
    double (*ref)(double);
    double abs_err;  // absolute bound, or 0 for the ULP bound below
    double ulps;     // may depend on x
  };
  auto ulp = [](float want) { return std::nextafter(std::fabs(want), INFINITY) - std::fabs(want); };
  std::vector<fn> fns = {
      {0, "cos: absolute 2^-11 in [-pi, pi]", {-3.14159f, -1.0f, 0.0f, 0.5f, 1.5707964f, 3.0f}, [](double x) { return std::cos(x); }, 1.0 / 2048, 0},
      {1, "sin: absolute 2^-11 in [-pi, pi]", {-3.0f, -1.0f, 0.0f, 0.25f, 1.5707964f, 3.14159f}, [](double x) { return std::sin(x); }, 1.0 / 2048, 0},
      {2, "exp2: 3 + 2|x| ULP", {-10.0f, -1.5f, 0.0f, 0.5f, 1.0f, 7.25f, 20.0f}, [](double x) { return std::exp2(x); }, 0, 3},
      {3, "log2: 3 ULP outside [0.5, 2], absolute 2^-21 inside", {0.001f, 0.5f, 0.75f, 1.0f, 1.9f, 8.0f, 1e10f}, [](double x) { return std::log2(x); }, 0, 3},
      {4, "1.0 / x: 2.5 ULP", {-3.0f, 0.001f, 1.0f, 3.0f, 1e20f}, [](double x) { return 1.0 / x; }, 0, 2.5},
      {5, "inversesqrt: 2 ULP", {0.001f, 0.5f, 1.0f, 2.0f, 1e20f}, [](double x) { return 1.0 / std::sqrt(x); }, 0, 2},
      {8, "sqrt: inherited from 1.0 / inversesqrt, 2.5 + 2 ULP", {0.0f, 0.25f, 2.0f, 3.0f, 1e20f}, [](double x) { return std::sqrt(x); }, 0, 4.5},
  };
  std::vector<mxd_case> cases;
  std::vector<std::pair<const fn *, float>> what;
  for (const auto &f : fns)
    for (float x : f.in) {
      mxd_in in;
      in.a = U(x);
      cases.push_back({mxd_word("MUFU", {{"fn", f.code}}), in, nullptr, f.builtin, {}});
      what.push_back({&f, x});
    }
  auto got = mxd_run(cases);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const fn &f = *what[i].first;
    float x = what[i].second, g = F(got[i].d);
    double want = f.ref(x);
    double bound = f.abs_err;
    if (f.code == 3 && x >= 0.5f && x <= 2.0f) bound = 1.0 / (1 << 21);
    if (bound == 0) bound = (f.ulps + (f.code == 2 ? 2 * std::fabs(x) : 0)) * ulp((float)want);
    EXPECT_LE(std::fabs(g - want), bound) << "mufu " << f.code << " (" << f.builtin << ") of " << x << ": " << g;
  }
  // Saturation and the operand's modifiers apply around the function.
  mxd_in in;
  in.a = U(-4.0f);
  auto s = mxd_run({{mxd_word("MUFU", {{"fn", 8}, {"abs", 1}, {"sat", 1}}), in, nullptr, "", {}}});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].d, U(1.0f));
}

// Multiply-by-zero is honoured only while a register may hold a vertex shader's texture result; the fact
// itself comes from the texture translators, so it is set by hand here.
TEST(MaxwellFloat, FmzOnlyWhileARegisterHoldsAVertexTextureResult) {
  struct row {
    int stage;
    bool live, rewritten;
    bool fmz;
  } rows[] = {
      {MAXWELL_VERTEX, true, false, true},
      {MAXWELL_VERTEX, true, true, false},
      {MAXWELL_VERTEX, false, false, false},
      {MAXWELL_COMPUTE, true, false, false},
  };
  for (const auto &r : rows) {
    translation_key key{};
    translation_result res{};
    translation_context c;
    mx_context_init(&c, r.stage, &key, &res);
    c.fmz_live[2] = r.live;
    if (r.rewritten) mx_write_reg(&c, 2, "0u");
    mx_fmul(&c, mxd_word("FMUL_R", {{"ra", 1}, {"rb", 2}, {"fmz", 1}}));
    mx_ffma(&c, mxd_word("FFMA_R", {{"ra", 1}, {"rb", 2}, {"fmz", 1}}));
    std::string body = c.body.data;
    EXPECT_EQ(body.find("fmz_mul(") != std::string::npos, r.fmz) << body;
    EXPECT_EQ(body.find("fmz_fma(") != std::string::npos, r.fmz) << body;
    mx_context_free(&c);
  }
}
