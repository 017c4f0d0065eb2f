/*
 * Builds 64-bit Maxwell instruction words from a table of forms and strings them into small test
 * programs. A form gives the fixed bits, and its fields give a place, width and default for the
 * rest. mxa() encodes one word from these, and the mxa_program methods append such words, putting
 * a scheduling word before each group of three. Branches to labels are only noted while a program
 * is built. bytes() resolves them at the end, so a label may be defined after the branch that uses
 * it. Mistakes in names or values abort the process.
 */
#include "nvn/maxwell_asm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Shared fields.
#define RD {"rd", 0, 8, 0}
#define RA {"ra", 8, 8, 0}
#define PRED {"pred", 16, 3, 7}, {"pred_neg", 19, 1, 0}
#define RB {"rb", 20, 8, 0}
#define CBUF {"cb_off", 20, 14, 0}, {"cb_idx", 34, 5, 0}
// The sign is a field of its own: imm = -1 fills just the 19 low bits, and imm_sign must be passed
// as well to set bit 56.
#define IMM20 {"imm", 20, 19, 0}, {"imm_sign", 56, 1, 0}
#define CC_TEST {"cc", 0, 5, 15}
#define OFF24 {"off", 20, 24, 0}

// Fields are name, lowest bit, width, default; the two numbers before them are the mask and value
// of fixed bits below bit 48. The vector is filled during static initialization, so encoding from
// another file's static initializer may find it empty.
static const std::vector<mxa_form> forms = {
    {"MOV32I", "000000010000xxxx", 0, 0, {RD, PRED, {"imm32", 20, 32, 0}, {"lanes", 12, 4, 15}}},
    {"MOV_R", "0101110010011xxx", 0, 0, {RD, PRED, RB, {"lanes", 39, 4, 15}}},
    {"MOV_C", "0100110010011xxx", 0, 0, {RD, PRED, CBUF, {"lanes", 39, 4, 15}}},
    {"MOV_I", "0011100x10011xxx", 0, 0, {RD, PRED, IMM20, {"lanes", 39, 4, 15}}},
    {"IADD_R", "0101110000010xxx", 0, 0,
     {RD, RA, PRED, RB, {"x", 43, 1, 0}, {"cc_set", 47, 1, 0}, {"neg_b", 48, 1, 0}, {"neg_a", 49, 1, 0}, {"sat", 50, 1, 0}}},
    {"IADD_C", "0100110000010xxx", 0, 0,
     {RD, RA, PRED, CBUF, {"x", 43, 1, 0}, {"cc_set", 47, 1, 0}, {"neg_b", 48, 1, 0}, {"neg_a", 49, 1, 0}, {"sat", 50, 1, 0}}},
    {"IADD_I", "0011100x00010xxx", 0, 0,
     {RD, RA, PRED, IMM20, {"x", 43, 1, 0}, {"cc_set", 47, 1, 0}, {"neg_b", 48, 1, 0}, {"neg_a", 49, 1, 0}, {"sat", 50, 1, 0}}},
    {"ISETP_R", "010110110110xxxx", 0, 0,
     {{"q", 0, 3, 7}, {"p", 3, 3, 0}, RA, PRED, RB, {"pp", 39, 3, 7}, {"pp_neg", 42, 1, 0}, {"x", 43, 1, 0},
      {"bop", 45, 2, 0}, {"signed", 48, 1, 1}, {"cmp", 49, 3, 1}}},
    {"ISETP_C", "010010110110xxxx", 0, 0,
     {{"q", 0, 3, 7}, {"p", 3, 3, 0}, RA, PRED, CBUF, {"pp", 39, 3, 7}, {"pp_neg", 42, 1, 0}, {"x", 43, 1, 0},
      {"bop", 45, 2, 0}, {"signed", 48, 1, 1}, {"cmp", 49, 3, 1}}},
    {"ISETP_I", "0011011x0110xxxx", 0, 0,
     {{"q", 0, 3, 7}, {"p", 3, 3, 0}, RA, PRED, IMM20, {"pp", 39, 3, 7}, {"pp_neg", 42, 1, 0}, {"x", 43, 1, 0},
      {"bop", 45, 2, 0}, {"signed", 48, 1, 1}, {"cmp", 49, 3, 1}}},
    {"LDC", "1110111110010xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, {"off", 20, 16, 0}, {"cb_idx", 36, 5, 0}, {"size", 48, 3, 4}}},
    {"STG", "1110111011011xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, OFF24, {"e", 45, 1, 0}, {"size", 48, 3, 4}}},
    // Memory, attributes, special registers and textures.
    {"LDG", "1110111011010xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, OFF24, {"e", 45, 1, 0}, {"size", 48, 3, 4}}},
    {"LDL", "1110111101000xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, OFF24, {"size", 48, 3, 4}}},
    {"STL", "1110111101010xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, OFF24, {"size", 48, 3, 4}}},
    {"IPA", "11100000xxxxxxxx", 0, 0,
     {RD, {"ra", 8, 8, 255}, PRED, {"rm", 20, 8, 255}, {"attr", 28, 10, 0}, {"idx", 38, 1, 0}, {"sat", 51, 1, 0},
      {"mode", 54, 2, 0}}},
    {"ALD", "1110111111011xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, {"attr", 20, 10, 0}, {"count", 47, 2, 0}}},
    {"AST", "1110111111110xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, {"attr", 20, 10, 0}, {"count", 47, 2, 0}}},
    {"S2R", "1111000011001xxx", 0, 0, {RD, PRED, {"sr", 20, 8, 0}}},
    {"SHFL", "1110111100010xxx", 0, 0,
     {RD, RA, PRED, {"lane", 20, 8, 0}, {"lane_imm", 28, 1, 0}, {"mode", 30, 2, 0}, {"p", 48, 3, 7}}},
    {"TEX", "110000xxxx111xxx", 0, 0,
     {RD, RA, PRED, RB, {"array", 28, 1, 0}, {"dim", 29, 2, 1}, {"mask", 31, 4, 15}, {"handle", 36, 13, 0},
      {"dc", 50, 1, 0}, {"offset", 54, 1, 0}, {"lod", 55, 3, 0}}},
    {"TEX_B", "1101111010111xxx", 0, 0, {RD, RA, PRED, RB}},
    {"TEXS", "1101x00xxxxxxxxx", 0, 0,
     {RD, RA, PRED, RB, {"rd2", 28, 8, 255}, {"handle", 36, 13, 0}, {"sel", 50, 3, 0}, {"info", 53, 4, 1}, {"full", 59, 1, 1}}},
    {"TLDS", "1101x01xxxxxxxxx", 0, 0,
     {RD, RA, PRED, RB, {"rd2", 28, 8, 255}, {"handle", 36, 13, 0}, {"sel", 50, 3, 0}, {"info", 53, 4, 2}, {"full", 59, 1, 1}}},
    {"TXQ", "1101111101001xxx", 0, 0,
     {RD, {"ra", 8, 8, 255}, PRED, {"query", 22, 6, 1}, {"mask", 31, 4, 15}, {"handle", 36, 13, 0}}},
    {"BRA", "111000100100xxxx", 1u << 5, 0, {CC_TEST, PRED, OFF24}},
    {"BRX", "111000100101xxxx", 1u << 5, 0, {CC_TEST, RA, PRED, OFF24}},
    {"SSY", "111000101001xxxx", 1u << 5, 0, {PRED, OFF24}},
    {"PBK", "111000101010xxxx", 1u << 5, 0, {PRED, OFF24}},
    {"PCNT", "111000101011xxxx", 1u << 5, 0, {PRED, OFF24}},
    {"EXIT", "111000110000xxxx", 0, 0, {CC_TEST, PRED}},
    {"KIL", "111000110011xxxx", 0, 0, {CC_TEST, PRED}},
    {"BRK", "111000110100xxxx", 0, 0, {CC_TEST, PRED}},
    {"CONT", "111000110101xxxx", 0, 0, {CC_TEST, PRED}},
    {"SYNC", "1111000011111xxx", 0, 0, {CC_TEST, PRED}},
    {"BAR", "1111000010101xxx", 0, 0, {PRED}},
    {"MEMBAR", "1110111110011xxx", 0, 0, {PRED}},
    {"DEPBAR", "1111000011110xxx", 0, 0, {PRED}},
    {"NOP", "0101000010110xxx", 0, 0, {PRED}},
};

const std::vector<mxa_form> &mxa_forms() { return forms; }

const mxa_form *mxa_find(const char *name) {
  for (const auto &f : forms)
    if (!strcmp(f.name, name)) return &f;
  return nullptr;
}

// Character 0 of the pattern is bit 63 and character 15 is bit 48. BRA fixes the top twelve bits
// and, through low_mask, bit 5, which gives 0xFFF0000000000020.
uint64_t mxa_fixed_mask(const mxa_form &f) {
  uint64_t m = f.low_mask;
  for (int b = 0; b < 16; b++)
    if (f.fixed[b] != 'x') m |= 1ull << (63 - b);
  return m;
}

uint64_t mxa_fixed_value(const mxa_form &f) {
  uint64_t v = f.low_value;
  for (int b = 0; b < 16; b++)
    if (f.fixed[b] == '1') v |= 1ull << (63 - b);
  return v;
}

// Width 64 is handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t mxa_field_mask(const mxa_field &f) { return ((f.width == 64 ? ~0ull : (1ull << f.width) - 1)) << f.lo; }

// Being noreturn lets mxa() use the form after its null check and label_pc() end without a return.
[[noreturn]] static void asm_error(const char *what, const char *form, const char *field) {
  fprintf(stderr, "mxa: %s (%s %s)\n", what, form, field ? field : "");
  abort();
}

uint64_t mxa(const char *name, mxa_args args) {
  const mxa_form *f = mxa_find(name);
  if (!f) asm_error("unknown form", name, nullptr);
  uint64_t w = mxa_fixed_value(*f);
  // A plain OR is enough for the defaults, as the fields cover bits the form leaves open.
  for (const auto &fl : f->fields) w |= (uint64_t)fl.dflt << fl.lo;
  for (const auto &[field, value] : args) {
    const mxa_field *fl = nullptr;
    for (const auto &x : f->fields)
      if (!strcmp(x.name, field)) fl = &x;
    if (!fl) asm_error("unknown field", name, field);
    uint64_t limit = 1ull << fl->width;
    uint64_t v = (uint64_t)value;
    // Signed values must fit the field as two's complement.
    if (value < 0) {
      // A field takes both signed and unsigned values: 3 bits accept -4 to 7, and -1 is stored as
      // 7.
      if (value < -(int64_t)(limit / 2)) asm_error("value does not fit", name, field);
      v = (uint64_t)value & (limit - 1);
    } else if (v >= limit) {
      asm_error("value does not fit", name, field);
    }
    // The field is cleared first, or the default's bits would mix with the value: pred 2 over the
    // default 7 would stay 7. If a field is given twice, the last value wins.
    w = (w & ~mxa_field_mask(*fl)) | (v << fl->lo);
  }
  return w;
}

// Address of the next instruction, stepping over a scheduling word still to be added: 8 in an
// empty program, 40 after three instructions.
uint32_t mxa_program::pc() const {
  size_t i = words.size();
  if ((i & 3) == 0) i++;
  return (uint32_t)(i * 8);
}

mxa_program &mxa_program::op(uint64_t w) {
  if ((words.size() & 3) == 0) words.push_back(MXA_SCHED);
  words.push_back(w);
  return *this;
}

mxa_program &mxa_program::to(const char *form, const char *lbl, mxa_args args) {
  op(mxa(form, args));
  // The index is taken after op(), which may have pushed a scheduling word ahead of the branch.
  fixups.push_back({words.size() - 1, lbl});
  return *this;
}

mxa_program &mxa_program::label(const char *name) {
  labels.push_back({name, pc()});
  return *this;
}

// The first definition wins if a name is used twice.
uint32_t mxa_program::label_pc(const char *name) const {
  for (const auto &[n, at] : labels)
    if (n == name) return at;
  asm_error("unknown label", name, nullptr);
}

std::vector<uint8_t> mxa_program::bytes(bool end) const {
  // Working on a copy keeps the closing code and patched offsets out of the program, so it can be
  // extended and serialized again.
  mxa_program p = *this;
  if (end) {
    p.op("EXIT");
    // The label sits between EXIT and BRA, so the last branch jumps to itself.
    p.label("__end");
    p.to("BRA", "__end");
  }
  for (const auto &[index, lbl] : p.fixups) {
    // Offsets count from the word after the branch, even if that is a scheduling word. A
    // self-branch at index 5 has pc 40, so 40 - 48 = -8, stored as 0xFFFFF8.
    int64_t off = (int64_t)p.label_pc(lbl.c_str()) - (int64_t)(index * 8 + 8);
    // This replaces any "off" passed to to(), whose form must keep its offset in bits 20 to 43.
    p.words[index] = (p.words[index] & ~(0xFFFFFFull << 20)) | (((uint64_t)off & 0xFFFFFF) << 20);
  }
  std::vector<uint8_t> out;
  // Stages other than 5 get a 128-byte header, zero except for the output map at 120 and the depth
  // flag at 124. Label addresses don't count it.
  if (stage != 5) {
    out.resize(128);
    memcpy(&out[120], &output_map, 4);
    uint32_t flags = writes_depth ? 2 : 0;
    memcpy(&out[124], &flags, 4);
  }
  size_t at = out.size();
  out.resize(at + p.words.size() * 8);
  memcpy(&out[at], p.words.data(), p.words.size() * 8);
  return out;
}
