// A renderer made for a test, guest memory for sample data, and the usual voices and routing, over the
// update inputs of audren_layout.h.
#pragma once
#include <gtest/gtest.h>

#include "audren_layout.h"
#include "os/kernel/kernel_fixture.h"
#include "os/audio/audren.h"

struct test_renderer {
  audren *r;
  explicit test_renderer(uint32_t voices = 4, uint32_t frame = 240, uint32_t rate = 48000, char rev = '8',
                         uint32_t submixes = 4, uint32_t effects = 4, uint32_t splitters = 0, bool live = false) {
    kernel_boot();
    audren_params p{rate, frame, 24, submixes, voices, 1, effects, 0, splitters, rev_word(rev)};
    r = audren_create(&p, live);
    r->state = 0;
  }
  std::vector<uint8_t> update(const update_builder &b, size_t out_size = 0x4000) {
    std::vector<uint8_t> in = b.build(), out(out_size);
    audren_update(r, in.data(), in.size(), out.data(), out.size());
    return out;
  }
  // A channel resource's first frame ramps from its previous volumes (0); exact checks start from
  // resources that have played before.
  void settle() {
    for (uint32_t i = 0; i < r->voice_count; i++)
      memcpy(r->resources[i].prev, r->resources[i].volume, sizeof r->resources[i].prev);
  }
  // One frame; the six output channels of every sample.
  std::vector<float> frame() {
    std::vector<float> f((size_t)r->frame * AUD_OUT);
    render_frame(r, f.data());
    return f;
  }
};

inline uint32_t out32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v = 0;
  memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint64_t out64(const std::vector<uint8_t> &b, size_t at) { return out32(b, at) | (uint64_t)out32(b, at + 4) << 32; }

// Guest memory for sample data and aux rings, inside the host-allocated area the kernel maps at start.
inline uint32_t aud_scratch(uint32_t n) {
  kernel_boot();  // the window must exist before a test writes into it
  return 0x6000000 + 0x100000 * n;
}
inline uint32_t put_pcm(uint32_t n, const std::vector<int16_t> &samples) {
  uint32_t a = aud_scratch(n);
  memcpy(kmem(a), samples.data(), 2 * samples.size());
  return a;
}

// A mono PCM16 voice on mix 0 buffer 0 playing one wave buffer.
inline upd_voice pcm_voice(uint32_t address, uint32_t samples, bool is_new = true) {
  upd_voice v;
  v.is_new = is_new;
  v.wb[0].address = address;
  v.wb[0].size = 2ull * samples;
  v.wb[0].end = samples;
  for (int j = 1; j < 4; j++) v.wb[j].sent = 1;  // the other slots carry nothing new
  return v;
}

// The usual routing: voice resource 0 to final-mix buffer 0, a stereo device sink on buffers 0 and 1.
inline update_builder plain_update(std::vector<upd_voice> voices, uint32_t final_buffers = 2) {
  update_builder b;
  b.resources = {resource_to(0, 0)};
  b.voices = std::move(voices);
  b.mixes = {identity_mix(final_buffers)};
  b.sinks = {upd_sink{}};
  return b;
}

