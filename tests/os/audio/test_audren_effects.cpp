// Effects on a mix's buffers: aux exactly (the test plays the game's side of the rings), the buffer mixer,
// and the two reverbs by their properties: pass-through when disabled, bounded and finite at extreme
// parameters over 60 s, more late energy with a longer decay, lines kept across a density change.
#include <cmath>

#include "audren_builder.h"

namespace {

// Each test describes effects in an update, lets the renderer take it in, then writes samples
// straight into the first mix's buffers and applies the effects without rendering a voice. The
// results are read back from the same buffers, so tests whose outputs are also inputs must refill
// them before each run. Effect state such as ring offsets and delay lines lives in the renderer
// and carries over from run to run, and also across a second send.
struct effect_bench {
  test_renderer t;
  explicit effect_bench(uint32_t frame = 240) : t(4, frame) {}
  // The position in fx is the effect's slot in the renderer, so sending a changed record at the
  // same position updates the same effect.
  void send(const std::vector<effect_rec> &fx, uint32_t buffers = 6) {
    update_builder b;
    b.mixes = {identity_mix(buffers)};
    for (const effect_rec &e : fx) b.effects.push_back(e.b);
    t.update(b);
  }
  // Buffers lie one after another, frame samples each, with no bounds check: i must be below the
  // count given to send.
  float *buf(uint32_t i) { return t.r->mixes[0].samples + (size_t)i * t.r->frame; }
  void run() { apply_effects(t.r, &t.r->mixes[0]); }
};

TEST(AudrenEffects, AuxRingsExact) {
  // The ring length is no multiple of the frame, so the third frame wraps: it covers positions 16
  // to 19, then 0 to 3.
  const uint32_t N = 8, L = 20, send = aud_scratch(4), ret = aud_scratch(5);
  effect_bench fx(N);
  memset(kmem(send), 0, 0x80 + 4 * L);
  memset(kmem(ret), 0, 0x80 + 4 * L);
  // Each return sample names its own position, so the output shows which one was read.
  for (uint32_t i = 0; i < L; i++) kmem_write32(ret + 0x80 + 4 * i, 1000 + i);
  effect_rec aux = effect_head(EFFECT_AUX, true);
  aux.at<int8_t>(0x20, 0).at<int8_t>(0x38, 1).at<uint32_t>(0x50, 1).at<uint32_t>(0x58, L);
  aux.at<uint64_t>(0x60, send).at<uint64_t>(0x70, ret);
  fx.send({aux}, 2);
  const float in[N] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 3e9f, -3e9f, 7.0f};
  // Halves round to the even neighbour, so 1.5 and 2.5 both give 2. 3e9 is held at 2147483520, the
  // largest float below 2^31.
  const int32_t sent[N] = {0, 2, 2, 0, -2, 2147483520, INT32_MIN, 7};
  for (int frame = 0; frame < 3; frame++) {
    memcpy(fx.buf(0), in, sizeof in);
    fx.run();
    for (uint32_t l = 0; l < N; l++) {
      uint32_t pos = (8 * frame + l) % L;
      EXPECT_EQ((int32_t)kmem_read32(send + 0x80 + 4 * pos), sent[l]) << frame << " " << l;
      EXPECT_EQ(fx.buf(1)[l], (float)(1000 + pos)) << frame << " " << l;
    }
    // The offsets after the three frames are 8, 16 and 4.
    EXPECT_EQ(kmem_read32(send + 0x44), (8u * (frame + 1)) % L);
    EXPECT_EQ(kmem_read32(ret + 0x40), (8u * (frame + 1)) % L);
  }
  // Disabled: offsets (and 0x4C) cleared in both blocks, input copied to output.
  kmem_write32(send + 0x4C, 5);
  // A neighbouring word that the reset must leave alone.
  kmem_write32(send + 0x48, 9);
  aux.at<uint8_t>(2, 0).at<uint8_t>(1, 0);
  fx.send({aux}, 2);
  memcpy(fx.buf(0), in, sizeof in);
  fx.run();
  EXPECT_EQ(kmem_read32(send + 0x44), 0u);
  EXPECT_EQ(kmem_read32(ret + 0x40), 0u);
  EXPECT_EQ(kmem_read32(send + 0x4C), 0u);
  EXPECT_EQ(kmem_read32(send + 0x48), 9u);
  EXPECT_EQ(memcmp(fx.buf(1), in, sizeof in), 0);
  // Ring length 0: nothing sent, zeros out.
  aux.at<uint8_t>(2, 1).at<uint32_t>(0x58, 0);
  fx.send({aux}, 2);
  memcpy(fx.buf(0), in, sizeof in);
  // A leftover value, so that zeros prove the output was written and not just skipped.
  fx.buf(1)[0] = 77;
  fx.run();
  for (uint32_t l = 0; l < N; l++) EXPECT_EQ(fx.buf(1)[l], 0.0f);
}

TEST(AudrenEffects, BufferMixerSkipsBadEntries) {
  effect_bench fx(4);
  effect_rec m = effect_head(EFFECT_BUFFER_MIXER, true);
  // Only the first entry counts, and it adds to what the output holds: 1 + 100 x 0.5 = 51.
  int8_t ins[3] = {0, -1, 0}, outs[3] = {1, 1, 7};  // a negative index and one past the mix
  for (int j = 0; j < 3; j++) m.at<int8_t>(0x20 + j, ins[j]).at<int8_t>(0x38 + j, outs[j]).at(0x50 + 4 * j, 0.5f);
  m.at<uint32_t>(0xB0, 3);
  fx.send({m}, 2);
  for (int l = 0; l < 4; l++) fx.buf(0)[l] = 100, fx.buf(1)[l] = 1;
  fx.run();
  for (int l = 0; l < 4; l++) EXPECT_EQ(fx.buf(1)[l], 51.0f);
}

std::vector<float> noise_block(uint32_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float &s : v) {
    // The unsigned product wraps by definition, so a seed always gives the same block. The shift
    // leaves 24 bits, so samples run from 0 to 32766.
    seed = seed * 1664525u + 1013904223u;
    s = (float)((int32_t)(seed >> 8) % 32767);
  }
  return v;
}

TEST(AudrenEffects, DisabledReverbsPassInputBitForBit) {
  for (bool i3 : {false, true}) {
    effect_bench fx;
    effect_rec e = i3 ? i3dl2_rec(6, 2.0f, 50.0f, false) : reverb_rec(6, 2.0, false);
    // Outputs on other buffers than the inputs, so the copy itself is checked.
    for (int c = 0; c < 6; c++) e.at<int8_t>(0x26 + c, (int8_t)(6 + c));
    fx.send({e}, 12);
    std::vector<float> in = noise_block(6 * 240, 7);
    for (int c = 0; c < 6; c++) memcpy(fx.buf(c), in.data() + 240 * c, 240 * 4);
    fx.run();
    for (int c = 0; c < 6; c++) EXPECT_EQ(memcmp(fx.buf(6 + c), in.data() + 240 * c, 240 * 4), 0) << i3 << c;
  }
}

TEST(AudrenEffects, ReverbsBoundedAtExtremesFor60Seconds) {
  for (bool i3 : {false, true}) {
    effect_bench fx;
    effect_rec e = i3 ? i3dl2_rec(6, 20.0f, 100.0f) : reverb_rec(6, 100.0);
    if (!i3) e.fixed(0x4C, 1.0).fixed(0x50, 0.0).fixed(0x44, 2.0).fixed(0x58, 2.0);
    fx.send({e}, 6);
    float peak = 0;
    bool finite = true;
    // A frame of 240 samples lasts 5 ms at 48 kHz, so 200 frames make a second.
    for (int f = 0; f < 60 * 200; f++) {
      std::vector<float> in = noise_block(6 * 240, 11 + f);
      for (int c = 0; c < 6; c++) memcpy(fx.buf(c), in.data() + 240 * c, 240 * 4);
      fx.run();
      for (int c = 0; c < 6; c++)
        for (int l = 0; l < 240; l++) {
          float v = fx.buf(c)[l];
          // Tracked apart from the peak because std::max keeps the old peak when the new value is
          // NaN.
          finite &= std::isfinite(v);
          peak = std::max(peak, std::fabs(v));
        }
      if (!finite) break;
    }
    EXPECT_TRUE(finite) << i3;
    EXPECT_LT(peak, 1e8f) << i3;
  }
}

// Energy of the impulse response after its first second.
double late_energy(bool i3, double decay) {
  effect_bench fx;
  effect_rec e = i3 ? i3dl2_rec(1, (float)decay, 50.0f) : reverb_rec(1, decay);
  fx.send({e}, 6);
  double energy = 0;
  for (int f = 0; f < 3 * 200; f++) {
    // The output lands in the input buffer, so without clearing it the last frame's output would
    // be fed in again.
    memset(fx.buf(0), 0, 240 * 4);
    if (f == 0) fx.buf(0)[0] = 30000;
    fx.run();
    // Frames 200 to 599 are the second and third seconds.
    if (f >= 200)
      for (int l = 0; l < 240; l++) energy += (double)fx.buf(0)[l] * fx.buf(0)[l];
  }
  return energy;
}

TEST(AudrenEffects, LongerDecayGivesMoreLateEnergy) {
  for (bool i3 : {false, true}) {
    double short_decay = late_energy(i3, 1.0), long_decay = late_energy(i3, 4.0);
    EXPECT_GT(long_decay, 2 * short_decay) << i3;
    EXPECT_GT(long_decay, 0.0) << i3;
  }
}

TEST(AudrenEffects, I3dl2DensityChangeKeepsLines) {
  effect_bench fx;
  effect_rec e = i3dl2_rec(2, 2.0f, 0.0f);
  fx.send({e}, 6);
  // A reference into the renderer, so the checks after the second send see the updated state.
  const aud_i3dl2 &st = fx.t.r->effects[0].i3dl2;
  ASSERT_EQ(st.initialised, 1u);
  // Noise fills the lines first; comparing empty lines would prove nothing.
  for (int f = 0; f < 20; f++) {
    std::vector<float> in = noise_block(480, 3 + f);
    memcpy(fx.buf(0), in.data(), 240 * 4);
    memcpy(fx.buf(1), in.data() + 240, 240 * 4);
    fx.run();
  }
  const float *line = st.fdn[0].buf;
  std::vector<float> before(line, line + st.fdn[0].max + 1);
  uint32_t write_before = st.fdn[0].write, read = st.fdn[0].read;
  e.at<uint8_t>(1, 0).at(0x60, 100.0f);
  fx.send({e}, 6);
  EXPECT_EQ(st.fdn[0].buf, line);
  EXPECT_EQ(std::vector<float>(st.fdn[0].buf, st.fdn[0].buf + st.fdn[0].max + 1), before);
  EXPECT_EQ(st.fdn[0].read, read);
  EXPECT_NE(st.fdn[0].write, write_before);
  // The read position stays and the write position moves to the new delay ahead of it, wrapping in
  // a ring of max + 1 samples. With max 9, read 5 and delay 7, write would be 12 % 10 = 2.
  EXPECT_EQ(st.fdn[0].write, (read + st.fdn[0].delay) % (st.fdn[0].max + 1));
  // Three channels are not taken at all.
  effect_bench three;
  three.send({i3dl2_rec(3, 2.0f, 50.0f), reverb_rec(3, 2.0)}, 6);
  EXPECT_EQ(three.t.r->effects[0].i3dl2.initialised, 0u);
  EXPECT_EQ(three.t.r->effects[1].reverb.initialised, 0u);
}

TEST(AudrenEffects, ReverbDecayZeroUsesTheFloorExponent) {
  effect_bench fx;
  effect_rec e = reverb_rec(2, 0.0);
  e.fixed(0x4C, 1.0);  // no high-frequency filter: b = 1
  fx.send({e}, 6);
  const aud_reverb &rv = fx.t.r->effects[0].reverb;
  // All four lines get the same gain, about 0.0707, whatever their own delay.
  for (int i = 0; i < 4; i++) EXPECT_NEAR(rv.line_gain[i], 0.1f * 0.7071f, 1e-6f) << i;
}

}  // namespace
