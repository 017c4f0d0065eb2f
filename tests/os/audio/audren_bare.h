// A renderer record built directly, for harnesses that link only the update, mixing and effect code (the
// fuzz target and the ThreadSanitizer program) without the service, the kernel or SDL.
#pragma once
#include "os/audio/audren.h"

inline audren *bare_renderer(uint32_t frame, uint32_t voices, uint32_t submixes, uint32_t effects, uint32_t splitters,
                             uint32_t revision) {
  audren *r = new audren{};
  r->rate = 48000;
  r->frame = frame;
  r->voice_count = voices;
  r->submixes = submixes;
  r->mix_count = submixes + 1;
  r->effect_count = effects;
  r->splitter_count = splitters;
  r->revision = revision;
  pthread_mutex_init(&r->lock, nullptr);
  r->voices = new aud_voice[voices]();
  r->resources = new aud_resource[voices]();
  r->decoders = new aud_decoder[voices]();
  r->mixes = new aud_mix[r->mix_count]();
  r->effects = new aud_effect[effects ? effects : 1]();
  r->frame_buf = new float[(size_t)AUD_OUT * frame]();
  r->decode_buf = new int16_t[4 + AUD_MAX_FRAME]();
  r->chan_buf = new float[frame]();
  return r;
}

inline void bare_renderer_free(audren *r) {
  for (uint32_t i = 0; i < r->mix_count; i++) delete[] r->mixes[i].samples;
  for (uint32_t i = 0; i < r->effect_count; i++) effect_free_lines(&r->effects[i]);
  for (uint32_t i = 0; r->splitters && i < r->splitter_count; i++) delete[] r->splitters[i].ids;
  delete[] r->splitters;
  delete[] r->dests;
  delete[] r->voices;
  delete[] r->resources;
  delete[] r->decoders;
  delete[] r->mixes;
  delete[] r->effects;
  delete[] r->frame_buf;
  delete[] r->decode_buf;
  delete[] r->chan_buf;
  pthread_mutex_destroy(&r->lock);
  delete r;
}
