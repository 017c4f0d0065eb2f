// "audout:u": the console's plain PCM output. Each IAudioOut queues the game's 16-bit buffers, and its own
// thread plays them in order on the host device (or waits out their length when there is none), then hands
// their tags back as released and signals the out's event.
#include <cstdlib>
#include <cstring>

#include "os/audio/audio_device.h"
#include "os/audio/audout.h"
#include "os/audio/audren.h"
#include "os/ipc/ipc.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"
#include "shell/plat.h"

// Plays each out's buffers on a thread of its own and gives their tags back to the game. au_open
// creates the out and returns it as a service object; ao_append adds a buffer to the queue,
// audout_thread plays the oldest one, moves its tag to the released list and signals the event,
// and ao_released collects the tags. Commands and thread share the queue, the state and the
// counters under the out's lock. The stream needs no such lock: it is opened before the thread
// starts, then used by that thread alone, and closed after the join.
static bool audio_log() {
  static bool on = aud_env_set("VORN_AUDIO_LOG");
  return on;
}

// Also replaces an open stream, and records the id even when the open fails, so the thread's check
// does not retry and log every half second while the same device is wanted. The threshold is two
// device periods of 16-bit samples: 1024 frames of stereo give 8192 bytes.
void audout_open(audout *o, const audio_device_id &id) {
  audio_close(o->stream);
  o->stream = open_device("audout", id, o->rate, o->channels, false);
  o->device = id;
  int frames = o->stream && o->stream->period_frames >= 1 ? o->stream->period_frames : 1024;
  o->threshold = (uint32_t)frames * o->channels * 4;
}

// Called with the out's lock released, so the kernel lock is not taken inside it.
static void signal_out(audout *o) {
  pthread_mutex_lock(&g_klock);
  kernel_signal(o->event);
  pthread_mutex_unlock(&g_klock);
}

// Puts the buffer's bytes into the stream, scaled by the gain, a piece at a time.
static void play_bytes(audout *o, uint64_t address, uint64_t size) {
  const uint8_t *src = aud_guest(address, size);
  // A range outside guest memory plays nothing, but the thread still releases its tag.
  if (!src) return;
  float gain = audio_gain();
  // The gain is applied to this copy, so the game's own buffer keeps its samples.
  int16_t piece[8192];
  // Pieces are 16384 bytes. An odd last byte is half a sample and is left out: a size of 5 queues
  // 4 bytes.
  for (uint64_t at = 0; at + 1 < size; at += sizeof piece) {
    uint64_t n = size - at < sizeof piece ? size - at : sizeof piece;
    n &= ~1ull;
    memcpy(piece, src + at, n);
    audio_scale_s16(piece, n / 2, gain);
    audio_put(o->stream, piece, (uint32_t)n);
  }
}

static void *audout_thread(void *arg) {
  audout *o = (audout *)arg;
  // audout_create allows only 1, 2 or 6 channels, so the division by this below cannot be by zero.
  const uint64_t frame_bytes = (uint64_t)o->channels * 2;
  uint64_t next_check = plat_now_ns() + 500000000ull;
  while (o->stop.load() != 1) {
    uint64_t now = plat_now_ns();
    // Every half second the setting and the device list are looked at again, so a changed choice
    // or a device plugged in or out reopens the stream between two buffers.
    if (o->sdl_ready && now >= next_check) {
      next_check = now + 500000000ull;
      audio_device_id id = wanted_device();
      if (!audio_device_same(id, o->device)) audout_open(o, id);
    }
    pthread_mutex_lock(&o->lock);
    // A buffer is taken only while its tag has room in the released list, so that no tag is lost
    // before the game collects it.
    bool take = o->state == 0 && o->count > 0 && o->released_count < AUDOUT_QUEUE;
    // The entry is copied and the lock dropped, so the game can append and query while the buffer
    // plays. It stays at the head of the queue until it is done.
    uint64_t tag = take ? o->tags[0] : 0, size = take ? o->sizes[0] : 0, address = take ? o->addresses[0] : 0;
    pthread_mutex_unlock(&o->lock);
    if (!take) {
      plat_sleep_until_ns(plat_now_ns() + 1000000);
      continue;
    }
    // Samples per channel: 4096 bytes of stereo are 1024, which without a device take about 21.3
    // ms at 48000 Hz.
    uint64_t samples = size / frame_bytes;
    if (o->stream) {
      if (address) play_bytes(o, address, size);
      // The buffer counts as played once the stream is down to the threshold, not empty, so the
      // game can refill before the device runs dry. The stop flag is tested too, or closing would
      // wait on a device that no longer drains.
      while (audio_queued_bytes(o->stream) > o->threshold && o->stop.load() != 1)
        plat_sleep_until_ns(plat_now_ns() + 1000000);
    } else {
      plat_sleep_until_ns(plat_now_ns() + samples * 1000000000ull / o->rate);
    }
    if (o->dump && address)
      if (const uint8_t *src = aud_guest(address, size)) o->dump_bytes += fwrite(src, 1, size, o->dump);
    // Appends only add at the end and this thread alone removes, so the head is still the buffer
    // just played. The released list still has the room checked above, because the game can only
    // shorten it.
    pthread_mutex_lock(&o->lock);
    if (o->count > 0 && o->tags[0] == tag) {
      o->released[o->released_count++] = tag;
      o->count--;
      memmove(o->tags, o->tags + 1, 8 * o->count);
      memmove(o->sizes, o->sizes + 1, 8 * o->count);
      memmove(o->addresses, o->addresses + 1, 8 * o->count);
      o->played += samples;
    }
    pthread_mutex_unlock(&o->lock);
    // Signalled after the tag is in the list, so a game woken by the event finds it there.
    signal_out(o);
  }
  return nullptr;
}

// A rate of 0 becomes 48000 and an unsupported channel count becomes 2. The out begins stopped:
// buffers may be queued at once, but none is taken before ao_start.
audout *audout_create(uint32_t rate, uint32_t channels, bool live) {
  audout *o = new audout{};
  o->rate = rate ? rate : 48000;
  o->channels = channels == 1 || channels == 2 || channels == 6 ? channels : 2;
  o->state = 1;
  pthread_mutex_init(&o->lock, nullptr);
  o->event = kernel_create_event_pair(&o->event_handles[0], &o->event_handles[1]);
  const char *dump = getenv("VORN_AUDOUT_WAV");
  if (dump && *dump) o->dump = fopen(dump, "wb");
  o->threshold = 1024 * o->channels * 4;
  if (live && audio_init("audout")) {
    o->sdl_ready = 1;
    audout_open(o, wanted_device());
  }
  // Started last, because the thread reads the rate, channels, stream and device without the lock.
  pthread_create(&o->thread, nullptr, audout_thread, o);
  return o;
}

void audout_close(service *self) {
  audout *o = (audout *)self->state;
  pthread_mutex_lock(&g_track_lock);
  // Taken out of the table first, so that code walking it under the lock cannot reach an out about
  // to be deleted.
  for (audout *&slot : g_outs)
    if (slot == o) slot = nullptr;
  pthread_mutex_unlock(&g_track_lock);
  // An out that found no slot in the table is ended too: left running, its thread would go on playing
  // the queue of an object the game has closed.
  o->stop = 1;
  // The thread uses the stream, the dump file and the mutex until it ends, so they are released
  // only after the join.
  pthread_join(o->thread, nullptr);
  audio_close(o->stream);
  if (o->dump) fclose(o->dump);
  pthread_mutex_destroy(&o->lock);
  delete o;
  log_printf("[audout] closed\n");
}

// Returns 0, or 4249 (153 + 8 * 512) when the queue is full. The samples are not copied: the
// thread reads them from guest memory when the buffer's turn comes, so the game must leave them
// alone until the tag is released.
uint32_t audout_append(audout *o, uint64_t tag, uint64_t size, uint64_t address) {
  pthread_mutex_lock(&o->lock);
  bool room = o->count < AUDOUT_QUEUE;
  if (room) {
    o->tags[o->count] = tag;
    o->sizes[o->count] = size;
    o->addresses[o->count] = address;
    o->count++;
  }
  pthread_mutex_unlock(&o->lock);
  // A full queue is refused: dropping the buffer silently would leave the game waiting for a release of
  // a tag that never comes.
  return room ? 0u : (uint32_t)AUDOUT_RESULT_QUEUE_FULL;
}

// ---- IAudioOut ----

static audout *out_of(service *self) { return (audout *)self->state; }

static void ao_state(service *self, const ipc_request *, ipc_response *rs) {
  audout *o = out_of(self);
  pthread_mutex_lock(&o->lock);
  uint32_t state = o->state;
  pthread_mutex_unlock(&o->lock);
  ipc_out_u32(rs, state);
}
static void ao_set_state(service *self, uint32_t state) {
  audout *o = out_of(self);
  pthread_mutex_lock(&o->lock);
  o->state = state;
  pthread_mutex_unlock(&o->lock);
}
static void ao_start(service *self, const ipc_request *, ipc_response *) { ao_set_state(self, 0); }
// Stopping keeps the queue and lets a buffer already taken play to its end; only the next one
// waits.
static void ao_stop(service *self, const ipc_request *, ipc_response *) { ao_set_state(self, 1); }

static void ao_append(service *self, const ipc_request *rq, ipc_response *rs) {
  uint64_t tag = ipc_in_u64(rq, 0);
  ipc_buffer rec = ipc_input_buffer(rq);
  uint64_t words[5] = {};
  bool whole = rec.size >= 40 && ipc_buffer_read(rec, 0, words, 40);
  // The record is five 64-bit words: the size is word 3, and the start is word 1 plus the offset
  // in word 4. Words 0x10000 and 0x200 give 0x10200. An unreadable record or a zero size is queued
  // with address 0, which plays nothing, yet its tag still comes back.
  uint64_t size = 4096, address = 0;
  if (whole && words[3] != 0) size = words[3], address = words[1] + words[4];
  if (audio_log())
    log_printf("[audout] append tag %llx buf %llx size %llx: %llx %llx %llx %llx %llx\n", (unsigned long long)tag,
               (unsigned long long)rec.address, (unsigned long long)rec.size, (unsigned long long)words[0],
               (unsigned long long)words[1], (unsigned long long)words[2], (unsigned long long)words[3],
               (unsigned long long)words[4]);
  rs->result = audout_append(out_of(self), tag, size, address);
}

static void ao_event(service *self, const ipc_request *, ipc_response *rs) {
  ipc_copy_handle(rs, out_of(self)->event_handles[1]);
}

static void ao_released(service *self, const ipc_request *rq, ipc_response *rs) {
  audout *o = out_of(self);
  ipc_buffer out = ipc_output_buffer(rq);
  uint32_t count = 0;
  uint64_t first = 0;
  pthread_mutex_lock(&o->lock);
  if (out.size) {
    ipc_buffer_zero(out);
    // Only as many tags as fit are handed over, oldest first: with 5 released and a 24-byte
    // buffer, 3 are written and 2 move to the front for the next call.
    uint64_t fit = out.size / 8;
    count = (uint32_t)(o->released_count < fit ? o->released_count : fit);
    // Tags leave the list only after the write succeeded; otherwise the game would never learn of
    // them. Taking some out also lets the thread go on when a full list had held it back.
    if (ipc_buffer_write(out, 0, o->released, 8ull * count)) {
      first = count ? o->released[0] : 0;
      o->released_count -= count;
      memmove(o->released, o->released + count, 8 * o->released_count);
    } else {
      count = 0;
    }
  }
  pthread_mutex_unlock(&o->lock);
  if (audio_log() && count) log_printf("[audout] released %d (first %llx)\n", (int)count, (unsigned long long)first);
  ipc_out_u32(rs, count);
}

static void ao_contains(service *, const ipc_request *, ipc_response *rs) { ipc_out_u8(rs, 0); }
// Counts the buffer now playing as well, since it leaves the queue only when released.
static void ao_queued(service *self, const ipc_request *, ipc_response *rs) {
  audout *o = out_of(self);
  pthread_mutex_lock(&o->lock);
  uint32_t n = o->count;
  pthread_mutex_unlock(&o->lock);
  ipc_out_u32(rs, n);
}
// Samples per channel, growing by a whole buffer at each release, so it does not move while one
// plays.
static void ao_played(service *self, const ipc_request *, ipc_response *rs) {
  audout *o = out_of(self);
  pthread_mutex_lock(&o->lock);
  uint64_t n = o->played;
  pthread_mutex_unlock(&o->lock);
  ipc_out_u64(rs, n);
}
static void ao_flush(service *, const ipc_request *, ipc_response *rs) { ipc_out_u8(rs, 1); }
static void ao_ignored(service *, const ipc_request *, ipc_response *) {}
static void ao_volume(service *, const ipc_request *, ipc_response *rs) {
  float one = 1.0f;
  ipc_out(rs, 0, &one, 4);
}

static const ipc_command out_commands[] = {
    {0, ao_state, "GetAudioOutState"},
    {1, ao_start, "StartAudioOut"},
    {2, ao_stop, "StopAudioOut"},
    {3, ao_append, "AppendAudioOutBuffer"},
    {4, ao_event, "RegisterBufferEvent"},
    {5, ao_released, "GetReleasedAudioOutBuffers"},
    {6, ao_contains, "ContainsAudioOutBuffer"},
    {7, ao_append, "AppendAudioOutBufferAuto"},
    {8, ao_released, "GetReleasedAudioOutBuffersAuto"},
    {9, ao_queued, "GetAudioOutBufferCount"},
    {10, ao_played, "GetAudioOutPlayedSampleCount"},
    {11, ao_flush, "FlushAudioOutBuffers"},
    {12, ao_ignored, "SetAudioOutVolume"},
    {13, ao_volume, "GetAudioOutVolume"},
};

static void audio_out(service *self, const ipc_request *rq, ipc_response *rs) {
  // Appends are left out here because ao_append logs them in more detail.
  if (audio_log() && rq->command != 3 && rq->command != 7) {
    ipc_buffer out = ipc_output_buffer(rq);
    log_printf("[audout] cmd %u out %llx/%llx\n", rq->command, (unsigned long long)out.address,
               (unsigned long long)out.size);
  }
  if (!IPC_RUN(out_commands, self, rq, rs)) log_printf("[audout] IAudioOut cmd %u (ok)\n", rq->command);
}

// ---- audout:u ----

static const char k_out_name[] = "DeviceOut";

static void au_names(service *, const ipc_request *rq, ipc_response *rs) {
  ipc_buffer out = ipc_output_buffer(rq);
  // Entries are 256 bytes wide, so a smaller buffer gets no name.
  if (out.size >= 256) ipc_buffer_write(out, 0, k_out_name, sizeof k_out_name);
  ipc_out_u32(rs, 1);
}

static void au_open(service *, const ipc_request *rq, ipc_response *rs) {
  uint32_t rate = ipc_in_u32(rq, 0);
  // Only the low 16 bits hold the channel count: 0x00020006 asks for 6.
  uint32_t channels = ipc_in_u32(rq, 4) & 0xFFFF;
  if (channels == 0) channels = 2;
  audout *o = audout_create(rate, channels, true);
  // The result is not needed: an out that finds no free slot plays all the same, and audout_close
  // ends it too.
  audio_track(o);
  ipc_buffer out = ipc_output_buffer(rq);
  uint8_t name[256] = {};
  memcpy(name, k_out_name, sizeof k_out_name);
  ipc_buffer_write(out, 0, name, out.size < sizeof name ? out.size : sizeof name);
  // Answers with the rate and channel count audout_create settled on, so a game that asked for 0
  // Hz learns that it got 48000.
  uint32_t words[4] = {o->rate, o->channels, 2, 1};
  ipc_out(rs, 0, words, sizeof words);
  service *svc = ipc_return_new(rs, "IAudioOut", audio_out, o);
  // The out belongs to the returned service object from here on; this hook is what ends its thread
  // and frees it.
  svc->close = audout_close;
  log_printf("[audout] opened %u Hz, %u ch\n", o->rate, o->channels);
}

static const ipc_command audout_commands[] = {
    {0, au_names, "ListAudioOuts"},
    {1, au_open, "OpenAudioOut"},
    {2, au_names, "ListAudioOutsAuto"},
    {3, au_open, "OpenAudioOutAuto"},
};

static void audout_u(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(audout_commands, self, rq, rs)) log_printf("[audout] cmd %u (ok)\n", rq->command);
}

SERVICE_DEF("audout:u", audout_u);
