// Texture copies, picture copies and scaled blits, each in the images' own pixels (render targets may be
// drawn at a higher resolution than the game believes).
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "nvn/nvn_records.h"
#include "nvn/vulkan/textures.h"

// CopyTextureToTexture and Downsample (linear set): a resolve, an exact copy or a blit.
// The ends are the copy record's texture references (texture record, view description, region; for
// texture copies a width or height of 0 means the rest of the level).
void copy_texture(const nvn_tex_ref &src, const nvn_tex_ref &dst, bool linear);
// Copies level 0 of a single-sampled image into `*kept` (made or re-made to its size and format).
bool picture_copy(vk_image *image, vk_image *kept);
