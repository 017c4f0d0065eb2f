// Texture copies until they are built: nothing is copied. The last copy asked for is kept, so the
// renderer's tests can see what the draw rules asked for.
#include "nvn/vulkan/copies.h"

nvn_tex_ref copies_standin_src, copies_standin_dst;
uint32_t copies_standin_count;

void copy_texture(const nvn_tex_ref &src, const nvn_tex_ref &dst, bool) {
  copies_standin_src = src;
  copies_standin_dst = dst;
  copies_standin_count++;
}
bool picture_copy(vk_image *, vk_image *) { return false; }
