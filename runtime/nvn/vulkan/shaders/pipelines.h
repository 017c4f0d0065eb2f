// Pipeline state: the fixed-size record the draw path condenses its fixed-function state into, which is
// also the record the pipeline cache files store; the table of pipeline entries it keys; building the
// Vulkan pipeline of an entry on a compile worker; and the two pipeline files that let pipelines be
// built before the game draws with them.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nvn/vulkan/fsr/fsr_objvel_core.h"
#include "nvn/vulkan/shaders/programs.h"

struct pipeline_state {
  uint64_t program;      // the vk_program; zero in files
  uint64_t render_pass;  // VkRenderPass the pipeline is made for; zero in files
  uint32_t color_count;  // 0-8
  uint32_t samples;      // VkSampleCountFlagBits
  uint32_t attr_format[32];
  uint32_t attr_offset[32];
  uint32_t attr_stream[32];
  uint32_t attr_mask;
  uint32_t stream_stride[17];
  uint32_t stream_divisor[17];
  uint32_t stream_mask;
  uint8_t blend[8][8];  // per target: index, src/dst colour, src/dst alpha factor, colour/alpha equation, mode
  uint32_t write_mask[8];
  uint8_t blend_enable;
  uint8_t alpha_to_coverage;
  uint8_t topology;
  uint8_t fill;
  uint8_t cull;
  uint8_t front_ccw;
  uint8_t prim_restart;
  uint8_t depth_bias;
  uint8_t depth_clamp;
  uint8_t depth_test;
  uint8_t depth_write;
  uint8_t depth_func;
  uint8_t stencil_test;
  uint8_t stencil_front[4];  // fail, pass, depth-fail operation, compare operation
  uint8_t stencil_back[4];
  uint8_t sample_shading;
  uint8_t padding[2];
};
static_assert(sizeof(pipeline_state) == 672);
static_assert(offsetof(pipeline_state, color_count) == 16 && offsetof(pipeline_state, samples) == 20);
static_assert(offsetof(pipeline_state, attr_format) == 24 && offsetof(pipeline_state, attr_offset) == 152);
static_assert(offsetof(pipeline_state, attr_stream) == 280 && offsetof(pipeline_state, attr_mask) == 408);
static_assert(offsetof(pipeline_state, stream_stride) == 412 && offsetof(pipeline_state, stream_divisor) == 480);
static_assert(offsetof(pipeline_state, stream_mask) == 548 && offsetof(pipeline_state, blend) == 552);
static_assert(offsetof(pipeline_state, write_mask) == 616 && offsetof(pipeline_state, blend_enable) == 648);
static_assert(offsetof(pipeline_state, alpha_to_coverage) == 649 && offsetof(pipeline_state, topology) == 650);
static_assert(offsetof(pipeline_state, fill) == 651 && offsetof(pipeline_state, cull) == 652);
static_assert(offsetof(pipeline_state, front_ccw) == 653 && offsetof(pipeline_state, prim_restart) == 654);
static_assert(offsetof(pipeline_state, depth_bias) == 655 && offsetof(pipeline_state, depth_clamp) == 656);
static_assert(offsetof(pipeline_state, depth_test) == 657 && offsetof(pipeline_state, depth_write) == 658);
static_assert(offsetof(pipeline_state, depth_func) == 659 && offsetof(pipeline_state, stencil_test) == 660);
static_assert(offsetof(pipeline_state, stencil_front) == 661 && offsetof(pipeline_state, stencil_back) == 665);
static_assert(offsetof(pipeline_state, sample_shading) == 669 && offsetof(pipeline_state, padding) == 670);

struct pipeline_entry {
  pipeline_state state;
  VkPipeline pipeline;
  std::atomic<int> status;  // 0 building, 1 ready, 2 failed
  uint64_t requested_ns;
  pipeline_entry *next;     // in its program's pending list
};

enum : uint32_t { PIPE_SLOTS = 8192 };
struct pipe_slot {
  uint64_t key;
  pipeline_entry *entry;
};
extern pipe_slot pipe_tab[PIPE_SLOTS];
uint64_t pipe_key(const pipeline_state &s);
// The slot holding the key or the first empty one; null when the table is full.
pipe_slot *pipe_probe(uint64_t key);

VkBlendFactor blend_factor(uint32_t value);
// The format itself when the device takes it for vertex buffers, else its four-component form.
VkFormat vertex_format(VkFormat f);
// Asks the device whether a format can be a vertex attribute (replaceable by tests).
extern bool (*vertex_format_probe)(VkFormat f);
void build_pipeline(void *entry);
extern std::atomic<uint64_t> stat_pipe_builds, stat_pipe_build_ns, stat_pipe_build_max;
// Counts one timed job of dt ns into a statistics triple: how many, their total and the longest.
inline void stat_timed(std::atomic<uint64_t> &n, std::atomic<uint64_t> &total, std::atomic<uint64_t> &longest,
                       uint64_t dt) {
  n++;
  total += dt;
  for (uint64_t m = longest.load(); dt > m && !longest.compare_exchange_weak(m, dt);) {
  }
}

// The compatible render pass for a set of target formats, given by the render-pass stage; null until
// it is, and then no cached pipeline can be made ahead of its draw.
typedef VkRenderPass (*pass_for_formats_fn)(const uint32_t color[8], uint32_t color_count, uint32_t depth,
                                            uint32_t samples);
extern pass_for_formats_fn pass_for_formats;

// ---- pipeline_cache.cpp ----
struct pipecache_record {
  char tag[4];  // "PIP1"
  uint32_t zero;
  uint64_t content_key;
  uint32_t color[8];
  uint32_t depth;
  uint32_t zero2;
  pipeline_state state;
};
static_assert(sizeof(pipecache_record) == 728);
static_assert(offsetof(pipecache_record, content_key) == 8 && offsetof(pipecache_record, color) == 16);
static_assert(offsetof(pipecache_record, depth) == 48 && offsetof(pipecache_record, state) == 56);

struct plist_header {
  char magic[8];  // "VORNPL1"
  uint32_t key_size, state_size, record_size, count;
};
static_assert(sizeof(plist_header) == 24);
static_assert(offsetof(plist_header, key_size) == 8 && offsetof(plist_header, count) == 20);

struct plist_record {
  char tag[4];  // "PPL1"
  uint32_t zero;
  uint64_t code_hashes[2];
  translation_key vs_key, fs_key;
  uint32_t color[8];
  uint32_t depth;
  uint32_t zero2;
  pipeline_state state;
};
static_assert(sizeof(plist_record) == 840);
static_assert(offsetof(plist_record, code_hashes) == 8 && offsetof(plist_record, vs_key) == 24);
static_assert(offsetof(plist_record, fs_key) == 76 && offsetof(plist_record, color) == 128);
static_assert(offsetof(plist_record, depth) == 160 && offsetof(plist_record, state) == 168);
static_assert(offsetof(plist_record, state) + offsetof(pipeline_state, color_count) == 184);

enum : uint32_t { PLIST_MAX = 1000000 };

uint64_t pipecache_version(uint64_t program_cache_version);
void pipecache_init(const progcache_header &header);
void pipecache_store(pipeline_entry *e, const uint32_t color[8], uint32_t depth);
void plist_load();
void plist_export_add(const vk_program *p, const pipecache_record &r);
void plist_export_finish();
int plist_attach(vk_program *p, const plist_record &r);
// A prewarmed program's code hashes: attaches the waiting list records that name them.
void plist_prewarm_match(uint64_t vs_code, uint64_t fs_code, uint64_t vs_size, uint64_t fs_size,
                         const uint64_t code_hashes[2]);
// Whether a record's fields can reach Vulkan: known formats, counts and enums within their ranges.
bool pipe_state_valid(const pipeline_state &s, const uint32_t color[8], uint32_t depth);
extern uint32_t plist_n, plist_left;
// Attaches the list records that prewarm matches named since the last call; run by the command-list
// executor, the only thread that writes the pipeline table.
void plist_drain_matches();

// The vertex input of a state, for the pipelines made from it (the capture pipelines of object motion
// too): attribute i at location i; vi points into the record itself.
struct vk_vertex_input {
  VkVertexInputAttributeDescription attrs[32];
  VkVertexInputBindingDescription binds[17];
  VkVertexInputBindingDivisorDescriptionEXT divs[17];
  VkPipelineVertexInputDivisorStateCreateInfoEXT div;
  VkPipelineVertexInputStateCreateInfo vi;
};
void pipeline_vertex_input(const pipeline_state &s, vk_vertex_input &out);
// The vertex input fields of a state, from attr_format to stream_mask, as object motion keeps them.
void objvel_layout_of(objvel_vertex_layout &out, const pipeline_state &s);
void objvel_layout_to(pipeline_state &s, const objvel_vertex_layout &in);
