// Differential runs of single instructions on lavapipe: many cases of one family in one dispatch. Each
// case loads its operands into r1-r3 (and the old destination into r4) from constant buffer 0, sets the
// predicates and the condition code, runs its instruction word and stores r4, the predicates and the
// condition code. A CPU model of the family says what each case must give.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nvn/maxwell/maxwell_asm.h"

struct mxd_in {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  uint32_t preds = 0;  // p0-p6 in bits 0-6
  uint32_t cc = 0;     // bit 0 zero, bit 1 sign, bit 2 carry (zero and sign never both)
};

struct mxd_out {
  uint32_t d = 0, preds = 0, cc = 0;
  std::vector<uint32_t> alt_d;  // further acceptable destination values (a fused or unfused fma ...)
};

using mxd_model = std::function<void(const mxd_in &, mxd_out &)>;

struct mxd_case {
  uint64_t word;
  mxd_in in;
  mxd_model model;  // fills the output, which starts as the unchanged state
  std::string what;  // named in a failure
  std::vector<uint64_t> more;  // words run after the first (a sequence under test)
};

// The form with ra = r1, rb = r2, rc = r3 and rd = r4 unless args name them.
uint64_t mxd_word(const char *form, std::vector<std::pair<const char *, int64_t>> args = {});
// Runs the cases in as few compute dispatches as constant buffer 0 allows.
std::vector<mxd_out> mxd_run(const std::vector<mxd_case> &cases, std::string *text = nullptr);

// How destinations compare: exactly, as floats (by bits, any NaN matching any NaN), or as two halves.
enum { MXD_EXACT, MXD_FLOAT, MXD_HALVES };
// Runs the cases in as few dispatches as possible and compares each with its model.
void mxd_check(const std::vector<mxd_case> &cases, int kind = MXD_EXACT);
// Every pair of the operand table as (a, b), with the given c, old destination and condition code.
std::vector<mxd_case> mxd_pairs(uint64_t word, const std::vector<uint32_t> &values, const mxd_model &model,
                                uint32_t c = 0, uint32_t cc = 0, const char *what = "");
void mxd_add(std::vector<mxd_case> &all, const std::vector<mxd_case> &more);

// Bits of a float, a float of bits, and a float's bits with a denormal flushed to a zero of its sign.
uint32_t mxd_fbits(float f);
float mxd_f(uint32_t u);
uint32_t mxd_ftz(uint32_t u);
bool mxd_same_float(uint32_t want, uint32_t got);
bool mxd_same_halves(uint32_t want, uint32_t got);
