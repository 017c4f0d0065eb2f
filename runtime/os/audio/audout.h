// The audio outs of "audout:u": one record per IAudioOut, with its queue of appended buffers, the tags
// released after playing, and the thread that feeds the host device.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "os/audio/audio_device.h"

enum : uint32_t {
  AUDOUT_QUEUE = 64,
  // Module 153 (audio), description 8: the out's buffer queue is full.
  AUDOUT_RESULT_QUEUE_FULL = 153 | 8 << 9,
};

struct audout {
  uint32_t rate, channels, state;  // state: 1 stopped, 0 started
  uint64_t tags[AUDOUT_QUEUE], sizes[AUDOUT_QUEUE], addresses[AUDOUT_QUEUE];
  uint32_t count;
  audio_stream *stream;
  audio_device_id device;
  uint8_t sdl_ready;
  uint32_t threshold;  // queued bytes the thread waits down to before it releases a buffer
  FILE *dump;
  uint64_t dump_bytes;
  uint64_t released[AUDOUT_QUEUE];
  uint32_t released_count;
  uint32_t event_handles[2];
  struct kernel_event *event;
  uint64_t played;
  pthread_mutex_t lock;  // over state, queue, released list and played count
  pthread_t thread;
  std::atomic<uint32_t> stop;
};

// An out with its thread; with live set it opens the host device (unless VORN_NO_AUDIO).
audout *audout_create(uint32_t rate, uint32_t channels, bool live);
void audout_open(audout *o, const audio_device_id &id);
// Queues a buffer; AUDOUT_RESULT_QUEUE_FULL when 64 are queued.
uint32_t audout_append(audout *o, uint64_t tag, uint64_t size, uint64_t address);
struct service;
void audout_close(service *self);
