// libFuzzer target for the renderer update on outside input: any update input (every section, sizes that
// lie, splitters, both mix forms, effects of every type) applied to a small renderer, followed by frames
// rendered from what it set up. Guest memory is a small host block holding the input too, so wave
// buffers, ADPCM tables and aux rings may point into it or anywhere else.
#include <cstdlib>
#include <cstring>

#include "os/audio/audren.h"
#include "../os/audio/audren_bare.h"
#include "../os/audio/audren_layout.h"
#include "fuzz_seeds.h"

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

// Seeds: update inputs from the tests' writer (audren_layout.h) behind a shape byte: a PCM voice on the
// final mix, an ADPCM voice through a submix in the 0xCAFEBABE form, a reverb and an I3DL2 reverb on the
// final mix, and a voice through a splitter to two mixes; wave buffers and tables point into the input's
// own bytes. Shape 0x09 is a REV8 renderer of 5 voices and one effect, 0x1D one with two effects, 0x0D
// a REV7 one, 0x05 REV5, 0x49 a REV7 one with a splitter.
void fuzz_write_seeds() {
  auto seed = [](const char *name, uint8_t shape, const update_builder &b) {
    std::vector<uint8_t> in = b.build();
    in.insert(in.begin(), shape);
    fuzz_seed(name, in);
  };
  upd_voice pcm;
  pcm.is_new = 1;
  pcm.wb[0].address = 0x1000;
  pcm.wb[0].size = 960;
  pcm.wb[0].end = 480;
  pcm.wb[0].loop = 1;
  pcm.wb[0].loop_count = -1;
  for (int j = 1; j < 4; j++) pcm.wb[j].sent = 1;
  update_builder plain;
  plain.resources = {resource_to(0, 0), resource_to(1, 1)};
  plain.voices = {pcm};
  plain.mixes = {identity_mix(2)};
  plain.sinks = {upd_sink{}};
  plain.pools = {2};
  seed("pcm_final_mix", 0x09, plain);
  seed("pcm_rev5", 0x05, plain);

  upd_voice adpcm = pcm;
  adpcm.format = FMT_ADPCM;
  adpcm.coefs = 0x800;
  adpcm.wb[0].context = 0x840;
  adpcm.mix = 1;
  update_builder sub = plain;
  sub.voices = {adpcm};
  sub.cafebabe = true;
  upd_mix final_mix = identity_mix(2), submix = identity_mix(2, 0);
  final_mix.id = 0;
  submix.id = 1;
  sub.mixes = {final_mix, submix};
  seed("adpcm_submix_cafebabe", 0x0D, sub);

  update_builder fx = plain;
  fx.effects = {reverb_rec(2, 0.5).b, i3dl2_rec(2, 1.5f, 0.8f).b};
  seed("reverbs", 0x1D, fx);

  update_builder split = plain;
  upd_voice via = pcm;
  via.mix = -1;
  via.splitter = 0;
  split.voices = {via};
  split.splitter_section = true;
  split.infos = {{0, {0, 1}}};
  upd_destination to_final{0, {}, 0, 1}, to_sub{1, {}, 1, 1};
  to_final.volume[0] = to_sub.volume[1] = 1;
  split.dests = {to_final, to_sub};
  split.mixes = {identity_mix(2), identity_mix(2, 0)};
  seed("splitter", 0x49, split);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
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
