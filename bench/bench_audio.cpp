// render_frame with 0, 32, 96 and 256 voices (half PCM16 at pitch 1.1, half ADPCM at pitch 0.9, both
// biquads on, each voice into six buffers of a submix) plus a 6-channel reverb (and, as a second row, the
// I3DL2 reverb), at 48 kHz and 240 samples a frame. "realtime" is the share of the frame's 5 ms spent.
#include <benchmark/benchmark.h>

#include "os/audio/audren.h"
#include "os/audio/audren_builder.h"  // tests/os

static void render(benchmark::State &state) {
  const uint32_t voices = (uint32_t)state.range(0);
  const bool i3 = state.range(1) != 0;
  test_renderer t(voices ? voices : 1, 240, 48000, '8', 2, 1);
  std::vector<int16_t> pcm(48000);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)((i * 7919) % 20000 - 10000);
  uint32_t pcm_at = put_pcm(0, pcm);
  uint32_t coefs = aud_scratch(1), adpcm = aud_scratch(2);
  const int16_t table[16] = {1800, -600, 2048, 0, 1024, 512, 0, 0, 3000, -1000, 500, 500, 100, 0, 0, 0};
  memcpy(kmem(coefs), table, 32);
  for (uint32_t i = 0; i < 8 * 4000; i++) kmem(adpcm)[i] = (uint8_t)(i % 8 == 0 ? (i / 8) % 0x70 : i * 31);
  update_builder b;
  for (uint32_t v = 0; v < voices; v++) {
    upd_voice x = pcm_voice(pcm_at, 48000);
    x.mix = 1;
    x.resources[0] = v;
    x.pitch = v % 2 ? 0.9f : 1.1f;
    if (v % 2) {
      x.format = FMT_ADPCM;
      x.coefs = coefs;
      x.wb[0] = {adpcm, 8 * 4000, 0, 14 * 4000, 1, 0, 0, -1, 0, 0, 0};
    }
    x.wb[0].loop = 1;
    x.wb[0].loop_count = -1;
    x.bq_enable[0] = x.bq_enable[1] = 1;
    int16_t k[5] = {3277, 6554, 3277, 4915, -3277};
    memcpy(x.bq[0], k, sizeof k);
    memcpy(x.bq[1], k, sizeof k);
    b.voices.push_back(x);
    upd_resource r{v, {}, 1};
    for (int d = 0; d < 6; d++) r.volume[d] = 0.1f;
    b.resources.push_back(r);
  }
  b.cafebabe = true;
  upd_mix final_mix = identity_mix(6);
  upd_mix sub = identity_mix(6, 0);
  sub.id = 1;
  b.mixes = {final_mix, sub};
  b.sinks = {upd_sink{}};
  b.sinks[0].inputs = 6;
  effect_rec fx = i3 ? i3dl2_rec(6, 2.0f, 50.0f) : reverb_rec(6, 2.0);
  fx.at<int32_t>(4, 1);
  b.effects = {fx.b};
  t.update(b);
  std::vector<float> frame(240 * AUD_OUT);
  for (auto _ : state) {
    render_frame(t.r, frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["realtime"] = benchmark::Counter((double)state.iterations() * 0.005,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(render)->ArgsProduct({{0, 32, 96, 256}, {0, 1}})->ArgNames({"voices", "i3dl2"})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
