// libFuzzer target for the [Actions...] sections: any settings-file text parses without overruns, every
// binding it stores has at most 3 alternatives of 1-3 inputs, every message fits its 400 bytes, and the
// profile's own text parses back to the same profile.
#include <string>

#include "fuzz_act.h"

static void check_profile(const action_profile &p) {
  for (const act_binding_set &s : p.set)
    for (const auto &table : s.table)
      for (const ActBinding &b : table) {
        if (b.set > 1 || b.count > ACT_ALTS) abort();
        for (uint32_t a = 0; a < b.count; a++)
          if (b.alt[a].n < 1 || b.alt[a].n > ACT_CHORD) abort();
      }
  if (p.SharedInteractFrames < 0 || p.SharedInteractFrames > 30 || p.Scheme < 0 || p.Scheme > 2) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  act_set_log(check_message);
  std::string text((const char *)data, size);
  static action_profile p, back;
  act_parse(text.c_str(), &p);
  check_profile(p);
  static char out[1 << 20];
  size_t n = act_format(&p, out, sizeof out);
  if (n != act_format_length(&p)) abort();
  act_parse(out, &back);
  // Class flags of tables with no set record are not written back.
  for (int s = 0; s < 2; s++)
    for (int c = 0; c < ACT_CLASSES; c++) {
      bool any = false;
      for (const ActBinding &b : p.set[s].table[1 + c]) any |= b.set == 1;
      if (!any) p.set[s].class_on[c] = 0;
    }
  if (memcmp(&p, &back, sizeof p) != 0) abort();
  return 0;
}
