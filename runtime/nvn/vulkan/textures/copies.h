// Texture copies, picture copies and scaled blits, each in the images' own pixels (render targets may be
// drawn at a higher resolution than the game believes).
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "nvn/nvn_records.h"
#include "nvn/vulkan/textures/textures.h"

// CopyTextureToTexture and Downsample (linear set): a resolve, an exact copy or a blit.
// The ends are the copy record's texture references (texture record, view description, region; for
// texture copies a width or height of 0 means the rest of the level).
void copy_texture(const nvn_tex_ref &src, const nvn_tex_ref &dst, bool linear);
// Copies level 0 of a single-sampled image into `*kept` (made or re-made to its size and format).
bool picture_copy(vk_image *image, vk_image *kept);

// Resolves an image's multisampled companion into it when the companion has newer contents.
void copy_resolve(vk_image *image);

// ---- Buffer-texture copies (CopyBufferToTexture, CopyTextureToBuffer) ----
struct nvn_texture;
struct nvn_format_row;
// The region of a buffer-texture copy in guest texels: width 0 -> the texture's width, height 0 -> its
// height, depth 0 -> 1; the level from the view description; the row and image strides in guest memory
// (the copy strides of the state when set, else packed). False, with only the region given, when the
// format has no format row.
bool copy_region_dims(const nvn_texture *texture, const nvn_tex_ref &end, const nvn_format_row **row,
                      int32_t region[6], uint32_t *level, uint64_t *row_bytes, uint64_t *image_bytes);
// A guest-size 2D image of the image's format for a scaled copy, already handed to deferred destruction
// (it lives until the current submission completes); null when it cannot be made.
VkImage scale_temp(const vk_image *image, uint32_t width, uint32_t height);
// Blits box[0]-box[1] of one level of `src` to that of `dst` (layer 0) between full barriers; `image` gives
// the aspect and, with the NVN format, the filter. False, with nothing recorded, when the device cannot
// blit the image's format.
bool scale_blit(VkCommandBuffer cb, const vk_image *image, uint32_t nvn_format, VkImage src, uint32_t src_level,
                const VkOffset3D src_box[2], VkImage dst, uint32_t dst_level, const VkOffset3D dst_box[2]);
// CopyBufferToTexture: guest memory at `source` into the destination's region.
void copy_buffer_to_texture(uint64_t source, const nvn_tex_ref &dst);
// CopyTextureToBuffer: the source's region into guest memory at `dest`, after waiting for the GPU.
void copy_texture_to_buffer(const nvn_tex_ref &src, uint64_t dest);

// A copy's region clipped to what the copy may touch (pure: no device), in texels of the level.
struct copy_box {
  int32_t x, y, z, w, h, d;
};
// The texture-copy end of an image of `width` x `height` at `level`: the region given in guest pixels,
// scaled by sx, sy; x or y below 0, or an empty extent, copies nothing (false).
bool copy_end_box(const int32_t region[6], float sx, float sy, uint32_t width, uint32_t height, uint32_t level,
                  copy_box *out);
// The buffer-copy region clipped to a level of guest size width x height x depth (depth: slices or layers
// from z on) with blocks of bw x bh texels; false when nothing of it is inside, when x or y is below 0 or
// when it does not start on a block (or end on one short of the level's edge).
bool copy_buffer_box(const int32_t region[6], uint32_t width, uint32_t height, uint32_t depth, uint32_t bw,
                     uint32_t bh, copy_box *out);
// Bytes of guest memory a buffer copy of `box` spans with these strides (0 when the strides are beyond
// the 4 GiB window, so no range can hold it).
uint64_t copy_buffer_span(const copy_box &box, uint32_t bw, uint32_t bh, uint32_t block_bytes, uint64_t row_bytes,
                          uint64_t image_bytes);

// ---- What copies use of the pass dump ----
// Nonzero while a frame dump is running (the dump stage owns it).
extern int g_dump_active;
