// The command record format that the graphics API front end writes into the game's command memory and
// the renderer walks, and the host records kept behind guest API objects. Every layout here is read by
// byte offset on the other side, so each offset is pinned by a static_assert.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Opcodes (0-58) ----
enum nvn_op : uint32_t {
  NVN_OP_END = 0,
  NVN_OP_JUMP = 1,  // continue at the block in w0
  NVN_OP_CALL = 2,
  NVN_OP_BIND_PROGRAM = 3,
  NVN_OP_BIND_BLEND = 4,
  NVN_OP_BIND_CHANNEL_MASK = 5,
  NVN_OP_BIND_COLOR = 6,
  NVN_OP_BIND_DEPTH_STENCIL = 7,
  NVN_OP_BIND_MULTISAMPLE = 8,
  NVN_OP_BIND_POLYGON = 9,
  NVN_OP_BIND_VERTEX_ATTRIBS = 10,
  NVN_OP_BIND_VERTEX_STREAMS = 11,
  NVN_OP_BIND_VERTEX_BUFFERS = 12,
  NVN_OP_BIND_UNIFORM_BUFFERS = 13,
  NVN_OP_BIND_STORAGE_BUFFERS = 14,
  NVN_OP_BIND_TEXTURES = 15,
  NVN_OP_BIND_IMAGES = 16,
  NVN_OP_SET_TEXTURE_POOL = 17,
  NVN_OP_SET_SAMPLER_POOL = 18,
  NVN_OP_SET_RENDER_TARGETS = 19,
  NVN_OP_SET_VIEWPORTS = 20,
  NVN_OP_SET_SCISSORS = 21,
  NVN_OP_SET_DEPTH_RANGES = 22,
  NVN_OP_SET_BLEND_COLOR = 23,
  NVN_OP_SET_STENCIL_VALUE = 24,
  NVN_OP_SET_PRIMITIVE_RESTART = 25,
  NVN_OP_SET_ALPHA_REF = 26,
  NVN_OP_SET_DEPTH_BOUNDS = 27,
  NVN_OP_SET_POLYGON_OFFSET_CLAMP = 28,
  NVN_OP_SET_LINE_WIDTH = 29,
  NVN_OP_SET_POINT_SIZE = 30,
  NVN_OP_SET_SAMPLE_MASK = 31,
  NVN_OP_SET_RENDER_ENABLE = 32,
  NVN_OP_SET_DEPTH_CLAMP = 33,
  NVN_OP_CLEAR_COLOR = 34,
  NVN_OP_CLEAR_DEPTH_STENCIL = 35,
  NVN_OP_CLEAR_TEXTURE = 36,
  NVN_OP_CLEAR_BUFFER = 37,
  NVN_OP_DRAW_ARRAYS = 38,
  NVN_OP_DRAW_ELEMENTS = 39,
  NVN_OP_DRAW_ARRAYS_INDIRECT = 40,
  NVN_OP_DRAW_ELEMENTS_INDIRECT = 41,
  NVN_OP_DISPATCH = 42,
  NVN_OP_DISPATCH_INDIRECT = 43,
  NVN_OP_COPY_BUFFER_TO_BUFFER = 44,
  NVN_OP_COPY_BUFFER_TO_TEXTURE = 45,
  NVN_OP_COPY_TEXTURE_TO_BUFFER = 46,
  NVN_OP_COPY_TEXTURE_TO_TEXTURE = 47,
  NVN_OP_DOWNSAMPLE = 48,
  NVN_OP_UPDATE_UNIFORMS = 49,
  NVN_OP_FENCE_SYNC = 50,
  NVN_OP_WAIT_SYNC = 51,
  NVN_OP_BARRIER = 52,  // also the list head
  NVN_OP_SIGNAL_EVENT = 53,
  NVN_OP_WAIT_EVENT = 54,
  NVN_OP_REPORT_COUNTER = 55,
  NVN_OP_COPY_STRIDES = 58,
  NVN_OP_LAST = 58,
};

// ---- The record header: 80 bytes, then the payload; length is a multiple of 8 ----
struct nvn_cmd {
  uint32_t op;
  uint32_t length;  // header included
  uint64_t w[7];    // integer argument words
  float f[4];       // float arguments
};
static_assert(sizeof(nvn_cmd) == 80);
static_assert(offsetof(nvn_cmd, op) == 0);
static_assert(offsetof(nvn_cmd, length) == 4);
static_assert(offsetof(nvn_cmd, w) == 8);
static_assert(offsetof(nvn_cmd, f) == 64);
enum : uint32_t { NVN_CMD_HEADER = 80, NVN_CMD_RESERVE = 88 };  // room kept for a continuation record + 8

// The used part of a guest texture view object, copied into records.
struct nvn_view_copy {
  uint32_t mask;  // bit 0 levels, 1 layers, 2 format, 3 swizzle, 4 depth-stencil mode, 5 target
  uint16_t base_level, levels;
  uint16_t base_layer, layers;
  uint32_t format;
  uint32_t target;
  uint32_t ds_mode;
  uint8_t swizzle[4];
};
static_assert(sizeof(nvn_view_copy) == 28);
static_assert(offsetof(nvn_view_copy, base_level) == 4);
static_assert(offsetof(nvn_view_copy, levels) == 6);
static_assert(offsetof(nvn_view_copy, base_layer) == 8);
static_assert(offsetof(nvn_view_copy, layers) == 10);
static_assert(offsetof(nvn_view_copy, format) == 12);
static_assert(offsetof(nvn_view_copy, target) == 16);
static_assert(offsetof(nvn_view_copy, ds_mode) == 20);
static_assert(offsetof(nvn_view_copy, swizzle) == 24);

// How payloads name a texture.
struct nvn_tex_ref {
  uint64_t texture;  // host address of the texture record, 0 when none
  nvn_view_copy view;
  uint8_t has_view;
  uint8_t zero[3];
  int32_t region[6];  // x, y, z, width, height, depth
};
static_assert(sizeof(nvn_tex_ref) == 64);
static_assert(offsetof(nvn_tex_ref, view) == 8);
static_assert(offsetof(nvn_tex_ref, has_view) == 36);
static_assert(offsetof(nvn_tex_ref, region) == 40);

// Opcode 19's payload.
struct nvn_rt_block {
  uint64_t color[8];
  nvn_view_copy color_view[8];
  uint8_t color_has_view[8];
  uint64_t depth;
  nvn_view_copy depth_view;
  uint8_t depth_has_view;
  uint8_t zero[3];
};
static_assert(sizeof(nvn_rt_block) == 336);
static_assert(offsetof(nvn_rt_block, color_view) == 64);
static_assert(offsetof(nvn_rt_block, color_has_view) == 288);
static_assert(offsetof(nvn_rt_block, depth) == 296);
static_assert(offsetof(nvn_rt_block, depth_view) == 304);
static_assert(offsetof(nvn_rt_block, depth_has_view) == 332);

// Payload sizes of the state binds (byte copies of the guest state objects).
enum : uint32_t {
  NVN_BLEND_BYTES = 8,
  NVN_CHANNEL_MASK_BYTES = 4,
  NVN_COLOR_BYTES = 4,
  NVN_DEPTH_STENCIL_BYTES = 8,
  NVN_MULTISAMPLE_BYTES = 24,
  NVN_POLYGON_BYTES = 4,
  NVN_VERTEX_ATTRIB_BYTES = 4,
  NVN_VERTEX_STREAM_BYTES = 8,
  NVN_BUFFER_RANGE_BYTES = 16,  // u64 address, u64 size
};

// ---- Host records behind guest objects (the guest object's first 8 bytes hold the record's address) ----
struct nvn_cmdbuf {
  uint64_t memory;         // guest address of the current command block, 0 until memory is added
  uint64_t size;
  uint64_t used;
  uint64_t list_start;     // head record of the list being (or last) recorded
  uint64_t callback;       // guest address of the game's memory callback, 0 when none
  uint64_t callback_data;
  uint8_t recording;
  uint8_t zero[7];
  uint64_t guest_object;
};
static_assert(sizeof(nvn_cmdbuf) == 64);
static_assert(offsetof(nvn_cmdbuf, callback) == 32);
static_assert(offsetof(nvn_cmdbuf, recording) == 48);
static_assert(offsetof(nvn_cmdbuf, guest_object) == 56);

struct nvn_sync {
  uint32_t fenced;  // 1 once a fence or an acquire touched it
  uint32_t zero;
  uint64_t seq;     // submission sequence number whose completion signals it
};
static_assert(sizeof(nvn_sync) == 16);
static_assert(offsetof(nvn_sync, seq) == 8);

struct nvn_window {
  uint64_t textures[8];  // guest addresses of the texture objects
  uint32_t count;        // at most 8
  uint32_t active;
  uint32_t interval;
  uint32_t next;         // index handed out by the next acquire
  int32_t crop[4];       // x, y, width, height
};
static_assert(sizeof(nvn_window) == 96);
static_assert(offsetof(nvn_window, count) == 64);
static_assert(offsetof(nvn_window, next) == 76);
static_assert(offsetof(nvn_window, crop) == 80);

struct nvn_pool {
  uint64_t storage;  // guest address of the pool memory: the base of every address carved out of it
  uint64_t size;
  uint32_t flags;
  uint32_t zero;
};
static_assert(sizeof(nvn_pool) == 24);
static_assert(offsetof(nvn_pool, flags) == 16);

// Sizes of the host records that the texture, sampler and program calls keep.
enum : uint32_t {
  NVN_TEXTURE_RECORD_BYTES = 200,
  NVN_SAMPLER_RECORD_BYTES = 72,
  NVN_TEXTURE_POOL_RECORD_BYTES = 24,
  NVN_SAMPLER_POOL_RECORD_BYTES = 24,
  NVN_PROGRAM_RECORD_BYTES = 256,
};

// ---- Guest-only objects: byte positions of their fields ----
enum : uint32_t {
  // queue builder, 48 bytes
  NVN_QB_DEVICE = 0, NVN_QB_FLAGS = 8, NVN_QB_COMMAND_SIZE = 12, NVN_QB_COMPUTE_SIZE = 16,
  NVN_QB_CONTROL_SIZE = 20, NVN_QB_MEMORY = 24, NVN_QB_MEMORY_SIZE = 32, NVN_QB_FLUSH_THRESHOLD = 40,
  NVN_QB_PRIORITY = 44, NVN_QB_BYTES = 48,
  // event builder, 16 bytes; event, 24 bytes
  NVN_EB_POOL = 0, NVN_EB_OFFSET = 8, NVN_EB_BYTES = 16,
  NVN_EV_STORAGE = 0, NVN_EV_POOL = 8, NVN_EV_OFFSET = 16, NVN_EV_BYTES = 24,
  // window builder, 40 bytes
  NVN_WB_DEVICE = 0, NVN_WB_NATIVE = 8, NVN_WB_COUNT = 16, NVN_WB_TEXTURES = 24, NVN_WB_INTERVAL = 32,
  NVN_WB_ACTIVE = 36, NVN_WB_BYTES = 40,
  // memory pool builder, 32 bytes
  NVN_PB_DEVICE = 0, NVN_PB_FLAGS = 8, NVN_PB_STORAGE = 16, NVN_PB_SIZE = 24, NVN_PB_BYTES = 32,
  // buffer builder, 32 bytes; buffer, 40 bytes
  NVN_BB_DEVICE = 0, NVN_BB_POOL = 8, NVN_BB_OFFSET = 16, NVN_BB_SIZE = 24, NVN_BB_BYTES = 32,
  NVN_BUF_ADDRESS = 0, NVN_BUF_POOL = 8, NVN_BUF_OFFSET = 16, NVN_BUF_SIZE = 24, NVN_BUF_DEBUG_ID = 32,
  NVN_BUF_BYTES = 40,
};
