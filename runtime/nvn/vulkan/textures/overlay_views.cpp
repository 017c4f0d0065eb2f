// The views of plugin textures the overlay draws: a guest texture object resolved to its live record
// and the image's view for the plugin's view description, the image resolved first when multisampled.
#include <atomic>
#include <cstring>

#include "nvn/nvn_frame.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/textures/textures.h"
#include "os/kernel/kernel.h"

VkImageView user_tex_view(uint32_t texture, const void *view_desc) {
  static std::atomic<bool> told;
  if (!texture || !kernel_mapped(texture, 8)) return VK_NULL_HANDLE;
  nvn_texture *t = (nvn_texture *)nvn_object_record(texture, NVN_KIND_TEXTURE, "user_tex_view", &told);
  if (!t) return VK_NULL_HANDLE;
  vk_image *image = vk_tex(t, 0);
  if (!image) return VK_NULL_HANDLE;
  if (image->ms && vk_ms_resolve) vk_ms_resolve(image);
  // The console's view record begins with the fields the renderer keeps of a view.
  nvn_view_copy view;
  if (view_desc) memcpy(&view, view_desc, sizeof view);
  return vk_view(t, view_desc ? &view : nullptr, view_desc != nullptr, 0, 1);
}
