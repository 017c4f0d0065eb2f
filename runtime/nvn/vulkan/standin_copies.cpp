// Texture copies until they are built: nothing is copied, and a picture copy fails. The last copy and
// picture copy asked for are kept, so the renderer's tests can see what the draw rules asked for.
#include "nvn/vulkan/copies.h"

nvn_tex_ref copies_standin_src, copies_standin_dst;
uint32_t copies_standin_count;

void copy_texture(const nvn_tex_ref &src, const nvn_tex_ref &dst, bool) {
  copies_standin_src = src;
  copies_standin_dst = dst;
  copies_standin_count++;
}
vk_image *copies_standin_picture, *copies_standin_kept;
uint32_t copies_standin_pictures;

bool picture_copy(vk_image *image, vk_image *kept) {
  copies_standin_picture = image;
  copies_standin_kept = kept;
  copies_standin_pictures++;
  return false;
}
