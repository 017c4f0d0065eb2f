// The renderer update against inputs written from the layout tables: section sizes in the output header,
// revision variants, pools, the sent byte, loops, splitters, mixes in both forms, sinks, effect statuses,
// and hostile inputs whose sizes lie about what they hold.
#include "audren_builder.h"
#include "os/loader/loader_fixture.h"

namespace {

TEST(AudrenUpdate, HeaderSizes) {
  struct row {
    char rev;
    uint32_t voices_open, voices_sent, effects_sent, perf;
    uint32_t voice_size, effect_size, perf_size, info_size;
  } rows[] = {
      {'8', 4, 4, 2, 0, 64, 32, 0, 16},
      {'5', 4, 1, 1, 8, 64, 16, 16, 16},
      {'4', 4, 2, 0, 0, 64, 0, 0, 0},
      {'7', 2000, 3, 1, 0, 16384, 16, 0, 16},  // 2,000 voices open as 1,024
  };
  for (const row &w : rows) {
    test_renderer t(w.voices_open, 240, 48000, w.rev);
    update_builder b;
    b.revision = rev_word(w.rev);
    b.pools = {1, 2};
    for (uint32_t i = 0; i < w.voices_sent; i++) b.voices.push_back(upd_voice{});
    b.effects.assign(w.effects_sent, std::vector<uint8_t>(192));
    if (w.effects_sent) b.effects[0][2] = 1;  // enabled, the rest disabled
    b.sinks = {upd_sink{}};
    b.perf = w.perf;
    std::vector<uint8_t> out = t.update(b, 0x10000);
    EXPECT_EQ(out32(out, 0x00), rev_word(w.rev));
    EXPECT_EQ(out32(out, 0x04), 176u);
    EXPECT_EQ(out32(out, 0x08), 32u);
    EXPECT_EQ(out32(out, 0x0C), w.voice_size) << w.rev;
    EXPECT_EQ(out32(out, 0x14), w.effect_size);
    EXPECT_EQ(out32(out, 0x1C), 32u);
    EXPECT_EQ(out32(out, 0x20), w.perf_size);
    EXPECT_EQ(out32(out, 0x28), w.info_size);
    EXPECT_EQ(out32(out, 0x3C), 64 + 32 + w.voice_size + w.effect_size + 32 + w.perf_size + 176 + w.info_size);
    // The effect statuses follow the statuses of the voices that were present.
    size_t fx = 64 + 32 + 16 * w.voices_sent;
    if (w.effects_sent) {
      EXPECT_EQ(out[fx], 3u);
    }
    if (w.effects_sent > 1) {
      EXPECT_EQ(out[fx + 16], 4u);
    }
  }
}

TEST(AudrenUpdate, PoolStates) {
  test_renderer t;
  update_builder b;
  b.pools = {0, 1, 2, 3, 4, 5, 7};
  std::vector<uint8_t> out = t.update(b);
  uint32_t want[] = {0, 1, 3, 3, 5, 5, 7};
  for (int i = 0; i < 7; i++) EXPECT_EQ(out32(out, 64 + 16 * i), want[i]) << i;
}

TEST(AudrenUpdate, RenderInfoCarriesFrameCount) {
  test_renderer t(4, 240, 48000, '5');
  update_builder b;
  b.revision = rev_word('5');
  b.voices = {upd_voice{}};
  for (int i = 0; i < 3; i++) t.frame();
  std::vector<uint8_t> out = t.update(b);
  size_t info = 64 + 4 * 16 + 176;  // no pools, effects, sinks or performance section
  EXPECT_EQ(out64(out, info - 3 * 16), 3u);
}

TEST(AudrenUpdate, SentByteAndLoopsByRevision) {
  struct row {
    char rev;
    uint8_t sent;
    int32_t loop_count;
    bool taken;
    int32_t stored_count;
    uint32_t stored_loop_end;
  } rows[] = {
      {'8', 0, 2, true, 2, 90},
      {'8', 1, 2, false, 0, 0},
      {'7', 0, 2, true, -1, 0},
  };
  for (const row &w : rows) {
    test_renderer t(4, 240, 48000, w.rev);
    upd_voice v = pcm_voice(aud_scratch(0), 100);
    v.wb[0].sent = w.sent;
    v.wb[0].loop = 1;
    v.wb[0].loop_count = w.loop_count;
    v.wb[0].loop_start = 10;
    v.wb[0].loop_end = 90;
    update_builder b = plain_update({v});
    b.revision = rev_word(w.rev);
    t.update(b);
    const aud_wavebuf &got = t.r->voices[0].wb[0];
    EXPECT_EQ(got.handed_over == 0, w.taken) << w.rev << (int)w.sent;
    EXPECT_EQ(got.loop_count, w.stored_count);
    EXPECT_EQ(got.loop_end, w.stored_loop_end);
    if (!w.taken) continue;
    // Sent again with 0: taken again every update.
    t.frame();
    EXPECT_EQ(got.handed_over, 1);
    b.voices[0].is_new = 0;
    t.update(b);
    EXPECT_EQ(got.handed_over, 0);
  }
}

TEST(AudrenUpdate, VoiceFieldsAndStatus) {
  test_renderer t;
  std::vector<int16_t> pcm(480, 1000);
  upd_voice v = pcm_voice(put_pcm(0, pcm), 480);
  upd_voice w;
  w.is_new = 1;
  w.wavebuf_count = 0;
  w.channels = 9;  // taken as 6
  for (uint32_t &id : w.resources) id = 1;
  w.bq_enable[1] = 1;
  w.bq[1][0] = 8192;
  w.bq[1][3] = -16384;
  t.update(plain_update({v, w}));
  const aud_voice &rv = t.r->voices[1];
  EXPECT_EQ(rv.channels, 6);
  EXPECT_EQ(rv.bq[1][0], 0.5f);
  EXPECT_EQ(rv.bq[1][3], -1.0f);
  EXPECT_EQ(rv.bq_new[1], 1);
  EXPECT_EQ(rv.reset_pending, 1);
  t.frame();
  v.is_new = 0;
  std::vector<uint8_t> out = t.update(plain_update({v}));
  // 240 samples played of the buffer, nothing consumed yet.
  EXPECT_EQ(out64(out, 64), 240u);
  EXPECT_EQ(out32(out, 72), 0u);
  // A voice no longer carried as in use is not rendered.
  update_builder none = plain_update({});
  t.update(none);
  EXPECT_EQ(t.r->voices[0].in_use, 0);
}

TEST(AudrenUpdate, MixFormsByRevision) {
  struct row {
    char rev;
    bool cafebabe;
    int32_t id;
    uint32_t mix_with_volume;  // the mix the record lands on
  } rows[] = {
      {'7', true, 2, 2},
      {'8', true, 3, 3},
      {'6', true, 2, 0},  // below 7 the magic is not looked for: plain records from mix 0
      {'8', false, 2, 0},
  };
  for (const row &w : rows) {
    test_renderer t(4, 240, 48000, w.rev);
    update_builder b;
    b.revision = rev_word(w.rev);
    b.cafebabe = w.cafebabe;
    upd_mix m = identity_mix(4);
    m.volume = 0.25f;
    m.id = w.id;
    b.mixes = {m};
    t.update(b);
    bool plain_magic = w.rev == '6' && w.cafebabe;
    for (uint32_t i = plain_magic ? 1 : 0; i < t.r->mix_count; i++)
      EXPECT_EQ(t.r->mixes[i].volume, i == w.mix_with_volume && !plain_magic ? 0.25f : 0.0f) << w.rev << " mix " << i;
    if (w.rev == '6' && w.cafebabe) {
      // The magic word lands on mix 0 as its volume and the record is cut by the 32-byte prefix.
      float magic;
      uint32_t word = 0xCAFEBABE;
      memcpy(&magic, &word, 4);
      EXPECT_EQ(memcmp(&t.r->mixes[0].volume, &magic, 4), 0);
    }
  }
}

TEST(AudrenUpdate, SplittersAndDestinations) {
  test_renderer t(4, 240, 48000, '8', 4, 4, 2);
  update_builder b;
  b.splitter_section = true;
  b.infos = {{0, {5, 7}}, {9, {1}}, {1, {70000}}};  // id 9 is past the splitter count
  upd_destination d5{5};
  d5.volume[0] = 0.5f;
  d5.mix = 1;
  upd_destination big{70000};
  upd_destination d7{7};
  d7.in_use = 0;
  b.dests = {d5, big, d7};
  t.update(b);
  ASSERT_NE(t.r->splitters, nullptr);
  EXPECT_EQ(t.r->splitters[0].count, 2u);
  EXPECT_EQ(t.r->splitters[0].ids[1], 7);
  EXPECT_EQ(t.r->splitters[1].ids[0], 70000);
  EXPECT_EQ(t.r->dest_capacity, 69u);  // id 5 grows it to 5 + 64; 70,000 is skipped
  EXPECT_EQ(t.r->dests[5].volume[0], 0.5f);
  EXPECT_EQ(t.r->dests[5].prev[0], 0.5f);  // newly in use: previous volumes too
  EXPECT_EQ(t.r->dests[5].mix_id, 1);
  // Once in use, a new volume leaves the previous one for the ramp.
  b.dests[0].volume[0] = 1.0f;
  t.update(b);
  EXPECT_EQ(t.r->dests[5].prev[0], 0.5f);
  EXPECT_EQ(t.r->dests[5].volume[0], 1.0f);
}

TEST(AudrenUpdate, SinksAndEffectTypes) {
  test_renderer t;
  update_builder b;
  upd_sink other;
  other.type = 2;
  other.inputs = 1;
  upd_sink dev;
  dev.inputs = 9;  // at most 6
  b.sinks = {dev, other};
  std::vector<uint8_t> fx3(192);
  fx3[0] = 3;
  fx3[2] = 1;
  b.effects = {fx3};
  stderr_capture cap;
  std::vector<uint8_t> out = t.update(b);
  std::string log = cap.finish();
  EXPECT_EQ(t.r->sink.inputs, 6);
  EXPECT_EQ(t.r->sink.in_use, 1);
  EXPECT_EQ(out[64], 3u);
  EXPECT_NE(log.find("[audren] effect type 3 used (not implemented): slot 0 mix 0 enabled 1"), std::string::npos)
      << log;
}

// Sizes that claim more than the input holds: only what lies inside is read, and nothing crashes.
TEST(AudrenUpdate, HostileSizes) {
  struct row {
    const char *what;
    uint32_t voice_size, total, mix_size;
    uint32_t voices_in_use;
  } rows[] = {
      {"voice section past the input", 368 * 100, 0, 0, 1},
      {"total below the tail sections", 0, 16, 0, 1},
      {"mix section larger than the total", 0, 0, 0x7FFFFFFF, 1},
      {"total far past the input", 0, 0xFFFFFFF0, 0, 1},
  };
  for (const row &w : rows) {
    test_renderer t;
    update_builder b = plain_update({pcm_voice(aud_scratch(0), 10)});
    b.voice_size_override = w.voice_size;
    b.total_override = w.total;
    b.mix_size_override = w.mix_size;
    t.update(b);
    uint32_t in_use = 0;
    for (uint32_t i = 0; i < t.r->voice_count; i++) in_use += t.r->voices[i].in_use;
    EXPECT_EQ(in_use, w.voices_in_use) << w.what;
    t.frame();
  }
  // Outputs too small for the header or for any status are written only as far as they go.
  for (size_t size : {1u, 8u, 63u, 64u, 70u}) {
    test_renderer t;
    update_builder b = plain_update({pcm_voice(aud_scratch(0), 10)});
    b.pools = {2};
    std::vector<uint8_t> in = b.build(), out(size + 16, 0xAB);
    audren_update(t.r, in.data(), in.size(), out.data(), size);
    for (size_t i = size; i < out.size(); i++) ASSERT_EQ(out[i], 0xAB) << size;
  }
}

}  // namespace
