// The renderer's images of the game's textures: one Vulkan image per texture record, made on first use
// with a format the device can sample (compressed formats it cannot are decoded on upload), filled from
// guest memory when the texture's bytes change and the GPU has not taken the image over, and destroyed
// only once the submissions that may use it have completed. Also the format map, the content hashes of
// the change detection, page-write tracking and the deferred destruction every renderer object goes
// through. Everything runs under the renderer lock.
#pragma once
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "nvn/vulkan/device/vk_alloc.h"

struct nvn_texture;

struct vk_image {
  VkImage image;
  VmaAllocation mem;
  uint32_t format;     // VkFormat it was created with
  uint32_t view_type;  // VkImageViewType of its natural view
  uint32_t width, height, depth, layers, levels, samples;
  float scale_x, scale_y;  // created size / guest size
  uint32_t aspect;         // VkImageAspectFlags
  uint8_t gpu_owned;       // the GPU writes it: guest memory is no longer uploaded into it
  uint8_t uploaded;        // guest contents were uploaded (or hashed) at least once
  uint8_t dynamic;         // contents change often: checked every frame
  uint64_t hash;           // full content hash of the last upload
  uint64_t sample_hash;    // sampled hash taken with the last full hash
  uint64_t checked;        // frame counter + 1 of the last check
  uint64_t hashed;         // frame counter of the last full hash
  uint32_t page_gen;       // page-write generation the contents are known to match
  uint8_t presented;
  uint8_t *pending;        // CPU pixels waiting for upload (under pending_lock)
  uint32_t pending_w, pending_h, pending_pitch;
  uint8_t astc_w, astc_h, astc_srgb;  // filled by ASTC decoding when astc_w is nonzero
  uint8_t bc_kind;                    // filled by BC decoding when nonzero (bcn_kind)
  vk_image *ms;
  uint8_t ms_current, ms_dirty;
  uint8_t wide;  // RGBA8 render target widened: 1 RGBA16 UNORM, 2 RGBA16F
  uint64_t ms_present;
};

// ---- Format map ----
// The mapped VkFormat of an NVN format in the low 32 bits, with two flags above them.
enum : uint64_t {
  VK_FMT_ALPHA_ONE = 1ull << 32,  // the format has no alpha: views read alpha as 1
  VK_FMT_EXPAND = 1ull << 33,     // three-byte texels uploaded as four with alpha 255
};
uint64_t fmt_of(uint32_t nvn);
VkFormat vk_format(uint32_t nvn);
bool renderer_format_is_depth(uint32_t nvn);
bool renderer_format_has_stencil(uint32_t nvn);
// Bytes per texel (per block for compressed formats) of the VkFormats the map and the decoders give; 0 for others.
uint32_t vk_format_bytes(VkFormat f);

// ---- Images of textures ----
vk_image *vk_tex(nvn_texture *texture, int written);
void create_image(nvn_texture *texture, vk_image *image);
void destroy_image(vk_image *image);
void vk_image_init_layout(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect);
uint32_t vk_tex_texel_size(const vk_image *image);
void vk_tex_decode(const vk_image *image, const uint8_t *data, size_t size, uint32_t width, uint32_t height,
                   uint8_t *out);
void renderer_mark_gpu_owned(nvn_texture *texture);
void renderer_mark_dynamic(nvn_texture *texture);
void renderer_upload_rgba(nvn_texture *texture, const uint8_t *pixels, uint32_t width, uint32_t height,
                          uint32_t pitch);

// Renderer stages that keep texture record pointers across frames register here; backend_texture_destroyed
// calls each before the record is freed, so a record reallocated at the same address is never taken for the
// old one. At most 16; false when full.
bool vk_on_texture_destroyed(void (*forget)(nvn_texture *texture));

// ---- Change detection ----
uint64_t tex_full_hash(const uint8_t *data, uint64_t size);
uint64_t tex_sample_hash(const uint8_t *data, uint64_t size);
// 1 written since `known`, 0 not, -1 unknown; *out_gen gets the generation now current.
int vk_pages_changed(uint64_t address, uint64_t length, uint32_t known, uint32_t *out_gen);
uint32_t vk_page_gen(uint64_t address);
// The platform's write-watch query, replaceable by tests (plat_written_pages by default).
typedef int (*vk_written_pages_query)(void *address, size_t length, uintptr_t *pages, size_t capacity,
                                      size_t *granularity);
extern vk_written_pages_query vk_written_pages_fn;
// Bytes of whole-texture hashes a frame may spend on textures that look unchanged.
enum : uint64_t { VK_FULL_HASH_BUDGET = 0x400000 };

// Makes room for one more entry in a growable array of plain records (doubling from `first`); running
// out of host memory here is fatal, as for the renderer's other allocations.
void *vk_grow(void *array, uint32_t *cap, uint32_t first, size_t entry_bytes, const char *what);

// ---- Deferred destruction ----
void vk_defer_image(VkImage image, VmaAllocation mem);
void vk_defer_view(VkImageView view);
void vk_defer_framebuffer(VkFramebuffer fb);
void vk_defer_buffer(VkBuffer buffer, VmaAllocation mem);
void vk_collect_dead();
uint32_t vk_dead_count();  // objects still waiting for their submission

// ---- Views (textures_views.cpp) ----
// Mappings are VkComponentSwizzle values: red and blue in the low 32 bits, green and alpha in the high.
VkImageView vk_image_view(vk_image *image, uint32_t view_type, uint32_t format, uint32_t base_level,
                          uint32_t level_count, uint32_t base_layer, uint32_t layer_count, uint64_t red_green,
                          uint64_t blue_alpha, uint32_t aspect);
// The 2D view of level 0, layer 0 with identity mappings that the renderer's own passes and copies use.
inline VkImageView vk_plain_view(vk_image *image, uint32_t format, uint32_t aspect) {
  return vk_image_view(image, VK_IMAGE_VIEW_TYPE_2D, format, 0, 1, 0, 1, 0, 0, aspect);
}
struct nvn_view_copy;
// The view of a texture for a shader binding (type: the shader's texture type, 0 1D, 1 2D, 2 3D, 3 cube,
// 4 2D array, 5 cube array, 6 1D array) or, with `written`, for a storage image or attachment.
VkImageView vk_view(nvn_texture *texture, const nvn_view_copy *view, int use_view, int written, int type);
VkImageView vk_dummy_view(int type);
void views_forget(vk_image *image);
inline void vk_views_forget(vk_image *image) { views_forget(image); }
// Told of every view about to be destroyed, so the framebuffer cache can drop framebuffers that use it.
extern void (*vk_view_dropped)(VkImageView view);

// ---- Samplers (textures_samplers.cpp) ----
struct nvn_sampler;
struct vk_sampler_entry {
  uint8_t record[64];  // the first 64 bytes of the sampler record
  float aniso;         // anisotropy used
  float bias;          // the upscaler's level-of-detail bias at creation
  VkSampler sampler;
};
// The sampler of a record; the record's last word keeps the index + 1 of its cache entry (the cache grows,
// so it never holds a pointer into it).
VkSampler vk_sampler(nvn_sampler *record, int raise_anisotropy);
VkSampler vk_default_sampler(int linear);
const vk_sampler_entry *vk_sampler_entries(uint32_t *count);

// ---- Render-target companions and widening ----
// The multisampled companion of a render target for passes (kept while samples, size and format match);
// null when it cannot be made.
vk_image *vk_tex_ms(vk_image *image, uint32_t samples);
// A sampled copy target of a multisampled depth companion, for its resolve.
vk_image *vk_tex_ms_readable(vk_image *companion);
bool vk_wide_rt_on();
void vk_rt_widen(nvn_texture *texture, int wide);
// Resolves a render target's multisampled companion into it; set by the pass code (null: nothing to resolve).
extern void (*vk_ms_resolve)(vk_image *image);
