// Rendering: decoding (exact ADPCM frames worked by hand), the resampler's three-sample delay and its
// pitch guards, loops, volume ramps, submix order and routing, the sink, stopped renderers; sox's biquad
// as the filter oracle, and sox/ffprobe/ffmpeg on the debug wave file for rate, layout and a resampled tone.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "audren_builder.h"
#include "os/kernel/kernel.h"

namespace {

// Most tests put samples in guest memory, describe voices, mixes and sinks in an update, and
// compare the frames the renderer returns with values worked out by hand or by a second
// calculation in the test. The order is update, then settle where exact samples are wanted from
// the first frame, then one call per frame. Others have the renderer write a wave file and let
// command-line tools measure it, reading their printed text through a shell. Expected samples
// start three places late because of the resampler's delay. Renderers are built afresh for each
// table row, so no history leaks between cases.
std::string run(const std::string &cmd) {
  std::string out;
  // Error output is joined in because sox prints its stat report there.
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  // An empty result makes the callers' text searches fail, so a command that could not start shows
  // up as a failed test.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string temp_dir() {
  // A writable array, since mkdtemp replaces the X's in place. The directory stays until the
  // caller removes it.
  char tmpl[] = "/tmp/vorn_audio_XXXXXX";
  return mkdtemp(tmpl);
}

// Output channel c of sample k on the 16-bit scale.
float at16(const std::vector<float> &f, uint32_t k, uint32_t c = 0) { return f[k * AUD_OUT + c] * 32768.0f; }

TEST(AudrenMix, AdpcmFramesByHand) {
  // Coefficient pairs on a scale where 2048 is 1.0. Pair 2 is therefore twice the last sample
  // minus the one before: with history 100 and 50 it predicts 200 - 50 = 150. In a frame's header
  // byte the high nibble picks the pair and the low nibble is the shift, so 0x1C with nibble 7
  // gives 7 << 12 = 28672.
  const int16_t coefs[16] = {0, 0, 2048, 0, 4096, -2048};
  struct row {
    const char *what;
    std::vector<uint8_t> data;
    uint64_t index;
    int16_t h1, h2;
    int16_t want, want_h1, want_h2;
  } rows[] = {
      {"scale 0, pair 0, high nibble 7", {0x00, 0x7F}, 0, 0, 0, 7, 7, 0},
      {"low nibble F is -1, rounding toward minus infinity", {0x00, 0x7F}, 1, 0, 0, -1, -1, 0},
      {"scale 12, pair 1", {0x1C, 0x77}, 0, 0, 0, 28672, 28672, 0},
      {"clamped at 32,767", {0x1C, 0x77}, 1, 28672, 0, 32767, 32767, 28672},
      {"pair 2 from the history", {0x20, 0x00}, 0, 100, 50, 150, 150, 100},
      {"negative nibble 8 at scale 3", {0x03, 0x80}, 0, 0, 0, -64, -64, 0},
      {"second frame's header", {0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x30}, 14, 0, 0, 6, 6, 0},
      {"nibble past the data: 0, history kept", {0x00, 0x11, 0x11}, 4, 9, 8, 0, 9, 8},
  };
  for (const row &w : rows) {
    // Copies, because the decoder updates the history through these pointers and the table row is
    // const.
    int16_t h1 = w.h1, h2 = w.h2;
    EXPECT_EQ(adpcm_sample(w.data.data(), w.data.size(), w.index, coefs, &h1, &h2), w.want) << w.what;
    EXPECT_EQ(h1, w.want_h1) << w.what;
    EXPECT_EQ(h2, w.want_h2) << w.what;
  }
}

TEST(AudrenMix, AdpcmVoiceLoadsContextAndEndsInsideAFrame) {
  test_renderer t;
  const int16_t coefs[16] = {0, 0, 2048, 0, 4096, -2048};
  uint32_t table = aud_scratch(1), ctx = aud_scratch(2), data = aud_scratch(3);
  memcpy(kmem(table), coefs, 32);
  // The frame's header byte, then the last two decoded samples, newest first.
  int16_t context[3] = {0x20, 100, 50};
  memcpy(kmem(ctx), context, 6);
  uint8_t frame[3] = {0x20, 0x00, 0x00};  // 4 samples in the data, then zeros to the frame's end
  memcpy(kmem(data), frame, 3);
  upd_voice v;
  v.is_new = 1;
  v.format = FMT_ADPCM;
  v.coefs = table;
  // The buffer claims 14 samples but holds 3 bytes: one header and two bytes of nibbles, which
  // make 4 samples.
  v.wb[0] = {data, 3, 0, 14, 0, 0, 0, 0, ctx, 0, 0};
  t.update(plain_update({v}));
  t.settle();
  std::vector<float> f = t.frame();
  // 150, then 4096 x 150 - 2048 x 100 ... with nibble 0: 200, 250, 300.
  float want[] = {0, 0, 0, 150, 200, 250, 300, 0, 0, 0};
  // Three zeros of delay come first. After the fourth decoded sample the output drops to 0 instead
  // of going on to 350, since samples past the data ignore the prediction.
  for (int k = 0; k < 10; k++) EXPECT_EQ(at16(f, k), want[k]) << k;
}

TEST(AudrenMix, PitchGuardsAndThreeSampleDelay) {
  struct row {
    float pitch;
    uint32_t rate;
  } rows[] = {{1.0f, 48000}, {9.0f, 48000}, {NAN, 48000}, {0.0f, 48000}, {-1.0f, 48000}, {1.0f, 0}};
  std::vector<int16_t> pcm(480);
  // A steady slope makes neighbours differ by 37, so a shift of a single sample is caught.
  for (int i = 0; i < 480; i++) pcm[i] = (int16_t)(i * 37 - 9000);
  uint32_t a = put_pcm(0, pcm);
  for (const row &w : rows) {
    test_renderer t;
    upd_voice v = pcm_voice(a, 480);
    v.pitch = w.pitch;
    v.rate = w.rate;
    t.update(plain_update({v}));
    t.settle();
    // Two frames, so the join is covered too: sample 240 must be pcm[237].
    std::vector<float> f1 = t.frame(), f2 = t.frame();
    for (uint32_t k = 0; k < 480; k++) {
      float got = k < 240 ? at16(f1, k) : at16(f2, k - 240);
      ASSERT_EQ(got, k < 3 ? 0.0f : (float)pcm[k - 3]) << "pitch " << w.pitch << " rate " << w.rate << " k " << k;
    }
  }
}

// The spline written out from its definition, frame by frame over one long buffer, against the renderer.
TEST(AudrenMix, ResamplerFollowsTheSpline) {
  // The fastest pitch, 7.9, uses about 11,376 samples in six frames, so the data never runs out.
  const uint32_t N = 240, total = 20000;
  std::vector<int16_t> pcm(total);
  uint32_t seed = 99;
  for (int16_t &s : pcm) {
    seed = seed * 1664525u + 1013904223u;
    s = (int16_t)((int32_t)(seed >> 16) % 30000);
  }
  for (float pitch : {1.37f, 0.5f, 2.0f, 0.731f, 7.9f}) {
    test_renderer t;
    upd_voice v = pcm_voice(put_pcm(0, pcm), total);
    v.pitch = pitch;
    t.update(plain_update({v}));
    t.settle();
    // Kept in float, and computed in the same order as the renderer, because the comparison below
    // is exact.
    float step = pitch, fraction = 0;
    int16_t history[4] = {};
    size_t consumed = 0;
    for (int f = 0; f < 6; f++) {
      float span = fraction + (float)N * step;
      // Whole source samples to take in this frame. At pitch 1.37 the first span is 328.8, so 328
      // are taken and about 0.8 is carried into the next frame.
      uint32_t needed = (uint32_t)span;
      // Four samples of history, the new ones, then spare zeros, so that reading up to i + 3 stays
      // inside the buffer.
      std::vector<float> b(4 + needed + 4, 0.0f);
      for (int k = 0; k < 4; k++) b[k] = history[k];
      for (uint32_t k = 0; k < needed; k++) b[4 + k] = consumed + k < total ? pcm[consumed + k] : 0;
      std::vector<float> got = t.frame();
      for (uint32_t l = 0; l < N; l++) {
        float x = fraction + (float)l * step;
        // The limit guards against rounding that would carry x past the samples taken.
        uint32_t i = std::min((uint32_t)x, needed);
        float u = x - (float)i, p0 = b[i], p1 = b[i + 1], p2 = b[i + 2], p3 = b[i + 3];
        // A Catmull-Rom curve between p1 and p2. At u = 0 it gives p1, which for the first output
        // is history[1], three places before the first new sample; that is the delay.
        float want = p1 + u * (0.5f * (p2 - p0) +
                               u * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 + u * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
        ASSERT_EQ(at16(got, l), want) << "pitch " << pitch << " frame " << f << " sample " << l;
      }
      // The last four samples become the next frame's history, so the curve runs on across the
      // join.
      for (int k = 0; k < 4; k++) history[k] = (int16_t)b[needed + k];
      consumed += needed;
      fraction = span - (float)needed;
      // Rounding in the subtraction could leave the range from 0 up to 1, so such a remainder is
      // dropped.
      if (fraction < 0 || fraction >= 1) fraction = 0;
    }
  }
}

TEST(AudrenMix, LoopsPlayTheirPasses) {
  std::vector<int16_t> pcm(10);
  for (int i = 0; i < 10; i++) pcm[i] = (int16_t)(100 * (i + 1));
  uint32_t a = put_pcm(0, pcm);
  test_renderer t;
  upd_voice v = pcm_voice(a, 10);
  // The buffer plays once in full, then the part from sample 4 up to but not including 8 plays
  // twice more.
  v.wb[0].loop = 1;
  v.wb[0].loop_count = 2;
  v.wb[0].loop_start = 4;
  v.wb[0].loop_end = 8;
  t.update(plain_update({v}));
  t.settle();
  std::vector<float> f = t.frame();
  std::vector<int> want = {0, 0, 0};
  for (int i = 0; i < 10; i++) want.push_back(pcm[i]);
  for (int pass = 0; pass < 2; pass++)
    for (int i = 4; i < 8; i++) want.push_back(pcm[i]);
  // The sound takes 3 + 10 + 8 = 21 samples; the other 19 must be silence.
  want.resize(40, 0);
  for (int k = 0; k < 40; k++) EXPECT_EQ(at16(f, k), (float)want[k]) << k;
  aud_decoder &d = t.r->decoders[0];
  // Both loop passes belong to one wave buffer, so it counts as consumed once and its slot is free
  // again.
  EXPECT_EQ(d.consumed, 1u);
  EXPECT_EQ(d.valid[0], 0);
  // Looping for ever keeps playing until the voice is stopped.
  test_renderer u;
  v.wb[0].loop_count = -1;
  u.update(plain_update({v}));
  // Six frames are 1,440 samples, far beyond the 10 in the buffer, so sound at the end can only
  // come from looping.
  for (int i = 0; i < 5; i++) u.frame();
  std::vector<float> g = u.frame();
  EXPECT_NE(at16(g, 100), 0.0f);
  // Marks the record as a change to the running voice and not a new one.
  v.is_new = 0;
  v.play = 1;
  u.update(plain_update({v}));
  // The frame right after the stop request is not checked; silence is required from the one after
  // it.
  u.frame();
  g = u.frame();
  for (int k = 0; k < 240; k++) ASSERT_EQ(at16(g, k), 0.0f) << k;
  EXPECT_EQ(u.r->voices[0].play_state, VOICE_STOPPED);
}

TEST(AudrenMix, VolumeRampFromPreviousVolume) {
  std::vector<int16_t> pcm(4800, 1000);
  test_renderer t;
  upd_voice v = pcm_voice(put_pcm(0, pcm), 4800);
  v.volume = 0;
  t.update(plain_update({v}));
  // This frame makes 0 the previous volume and also fills the resampler's history, so the ramp
  // below is not mixed up with the three-sample delay.
  t.frame();
  v.is_new = 0;
  v.volume = 1;
  t.update(plain_update({v}));
  std::vector<float> f = t.frame();
  // The gain climbs evenly over the frame, so sample 120 is at 500. Full volume is reached only
  // with the next frame, which is then exact.
  for (int l = 0; l < 240; l++) EXPECT_NEAR(at16(f, l), 1000.0f * l / 240, 1e-2) << l;
  f = t.frame();
  for (int l = 0; l < 240; l++) ASSERT_EQ(at16(f, l), 1000.0f) << l;
}

// Routing cases: where a constant voice lands after one frame.
TEST(AudrenMix, SubmixOrderAndRouting) {
  // With a constant signal, any sample after the delay shows the total gain of the route.
  std::vector<int16_t> pcm(2400, 1000);
  uint32_t a = put_pcm(0, pcm);
  struct row {
    const char *what;
    uint32_t submixes;
    std::vector<std::pair<uint32_t, upd_mix>> mixes;  // id, record
    int32_t voice_mix;
    float want;
  } rows[] = {
      {"chain 3 > 2 > 1 > final, deepest first", 4,
       {{1, identity_mix(1, 0)}, {2, identity_mix(1, 1)}, {3, identity_mix(1, 2)}}, 3, 1000},
      {"a submix sent to itself adds nothing", 4, {{1, identity_mix(1, 1)}}, 1, 0},
      {"a submix at index 64 is never run", 70, {{64, identity_mix(1, 0)}}, 64, 0},
      {"submix volume times matrix", 2, {{1, [] { upd_mix m = identity_mix(1, 0); m.volume = 0.5f; return m; }()}}, 1, 500},
  };
  // Only the first frame is read, so a chain run in the wrong order would fail: a submix mixed
  // before its source has nothing to pass on yet.
  for (const row &w : rows) {
    test_renderer t(4, 240, 48000, '8', w.submixes);
    update_builder b = plain_update({pcm_voice(a, 2400)});
    b.voices[0].mix = w.voice_mix;
    b.cafebabe = true;
    b.mixes[0].id = 0;
    for (auto &[id, m] : w.mixes) {
      // A copy, because the table row is const and the id has to be filled in.
      upd_mix rec = m;
      rec.id = (int32_t)id;
      b.mixes.push_back(rec);
    }
    t.update(b);
    t.settle();
    std::vector<float> f = t.frame();
    EXPECT_EQ(at16(f, 10), w.want) << w.what;
  }
}

TEST(AudrenMix, SplitterAndSinkChannels) {
  std::vector<int16_t> pcm(2400, 1000);
  uint32_t a = put_pcm(0, pcm);
  test_renderer t(4, 240, 48000, '8', 4, 4, 1);
  update_builder b = plain_update({pcm_voice(a, 2400)}, 6);
  // The voice goes to no mix of its own; splitter 0 sends it on to destination 5.
  b.voices[0].mix = -1;
  b.voices[0].splitter = 0;
  b.splitter_section = true;
  b.infos = {{0, {5}}};
  upd_destination d{5};
  d.volume[1] = 0.5f;
  // Buffer 3 gets the full signal but lies outside the sink's two inputs, so it must not reach the
  // output.
  d.volume[3] = 1.0f;
  b.dests = {d};
  b.sinks[0].inputs = 2;  // a stereo sink over a 6-buffer final mix
  t.update(b);
  // Without this the gain would ramp up from 0 over the frame, and sample 10 would be far below
  // 500.
  t.r->dests[5].prev[1] = 0.5f;  // as if it had played before
  std::vector<float> f = t.frame();
  EXPECT_EQ(at16(f, 10, 0), 0.0f);
  EXPECT_EQ(at16(f, 10, 1), 500.0f);
  for (uint32_t c = 2; c < 6; c++) EXPECT_EQ(at16(f, 10, c), 0.0f) << c;
}

TEST(AudrenMix, StoppedRendererIsSilentAndStillSignals) {
  std::vector<int16_t> pcm(2400, 1000);
  test_renderer t;
  t.update(plain_update({pcm_voice(put_pcm(0, pcm), 2400)}));
  t.r->state = 1;
  for (int i = 0; i < 3; i++) {
    // Cleared each time, so every tick has to signal anew.
    t.r->event->signalled = 0;
    audren_frame_out(t.r);
    EXPECT_EQ(t.r->event->signalled, 1);
    for (uint32_t k = 0; k < 240 * AUD_OUT; k++) ASSERT_EQ(t.r->frame_buf[k], 0.0f);
  }
  EXPECT_EQ(t.r->rendered.load(), 0u);
  EXPECT_EQ(t.r->decoders[0].played, 0u);  // no voice advanced
  // Running again, the voice goes on from its start: one frame is rendered and 240 samples are
  // played.
  t.r->state = 0;
  audren_frame_out(t.r);
  EXPECT_EQ(t.r->rendered.load(), 1u);
  EXPECT_EQ(t.r->decoders[0].played, 240u);
}

// sox's biquad is y = (b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2) / a0; the renderer adds a1 and a2.
TEST(AudrenMix, BiquadMatchesSox) {
  const uint32_t n = 240 * 42;
  std::vector<int16_t> noise(n);
  uint32_t seed = 12345;
  for (int16_t &s : noise) {
    seed = seed * 1664525u + 1013904223u;
    s = (int16_t)((int32_t)(seed >> 16) % 8000);
  }
  // Coefficients on a scale where 16384 is 1.0, in the order b0, b1, b2, a1, a2.
  const int16_t k0[5] = {3277, 6554, 3277, 4915, -3277}, k1[5] = {12000, -8000, 3000, -2000, -4000};
  std::string dir = temp_dir();
  {
    // The enclosing block closes the file, so all samples are on disk before sox reads them.
    std::ofstream in(dir + "/noise.raw", std::ios::binary);
    in.write((const char *)noise.data(), 2 * n);
  }
  auto sox_filter = [](const int16_t *k) {
    char e[200];
    snprintf(e, sizeof e, " biquad %.10f %.10f %.10f 1 %.10f %.10f", k[0] / 16384.0, k[1] / 16384.0, k[2] / 16384.0,
             -k[3] / 16384.0, -k[4] / 16384.0);
    return std::string(e);
  };
  struct row {
    bool first, second;
  } rows[] = {{true, false}, {false, true}, {true, true}};
  for (const row &w : rows) {
    std::string cmd = "sox -t s16 -r 48000 -c 1 " + dir + "/noise.raw -t f32 " + dir + "/sox.raw";
    // sox takes effects after the output name and applies them in that order, so the first filter
    // feeds the second as in the voice.
    if (w.first) cmd += sox_filter(k0);
    if (w.second) cmd += sox_filter(k1);
    run(cmd);
    std::ifstream so(dir + "/sox.raw", std::ios::binary);
    std::vector<float> want(n);
    so.read((char *)want.data(), 4 * n);
    // A short or absent result file stops the test here, before zeros are taken for sox's answer.
    ASSERT_EQ((size_t)so.gcount(), 4ull * n) << cmd;

    test_renderer t;
    upd_voice v = pcm_voice(put_pcm(0, noise), n);
    v.bq_enable[0] = w.first;
    v.bq_enable[1] = w.second;
    memcpy(v.bq[0], k0, sizeof k0);
    memcpy(v.bq[1], k1, sizeof k1);
    t.update(plain_update({v}));
    t.settle();
    std::vector<float> got;
    for (int f = 0; f < 42; f++) {
      std::vector<float> fr = t.frame();
      for (uint32_t l = 0; l < 240; l++) got.push_back(fr[l * AUD_OUT]);
    }
    // The renderer is three samples late, so the last three of sox's have no partner. The
    // tolerance is about an eighth of a 16-bit step.
    for (uint32_t i = 0; i + 3 < n; i++) ASSERT_NEAR(got[i + 3], want[i], 4e-6) << cmd << " at " << i;
  }
  run("rm -rf " + dir);
}

double sox_rough_frequency(const std::string &file) {
  std::string out = run("sox " + file + " -n remix 1 stat");
  size_t at = out.find("Rough   frequency:");
  // 18 is the length of the label, so the number is read from just after it. A missing label gives
  // -1, which fails the caller's check.
  return at == std::string::npos ? -1 : atof(out.c_str() + at + 18);
}

// A 1 kHz tone recorded at 32 kHz, played by 48 kHz and 32 kHz renderers through the debug wave file.
TEST(AudrenMix, WaveFileOfAResampledTone) {
  struct row {
    uint32_t renderer_rate;
  } rows[] = {{48000}, {32000}};
  // 3,200 samples hold exactly 100 cycles of 32 samples, so the loop joins without a click or a
  // jump in phase.
  std::vector<int16_t> tone(3200);
  for (int i = 0; i < 3200; i++) tone[i] = (int16_t)std::lround(16000 * std::sin(2 * M_PI * 1000 * i / 32000.0));
  uint32_t a = put_pcm(0, tone);
  for (const row &w : rows) {
    std::string dir = temp_dir(), wav = dir + "/out.wav";
    // The variable is set only while the renderer is built, so renderers of later tests do not
    // write to this file.
    setenv("VORN_AUDIO_WAV", wav.c_str(), 1);
    test_renderer t(4, 240, w.renderer_rate);
    unsetenv("VORN_AUDIO_WAV");
    upd_voice v = pcm_voice(a, 3200);
    v.rate = 32000;
    v.wb[0].loop = 1;
    v.wb[0].loop_count = -1;
    t.update(plain_update({v}));
    // 512 is twice 256, so the header has just been rewritten when the tools read the still open
    // file.
    for (int f = 0; f < 512; f++) audren_frame_out(t.r);
    // Samples still in the stream's buffer would otherwise be missing from the file.
    fflush(t.r->wav);
    std::string info = run("sox --i " + wav);
    EXPECT_NE(info.find("Sample Rate    : " + std::to_string(w.renderer_rate)), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("32-bit Floating Point PCM"), std::string::npos) << info;
    std::string probe = run("ffprobe -v error -show_streams " + wav);
    EXPECT_NE(probe.find("codec_name=pcm_f32le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channel_layout=stereo"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(w.renderer_rate)), std::string::npos) << probe;
    EXPECT_NEAR(sox_rough_frequency(wav), 1000.0, 3.0) << w.renderer_rate;
    // Any stretch of 5 ms below -50 dB counts as a gap, which would show frames lost or the loop
    // broken.
    std::string silence = run("ffmpeg -hide_banner -i " + wav + " -af silencedetect=n=-50dB:d=0.005 -f null -");
    EXPECT_EQ(silence.find("silence_start"), std::string::npos) << silence;
    std::string stats = run("sox " + wav + " -n stat");
    size_t at = stats.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << stats;
    EXPECT_NEAR(atof(stats.c_str() + at + 18), 16000.0 / 32768, 0.01);
    run("rm -rf " + dir);
  }
}

uint32_t wav_data_length(const std::string &file) {
  std::ifstream f(file, std::ios::binary);
  char h[68] = {};
  // The buffer starts as zeros, so a file too short to hold the field reads as length 0.
  f.read(h, sizeof h);
  uint32_t n;
  memcpy(&n, h + 64, 4);
  return n;
}

// The length fields are rewritten every 256 frames, and also when the renderer stops and at exit, so a
// standard reader sees every frame written.
TEST(AudrenMix, WaveFileLengthsAtStopAndAtExit) {
  std::vector<int16_t> tone(4800);
  for (int i = 0; i < 4800; i++) tone[i] = (int16_t)std::lround(8000 * std::sin(2 * M_PI * 500 * i / 48000.0));
  uint32_t a = put_pcm(0, tone);
  std::string dir = temp_dir(), wav = dir + "/out.wav";
  setenv("VORN_AUDIO_WAV", wav.c_str(), 1);
  test_renderer t(4, 240, 48000);
  unsetenv("VORN_AUDIO_WAV");
  upd_voice v = pcm_voice(a, 4800);
  v.wb[0].loop = 1;
  v.wb[0].loop_count = -1;
  t.update(plain_update({v}));
  // 240 samples of 2 channels at 4 bytes, 1,920 bytes in all.
  const uint32_t frame_bytes = 240 * 2 * 4;
  for (int f = 0; f < 300; f++) audren_frame_out(t.r);
  fflush(t.r->wav);
  // 300 frames are in the file, but the header still tells the 256 of its last rewrite.
  EXPECT_EQ(wav_data_length(wav), 256 * frame_bytes);
  t.r->state = 1;  // Stop: the next tick rewrites the header
  audren_frame_out(t.r);
  // The stopped tick adds no samples, and its rewrite reaches the disk without a flush from the
  // test.
  EXPECT_EQ(wav_data_length(wav), 300 * frame_bytes);
  // 300 frames of 240 samples.
  EXPECT_NE(run("sox --i " + wav).find("= 72000 samples"), std::string::npos) << run("sox --i " + wav);
  t.r->state = 0;
  for (int f = 0; f < 10; f++) audren_frame_out(t.r);
  // The finish takes no argument, so the renderer has to be registered first to be found by it.
  ASSERT_TRUE(audio_track(t.r));
  audio_wav_finish();  // what the exit does
  EXPECT_EQ(t.r->wav, nullptr);
  EXPECT_EQ(wav_data_length(wav), 310 * frame_bytes);
  std::string info = run("sox --i " + wav);
  // 310 frames of 240 samples: the 300 before the stop and the 10 after it.
  EXPECT_NE(info.find("= 74400 samples"), std::string::npos) << info;
  audren_frame_out(t.r);  // frames after the finish go nowhere
  EXPECT_EQ(wav_data_length(wav), 310 * frame_bytes);
  run("rm -rf " + dir);
}

}  // namespace
