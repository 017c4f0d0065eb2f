/*
 * Runs instruction words on the Vulkan device and compares what they leave behind with CPU models.
 * mxd_pairs and mxd_add build a case list, mxd_check passes it to mxd_run, mxd_run cuts it into
 * chunks, and run_chunk turns one chunk into a program of loops over rows of constant buffer 0.
 * Results come back in case order, four words per case, so one index names the same case in the
 * list, the rows and the output. An empty result means that a chunk did not run.
 */
#include "nvn/maxwell/maxwell_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nvn/maxwell/maxwell_run.h"

// A default register is added only when the form has that field and the caller did not name it,
// because mxa aborts on an unknown field. Naming rd moves the result away from r4, the register
// run_chunk reads back.
uint64_t mxd_word(const char *form, std::vector<std::pair<const char *, int64_t>> args) {
  static const std::pair<const char *, int64_t> defaults[] = {{"ra", 1}, {"rb", 2}, {"rc", 3}, {"rd", 4}};
  for (const auto &[name, reg] : defaults) {
    bool given = false;
    for (const auto &a : args) given = given || !strcmp(a.first, name);
    if (!given && mxa_has_field(form, name)) args.push_back({name, reg});
  }
  return mxa(form, args);
}

// Constant buffer 0 would hold 2,048 rows; lavapipe left rows past about 1,650 of a 13-loop dispatch
// unwritten, so dispatches stay at 1,024 rows. Compile time grows faster than the code: at most 16 loops.
enum { WORDS_PER_CASE = 8, MAX_CASES = 1024, MAX_LOOPS = 16 };

// Consecutive cases with the same word share one loop over their operand rows, so the shader grows with
// the number of distinct words, not of cases. r10 walks the rows, r11 the outputs; p0 closes the loop
// after the predicates were stored (the next row reloads them all).
static std::vector<mxd_out> run_chunk(const mxd_case *cases, size_t n, std::string *text) {
  mxa_program p;
  std::vector<uint32_t> cb;
  for (size_t i = 0; i < n; i++) {
    const mxd_in &in = cases[i].in;
    EXPECT_FALSE((in.cc & 3) == 3) << "zero and sign cannot both be set";
    // The zero and sign flags are recreated from a number that has them: 0 for zero, 0x80000000
    // for sign, 1 for neither. Carry travels as its own word, 0 or 1.
    uint32_t zs = (in.cc & 1) ? 0u : (in.cc & 2) ? 0x80000000u : 1u;
    uint32_t row[WORDS_PER_CASE] = {in.a, in.b, in.c, in.d, in.preds, zs, (in.cc >> 2) & 1, 0};
    cb.insert(cb.end(), row, row + WORDS_PER_CASE);
  }
  for (size_t i = 0, g = 0; i < n; g++) {
    // A group ends where the word or its follow-up words change, so only neighbours share a loop;
    // the order A, B, A gives three loops.
    size_t end = i;
    while (end < n && cases[end].word == cases[i].word && cases[end].more == cases[i].more) end++;
    std::string loop = "row" + std::to_string(g);
    // Rows are 32 bytes and outputs 16. A group of cases 3 to 5 starts with r10 = 96 and r11 = 48,
    // and its loop stops once r10 reaches 192.
    mxr_li(p, 10, (uint32_t)(i * WORDS_PER_CASE * 4));
    mxr_li(p, 11, (uint32_t)(i * 16));
    p.label(loop.c_str());
    for (int r = 1; r <= 7; r++) p.op("LDC", {{"rd", r}, {"ra", 10}, {"off", 4 * (r - 1)}});
    p.op("R2P_I", {{"ra", 5}, {"imm", 0x7F}});
    p.op("I2I_R", {{"rd", 255}, {"rb", 6}, {"cc_set", 1}});                                      // zero and sign of r6
    p.op("IADD_I", {{"rd", 255}, {"ra", 7}, {"imm", 0x7FFFF}, {"imm_sign", 1}, {"cc_set", 1}});  // carry: r7 - 1 >= 0
    p.op(cases[i].word);
    for (uint64_t w : cases[i].more) p.op(w);
    p.op("MOV_R", {{"rd", 12}, {"rb", 4}});
    // The predicates must be saved before the ISETP below overwrites p0 for the loop. r12 to r14
    // then hold the destination, predicates and condition code, in the order the results are
    // unpacked.
    p.op("P2R_I", {{"rd", 13}, {"ra", 255}, {"imm", 0x7F}});
    p.op("P2R_I", {{"rd", 14}, {"ra", 255}, {"imm", 0xF}, {"cc_flag", 1}});
    // One four-word store per row: every compute store looks up the fast ranges, which costs compile time.
    p.op("STG", {{"rd", 12}, {"ra", 11}, {"size", 6}});
    p.op("IADD_I", {{"rd", 10}, {"ra", 10}, {"imm", WORDS_PER_CASE * 4}});
    p.op("IADD_I", {{"rd", 11}, {"ra", 11}, {"imm", 16}});
    p.op("ISETP_I", {{"p", 0}, {"ra", 10}, {"imm", (int64_t)(end * WORDS_PER_CASE * 4)}, {"signed", 0}, {"cmp", 1}});
    p.to("BRA", loop.c_str(), {{"pred", 0}});
    i = end;
  }
  std::vector<uint32_t> got = mxr_compute(p, cb, 4 * n, text);
  if (got.size() < 4 * n) return {};
  std::vector<mxd_out> out(n);
  for (size_t i = 0; i < n; i++) {
    out[i].d = got[4 * i];
    out[i].preds = got[4 * i + 1];
    out[i].cc = got[4 * i + 2];
  }
  return out;
}

// Each chunk takes at least one case, so the loop advances. 2,500 cases of one word run as 1,024,
// 1,024 and 452, while a 17th change of word starts a new dispatch earlier. If given, text ends up
// with the shader of the last chunk.
std::vector<mxd_out> mxd_run(const std::vector<mxd_case> &cases, std::string *text) {
  std::vector<mxd_out> out;
  for (size_t at = 0; at < cases.size();) {
    size_t n = 1, loops = 1;
    while (at + n < cases.size() && n < MAX_CASES) {
      bool new_loop = cases[at + n].word != cases[at + n - 1].word || cases[at + n].more != cases[at + n - 1].more;
      if (new_loop && loops == MAX_LOOPS) break;
      loops += new_loop;
      n++;
    }
    std::vector<mxd_out> part = run_chunk(cases.data() + at, n, text);
    if (part.empty()) return {};
    out.insert(out.end(), part.begin(), part.end());
    at += n;
  }
  return out;
}

uint32_t mxd_fbits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

float mxd_f(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// An exponent field of zero marks a zero or a denormal: 0x80000001 becomes 0x80000000, while
// 0x00800000, the smallest normal number, stays.
uint32_t mxd_ftz(uint32_t u) { return (u & 0x7F800000u) == 0 ? (u & 0x80000000u) : u; }

bool mxd_same_float(uint32_t want, uint32_t got) {
  return want == got || (std::isnan(mxd_f(want)) && std::isnan(mxd_f(got)));
}

// The fraction must be non-zero, since 0x7C00 is infinity and 0x7E00 is a NaN.
static bool half_nan(uint32_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }

bool mxd_same_halves(uint32_t want, uint32_t got) {
  for (int s : {0, 16}) {
    uint32_t w = (want >> s) & 0xFFFF, g = (got >> s) & 0xFFFF;
    if (w != g && !(half_nan(w) && half_nan(g))) return false;
  }
  return true;
}

static bool same(int kind, uint32_t want, uint32_t got) {
  return kind == MXD_FLOAT ? mxd_same_float(want, got) : kind == MXD_HALVES ? mxd_same_halves(want, got) : want == got;
}

std::vector<mxd_case> mxd_pairs(uint64_t word, const std::vector<uint32_t> &values, const mxd_model &model, uint32_t c,
                                uint32_t cc, const char *what) {
  std::vector<mxd_case> out;
  for (uint32_t a : values)
    for (uint32_t b : values) {
      mxd_in in;
      // The old destination is a marker, so an instruction that leaves r4 alone can be told from
      // one that writes zero.
      in.a = a, in.b = b, in.c = c, in.d = 0xDEADBEEF, in.cc = cc;
      out.push_back({word, in, model, what, {}});
    }
  return out;
}

void mxd_add(std::vector<mxd_case> &all, const std::vector<mxd_case> &more) {
  all.insert(all.end(), more.begin(), more.end());
}

void mxd_check(const std::vector<mxd_case> &cases, int kind) {
  std::string text;
  std::vector<mxd_out> got = mxd_run(cases, &text);
  ASSERT_EQ(got.size(), cases.size()) << "the cases did not run";
  for (size_t i = 0; i < cases.size(); i++) {
    const mxd_in &in = cases[i].in;
    mxd_out want;
    // The model starts from the input state and changes only what the instruction should change,
    // so an unexpected write to a predicate or flag also fails. The kind loosens the destination
    // comparison only.
    want.d = in.d;
    want.preds = in.preds & 0x7F;
    want.cc = in.cc;
    cases[i].model(in, want);
    bool d_ok = same(kind, want.d, got[i].d);
    for (uint32_t alt : want.alt_d) d_ok = d_ok || same(kind, alt, got[i].d);
    EXPECT_TRUE(d_ok && want.preds == got[i].preds && want.cc == got[i].cc)
        << "case " << i << " " << cases[i].what << std::hex << ": a=" << in.a << " b=" << in.b << " c=" << in.c
        << " d=" << in.d << " preds=" << in.preds << " cc=" << in.cc << " -> d " << got[i].d << " (want " << want.d
        << ") preds " << got[i].preds << " (want " << want.preds << ") cc " << got[i].cc << " (want " << want.cc << ")";
  }
}
