// The movie library the game links against, replaced at its public symbols: the handle table shared by
// media data, extractors and decoders, the media-data key/value records, the guest virtual tables of the
// two classes, and what the extractor (movie_extractor.cpp) and decoder (movie_decoder.cpp) export for tests.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/guest_cpu.h"

struct AVCodecParameters;

// Status answered in r0 by the virtual operations.
enum : uint32_t { MOVIE_OK = 0, MOVIE_FAIL = 0x1000 };
enum : uint32_t { MOVIE_EOS = 4 };  // input and output flag: end of the stream

// ---- Handle table ----
// A handle is index + 1; 0 names nothing. Every record begins with its kind, so an extractor's handle
// given where media data is expected is no record of that kind.
enum : uint8_t { MOVIE_MEDIA = 1, MOVIE_EXTRACTOR = 2, MOVIE_DECODER = 3 };
enum : uint32_t { MOVIE_HANDLES = 1024 };
struct movie_record {
  uint8_t kind;
};
uint32_t movie_handle_new(movie_record *record);  // fatal when the table is full
movie_record *movie_handle_get(uint32_t handle, uint8_t kind);
void movie_handle_clear(uint32_t handle);

// ---- Media data ----
enum : uint32_t { MEDIA_ITEMS = 32 };
enum : uint8_t { ITEM_NUMBER = 0, ITEM_STRING = 1 };
struct movie_item {
  char *key;
  char *text;  // string items only
  int64_t number;
  uint8_t kind;
};
struct movie_media : movie_record {
  movie_item items[MEDIA_ITEMS];
  uint32_t count;
  // The codec parameters of the track last described into this record: our own copy, so that a decoder
  // configured after the extractor closed its file reads no freed memory.
  AVCodecParameters *params;
};
// The record behind a guest movie::MediaData, made on the spot when word 0 names none.
movie_media *movie_media_of(uint32_t object);
void media_clear(movie_media *m);
void media_set_number(movie_media *m, const char *key, int64_t value);
void media_set_text(movie_media *m, const char *key, const char *text);
const movie_item *media_find(const movie_media *m, const char *key, uint8_t kind);
// Takes the parameters over (freeing any earlier ones).
void media_set_params(movie_media *m, AVCodecParameters *params);

// ---- movie::Buffer (36 bytes of guest memory) ----
enum : uint32_t { BUF_OFFSET = 0, BUF_SIZE = 4, BUF_FLAG = 16, BUF_CAPACITY = 20, BUF_DATA = 32, BUF_BYTES = 36 };

// ---- Guest memory ----
// A guest range the host may touch: not the null page and inside the 4 GiB window.
bool movie_range_ok(uint32_t address, uint64_t length);
// Copies a NUL-terminated guest text of at most size - 1 bytes; "" for a null or bad address.
void movie_guest_text(uint32_t address, char *out, size_t size);
uint64_t movie_pair(const guest_cpu *c, int lo);
uint32_t movie_stack_word(const guest_cpu *c, uint32_t index);

// ---- Virtual tables ----
enum : uint32_t { VT_SLOTS = 32, VT_TRACED = 19 };
enum { VT_EXTRACTOR = 0, VT_DECODER = 1 };
typedef void (*movie_op)(guest_cpu *c);
// The class's 128-byte guest table, registered on first use: slot i calls ops[i] (null: the registry's
// unimplemented answer); with VORN_MOVIE_TRACE set, slots below 19 go through tracing thunks.
uint32_t movie_vtable(int cls, const movie_op ops[VT_SLOTS]);
void movie_log_slot(guest_cpu *c);
bool movie_trace_on();

// ---- Extractor slots (this in r0) ----
void ex_dtor_l(guest_cpu *c);
void ex_set_data_source_path_l(guest_cpu *c);
void ex_get_track_count_l(guest_cpu *c);
void ex_get_track_config_l(guest_cpu *c);
void ex_select_track_l(guest_cpu *c);
void ex_unselect_track_l(guest_cpu *c);
void ex_seek_l(guest_cpu *c);
void ex_get_sample_track_l(guest_cpu *c);
void ex_read_l(guest_cpu *c);
void ex_advance_l(guest_cpu *c);
void ex_get_sample_time_l(guest_cpu *c);
void ex_buffered_range_l(guest_cpu *c);
void ex_set_data_source_reader_l(guest_cpu *c);

// ---- Decoder slots (this in r0) ----
// Bytes of one NV12 picture buffer, and of all the guest buffers a decoder of that kind takes.
uint64_t movie_picture_bytes(uint32_t width, uint32_t height);
uint64_t movie_decoder_bytes(bool video, uint32_t width, uint32_t height);
// What decoders can still take: the host-allocated area's room and the pooled buffers.
uint64_t movie_buffer_room();
void dec_dtor(guest_cpu *c);
void dec_configure(guest_cpu *c);
void dec_register_events(guest_cpu *c);
void dec_get_output_format(guest_cpu *c);
void dec_start(guest_cpu *c);
void dec_stop(guest_cpu *c);
void dec_flush(guest_cpu *c);
void dec_acquire_input(guest_cpu *c);
void dec_get_input_buffer(guest_cpu *c);
void dec_send_input(guest_cpu *c);
void dec_acquire_output(guest_cpu *c);
void dec_get_output_buffer(guest_cpu *c);
void dec_get_output_buffer_size(guest_cpu *c);
void dec_release_output(guest_cpu *c);
void dec_last_error(guest_cpu *c);
void dec_get_output_buffer_md(guest_cpu *c);
void dec_get_output_buffer_format(guest_cpu *c);

// ---- What movie playback needs of other subsystems ----
// The host file serving a game file of the layered romfs (leading "/" skipped, names compared without
// case), or null.
const char *romfs_host_path(const char *path);
