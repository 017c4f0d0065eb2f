// Frame presentation: the window's swapchain, the frame begin and end around the present pass, the
// letterbox rule, and the timed window steps the stall watchdog reads.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

// The rectangle a w x h picture takes in a W x H window, keeping its aspect ratio and centred.
struct letterbox {
  double x, y, w, h;
};
letterbox present_letterbox(uint32_t W, uint32_t H, uint32_t w, uint32_t h);

// The present mode a swapchain is asked for: VORN_VK_PRESENT ("fifo", "mailbox", "immediate"; any
// other name is mailbox), else VORN_VSYNC (non-zero fifo, zero immediate), else vsync on mailbox, off
// immediate. Then what `offered` (count n) allows, with the fallback's log line.
VkPresentModeKHR present_mode_wanted(int live_vsync);
VkPresentModeKHR present_mode_pick(VkPresentModeKHR wanted, const VkPresentModeKHR *offered, uint32_t n);
const char *present_mode_name(VkPresentModeKHR mode);

// The overlay's resolver of plugin textures: the view of a guest texture object for a view description
// (the console's 40-byte record, or null), null when the address holds no live texture.
VkImageView user_tex_view(uint32_t texture, const void *view_desc);

void create_swapchain();
// Acquires an image and opens the present pass (not cleared when a picture of that size fills the
// window); false: nothing to present.
bool frame_begin(uint32_t picture_w = 0, uint32_t picture_h = 0);
void frame_end(const char *shot_path);  // ends the pass, submits and presents
VkRenderPass window_pass(VkFormat format, bool clear, VkImageLayout final_layout);
VkRenderPass vk_window_pass();
uint64_t vk_frame_counter();
const char *vk_present_name();  // the present mode of the swapchain in use, "?" before the first
uint64_t vk_swapchain_generation();  // grows by one at each swapchain made

// The window call in progress, for the stall watchdog: 1 acquire, 2 making the swapchain again,
// 3 submit, 4 present; 0 none.
extern std::atomic<uint32_t> step_now;
extern std::atomic<uint64_t> step_seq;
extern std::atomic<uint64_t> step_t0;
const char *step_name(uint32_t step);
