// Object motion capture without the device: the capture record, the draw identity and track keys, the
// uniform hash with its usage table, the vertex range of a draw's indices, the static-draw table, the
// pairing of this frame's tracks with the previous frame's, the capture variant's GLSL and the
// statistics. The device side (fsr_objvel.cpp) builds on these; tests reach them without a GPU.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct nvn_texture;

enum : uint32_t {
  OBJVEL_TRACKS = 2048,           // tracked draws a frame (and flags of a read-back slot)
  OBJVEL_HALF = 3145728,          // positions of a frame half of the capture buffer
  OBJVEL_DRAW_VERTICES = 1048576, // positions of one draw
  OBJVEL_INDEX_REGION = 8u << 20, // bytes of one of the four index regions
  OBJVEL_STATIC_SLOTS = 16384,
  OBJVEL_STATIC_PROBES = 32,
  OBJVEL_UBO_SLOTS = 4096,
  OBJVEL_UBO_PROBES = 16,
  OBJVEL_PIPE_SLOTS = 8192,
  OBJVEL_PIPE_PROBES = 64,
  OBJVEL_STATIC_AFTER = 60,   // unmoving read-backs in a row before a draw is left out
  OBJVEL_STATIC_FOR = 240,    // frames it is left out for
  OBJVEL_UBO_SHARED = 3,      // uses in the previous frame above which a buffer is left out of hashes
  OBJVEL_UBO_HASH_BYTES = 16384,
};
constexpr uint64_t OBJVEL_HASH_SEED = 0x84222325CBF29CE4ull;

// The vertex input of a draw: the same fields in the same order as in the draw's pipeline state.
struct objvel_vertex_layout {
  uint32_t attr_format[32], attr_offset[32], attr_stream[32];
  uint32_t attr_mask;
  uint32_t stream_stride[17], stream_divisor[17];
  uint32_t stream_mask;  // bits 0-16 (16: the constant stream of unbound attributes)
};

// What the draw hands to the capture for one candidate draw.
struct fsr_cap_record {
  nvn_texture *color, *depth;  // colour target 0 (or null) and the depth target
  uint64_t vs_code;            // guest address of the vertex code: the program
  uint64_t streams[16];        // vertex-buffer guest addresses (0: not bound)
  uint64_t index_address;      // index-buffer guest address, 0 for a non-indexed draw
  uint32_t mode;               // NVN primitive mode
  uint32_t count, first;       // the draw's count and first vertex
  int32_t vertex_offset;       // base vertex of an indexed draw
  const uint8_t *index_host;   // the index data bound for the draw (null when not indexed)
  uint64_t guest_index;        // a DrawElements draw's own 16/32-bit index data in guest memory (0: none)
  uint32_t index_type;         // 0 16-bit, 1 32-bit
  uint32_t index_count;
  objvel_vertex_layout vertex;
  uint32_t topology;           // Vulkan: 3 list, 4 strip, 5 fan
  uint8_t restart;
  uint8_t depth_write;
  uint8_t dynamic_index;       // the vertex stage indexes a uniform buffer dynamically (skinned)
  uint64_t render_pass;        // VkRenderPass of the draw
  uint64_t ubos[18][2];        // the vertex stage's uniform slots {guest address, bytes}
};

// h = (h xor (v + 0x9E3779B97F4A7C15 + (h << 6) + (h >> 2))) x 0xC2B2AE3D27D4EB4F
inline uint64_t objvel_combine(uint64_t h, uint64_t v) {
  return (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * 0xC2B2AE3D27D4EB4Full;
}
uint64_t objvel_identity(const fsr_cap_record &r);
uint64_t objvel_track_key(const fsr_cap_record &r, uint64_t identity);
uint64_t objvel_pipe_key(const fsr_cap_record &r, uint64_t capture_program);

// The vertex range of `count` indices (type 0 16-bit, 1 32-bit), the restart value skipped when restart
// is on, both ends with the vertex offset added. False when every index was the restart value (or
// there are none).
bool objvel_index_range(const uint8_t *indices, uint32_t count, uint32_t type, bool restart, int32_t vertex_offset,
                        int64_t *first, int64_t *last);

// ---- Uniform usage and the uniform hash ----
// The frame parity's use counts restart (at every frame opening).
void objvel_ubo_frame(uint32_t parity);
// Reads `bytes` of guest memory at an address, null when they are not readable.
typedef const uint8_t *(*objvel_mem_fn)(uint64_t address, uint64_t bytes);
// Counts this frame's use of every listed buffer and hashes those not shared by more than 3 draws of
// the previous frame (their first 16 KiB, whole words, then the byte count).
uint64_t objvel_uniform_hash(const uint64_t (*ubos)[2], uint32_t n, uint32_t parity, objvel_mem_fn mem);
void objvel_ubo_reset();

// ---- The static-draw table ----
enum objvel_static_answer { OBJVEL_CAPTURE, OBJVEL_STATIC, OBJVEL_WOKEN };
objvel_static_answer objvel_static_check(uint64_t identity, uint64_t uniform_hash, uint64_t cap_frame);
// One read-back flag of a draw (bit 2 seen, bit 1 moved against the camera).
void objvel_static_feed(uint64_t identity, uint64_t uniform_hash, uint32_t flag, uint64_t cap_frame);
uint32_t objvel_static_now(uint64_t cap_frame);  // entries static at this frame
void objvel_static_reset();

// ---- Tracks and their pairing ----
struct objvel_track {
  uint64_t key, identity;
  int64_t base;
  int64_t first, last;
  int32_t vertex_offset;
  uint32_t index_offset;  // bytes into the index buffer
  uint32_t count, first_vertex;
  uint8_t index_type;     // 0 none, 1 16-bit, 2 32-bit
  uint8_t topology, restart, paired, blended;
  uint64_t vs_code, uniform_hash;
};
enum : int32_t { OBJVEL_NO_PREVIOUS = -1, OBJVEL_RANGE_DIFFERS = -2 };
// The previous track paired with current track i: an unpaired one with the same track key; else the
// only previous one of the same identity, unpaired, when the current frame has exactly one of it.
// Returns its index (marked paired) or OBJVEL_NO_PREVIOUS / OBJVEL_RANGE_DIFFERS.
int32_t objvel_pair(const objvel_track *cur, uint32_t ncur, uint32_t i, objvel_track *prev, uint32_t nprev);

// ---- The capture variant's text ----
// The vertex GLSL with the capture buffer (set 0 binding 30) and base (binding 31) declared before
// "void main()" and the store of gl_Position before the last "}"; null without either (malloc'd).
char *objvel_capture_glsl(const char *vertex_glsl);
// Claims a build state word from 0 (none) to 1 (building); false when someone else has.
inline bool objvel_claim(std::atomic<int> &state) {
  int none = 0;
  return state.compare_exchange_strong(none, 1, std::memory_order_acq_rel);
}

// ---- Statistics ----
struct objvel_counts {
  uint64_t captured, paired, unpaired, static_left, woken, skinned, blended, not_built, failed, memory, no_index,
      no_previous, other_range, cpu_ns, object_frames;
};
// Build counters, added by the job threads, taken (exchanged with 0) by the statistics.
struct objvel_build_counts {
  std::atomic<uint64_t> variants{0}, variant_ns{0}, pipelines{0};
};
extern objvel_build_counts objvel_builds;
// The two statistics lines for `frames` FSR frames (and the note of unpaired draws, may be empty), into
// out; the build counters are taken. Returns the length written.
size_t objvel_stats_text(const objvel_counts &c, uint32_t frames, uint32_t static_now, const char *note, char *out,
                         size_t size);
