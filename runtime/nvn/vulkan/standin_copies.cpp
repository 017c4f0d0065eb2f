// Texture copies until they are built: nothing is copied.
#include "nvn/vulkan/copies.h"

void copy_texture(const nvn_tex_ref &, const nvn_tex_ref &, bool) {}
bool picture_copy(vk_image *, vk_image *) { return false; }
