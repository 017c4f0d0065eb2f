// A test-side Maxwell assembler. Its field table (form -> fixed bits and named fields) was written from
// the instruction descriptions on its own, not from the translator's table, so a misread bit shows up as
// a disagreement instead of being shared. Programs are built with labels and scheduling words.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct mxa_field {
  const char *name;
  int lo, width;
  uint32_t dflt;
};

struct mxa_form {
  const char *name;   // the translator's row name it must be claimed by
  const char *fixed;  // bits 63 down to 48 ('0', '1', 'x')
  uint64_t low_mask, low_value;
  std::vector<mxa_field> fields;
};

const std::vector<mxa_form> &mxa_forms();
const mxa_form *mxa_find(const char *name);
uint64_t mxa_fixed_mask(const mxa_form &f);
uint64_t mxa_fixed_value(const mxa_form &f);
uint64_t mxa_field_mask(const mxa_field &f);

using mxa_args = std::initializer_list<std::pair<const char *, int64_t>>;
// Encodes one instruction; an unknown form or field, or a value that does not fit, aborts the test.
uint64_t mxa(const char *form, mxa_args args = {});
uint64_t mxa(const char *form, const std::vector<std::pair<const char *, int64_t>> &args);
bool mxa_has_field(const char *form, const char *field);

// A program: instructions at byte offsets 8, 16, 24, 40, ... (every fourth word is a scheduling word).
struct mxa_program {
  int stage = 5;
  uint32_t output_map = 0;  // fragment header: components written per render target
  bool writes_depth = false;
  std::vector<uint64_t> words{0};
  std::vector<std::pair<size_t, std::string>> fixups;  // word index -> label for its 24-bit offset
  std::vector<std::pair<std::string, uint32_t>> labels;

  uint32_t pc() const;  // byte offset of the next instruction
  mxa_program &op(uint64_t w);
  mxa_program &op(const char *form, mxa_args args = {}) { return op(mxa(form, args)); }
  // A branch-like form whose offset field (bits 20-43) names a label.
  mxa_program &to(const char *form, const char *label, mxa_args args = {});
  mxa_program &label(const char *name);
  uint32_t label_pc(const char *name) const;
  // The code as the translator takes it: header for graphics stages, then the words, ended by EXIT and
  // a branch to itself.
  std::vector<uint8_t> bytes(bool end = true) const;
};

// Scheduling words carry no instruction; any value will do.
constexpr uint64_t MXA_SCHED = 0x001F8000FC0007E0ull;
