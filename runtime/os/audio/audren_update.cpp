// The renderer update: the game's description of pools, channel resources, voices, effects, splitters,
// mixes and sinks, applied to the renderer's records, and the status block written back. The input comes
// from the game unchecked, so every section is cut to what lies inside the input, and every output write to
// what fits the output.
#include <cmath>
#include <cstring>

#include "os/audio/audren.h"
#include "shell/log.h"

namespace {

// Applies one block of game input to a renderer and writes the answer. audren_update finds the
// sections from the sizes in the header and hands their records to helpers through a reader, while
// a writer and a cursor step through the 16-byte status records of the output. Field reads past
// the end give zero and writes that do not fit are dropped, so the helpers need not test each
// field. The update helpers run while audren_update holds r->lock, which covers the voices, mixes,
// effects and splitter tables they change or allocate.
struct reader {
  const uint8_t *p;
  size_t n;
  uint8_t u8(size_t at) const { return at < n ? p[at] : 0; }
  uint16_t u16(size_t at) const { return (uint16_t)(u8(at) | u8(at + 1) << 8); }
  // The second test catches an offset so large that adding 4 wraps round to a small number.
  uint32_t u32(size_t at) const { return at + 4 <= n && at + 4 > at ? load<uint32_t>(at) : 0; }
  uint64_t u64(size_t at) const { return at + 8 <= n && at + 8 > at ? load<uint64_t>(at) : 0; }
  float f32(size_t at) const {
    uint32_t b = u32(at);
    float f;
    memcpy(&f, &b, 4);
    return f;
  }
  template <class T> T load(size_t at) const {
    T v;
    memcpy(&v, p + at, sizeof v);
    return v;
  }
  // The part of [at, at + len) inside this reader; empty when at lies beyond it.
  reader sub(uint64_t at, uint64_t len) const {
    // Comparing with n - at instead of adding at and len avoids overflow: with n = 100, at = 90
    // and len = 50 the result is 10 bytes long.
    if (at >= n) return {p + n, 0};
    return {p + at, (size_t)(len < n - at ? len : n - at)};
  }
};

// A value is written whole or not at all. fits tests at first, so n - at cannot go below zero.
struct writer {
  uint8_t *p;
  size_t n;
  bool fits(size_t at, size_t len) const { return at <= n && len <= n - at; }
  void put(size_t at, const void *v, size_t len) {
    if (fits(at, len)) memcpy(p + at, v, len);
  }
  void u32(size_t at, uint32_t v) { put(at, &v, 4); }
  void u64(size_t at, uint64_t v) { put(at, &v, 8); }
};

// Byte sizes of the records, then the tags. A tag is four characters read as a little-endian word,
// so TAG_SNDH matches the bytes S, N, D, H in memory.
enum : uint32_t {
  HEADER = 64,
  POOL = 32,
  RESOURCE = 112,
  VOICE = 368,
  WAVEBUF = 56,
  EFFECT = 192,
  MIX = 2352,
  SINK = 320,
  DEST = 112,
  STATUS = 16,
  BEHAVIOUR_STATUS = 176,
  RENDER_INFO = 16,
  TAG_SNDH = 0x48444E53,
  TAG_SNDI = 0x49444E53,
  TAG_SNDD = 0x44444E53,
  CAFEBABE = 0xCAFEBABE,
};

// The revision's last character is the top byte of the word: 0x38 gives 8, and 0x3A, the character
// after 9, gives 10.
uint32_t revision_digit(uint32_t word) { return (uint8_t)(word >> 24) - (uint32_t)'0'; }

bool audio_log() {
  static bool on = aud_env_set("VORN_AUDIO_LOG");
  return on;
}

// Marks the wave buffers as handed over, so that none of the zeroed records looks like new data.
// reset_pending also holds back the status in update_voice until it is cleared.
void reset_voice(aud_voice *v) {
  memset(v, 0, sizeof *v);
  v->mix_id = v->splitter_id = -1;
  for (aud_wavebuf &w : v->wb) w.handed_over = 1;
  v->reset_pending = 1;
  v->play_state = VOICE_STOPPED;
}

// Voices reach decoders through their resource ids, and the remainder keeps any id inside the
// table: id 30 with 24 voices gives decoder 6. voice_count cannot be zero here, since update_voice
// runs only for indexes below it.
aud_decoder *channel_decoder(audren *r, const aud_voice *v, uint32_t c) {
  return &r->decoders[v->resource[c] % r->voice_count];
}

// Copies one voice record into the renderer's voice, queues its new wave buffers and reports
// progress at status_at. The resource ids must be read before channel_decoder is used, because it
// looks them up.
void update_voice(audren *r, uint32_t index, reader in, writer out, size_t status_at) {
  aud_voice *v = &r->voices[index];
  bool is_new = in.u8(0x08);
  if (is_new) reset_voice(v);
  v->in_use = 1;
  switch (in.u8(0x0A)) {
    case 0: v->play_state = VOICE_PLAYING; break;
    // A voice that has already stopped stays stopped; without the test it would go back to waiting
    // for a stop.
    case 1: if (v->play_state != VOICE_STOPPED) v->play_state = VOICE_STOP_REQUESTED; break;
    case 2: v->play_state = VOICE_PAUSED; break;
    default: break;
  }
  v->format = in.u8(0x0B);
  v->rate = in.u32(0x0C);
  uint32_t channels = in.u32(0x18);
  // The limit of 6 matches the resource ids read below, one per channel.
  v->channels = (uint8_t)(channels > 6 ? 6 : channels);
  v->pitch = in.f32(0x1C);
  v->volume = in.f32(0x20);
  v->wavebuf_count = in.u32(0x3C);
  v->adpcm_coefs = in.u64(0x48);
  v->mix_id = (int32_t)in.u32(0x58);
  v->splitter_id = (int32_t)in.u32(0x5C);
  for (int c = 0; c < 6; c++) v->resource[c] = in.u32(0x140 + 4 * c);
  v->flags = in.u16(0x15C);
  // Added and not stored, so a later update carrying zero does not wipe out an earlier request.
  v->pending_flush += in.u8(0x159);
  if (in.u8(0x158)) v->dropped = 0;
  for (int b = 0; b < 2; b++) {
    size_t at = b ? 0x30 : 0x24;
    uint8_t enable = in.u8(at);
    int16_t k[5];
    for (int i = 0; i < 5; i++) k[i] = (int16_t)in.u16(at + 2 + 2 * i);
    // Only the step from off to on sets bq_new; new coefficients for a running filter leave it
    // alone. The old enable value is needed here, so it is overwritten only afterwards.
    if (enable && !v->bq_enable[b]) {
      v->bq_new[b] = 1;
      if (audio_log())
        log_printf("[audren] v%ld biquad%d on: %d %d %d / %d %d\n", (long)index, b, k[0], k[1], k[2], k[3], k[4]);
    }
    v->bq_enable[b] = enable;
    // The coefficients are fixed point with 14 fraction bits: 16384 becomes 1.0 and -8192 becomes
    // -0.5.
    for (int i = 0; i < 5; i++) v->bq[b][i] = (float)k[i] / 16384.0f;
  }
  if (is_new)
    for (uint32_t c = 0; c < v->channels; c++) memset(channel_decoder(r, v, c)->valid, 0, AUD_WAVEBUFS);
  // The first channel's decoder speaks for the whole voice, both for which buffers are finished
  // and for the counts reported.
  aud_decoder *d0 = channel_decoder(r, v, 0);
  bool old_loops = revision_digit(r->revision) < 8;
  for (int j = 0; j < (int)AUD_WAVEBUFS; j++) {
    aud_wavebuf *w = &v->wb[j];
    if (!d0->valid[j] && w->handed_over) w->address = 0;  // played
    reader b = in.sub(0x60 + WAVEBUF * j, WAVEBUF);
    if (b.u8(0x1A)) continue;  // already sent
    w->address = b.u64(0x00);
    w->size = b.u64(0x08);
    w->start = b.u32(0x10);
    w->end = b.u32(0x14);
    w->loop = b.u8(0x18);
    w->eos = b.u8(0x19);
    w->loop_count = (int32_t)b.u32(0x1C);
    w->context = b.u64(0x20);
    w->loop_start = b.u32(0x30);
    w->loop_end = b.u32(0x34);
    // Before revision 8 the loop fields of the record are not used: the count is set to -1 and the
    // range to zero.
    if (old_loops) w->loop_count = -1, w->loop_start = w->loop_end = 0;
    w->handed_over = 0;
  }
  // audren_update has already cleared the output, so returning here leaves zeros and keeps the
  // decoder's old counts from being shown as the new voice's.
  if (is_new || v->reset_pending) return;  // zero status
  out.u64(status_at, d0->played);
  out.u32(status_at + 8, d0->consumed);
  out.put(status_at + 12, &v->dropped, 1);
}

void update_mix(audren *r, uint32_t id, reader in) {
  if (id >= r->mix_count) return;
  aud_mix *m = &r->mixes[id];
  m->volume = in.f32(0x00);
  uint32_t buffers = in.u32(0x08);
  m->buffers = buffers > AUD_BUFS ? AUD_BUFS : buffers;
  m->in_use = in.u8(0x0C);
  m->dest_mix = (int32_t)in.u32(0x924);
  m->dest_splitter = (int32_t)in.u32(0x928);
  for (uint32_t s = 0; s < AUD_BUFS; s++)
    for (uint32_t d = 0; d < AUD_BUFS; d++) m->matrix[s][d] = in.f32(0x24 + 4 * (s * AUD_BUFS + d));
  // Sized for AUD_BUFS and not for m->buffers, so a later update may raise the buffer count
  // without a new allocation.
  if (!m->samples) m->samples = new float[(size_t)AUD_BUFS * r->frame]();
  if (audio_log() && m->in_use) {
    log_printf("[audren] mix %d used %u vol %.3f bufs %u dest %d:", (int)id, m->in_use, m->volume, m->buffers,
               m->dest_mix);
    for (uint32_t s = 0; s < AUD_BUFS; s++)
      for (uint32_t d = 0; d < AUD_BUFS; d++)
        if (m->matrix[s][d] != 0) log_printf(" %d>%d=%.3f", (int)s, (int)d, m->matrix[s][d]);
    log_printf("\n");
  }
}

void update_effects(audren *r, reader sec, writer out, size_t *cursor) {
  static std::atomic<uint32_t> seen_types{0};
  // Counts whole records only, so effect_update gets a pointer with all EFFECT bytes behind it.
  uint32_t count = (uint32_t)(sec.n / EFFECT);
  for (uint32_t i = 0; i < count; i++) {
    if (!out.fits(*cursor, STATUS)) break;
    reader e = sec.sub((uint64_t)i * EFFECT, EFFECT);
    uint8_t type = e.u8(0x00), enabled = e.u8(0x02);
    uint8_t state = enabled ? 3 : 4;
    out.put(*cursor, &state, 1);
    *cursor += STATUS;
    // The status was written before this test, so effects beyond the renderer's count are still
    // answered and the cursor stays in step.
    if (i >= r->effect_count) continue;
    aud_effect *fx = &r->effects[i];
    // A slot that changes type must not go on with the previous effect's reverb state, so that is
    // set up afresh.
    if (fx->type != type) {
      fx->reverb.initialised = 0;
      fx->i3dl2.initialised = 0;
      memset(fx->reverb.params, 0, sizeof fx->reverb.params);
    }
    fx->type = type;
    fx->enabled = enabled;
    fx->mix_id = (int32_t)e.u32(0x04);
    fx->order = e.u32(0x18);
    effect_update(r, fx, e.p, e.u8(0x01));
    // fetch_or returns the bits from before the call, so each type is logged once for the whole
    // process. The range keeps the shift inside 32 bits.
    if (type >= 1 && type <= 31 && !(seen_types.fetch_or(1u << type) & (1u << type))) {
      bool done = type == 1 || type == 2 || type == 4 || type == 5;
      log_printf("[audren] effect type %u used%s: slot %u mix %d enabled %u\n", type,
                 done ? "" : " (not implemented)", i, fx->mix_id, enabled);
    }
  }
}

// Walks the group records and then the destination records, which follow directly. A wrong tag or
// a short record ends the walk in progress, and what was applied before it stays.
void update_splitters(audren *r, reader in, uint64_t at) {
  reader head = in.sub(at, 32);
  if (r->splitter_count == 0 || head.n < 32 || head.u32(0) != TAG_SNDH) return;
  if (!r->splitters) r->splitters = new aud_splitter[r->splitter_count]();
  uint32_t infos = head.u32(4), dests = head.u32(8);
  at += 32;
  for (uint32_t i = 0; i < infos; i++) {
    reader rec = in.sub(at, 0x10);
    if (rec.n < 0x10 || rec.u32(0) != TAG_SNDI) break;
    uint32_t n = rec.u32(0x0C);
    if (n > AUD_SPLITTER_DESTS) n = AUD_SPLITTER_DESTS;
    // Group records vary in length: 28 bytes plus 4 per id, so three ids take 40 bytes.
    uint64_t next = at + 0x1C + 4ull * n;
    if (next > in.n) break;
    int32_t id = (int32_t)rec.u32(0x04);
    if (id >= 0 && (uint32_t)id < r->splitter_count) {
      aud_splitter *s = &r->splitters[id];
      if (!s->ids) s->ids = new int32_t[AUD_SPLITTER_DESTS]();
      reader ids = in.sub(at + 0x10, 4ull * n);
      s->count = n;
      for (uint32_t k = 0; k < n; k++) s->ids[k] = (int32_t)ids.u32(4 * k);
    }
    at = next;
  }
  for (uint32_t i = 0; i < dests; i++) {
    reader rec = in.sub(at, DEST);
    if (rec.n < DEST || rec.u32(0) != TAG_SNDD) break;
    at += DEST;
    uint32_t id = rec.u32(0x04);
    if (id >= AUD_DEST_IDS) continue;
    // Grows on demand and keeps the old entries at their indexes. An id of 100 gives a capacity of
    // 164, so ids up to 163 need no further copy.
    if (id >= r->dest_capacity) {
      uint32_t grown = id + 64;
      aud_destination *d = new aud_destination[grown]();
      if (r->dests) memcpy(d, r->dests, sizeof *d * r->dest_capacity);
      delete[] r->dests;
      r->dests = d;
      r->dest_capacity = grown;
    }
    aud_destination *d = &r->dests[id];
    bool was = d->in_use;
    for (uint32_t k = 0; k < AUD_BUFS; k++) d->volume[k] = rec.f32(0x08 + 4 * k);
    d->mix_id = (int32_t)rec.u32(0x68);
    d->in_use = rec.u8(0x6C);
    // A destination that was not in use starts with equal old and new volumes, so levels from an
    // earlier use do not carry over.
    if (!was) memcpy(d->prev, d->volume, sizeof d->prev);
  }
}

}  // namespace

void audren_update(audren *r, const uint8_t *in_bytes, size_t in_size, uint8_t *out_bytes, size_t out_size) {
  reader in{in_bytes, in_size};
  writer out{out_bytes, out_size};
  // Fields left unwritten below, among them the status of unused voices, rely on being zero.
  memset(out_bytes, 0, out_size);
  out.u32(0, in.u32(0));
  // The sizes are held in 64 bits so that sums of these 32-bit values cannot wrap.
  uint64_t behaviour = in.u32(0x04), pools = in.u32(0x08), voices = in.u32(0x0C), resources = in.u32(0x10);
  uint64_t effects = in.u32(0x14), mixes = in.u32(0x18), sinks = in.u32(0x1C), perf = in.u32(0x20);
  uint64_t total = in.u32(0x3C);

  pthread_mutex_lock(&r->lock);
  size_t cursor = HEADER;
  uint64_t at = HEADER + behaviour;

  // Memory pools: only their states are answered.
  reader pool_sec = in.sub(at, pools);
  uint32_t pool_count = (uint32_t)(pools / POOL);
  for (uint32_t i = 0; i < pool_count && out.fits(cursor, STATUS); i++) {
    uint32_t state = pool_sec.u32((size_t)i * POOL + 0x10);
    // State 2 is answered with 3 and 4 with 5; the others go back unchanged.
    if (state == 2) state = 3;
    else if (state == 4) state = 5;
    out.u32(cursor, state);
    cursor += STATUS;
  }
  out.u32(0x08, pool_count * STATUS);
  at += pools;

  reader res_sec = in.sub(at, resources);
  uint32_t res_count = (uint32_t)(res_sec.n / RESOURCE);
  if (res_count > r->voice_count) res_count = r->voice_count;
  for (uint32_t i = 0; i < res_count; i++) {
    reader rec = res_sec.sub((uint64_t)i * RESOURCE, RESOURCE);
    uint32_t id = rec.u32(0);
    // Resource records name their slot by id, unlike voices, which are matched by position.
    if (id >= r->voice_count) continue;
    aud_resource *cr = &r->resources[id];
    cr->in_use = rec.u8(0x64);
    if (cr->in_use)
      for (uint32_t k = 0; k < AUD_BUFS; k++) cr->volume[k] = rec.f32(0x04 + 4 * k);
  }
  at += resources;

  // A voice the game leaves out or marks unused therefore ends up out of use; update_voice sets
  // the flag again for the rest.
  for (uint32_t i = 0; i < r->voice_count; i++) r->voices[i].in_use = 0;
  out.u32(0x0C, r->voice_count * STATUS);
  reader voice_sec = in.sub(at, voices);
  uint32_t voice_count = (uint32_t)(voice_sec.n / VOICE);
  if (voice_count > r->voice_count) voice_count = r->voice_count;
  for (uint32_t i = 0; i < voice_count; i++) {
    if (!out.fits(cursor, STATUS)) break;
    reader rec = voice_sec.sub((uint64_t)i * VOICE, VOICE);
    if (rec.u8(0x09)) update_voice(r, i, rec, out, cursor);
    // Moves on for unused voices too, so that status i belongs to voice i.
    cursor += STATUS;
  }
  at += voices;

  update_effects(r, in.sub(at, effects), out, &cursor);
  out.u32(0x14, (uint32_t)(effects / EFFECT) * STATUS);
  at += effects;

  update_splitters(r, in, at);

  // Mixes, sinks and the performance section lie backwards from the total size; a total smaller than
  // their sizes names no section at all.
  bool tail = total >= perf + sinks + mixes;
  // With a total of 10,000, no performance section, 320 bytes of sinks and 2,352 of mixes, the
  // sinks start at 9,680 and the mixes at 7,328.
  uint64_t sink_at = tail ? total - perf - sinks : 0, mix_at = tail ? sink_at - mixes : 0;
  if (tail) {
    reader mix_sec = in.sub(mix_at, mixes);
    // This newer layout has a 32-byte header with a count, and each record carries its own mix id.
    // Otherwise the position of a record is its id.
    if (revision_digit(r->revision) >= 7 && mix_sec.u32(0) == CAFEBABE) {
      uint32_t n = mix_sec.u32(4);
      for (uint32_t i = 0; i < n; i++) {
        reader rec = mix_sec.sub(0x20 + (uint64_t)i * MIX, MIX);
        // The count comes from the game, so the first record that runs past the section ends the
        // loop however large the count is.
        if (rec.n < MIX) break;
        update_mix(r, rec.u32(0x10), rec);
      }
    } else {
      uint32_t n = (uint32_t)(mix_sec.n / MIX);
      for (uint32_t i = 0; i < n; i++) update_mix(r, i, mix_sec.sub((uint64_t)i * MIX, MIX));
    }
    reader sink_sec = in.sub(sink_at, sinks);
    uint32_t n = (uint32_t)(sink_sec.n / SINK);
    for (uint32_t i = 0; i < n; i++) {
      reader rec = sink_sec.sub((uint64_t)i * SINK, SINK);
      // Other sink types are passed over, and if several records have type 1 the last one holds.
      if (rec.u8(0) != 1) continue;
      r->sink.in_use = rec.u8(0x01);
      uint32_t inputs = rec.u32(0x120);
      r->sink.inputs = (uint8_t)(inputs > AUD_OUT ? AUD_OUT : inputs);
      for (uint32_t c = 0; c < AUD_OUT; c++) r->sink.index[c] = rec.u8(0x124 + c);
    }
  }
  uint32_t sink_status = (uint32_t)(sinks / SINK) * 32;
  out.u32(0x1C, sink_status);
  uint32_t perf_status = perf ? (uint32_t)STATUS : 0u;
  out.u32(0x20, perf_status);
  uint64_t rendered = r->rendered.load();
  pthread_mutex_unlock(&r->lock);

  out.u32(0x04, BEHAVIOUR_STATUS);
  uint32_t info = 0;
  size_t info_at = cursor + sink_status + perf_status + BEHAVIOUR_STATUS;
  if (revision_digit(r->revision) >= 5) {
    info = RENDER_INFO;
    out.u64(info_at, rendered);
  }
  out.u32(0x28, info);
  // For no pools or effects, 24 voices, one sink, no performance section and revision 8, this is
  // 64 + 384 + 32 + 176 + 16 = 672.
  uint32_t sum = HEADER + pool_count * STATUS + r->voice_count * STATUS + (uint32_t)(effects / EFFECT) * STATUS +
                 sink_status + perf_status + BEHAVIOUR_STATUS + info;
  out.u32(0x3C, sum);
}
