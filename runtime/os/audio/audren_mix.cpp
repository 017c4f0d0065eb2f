// One renderer frame: voices decoded from their wave buffers in guest memory (PCM16, float, ADPCM),
// resampled, filtered and mixed with volume ramps into their mixes or splitter destinations; submixes run
// deepest first with their effects down to the final mix, which the device sink maps onto six channels.
// Samples stay on the 16-bit scale until the sink divides by 32,768.
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "os/audio/audren.h"
#include "shell/pause.h"

namespace {

int16_t clamp16(int64_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The modulo keeps a resource id from the voice inside the arrays; it needs a voice_count above
// zero.
aud_decoder *decoder_of(audren *r, const aud_voice *v, uint32_t c) { return &r->decoders[v->resource[c] % r->voice_count]; }
aud_resource *resource_of(audren *r, const aud_voice *v, uint32_t c) {
  return &r->resources[v->resource[c] % r->voice_count];
}

// Decodes up to n samples of channel c from sample index first; fewer at the end of the data, none for
// data that is not there or of another format.
uint32_t decode(const aud_voice *v, const aud_wavebuf *w, aud_decoder *d, uint32_t c, uint64_t first, uint32_t n,
                int16_t *dst) {
  if (!w->address || !w->size || !v->channels) return 0;
  const uint8_t *data = aud_guest(w->address, w->size);
  if (!data) return 0;
  uint64_t C = v->channels;
  uint32_t got = 0;
  switch (v->format) {
    case FMT_PCM16: {
      // Whole sample frames only: leftover bytes at the end that do not hold all channels are
      // ignored.
      uint64_t have = w->size / 2 / C;
      for (; got < n && first + got < have; got++) {
        int16_t s;
        // Channels are interleaved: in stereo, frame 3 of channel 1 is sample 7, at byte 14.
        memcpy(&s, data + 2 * ((first + got) * C + c), 2);
        dst[got] = s;
      }
      return got;
    }
    case FMT_FLOAT: {
      uint64_t have = w->size / 4 / C;
      for (; got < n && first + got < have; got++) {
        float f;
        memcpy(&f, data + 4 * ((first + got) * C + c), 4);
        float s = f * 32767.0f;
        // NaN fails both tests and is taken as silence.
        dst[got] = s >= -32768.0f && s <= 32767.0f ? (int16_t)s : s > 0 ? 32767 : s < 0 ? -32768 : 0;
      }
      return got;
    }
    case FMT_ADPCM: {
      if (!v->adpcm_coefs) return 0;
      const uint8_t *table = aud_guest(v->adpcm_coefs, 32);
      if (!table) return 0;
      int16_t coefs[16];
      memcpy(coefs, table, 32);
      // Each sample depends on the two before it, kept in the decoder, so calls have to continue
      // in order. The channel number plays no part: the data is read as a single stream.
      for (; got < n; got++) {
        uint64_t i = first + got;
        if (8 * (i / 14) >= w->size) break;  // past the last frame
        dst[got] = adpcm_sample(data, w->size, i, coefs, &d->hist1, &d->hist2);
      }
      return got;
    }
    default: return 0;
  }
}

// Retires the current slot and moves to the next. It leaves the offset alone, so walk sets that to
// 0 beforehand.
void finish_buffer(aud_decoder *d, const aud_wavebuf *w) {
  d->valid[d->slot] = 0;
  d->slot = (d->slot + 1) % AUD_WAVEBUFS;
  d->loops = 0;
  d->consumed++;
  if (w->eos) d->played = 0;
}

// Decodes up to needed samples from the current slot on; returns how many.
uint32_t walk(const aud_voice *v, aud_decoder *d, uint32_t c, uint32_t needed, int16_t *dst) {
  uint32_t got = 0;
  while (got < needed && d->valid[d->slot]) {
    const aud_wavebuf *w = &v->wb[d->slot];
    // At the start of a buffer, and at the start of each loop pass since the offset is 0 again,
    // the decoder history is taken from the context the game supplied.
    if (v->format == FMT_ADPCM && d->offset == 0 && w->context) {
      if (const uint8_t *ctx = aud_guest(w->context, 6)) {
        memcpy(&d->adpcm_ps, ctx, 2);
        memcpy(&d->hist1, ctx + 2, 2);
        memcpy(&d->hist2, ctx + 4, 2);
      }
    }
    uint32_t first = w->start, last = w->end;
    // From the second pass on, a valid loop range with a nonzero start replaces the whole buffer;
    // otherwise the full range repeats.
    if (d->loops > 0 && w->loop_start != 0 && w->loop_start <= w->loop_end) first = w->loop_start, last = w->loop_end;
    uint32_t length = last > first ? last - first : 0;
    uint32_t remaining = length > d->offset ? length - d->offset : 0;
    uint32_t n = remaining < needed - got ? remaining : needed - got;
    uint32_t decoded = decode(v, w, d, c, (uint64_t)first + d->offset, n, dst + got);
    got += decoded;
    d->offset += decoded;
    d->played += decoded;
    // Data left in this pass: go round again. If the data is shorter than the stated range, the
    // next round decodes nothing and falls through to the end-of-buffer handling.
    if (decoded != 0 && d->offset < length) continue;
    d->offset = 0;
    if (!w->loop) {
      finish_buffer(d, w);
      continue;
    }
    // The count before the increment decides: with a loop_count of 2 the passes see 0, 1 and 2,
    // and the buffer ends after the third pass.
    uint32_t old_loops = d->loops++;
    if (w->loop_count < 0) {
      // An endless loop over a buffer that yields nothing would never leave this function.
      if (decoded == 0) break;
    } else if (decoded == 0 || (uint32_t)w->loop_count <= old_loops) {
      finish_buffer(d, w);
      if (decoded == 0) break;
      continue;
    }
    // With flag bit 0 set, the played count starts again at each loop.
    if (v->flags & 1) d->played = 0;
  }
  return got;
}

// The spline for four outputs at a time, lane by lane the same operations as the scalar loop (so the
// same results); returns how many outputs it made (a multiple of 4).
uint32_t resample4(const int16_t *buf, float fraction, float step, uint32_t needed, uint32_t N, float *out) {
#if defined(__SSE2__)
  const __m128 vstep = _mm_set1_ps(step), vfrac = _mm_set1_ps(fraction);
  const __m128i vneeded = _mm_set1_epi32((int32_t)needed);
  const __m128 half = _mm_set1_ps(0.5f), k25 = _mm_set1_ps(2.5f), k2 = _mm_set1_ps(2.0f), k15 = _mm_set1_ps(1.5f);
  uint32_t l = 0;
  for (; l + 4 <= N; l += 4) {
    // Positions are computed from the output index instead of being summed up, so rounding errors
    // do not pile up and the scalar loop can carry on from any l.
    __m128 lf = _mm_cvtepi32_ps(_mm_setr_epi32((int32_t)l, (int32_t)l + 1, (int32_t)l + 2, (int32_t)l + 3));
    __m128 x = _mm_add_ps(vfrac, _mm_mul_ps(lf, vstep));
    __m128i i = _mm_cvttps_epi32(x);
    // SSE2 has no minimum for signed 32-bit integers, so the limit to needed is made from a
    // comparison mask.
    __m128i over = _mm_cmpgt_epi32(i, vneeded);
    i = _mm_or_si128(_mm_and_si128(over, vneeded), _mm_andnot_si128(over, i));
    // Taken after the limit, as in the scalar loop, so t goes past 1 when the index was held back.
    __m128 t = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
    alignas(16) int32_t at[4];
    alignas(16) float q0[4], q1[4], q2[4], q3[4];
    _mm_store_si128((__m128i *)at, i);
    // SSE2 cannot load from four separate addresses at once, so the neighbours are fetched one by
    // one.
    for (int k = 0; k < 4; k++) {
      const int16_t *p = buf + at[k];
      q0[k] = p[0], q1[k] = p[1], q2[k] = p[2], q3[k] = p[3];
    }
    __m128 p0 = _mm_load_ps(q0), p1 = _mm_load_ps(q1), p2 = _mm_load_ps(q2), p3 = _mm_load_ps(q3);
    __m128 inner = _mm_add_ps(_mm_mul_ps(k15, _mm_sub_ps(p1, p2)), _mm_mul_ps(half, _mm_sub_ps(p3, p0)));
    __m128 mid = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(p0, _mm_mul_ps(k25, p1)), _mm_mul_ps(k2, p2)), _mm_mul_ps(half, p3));
    mid = _mm_add_ps(mid, _mm_mul_ps(t, inner));
    __m128 outer = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(p2, p0)), _mm_mul_ps(t, mid));
    _mm_storeu_ps(out + l, _mm_add_ps(p1, _mm_mul_ps(t, outer)));
  }
  return l;
#else
  return 0;
#endif
}

// Transposed direct form II: k[0] to k[2] weight the input, k[3] and k[4] the output. The feedback
// terms are added, so those two must already carry the matching sign.
void biquad(const float k[5], float state[2], float *x, uint32_t n) {
  float s1 = state[0], s2 = state[1];
  for (uint32_t l = 0; l < n; l++) {
    float in = x[l];
    float y = k[0] * in + s1;
    s1 = s2 + k[1] * in + k[3] * y;
    s2 = k[2] * in + k[4] * y;
    x[l] = y;
  }
  state[0] = s1;
  state[1] = s2;
}

// Both filters in one pass: the second works on sample l while the first works on l + 1, so the two
// dependency chains overlap. Each filter's arithmetic is the same as on its own.
void biquad_pair(const float k[5], float st[2], const float q[5], float su[2], float *x, uint32_t n) {
  float s1 = st[0], s2 = st[1], u1 = su[0], u2 = su[1];
  for (uint32_t l = 0; l < n; l++) {
    float in = x[l];
    float y = k[0] * in + s1;
    s1 = s2 + k[1] * in + k[3] * y;
    s2 = k[2] * in + k[4] * y;
    float z = q[0] * y + u1;
    u1 = u2 + q[1] * y + q[3] * z;
    u2 = q[2] * y + q[4] * z;
    x[l] = z;
  }
  st[0] = s1, st[1] = s2, su[0] = u1, su[1] = u2;
}

// Adds src to dst with a gain that moves in a straight line. The last sample stops one step short
// of end, where the next frame begins: from 0 to 1 over 240 samples it ends at 239/240. The
// buffers must not overlap, as __restrict promises.
void ramp_into(float *__restrict dst, const float *__restrict src, uint32_t n, float start, float end) {
  if (start == 0 && end == 0) return;
  float delta = (end - start) / (float)n;
  if (delta == 0) {
    for (int32_t l = 0; l < (int32_t)n; l++) dst[l] += src[l] * start;
    return;
  }
  for (int32_t l = 0; l < (int32_t)n; l++) dst[l] += src[l] * (start + delta * (float)l);
}

// The common test for a mix as a target; the callers use its buffers only after this holds.
bool mix_usable(const audren *r, int32_t id) {
  return id >= 0 && (uint32_t)id < r->mix_count && r->mixes[id].in_use && r->mixes[id].samples;
}

// For each channel: decode, resample, filter, then mix with gains ramping from the last frame to
// this one. Needs decoders brought up to date by run_voice.
void render_voice(audren *r, aud_voice *v) {
  const uint32_t N = r->frame;
  uint32_t C = v->channels;
  int16_t *buf = r->decode_buf;
  float *chan = r->chan_buf;
  for (uint32_t c = 0; c < C; c++) {
    aud_decoder *d = decoder_of(r, v, c);
    aud_resource *res = resource_of(r, v, c);
    // Source samples per output sample: a 24000 Hz voice at pitch 1 on a 48000 Hz renderer gives
    // 0.5.
    float step = v->pitch * (float)v->rate / (float)r->rate;
    if (!(step > 0.0f && step <= 8.0f)) step = 1.0f;  // also NaN
    float span = d->fraction + (float)N * step;
    // The whole number of new source samples to fetch: with step 0.5, 240 outputs and a fraction
    // of 0.5, span is 120.5 and needed 120. The limit keeps the decode within AUD_MAX_FRAME
    // samples.
    uint32_t needed = span >= (float)AUD_MAX_FRAME ? AUD_MAX_FRAME : (uint32_t)span;
    // The last samples of the previous frame go in front of the new ones, so the spline has its
    // neighbours across the frame border.
    memcpy(buf, d->history, sizeof d->history);
    uint32_t got = walk(v, d, c, needed, buf + 4);
    // When the buffers run out, the rest of the frame is silence.
    memset(buf + 4 + got, 0, 2 * (size_t)(needed - got));
    // With no fraction the spline returns its second point, so copying from l + 1 gives the same
    // result without the arithmetic.
    if (step == 1.0f && d->fraction == 0.0f) {
      for (uint32_t l = 0; l < N; l++) chan[l] = buf[l + 1];
    } else {
      uint32_t l = resample4(buf, d->fraction, step, needed, N, chan);
      for (; l < N; l++) {
        float x = d->fraction + (float)l * step;
        uint32_t i = (uint32_t)x;
        // The spline reads up to i + 3, and needed + 3 is the last sample filled.
        if (i > needed) i = needed;
        float t = x - (float)i;
        float p0 = buf[i], p1 = buf[i + 1], p2 = buf[i + 2], p3 = buf[i + 3];
        // Catmull-Rom spline: t = 0 gives p1 and t = 1 gives p2, so neighbouring segments join
        // without a step.
        chan[l] = p1 + t * (0.5f * (p2 - p0) +
                            t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
      }
    }
    // A newly set filter starts from empty state. The flag is cleared only after the channel loop,
    // so each channel gets this reset.
    for (int b = 0; b < 2; b++)
      if (v->bq_enable[b] && v->bq_new[b]) d->bq_state[b][0] = d->bq_state[b][1] = 0;
    if (v->bq_enable[0] && v->bq_enable[1]) {
      biquad_pair(v->bq[0], d->bq_state[0], v->bq[1], d->bq_state[1], chan, N);
    } else {
      for (int b = 0; b < 2; b++)
        if (v->bq_enable[b]) biquad(v->bq[b], d->bq_state[b], chan, N);
    }
    float fraction = span - (float)needed;
    // The part of a source sample left over carries into the next frame. It is dropped when out of
    // range, as happens when needed was limited.
    d->fraction = fraction < 0.0f || fraction >= 1.0f ? 0.0f : fraction;
    memcpy(d->history, buf + needed, sizeof d->history);

    if (mix_usable(r, v->mix_id)) {
      aud_mix *m = &r->mixes[v->mix_id];
      for (uint32_t b = 0; b < m->buffers; b++)
        ramp_into(m->samples + (size_t)b * N, chan, N, v->prev_volume * res->prev[b], v->volume * res->volume[b]);
    } else if (v->splitter_id >= 0 && r->splitters && (uint32_t)v->splitter_id < r->splitter_count) {
      const aud_splitter *s = &r->splitters[v->splitter_id];
      // Splitter destinations come in groups of C, one for each channel: with two channels,
      // channel 1 takes entries 1, 3, 5 and so on.
      for (uint32_t k = c; s->ids && k < s->count; k += C) {
        int32_t id = s->ids[k];
        if (id < 0 || (uint32_t)id >= r->dest_capacity || !r->dests[id].in_use) continue;
        const aud_destination *dst = &r->dests[id];
        if (!mix_usable(r, dst->mix_id)) continue;
        aud_mix *m = &r->mixes[dst->mix_id];
        for (uint32_t b = 0; b < m->buffers; b++)
          ramp_into(m->samples + (size_t)b * N, chan, N, v->prev_volume * dst->prev[b], v->volume * dst->volume[b]);
      }
    }
  }
  // The old volumes are replaced only once all channels are mixed, because the ramps of each
  // channel start from them.
  for (uint32_t c = 0; c < C; c++) {
    aud_resource *res = resource_of(r, v, c);
    memcpy(res->prev, res->volume, sizeof res->prev);
  }
  v->bq_new[0] = v->bq_new[1] = 0;
  v->prev_volume = v->volume;
}

// Handles reset, flush, stop and play in that order, so a reset decoder is clean before buffers
// are counted or handed to it.
void run_voice(audren *r, aud_voice *v) {
  uint32_t C = v->channels;
  if (v->reset_pending) {
    for (uint32_t c = 0; c < C; c++) memset(decoder_of(r, v, c), 0, sizeof(aud_decoder));
    // Starts the first frame at the current volume instead of ramping from an old one.
    v->prev_volume = v->volume;
    v->reset_pending = 0;
  }
  aud_decoder *d0 = decoder_of(r, v, 0);
  if (v->pending_flush) {
    uint32_t flush = v->pending_flush;
    for (uint32_t k = 0; k < flush; k++) {
      v->wb[d0->slot].handed_over = 1;
      // Even with no channels the first decoder moves on, since its slot chooses which buffer the
      // line above marks.
      for (uint32_t c = 0; c < (C ? C : 1); c++) {
        aud_decoder *d = decoder_of(r, v, c);
        d->valid[d->slot] = 0;
        d->slot = (d->slot + 1) % AUD_WAVEBUFS;
        d->consumed++;
      }
    }
    v->pending_flush = 0;
  }
  // On a stop, each buffer still valid counts as consumed, and position, history and filter
  // predictor go back to zero so a later start does not continue the old sound.
  if (v->play_state == VOICE_STOP_REQUESTED) {
    for (uint32_t j = 0; j < AUD_WAVEBUFS; j++) {
      v->wb[j].handed_over = 1;
      for (uint32_t c = 0; c < C; c++) {
        aud_decoder *d = decoder_of(r, v, c);
        if (!d->valid[j]) continue;
        d->slot = (d->slot + 1) % AUD_WAVEBUFS;
        d->consumed++;
        d->valid[j] = 0;
      }
    }
    for (uint32_t c = 0; c < C; c++) {
      aud_decoder *d = decoder_of(r, v, c);
      d->played = 0;
      d->offset = d->loops = 0;
      d->fraction = 0;
      memset(d->history, 0, sizeof d->history);
      d->adpcm_ps = d->hist1 = d->hist2 = 0;
    }
    v->play_state = VOICE_STOPPED;
  } else if (v->play_state == VOICE_PLAYING) {
    // Gives each new buffer to all channel decoders exactly once; handed_over prevents a finished
    // buffer from becoming valid again on the next frame.
    for (uint32_t j = 0; j < AUD_WAVEBUFS; j++) {
      if (v->wb[j].handed_over) continue;
      for (uint32_t c = 0; c < C; c++) decoder_of(r, v, c)->valid[j] = 1;
      v->wb[j].handed_over = 1;
    }
    // Names four slots one by one, so it has to follow any change to AUD_WAVEBUFS.
    bool any = d0->valid[0] | d0->valid[1] | d0->valid[2] | d0->valid[3];
    if (any && v->wavebuf_count && !v->dropped) render_voice(r, v);
  }
}

// Counts the steps along dest_mix towards the final mix. If 5 feeds 3 and 3 feeds 0, mix 3 has
// depth 1 and mix 5 depth 2. The step limit ends the walk if mixes feed each other in a circle.
// Splitter targets do not count.
uint32_t submix_depth(const audren *r, uint32_t index) {
  uint32_t depth = 1, m = index;
  for (int steps = 0; steps < 63; steps++) {
    int32_t dst = r->mixes[m].dest_mix;
    if (dst <= 0 || (uint32_t)dst >= r->mix_count || !r->mixes[dst].in_use) break;
    depth++;
    m = (uint32_t)dst;
  }
  return depth;
}

// Effects run first, so the destination receives the processed sound. A usable direct destination
// wins over a splitter, and a mix is never added to itself.
void run_submix(audren *r, uint32_t index) {
  const uint32_t N = r->frame;
  aud_mix *m = &r->mixes[index];
  apply_effects(r, m);
  int32_t dst_id = m->dest_mix;
  if (mix_usable(r, dst_id) && (uint32_t)dst_id != index) {
    aud_mix *dst = &r->mixes[dst_id];
    for (uint32_t s = 0; s < m->buffers; s++)
      for (uint32_t d = 0; d < dst->buffers; d++) {
        float gain = m->volume * m->matrix[s][d];
        if (gain == 0) continue;
        float *to = dst->samples + (size_t)d * N;
        const float *from = m->samples + (size_t)s * N;
        for (uint32_t l = 0; l < N; l++) to[l] += from[l] * gain;
      }
    return;
  }
  if (m->dest_splitter == -1 || !r->splitters || m->dest_splitter < 0 ||
      (uint32_t)m->dest_splitter >= r->splitter_count)
    return;
  const aud_splitter *sp = &r->splitters[m->dest_splitter];
  // Source buffers share out the splitter entries in turn: with m->buffers = 2, buffer 0 uses
  // entries 0, 2, 4 and buffer 1 uses 1, 3, 5.
  for (uint32_t s = 0; s < m->buffers; s++)
    for (uint32_t k = s; sp->ids && k < sp->count; k += m->buffers) {
      int32_t id = sp->ids[k];
      if (id < 0 || (uint32_t)id >= r->dest_capacity || !r->dests[id].in_use) continue;
      const aud_destination *dst = &r->dests[id];
      if (!mix_usable(r, dst->mix_id) || (uint32_t)dst->mix_id == index) continue;
      aud_mix *to_mix = &r->mixes[dst->mix_id];
      for (uint32_t d = 0; d < to_mix->buffers; d++) {
        float gain = m->volume * dst->volume[d];
        if (gain == 0) continue;
        float *to = to_mix->samples + (size_t)d * N;
        const float *from = m->samples + (size_t)s * N;
        for (uint32_t l = 0; l < N; l++) to[l] += from[l] * gain;
      }
    }
}

long solo_voice() {
  // -1 stands for no solo, which leaves index 0 free to select the first voice.
  static long solo = aud_env_set("VORN_AUDIO_SOLO") ? aud_env_number("VORN_AUDIO_SOLO") : -1;
  return solo;
}

}  // namespace

int16_t adpcm_sample(const uint8_t *data, uint64_t size, uint64_t i, const int16_t coefs[16], int16_t *hist1,
                     int16_t *hist2) {
  // A frame is 8 bytes, one header and 14 samples of 4 bits. Sample 20 is number 6 of frame 1, in
  // byte 8 + 1 + 3 = 12.
  uint64_t f = i / 14, n = i % 14, at = 8 * f + 1 + n / 2;
  if (at >= size) return 0;
  uint8_t header = data[8 * f];
  uint32_t scale = header & 15, p = (header >> 4) & 7;
  // The high half of the byte comes first; values from 8 up are negative, so 15 means -1.
  int32_t nibble = n % 2 == 0 ? data[at] >> 4 : data[at] & 15;
  if (nibble >= 8) nibble -= 16;
  // The coefficients have 11 fraction bits, so the 4-bit value is shifted up to match. Adding
  // 1024, half of 2048, rounds the result before the shift down.
  int64_t v = ((int64_t)nibble * ((int64_t)1 << (scale + 11)) + (int64_t)coefs[2 * p] * *hist1 +
               (int64_t)coefs[2 * p + 1] * *hist2 + 1024) >> 11;
  int16_t s = clamp16(v);
  *hist2 = *hist1;
  *hist1 = s;
  return s;
}

// Holds the lock for the whole frame. The output is cleared first, so leaving early while stopped
// or paused gives silence, and such frames do not count as rendered.
void render_frame(audren *r, float *frame) {
  const uint32_t N = r->frame;
  pthread_mutex_lock(&r->lock);
  memset(frame, 0, sizeof(float) * N * AUD_OUT);
  if (r->state.load() != 0 || pause_held()) {
    pthread_mutex_unlock(&r->lock);
    return;
  }
  for (uint32_t i = 0; i < r->mix_count; i++)
    if (r->mixes[i].samples) memset(r->mixes[i].samples, 0, sizeof(float) * AUD_BUFS * N);
  long solo = solo_voice();
  for (uint32_t i = 0; i < r->voice_count; i++) {
    if (!r->voices[i].in_use) continue;
    if (solo >= 0 && (long)i != solo) continue;
    run_voice(r, &r->voices[i]);
  }
  // Done after all voices, since several may send to one destination and each has to ramp from the
  // same old volume.
  for (uint32_t i = 0; i < r->dest_capacity; i++) memcpy(r->dests[i].prev, r->dests[i].volume, sizeof r->dests[i].prev);

  uint32_t last = r->mix_count < AUD_PROCESSED_MIXES ? r->mix_count : AUD_PROCESSED_MIXES;
  uint8_t depth[AUD_PROCESSED_MIXES] = {};
  uint32_t deepest = 0;
  // Mix 0 is the final mix and is handled on its own below; depth 0 marks mixes that are skipped.
  for (uint32_t i = 1; i < last; i++)
    if (r->mixes[i].in_use && r->mixes[i].samples) {
      depth[i] = (uint8_t)submix_depth(r, i);
      if (depth[i] > deepest) deepest = depth[i];
    }
  // Deepest first, so a submix has received everything from the direct chains feeding it before
  // its own effects run.
  for (uint32_t level = deepest; level >= 1; level--)
    for (uint32_t i = 1; i < last; i++)
      if (depth[i] == level) run_submix(r, i);

  aud_mix *final_mix = &r->mixes[0];
  if (final_mix->in_use && final_mix->samples) {
    apply_effects(r, final_mix);
    if (r->sink.in_use) {
      // Brings the 16-bit scale to -1 to 1 along with the final volume.
      float gain = final_mix->volume / 32768.0f;
      for (uint32_t c = 0; c < r->sink.inputs; c++) {
        uint32_t b = r->sink.index[c];
        // A sink channel that points past the mix's buffers stays silent.
        if (b >= final_mix->buffers) continue;
        const float *from = final_mix->samples + (size_t)b * N;
        for (uint32_t k = 0; k < N; k++) frame[k * AUD_OUT + c] = from[k] * gain;
      }
    }
  }
  r->rendered.fetch_add(1);  // sequentially consistent: a full barrier
  pthread_mutex_unlock(&r->lock);
}
