// Logic, bit-field and predicate instructions against CPU models on lavapipe; the failure texts of the
// integer, float and predicate families; every assembled form with random fields translates to a text
// that compiles, or fails with one of the specified reasons.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "nvn/maxwell/maxwell_diff.h"
#include "nvn/maxwell/maxwell_testing.h"

using words = std::vector<uint32_t>;

// Operands chosen for edge cases: zero, a lone low bit, all ones, both signed extremes, mixed
// nibbles and a half-filled word. A new entry enlarges every test that pairs or loops over this
// list.
static const words edge = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x12345678, 0xF0F0F0F0, 0x0000FFFF};

// Operation 3 passes b through and ignores a, so inverting a must not change its result.
static uint32_t logic(uint32_t op, uint32_t a, uint32_t b) { return op == 0 ? a & b : op == 1 ? a | b : op == 2 ? a ^ b : b; }

TEST(MaxwellLogic, LopLop32iAndLop3Tables) {
  std::vector<mxd_case> cases;
  for (uint32_t op = 0; op < 4; op++)
    for (int inv : {0, 1, 2, 3}) {
      // Adding the inversion pair rotates the predicate test, so the four inversions of one
      // operation meet all four tests. With op 2 and inv 3, (2 + 3) & 3 = 1, the constant true.
      uint32_t pop = (op + (uint32_t)inv) & 3;
      mxd_add(cases, mxd_pairs(mxd_word("LOP_R", {{"op", op}, {"inv_a", inv & 1}, {"inv_b", inv >> 1}, {"pd", 5}, {"pop", pop}}),
                               edge, [=](const mxd_in &in, mxd_out &o) {
                                 uint32_t r = logic(op, (inv & 1) ? ~in.a : in.a, (inv & 2) ? ~in.b : in.b);
                                 bool p = pop == 0 ? false : pop == 1 ? true : pop == 2 ? r == 0 : r != 0;
                                 o.d = r;
                                 // Bit 5 is the predicate named by pd. The other bits are kept, so
                                 // a translation that disturbs a neighbouring predicate differs
                                 // from the model.
                                 o.preds = (o.preds & ~32u) | (uint32_t)p << 5;
                               }, 0, 0, "lop"));
      mxd_add(cases, mxd_pairs(mxd_word("LOP32I", {{"op", op}, {"inv_a", inv & 1}, {"inv_b", inv >> 1}, {"imm32", 0x00FF00F1}}),
                               edge, [=](const mxd_in &in, mxd_out &o) {
                                 o.d = logic(op, (inv & 1) ? ~in.a : in.a, (inv & 2) ? ~0x00FF00F1u : 0x00FF00F1u);
                               }, 0, 0, "lop32i"));
    }
  // With A, B and C weighing 4, 2 and 1 in the table index, 0xF0, 0xCC and 0xAA each pass a single
  // input through. 0x96 is the XOR of all three, 0xE8 their majority, and 0x5A is A ^ C, which
  // ignores B.
  for (uint32_t lut : {0x00u, 0xF0u, 0xCCu, 0xAAu, 0x96u, 0xE8u, 0x80u, 0xFEu, 0x5Au}) {
    mxd_model m = [=](const mxd_in &in, mxd_out &o) {
      uint32_t r = 0;
      for (int bit = 0; bit < 32; bit++) {
        // The three input bits form an index into the table byte. For a = 1, b = 0, c = 1 the
        // index is 5, and bit 5 of 0x96 is 0, so the result bit is 0.
        uint32_t i = ((in.a >> bit) & 1) << 2 | ((in.b >> bit) & 1) << 1 | ((in.c >> bit) & 1);
        r |= ((lut >> i) & 1) << bit;
      }
      o.d = r;
    };
    mxd_add(cases, mxd_pairs(mxd_word("LOP3_R", {{"lut", lut}}), edge, m, 0x3C3C5A5A, 0, "lop3"));
  }
  // The immediate form's B: a 20-bit immediate sign-extended by bit 56.
  mxd_add(cases, mxd_pairs(mxd_word("LOP3_I", {{"lut", 0xC0}, {"imm", 0x00F0F}, {"imm_sign", 1}}), edge,
                           [](const mxd_in &in, mxd_out &o) { o.d = in.a & 0xFFF80F0Fu; }));
  mxd_check(cases);
}

// The bit-field helpers: position in bits 0-7 of the control word, length in bits 8-15.
static uint32_t bfe(uint32_t v, uint32_t ctl, bool sgn) {
  uint32_t pos = ctl & 0xFF, len = (ctl >> 8) & 0xFF;
  // A zero length has to leave early: the signed path below would otherwise shift by 32, which C++
  // leaves undefined.
  if (len == 0) return 0;
  // A field wholly above the word reads as zeros, or as copies of the sign bit when signed:
  // control 0x0120 on 0x80000000 gives all ones.
  if (pos >= 32) return sgn && (int32_t)v < 0 ? 0xFFFFFFFF : 0;
  // A field that runs over the top is cut at bit 31: control 0x2010 asks for 32 bits from bit 16
  // and gets 16.
  len = std::min(len, 32 - pos);
  // Length 32 is handled apart because 1u << 32 is undefined; after the clamp it can only occur at
  // position 0.
  if (!sgn) return len == 32 ? v : (v >> pos) & ((1u << len) - 1);
  // The left shift brings the field's top bit to bit 31, and the arithmetic right shift then
  // spreads it. Control 0x1008 on 0xF0F0F0F0 gives 0xF0F0F000, then 0xFFFFF0F0.
  return (uint32_t)((int32_t)(v << (32 - pos - len)) >> (32 - len));
}

static uint32_t bfi(uint32_t ins, uint32_t ctl, uint32_t base) {
  uint32_t pos = ctl & 0xFF, len = (ctl >> 8) & 0xFF;
  // Unlike an extract, an empty or out-of-range insert gives back the base unchanged.
  if (len == 0 || pos >= 32) return base;
  len = std::min(len, 32 - pos);
  uint32_t m = (len == 32 ? 0xFFFFFFFFu : (1u << len) - 1) << pos;
  // Only bits under the mask come from the insert. With ins 0x12345678, control 0x0804 and base
  // 0xA5A5A5A5 the mask is 0xFF0 and the result 0xA5A5A785.
  return (base & ~m) | ((ins << pos) & m);
}

TEST(MaxwellLogic, BitFieldsCountsAndPermutes) {
  // These reach each branch of the helpers: length 0, the full word, the single top bit (0x011F),
  // position 32 (0x0120), fields clipped at the top (0x2010, 0xFF00), and length 0 with a position
  // past the word (0x0021).
  const words ctls = {0x0000, 0x0800, 0x1008, 0x2000, 0x011F, 0x0120, 0x2010, 0x0804, 0xFF00, 0x0021};
  std::vector<mxd_case> cases;
  auto by_ctl = [&](uint64_t w, mxd_model m) {
    for (uint32_t a : edge)
      for (uint32_t b : ctls) {
        mxd_in in;
        in.a = a, in.b = b, in.c = 0xA5A5A5A5;
        cases.push_back({w, in, m, "", {}});
      }
  };
  by_ctl(mxd_word("BFE_R"), [](const mxd_in &in, mxd_out &o) { o.d = bfe(in.a, in.b, false); });
  by_ctl(mxd_word("BFE_R", {{"signed", 1}}), [](const mxd_in &in, mxd_out &o) { o.d = bfe(in.a, in.b, true); });
  by_ctl(mxd_word("BFI_R"), [](const mxd_in &in, mxd_out &o) { o.d = bfi(in.a, in.b, in.c); });
  mxd_add(cases, mxd_pairs(mxd_word("POPC_R"), edge, [](const mxd_in &in, mxd_out &o) { o.d = __builtin_popcount(in.b); }));
  mxd_add(cases, mxd_pairs(mxd_word("POPC_R", {{"inv", 1}}), edge,
                           [](const mxd_in &in, mxd_out &o) { o.d = __builtin_popcount(~in.b); }));
  // The answer is the number of the highest set bit, 28 for 0x12345678. Zero is split off because
  // __builtin_clz(0) is undefined.
  auto flo = [](uint32_t v) { return v == 0 ? 0xFFFFFFFFu : 31u - (uint32_t)__builtin_clz(v); };
  mxd_add(cases, mxd_pairs(mxd_word("FLO_R"), edge, [=](const mxd_in &in, mxd_out &o) { o.d = flo(in.b); }));
  // For a negative value the signed form looks for the highest clear bit, hence the inversion:
  // 0xF0F0F0F0 gives 27, and 0xFFFFFFFF, which has none, gives all ones.
  mxd_add(cases, mxd_pairs(mxd_word("FLO_R", {{"signed", 1}}), edge,
                           [=](const mxd_in &in, mxd_out &o) { o.d = (int32_t)in.b < 0 ? flo(~in.b) : flo(in.b); }));
  // PRMT picks each result byte by a nibble of its selector B: 0-3 from A, 4-7 from C.
  for (uint32_t a : {0x11223344u, 0xAABBCCDDu})
    for (uint32_t sel : {0x3210u, 0x7654u, 0x0123u, 0x4444u, 0x5140u, 0xFEDCu, 0xFFFF0000u}) {
      mxd_in in;
      in.a = a, in.b = sel, in.c = 0x55667788;
      cases.push_back({mxd_word("PRMT_R"), in, [](const mxd_in &i, mxd_out &o) {
                         uint32_t r = 0;
                         for (int k = 0; k < 4; k++) {
                           // The mask drops bit 3 of each nibble, so selector 0xFEDC acts as
                           // 0x7654, and selector bits above 15 are never read. With A =
                           // 0x11223344 and C = 0x55667788, selector 0x5140 gives 0x77338844.
                           uint32_t s = (i.b >> (4 * k)) & 7, v = s < 4 ? i.a >> (8 * s) : i.c >> (8 * (s - 4));
                           r |= (v & 0xFF) << (8 * k);
                         }
                         o.d = r;
                       }, "prmt", {}});
    }
  mxd_check(cases);
}

static bool combine(uint32_t op, bool a, bool b) { return op == 0 ? a && b : op == 1 ? a || b : a != b; }

static void set_pq(mxd_out &o, int p, int q, bool v, uint32_t op, bool pp) {
  // Q combines the inverted value with pp, so it is not simply the inverse of P: under AND with pp
  // false both become 0. P and Q must differ, since their bits are ORed in together.
  o.preds = (o.preds & ~(1u << p | 1u << q)) | (uint32_t)combine(op, v, pp) << p | (uint32_t)combine(op, !v, pp) << q;
}

TEST(MaxwellLogic, PredicateCombinationsConditionCodesAndMoves) {
  std::vector<mxd_case> cases;
  auto per_state = [&](uint64_t w, mxd_model m, const char *what, bool with_cc) {
    // Only predicates 0 to 2 vary. The 0x50 below presets 4 and 6, while the targets 3 and 5 start
    // clear, so stray writes on either side of a target show up.
    for (uint32_t preds = 0; preds < 8; preds++)
      for (uint32_t cc : {0u, 1u, 2u, 4u, 5u, 6u}) {
        if (!with_cc && cc) continue;
        mxd_in in;
        in.preds = preds | 0x50, in.cc = cc, in.d = 0x12345678;
        cases.push_back({w, in, m, what, {}});
      }
  };
  for (uint32_t op = 0; op < 3; op++) {
    // The two combining steps get different operations, so a translation that swaps bop_ab and bop
    // fails.
    uint32_t op2 = (op + 1) % 3;
    per_state(mxd_word("PSETP", {{"pa", 0}, {"pb", 1}, {"pb_neg", 1}, {"pp", 2}, {"bop_ab", op}, {"bop", op2}, {"p", 3}, {"q", 5}}),
              [=](const mxd_in &in, mxd_out &o) {
                bool v = combine(op, in.preds & 1, !(in.preds & 2));
                set_pq(o, 3, 5, v, op2, in.preds & 4);
              }, "psetp", false);
    per_state(mxd_word("PSET", {{"pa", 0}, {"pa_neg", 1}, {"pb", 1}, {"pp", 2}, {"bop_ab", op}, {"bop", op2}, {"bf", op & 1}}),
              [=](const mxd_in &in, mxd_out &o) {
                bool v = combine(op2, combine(op, !(in.preds & 1), in.preds & 2), in.preds & 4);
                o.d = v ? ((op & 1) ? 0x3f800000u : 0xFFFFFFFFu) : 0u;
              }, "pset", false);
  }
  static const char *const unused = nullptr;
  (void)unused;
  // Tests 7 and 8 are left out because they do not translate; SpecifiedFailures checks their
  // messages.
  for (uint32_t t : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u, 10u, 11u, 12u, 13u, 14u, 15u})
    per_state(mxd_word("CSETP", {{"test", t}, {"pp", 2}, {"bop", 0}, {"p", 3}, {"q", 5}}),
              [=](const mxd_in &in, mxd_out &o) {
                bool z = in.cc & 1, s = in.cc & 2;
                // Tests 9 to 14 repeat 1 to 6 in this model: 10 becomes 2, the zero flag. Test 15
                // would fold to 7, so it is decided before k is looked at.
                uint32_t k = t > 8 ? t - 8 : t;
                bool v = t == 15 ? true : t == 0 ? false : k == 1 ? s : k == 2 ? z : k == 3 ? z || s : k == 4 ? !z && !s
                                                             : k == 5 ? !z : !s;
                set_pq(o, 3, 5, v, 0, in.preds & 4);
              }, "csetp", true);
  // P2R and R2P through the byte selected by bits 41-42; the condition-code form packs zero, sign, carry.
  for (uint32_t byte = 0; byte < 4; byte++) {
    per_state(mxd_word("P2R_R", {{"byte", byte}}), [=](const mxd_in &in, mxd_out &o) {
      // B chooses which predicates are copied and A supplies all other bits. The mask has seven
      // bits, so bit 7 of the chosen byte also stays A's.
      uint32_t s = 8 * byte, m = (in.b & 0x7F) << s;
      o.d = (in.a & ~m) | ((in.preds & 0x7F) << s & m);
    }, "p2r", false);
    per_state(mxd_word("P2R_R", {{"byte", byte}, {"cc_flag", 1}}), [=](const mxd_in &in, mxd_out &o) {
      uint32_t s = 8 * byte, m = (in.b & 0xF) << s;
      o.d = (in.a & ~m) | (in.cc << s & m);
    }, "p2r cc", true);
    per_state(mxd_word("R2P_R", {{"byte", byte}}), [=](const mxd_in &in, mxd_out &o) {
      uint32_t s = 8 * byte;
      // Only predicates whose bit is set in B are loaded; the rest keep their old value.
      for (int p = 0; p < 7; p++)
        if ((in.b >> p) & 1) o.preds = (o.preds & ~(1u << p)) | ((in.a >> (s + p)) & 1) << p;
    }, "r2p", false);
  }
  uint32_t k = 0;
  // The cases are complete by now and their models read the operands from the input they are
  // given, so filling them here still reaches both sides. It must stay before mxd_check.
  for (auto &c : cases) {  // operands for the moves
    c.in.a = 0x9E3779B9u * ++k;
    c.in.b = k * 0x2545F491u;
  }
  mxd_check(cases);
}

TEST(MaxwellLogic, SpecifiedFailures) {
  struct row {
    uint64_t word;
    const char *error;
  } rows[] = {
      {mxa("MUFU", {{"fn", 6}}), "mufu 6"},
      {mxa("MUFU", {{"fn", 7}}), "mufu 7"},
      {mxa("MUFU", {{"fn", 9}}), "mufu 9"},
      {mxa("BFE_R", {{"brev", 1}}), "bfe brev"},
      {mxa("PRMT_R", {{"mode", 1}}), "prmt mode"},
      {mxa("PRMT_CC", {{"mode", 8}}), "prmt mode"},
      {mxa("R2P_I", {{"cc_flag", 1}}), "r2p cc"},
      {mxa("CSET", {{"rd", 1}}), "cset"},
      {mxa("CSETP", {{"test", 7}}), "condition code test 7"},
      {mxa("CSETP", {{"test", 8}}), "condition code test 8"},
      {mxa("CSETP", {{"test", 16}}), "condition code test 16"},
  };
  for (const auto &r : rows) {
    // Each word gets a program of its own, so the error compared is that word's and not an earlier
    // one's.
    mxa_program p;
    p.op(r.word);
    auto t = mxt_translate(p);
    EXPECT_FALSE(t->ok());
    EXPECT_STREQ(t->error(), r.error);
  }
}

TEST(MaxwellLogic, EveryFormWithRandomFieldsCompilesOrFailsAsSpecified) {
  // Entries are compared as prefixes, so one that ends in a space, such as "mufu ", accepts
  // whatever number follows.
  static const char *const allowed[] = {"mufu ", "bfe brev", "prmt mode", "r2p cc", "cset", "condition code test ",
                                        "cbuf index out of range", "unknown instruction",
                                        // the memory, attribute and texture instructions' own failures
                                        "ipa idx", "indexed ld a[]", "texture ", "too many textures",
                                        "3d shadow texture", "array lookup on a 3d texture", "bindless tex",
                                        "texs info ", "tlds info ", "txq type "};
  // The fixed seed makes every run draw the same words, so a failure can be repeated. Adding a
  // form or field shifts the draws of all later ones.
  std::mt19937_64 rng(21);
  for (const auto &f : mxa_forms()) {
    if (!strcmp(f.name, "BRX") || !strncmp(f.name, "BR", 2) || !strcmp(f.name, "SSY") || !strcmp(f.name, "PBK") ||
        !strcmp(f.name, "PCNT") || !strcmp(f.name, "SYNC") || !strcmp(f.name, "BRK") || !strcmp(f.name, "CONT") ||
        !strcmp(f.name, "EXIT") || !strcmp(f.name, "KIL"))
      continue;  // control flow has its own tests
    mxa_program p;
    for (int k = 0; k < 3; k++) {
      uint64_t w = mxa(f.name);
      // Random bits are masked in at the field's own position, leaving the form's opcode bits as
      // mxa set them.
      for (const auto &fl : f.fields) w = (w & ~mxa_field_mask(fl)) | (rng() & mxa_field_mask(fl));
      // IPA with a register in Ra and no index is a shape the table leaves unclaimed.
      if (!strcmp(f.name, "IPA")) w |= 0xFFull << 8;
      // This has to follow the field loop, which may have put a random guard into bits 16 to 19.
      w = (w & ~(0xFull << 16)) | 7ull << 16;  // unguarded, so every word is translated
      p.op(w);
    }
    auto t = mxt_translate(p);
    if (t->ok()) continue;
    bool known = false;
    for (const char *a : allowed) known = known || !strncmp(t->error(), a, strlen(a));
    // An unknown instruction may only be a word of an unclaimed shape that a random field value made.
    EXPECT_TRUE(known) << f.name << ": " << t->error();
    if (!strncmp(t->error(), "unknown instruction", 19)) ADD_FAILURE() << f.name << ": " << t->error();
  }
}
