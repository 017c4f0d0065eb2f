// Vertex and index data of a draw: guest index buffers copied (or widened, or expanded for the primitive
// modes Vulkan does not draw) into transient memory, and vertex streams copied at most once per copy
// generation, streams of one buffer sharing a copy by their common end. Runs under the renderer lock.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

#include "nvn/vulkan/vk.h"

// Primitive modes drawn through expanded 32-bit indices: 6 triangle fan, 7 quads, 9 polygon.
bool vk_mode_converted(int mode);
// A new array (freed by the caller) of the 32-bit triangle-list indices of `count` indices of `mode`: the
// source's (8-, 16- or 32-bit for index type 0, 1, 2) or, with no source, first, first + 1, ...
uint32_t *expand_indices(int mode, uint32_t count, const uint8_t *source, int index_type, uint32_t first,
                         uint32_t *out_count);

struct vk_index_binding {
  VkBuffer buf;         // null: the draw binds no index buffer
  uint64_t offset;
  VkIndexType type;
  uint32_t count;       // indices to draw
  uint64_t vertex_end;  // one past the largest vertex the draw reads
  const uint8_t *host;  // the bound indices as the GPU reads them (null: none)
};
// Index data of an indexed draw; false when the draw must be skipped (index data outside guest memory).
bool vk_index_data(int mode, uint32_t count, uint64_t address, int index_type, bool restart_on,
                   uint32_t restart_index, int32_t base_vertex, vk_index_binding *out);
// A draw without indices: converted modes get expanded indices (base vertex 0).
bool vk_nonindexed_data(int mode, uint32_t count, uint32_t first, vk_index_binding *out);

struct vk_stream {
  uint64_t address, size;  // the game's vertex buffer (size 0: not declared)
  uint32_t stride;
  uint32_t divisor;        // 0 per vertex, else per `divisor` instances
};
// The buffer range that holds a stream for the draw (binding 16 is the constant (0, 0, 0, 1) of attributes
// without a stream). False when the draw must be skipped: a stream without a declared size whose indices
// ask for more than VK_STREAM_CAP bytes.
enum : uint64_t { VK_STREAM_CAP = 4ull << 20, VK_INDEX_CAP = 64ull << 20 };
bool vk_vertex_stream(uint32_t binding, const vk_stream &s, uint64_t vertex_end, uint32_t first_instance,
                      uint32_t instance_count, vk_span *out);
bool vtail_find(uint64_t address, uint64_t length, vk_span *out);
// The bytes of a guest range in transient memory (aligned to 256), copied once per copy generation: a
// range copied before in this generation is handed out again.
vk_span gcopy_take(uint64_t address, uint64_t length);

// The device vertex cache: a device buffer holding the guest range at offset 0, refreshed where page-write
// tracking says the game wrote (copies recorded on the upload command buffer). Ranges of 4 KiB to 32 MiB
// only, and only ranges the tracker can watch; off with VORN_VK_VCACHE=0.
enum : uint64_t { VC_SLOTS = 4096, VC_MIN = 4096, VC_MAX = 32ull << 20, VC_BUDGET = 384ull << 20 };
bool vcache(uint64_t address, uint64_t length, VkBuffer *out);
extern uint64_t vc_bytes;  // bytes the cache's buffers hold
// Reads the first n bytes of a cache buffer through a mapping of its memory: for checks of what the
// copies wrote, once the GPU is done, on devices whose memory is host-visible (lavapipe's). False when
// the buffer is not the cache's or its memory cannot be mapped.
bool vcache_read(VkBuffer buf, uint64_t n, uint8_t *out);

extern uint64_t stat_copy_bytes;
// Device vertex cache: lookups that found the range current (or refreshed it page by page), and whole or
// page-wise copies into it.
extern std::atomic<uint64_t> stat_vc_hits, stat_vc_refresh;
