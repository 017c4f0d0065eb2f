// Textures, texture views, samplers and their pools: the host records the renderer reads. The renderer
// makes its own images from a texture record and guest memory; the pools' descriptors live in the host
// tables g_texture_pools and g_sampler_pools, not in the guest descriptor memory.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct guest_cpu;

#include "nvn/nvn_live.h"
#include "nvn/nvn_records.h"
#include "nvn/texdec/tegra_layout.h"

// Set (1) by the camera hooks on the thread that makes the game's screenshot buffers: textures
// initialised meanwhile are marked as such in their record.
extern thread_local uint8_t g_nvn_making_screenshot;

// ---- Guest texture builder (96 bytes): byte positions ----
enum : uint32_t {
  NVN_TB_DEVICE = 0, NVN_TB_FLAGS = 8, NVN_TB_TARGET = 12, NVN_TB_WIDTH = 16, NVN_TB_HEIGHT = 20, NVN_TB_DEPTH = 24,
  NVN_TB_LEVELS = 28, NVN_TB_FORMAT = 32, NVN_TB_SAMPLES = 36, NVN_TB_SWIZZLE = 40, NVN_TB_DS_MODE = 44,
  NVN_TB_STRIDE = 48, NVN_TB_POOL = 56, NVN_TB_OFFSET = 64, NVN_TB_PACKAGED_DATA = 72, NVN_TB_PACKAGED_LAYOUT = 80,
  NVN_TB_GL_NAME = 88, NVN_TB_BYTES = 96,
  NVN_TEXTURE_FLAG_LINEAR = 16,
  NVN_TARGET_BUFFER = 10,
  NVN_TEXTURE_VIEW_BYTES = 40,
  // guest sampler builder (80 bytes)
  NVN_SB_DEVICE = 0, NVN_SB_MIN_FILTER = 8, NVN_SB_MAG_FILTER = 12, NVN_SB_WRAP = 16, NVN_SB_COMPARE_MODE = 28,
  NVN_SB_COMPARE_FUNC = 32, NVN_SB_REDUCTION = 36, NVN_SB_MIN_LOD = 40, NVN_SB_MAX_LOD = 44, NVN_SB_LOD_BIAS = 48,
  NVN_SB_MAX_ANISOTROPY = 52, NVN_SB_BORDER = 56, NVN_SB_BYTES = 80,
  // guest texture and sampler pool objects
  NVN_PO_RECORD = 0, NVN_PO_MEMORY_POOL = 8, NVN_PO_OFFSET = 16, NVN_PO_COUNT = 24, NVN_PO_BYTES = 28,
  NVN_POOL_TABLE_SLOTS = 64,
};

// ---- Texture record (host, 200 bytes) ----
struct nvn_texture {
  tegra_layout layout;
  uint32_t target, format, flags;
  uint32_t width, height, depth;
  uint32_t levels;
  uint32_t samples;
  uint32_t ds_mode;
  uint8_t swizzle[4];
  uint64_t stride;
  uint64_t storage;      // guest address of the texels; 0 when the builder named no (live) pool
  uint64_t pool;         // host address of the memory pool record, 0 when none
  uint64_t offset;
  uint64_t image;        // the renderer's image record, owned by the renderer
  uint64_t debug_id;
  char label[64];
  uint8_t screenshot;    // made while g_nvn_making_screenshot was set on the creating thread
  uint8_t zero[7];
};
static_assert(sizeof(nvn_texture) == NVN_TEXTURE_RECORD_BYTES);
static_assert(offsetof(nvn_texture, target) == 40);
static_assert(offsetof(nvn_texture, format) == 44);
static_assert(offsetof(nvn_texture, flags) == 48);
static_assert(offsetof(nvn_texture, width) == 52);
static_assert(offsetof(nvn_texture, depth) == 60);
static_assert(offsetof(nvn_texture, levels) == 64);
static_assert(offsetof(nvn_texture, samples) == 68);
static_assert(offsetof(nvn_texture, ds_mode) == 72);
static_assert(offsetof(nvn_texture, swizzle) == 76);
static_assert(offsetof(nvn_texture, stride) == 80);
static_assert(offsetof(nvn_texture, storage) == 88);
static_assert(offsetof(nvn_texture, pool) == 96);
static_assert(offsetof(nvn_texture, offset) == 104);
static_assert(offsetof(nvn_texture, image) == 112);
static_assert(offsetof(nvn_texture, debug_id) == 120);
static_assert(offsetof(nvn_texture, label) == 128);
static_assert(offsetof(nvn_texture, screenshot) == 192);

// ---- Sampler record (host, 72 bytes): bytes 8-71 of the builder, then a zero u64; also a pool entry ----
struct nvn_sampler {
  uint32_t min_filter, mag_filter;
  uint32_t wrap[3];
  uint32_t compare_mode, compare_func;
  uint32_t reduction;
  float min_lod, max_lod, lod_bias, max_anisotropy;
  uint8_t border[16];
  uint64_t zero;
};
static_assert(sizeof(nvn_sampler) == NVN_SAMPLER_RECORD_BYTES);
static_assert(offsetof(nvn_sampler, wrap) == NVN_SB_WRAP - 8);
static_assert(offsetof(nvn_sampler, compare_mode) == NVN_SB_COMPARE_MODE - 8);
static_assert(offsetof(nvn_sampler, reduction) == NVN_SB_REDUCTION - 8);
static_assert(offsetof(nvn_sampler, min_lod) == NVN_SB_MIN_LOD - 8);
static_assert(offsetof(nvn_sampler, max_anisotropy) == NVN_SB_MAX_ANISOTROPY - 8);
static_assert(offsetof(nvn_sampler, border) == NVN_SB_BORDER - 8);
static_assert(offsetof(nvn_sampler, zero) == 64);

// ---- Pools ----
struct nvn_texture_pool_entry {
  uint64_t texture;  // host address of a texture record, 0 = empty
  nvn_view_copy view;
  uint8_t has_view;
  uint8_t zero[3];
};
static_assert(sizeof(nvn_texture_pool_entry) == 40);
static_assert(offsetof(nvn_texture_pool_entry, view) == 8);
static_assert(offsetof(nvn_texture_pool_entry, has_view) == 36);

// Texture and sampler pool records share one shape; the entries are nvn_texture_pool_entry or nvn_sampler.
struct nvn_desc_pool {
  uint64_t descriptors;  // guest address: the memory pool's storage + offset
  uint32_t count;
  uint32_t zero;
  uint64_t entries;      // host address of `count` entries
};
static_assert(sizeof(nvn_desc_pool) == NVN_TEXTURE_POOL_RECORD_BYTES);
static_assert(sizeof(nvn_desc_pool) == NVN_SAMPLER_POOL_RECORD_BYTES);
static_assert(offsetof(nvn_desc_pool, count) == 8);
static_assert(offsetof(nvn_desc_pool, entries) == 16);

// Host addresses of the pool records, filled from slot 0 without gaps and never emptied. Slots are
// published with release stores; a finalized pool leaves a 0 behind, which readers skip.
extern std::atomic<uint64_t> g_texture_pools[NVN_POOL_TABLE_SLOTS];
extern std::atomic<uint64_t> g_sampler_pools[NVN_POOL_TABLE_SLOTS];
// Puts a pool record into the first free slot of a table; false when all 64 are taken.
bool nvn_pool_table_add(std::atomic<uint64_t> *table, uint64_t record);

// What texture and sampler pools share: initialisation of the record, its entries, the guest pool object
// and the table slot (r0 = 1, or 0 when the entries cannot be had), and the entry an id names (null for an
// id outside the pool).
void nvn_desc_pool_init(guest_cpu *cpu, nvn_kind kind, uint32_t entry_bytes, std::atomic<uint64_t> *table);
uint8_t *nvn_desc_pool_entry(const nvn_desc_pool *pool, int32_t id, uint32_t entry_bytes);
// A pool's Finalize: out of its table and the registry, its entries freed once the renderer reads none,
// and the guest object's record word cleared.
void nvn_desc_pool_finalize(guest_cpu *cpu, nvn_kind kind, std::atomic<uint64_t> *table);

// Copies texels of a region of one level (the view's base level when its mask bit 0 is set) to guest
// memory at `destination`, rows `row_stride` apart (0: packed) and slices `image_stride` apart (0: packed).
void read_texels(const nvn_texture *texture, const nvn_view_copy *view, const int32_t *region, uint64_t destination,
                 uint64_t row_stride, uint64_t image_stride);
