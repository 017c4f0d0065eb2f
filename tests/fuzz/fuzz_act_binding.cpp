// libFuzzer target for one binding value: no overruns, at most 3 alternatives of 1-3 inputs, messages
// within 400 bytes, and a binding that parsed whole formats to a text that parses to the same binding.
#include <string>

#include "fuzz_act.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  act_set_log(check_message);
  std::string text((const char *)data, size);
  ActBinding b, back;
  act_parse_binding(text.c_str(), &b);
  if (b.set != 1 || b.count > ACT_ALTS) abort();
  for (uint32_t a = 0; a < b.count; a++)
    if (b.alt[a].n < 1 || b.alt[a].n > ACT_CHORD) abort();
  char out[256];
  act_format_binding(&b, out, sizeof out);
  if (!act_parse_binding(out, &back) || memcmp(&b, &back, sizeof b) != 0) abort();
  input_code code;
  act_parse_input(text.c_str(), &code);
  return 0;
}
