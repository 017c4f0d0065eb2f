// libFuzzer target for the renderer update on outside input: any update input (every section, sizes that
// lie, splitters, both mix forms, effects of every type) applied to a small renderer, followed by frames
// rendered from what it set up. Guest memory is a small host block holding the input too, so wave
// buffers, ADPCM tables and aux rings may point into it or anywhere else.
#include <cstdlib>
#include <cstring>

#include "os/audren.h"
#include "../os/audren_bare.h"

static uint8_t s_guest[1 << 16];

const uint8_t *aud_guest(uint64_t address, uint64_t size) {
  if (address >= sizeof s_guest || size > sizeof s_guest - address) return nullptr;
  return s_guest + address;
}
bool aud_env_set(const char *) { return false; }
long aud_env_number(const char *) { return 0; }
bool pause_held() { return false; }

static audren *make_renderer(uint8_t shape) {
  uint32_t revision = 0x00564552u | (uint32_t)('4' + (shape % 5)) << 24;
  return bare_renderer((shape & 1) ? 240 : 17, 1 + (shape >> 1 & 7), 3, 1 + (shape >> 4 & 3), (shape >> 6) & 3,
                       revision);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  audren *r = make_renderer(data[0]);
  memset(s_guest, 0, sizeof s_guest);
  memcpy(s_guest, data, size < sizeof s_guest ? size : sizeof s_guest);
  // The input exactly as long as the fuzzer made it (a heap copy, so ASan sees reads past its end).
  uint8_t *in = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
  memcpy(in, data + 1, size - 1);
  size_t out_size = 64 + (data[0] * 37) % 4096;
  uint8_t *out = (uint8_t *)malloc(out_size);
  for (int pass = 0; pass < 2; pass++) {
    audren_update(r, in, size - 1, out, out_size);
    for (int f = 0; f < 3; f++) render_frame(r, r->frame_buf);
  }
  free(in);
  free(out);
  bare_renderer_free(r);
  return 0;
}
