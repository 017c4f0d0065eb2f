// libFuzzer target for the module patch readers: byte 0 picks IPS/IPS32 or the text patch form and
// whether the module is main (code patches queued) or a subsdk (written at once), byte 1 which of two
// mods the patch comes from; the rest is the file. Nothing may be written outside the module's image,
// and the overlap report runs over what the inputs so far patched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mods_patch.h"

extern "C" uint8_t *g_guest_base;
uint8_t *g_guest_base;

namespace {
const uint32_t k_base = 0x10000, k_size = 0x8000, k_window = 0x20000;
const char k_id[] = "0123456789ABCDEF00112233445566778899AABBCCDDEEFF0011223344556677";
int g_inputs;
}  // namespace

// The deferred queue is the code patcher's: here it only checks what it is given.
void mods_queue_code(guest_module *m, uint32_t offset, uint32_t length, const uint8_t *bytes, const char *, const char *) {
  if ((uint64_t)offset + length > m->image_size || !bytes) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static uint8_t *window = [] {
    uint8_t *w = (uint8_t *)malloc(k_window);
    memset(w, 0x5A, k_window);
    return w;
  }();
  g_guest_base = window;
  if (size < 2) return 0;
  static guest_module m;
  snprintf(m.name, sizeof m.name, "%s", data[0] & 2 ? "main" : "subsdk1");
  m.base = k_base;
  m.image_size = k_size;
  m.text_offset = 0;
  m.text_size = 0x4000;
  patch_job job = {&m, data[1] & 1 ? "ModA" : "ModB", "fuzz", 0, 0, 0};
  if (data[0] & 1) mods_parse_pchtxt(&job, (const char *)data + 2, size - 2, k_id);
  else mods_parse_ips(&job, data + 2, size - 2);
  static uint8_t guard[k_base];
  if (!guard[0]) memset(guard, 0x5A, sizeof guard);
  if (memcmp(window, guard, k_base) != 0 || memcmp(window + k_base + k_size, guard, k_window - k_base - k_size) != 0)
    abort();  // a write outside the module's image
  if (++g_inputs % 8 == 0) mods_report_overlaps(&m);
  return 0;
}
