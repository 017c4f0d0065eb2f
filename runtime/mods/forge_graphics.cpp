// The plugin API's graphics calls (the overlay's state, plugin textures shown in the overlay, the game's
// swap-chain textures) and the three entry points of the graphics API: the game's device, its window
// textures, and each present, where the plugins' NVN callbacks run.
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/forge.h"
#include "mods/forge_api.h"
#include "nvn/nvn_deps.h"
#include "ui/overlay.h"
#include "ui/overlay_vk.h"

namespace {

// Connects plugins to the overlay and to the game's graphics. The graphics layer reports the
// device and the window's textures, which are kept in atomics and in a small guest array, and
// plugins read them back through the swap-chain call or as arguments of their callbacks. Each
// present then drives the plugins' NVN callbacks, giving newly started plugins their init and
// ready calls before the render calls. The remaining calls pass overlay state and texture
// registrations through.
std::atomic<uint32_t> nvn_device{0};
std::atomic<uint32_t> swap_textures{0};
std::atomic<uint32_t> swap_count{0};
std::once_flag swap_made;
uint32_t proc_address;  // the present thread's

void f_gfx_init(guest_cpu *ctx) { ctx->r[0] = overlay_enabled(); }
void f_gfx_menu(guest_cpu *ctx) { ctx->r[0] = overlay_menu_open(); }
void f_gfx_menu_visible(guest_cpu *ctx) { ctx->r[0] = overlay_menu_open(); }

// The 64-bit handle goes back in r0 (low word) and r1 (high word), 0 meaning failure. An
// unreadable view is passed on as null and does not stop the registration.
void f_gfx_register_texture(guest_cpu *ctx) {
  uint32_t texture = ctx->r[0], view = ctx->r[1];
  const void *view_desc = view && forge_guest_ok(view, 40) ? g_guest_base + view : nullptr;
  uint64_t handle = 0;
  if (texture && forge_guest_ok(texture, 8)) handle = overlay_user_texture_add(texture, view_desc);
  if (!handle) flog(FORGE_ERROR, "Insufficient number of texture descriptors to register texture");
  ctx->r[0] = (uint32_t)handle;
  ctx->r[1] = (uint32_t)(handle >> 32);
}

void f_gfx_unregister_texture(guest_cpu *ctx) {
  uint64_t handle = (uint64_t)ctx->r[1] << 32 | ctx->r[0];
  if (!overlay_user_texture_remove(handle))
    flog(FORGE_WARN, "Attempted to unregister unknown texture 0x%llX", (unsigned long long)handle);
}

void f_gfx_swapchain(guest_cpu *ctx) {
  uint32_t at = ctx->r[0], count = swap_count.load();
  if (at && forge_guest_ok(at, 4)) memcpy(g_guest_base + at, &count, 4);
  ctx->r[0] = count ? swap_textures.load() : 0;
}

// Overwrites r0 to r3 and does not restore them, so a caller must not expect its own register
// arguments to survive.
void call_plugin(guest_cpu *ctx, uint32_t address, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  ctx->r[0] = r0, ctx->r[1] = r1, ctx->r[2] = r2, ctx->r[3] = r3;
  guest_call(ctx, address);
}

}  // namespace

void forge_nvn_device(uint32_t device) { nvn_device.store(device); }

void forge_nvn_window_textures(uint32_t textures, int32_t count) {
  // 32 bytes hold eight 4-byte guest addresses, the limit applied to n below; the block is made
  // once and reused for later windows.
  std::call_once(swap_made, [] { swap_textures.store(hle_alloc(32)); });
  if (count < 0) {
    swap_count.store(0);
    return;
  }
  // In 64 bits: a large count must not wrap to a short range that passes.
  if (!count || !forge_guest_ok(textures, (uint64_t)(uint32_t)count * 4)) {
    swap_count.store(0);
    return;
  }
  uint32_t n = count < 8 ? (uint32_t)count : 8;
  memcpy(g_guest_base + swap_textures.load(), g_guest_base + textures, 4 * n);
  // Stored after the copy, so a reader that sees the count go from 0 to n also sees the addresses.
  swap_count.store(n);
}

void forge_nvn_present(guest_cpu *ctx, uint32_t queue, uint32_t window, int32_t index) {
  if (!g_forge_nplugins || !forge_plugins_started()) return;
  if (!proc_address) proc_address = hle_register("nvnDeviceGetProcAddress", hle_lookup_impl("nvnDeviceGetProcAddress"));
  bool fresh[FORGE_MAX_PLUGINS] = {};
  for (int i = 0; i < g_forge_nplugins; i++) {
    forge_plugin &p = g_forge_plugins[i];
    if (!p.started || p.nvn_started) continue;
    // Set before any callback runs, so a plugin gets its init call once even if that call leads to
    // another present.
    p.nvn_started = 1;
    fresh[i] = true;
    if (p.on_nvn_init) call_plugin(ctx, p.on_nvn_init, proc_address, nvn_device.load(), queue, 0);
  }
  // A separate pass: no ready callback runs until every fresh plugin's init callback has returned.
  for (int i = 0; i < g_forge_nplugins; i++)
    if (fresh[i] && g_forge_plugins[i].on_nvn_ready) call_plugin(ctx, g_forge_plugins[i].on_nvn_ready, 0, 0, 0, 0);
  for (int i = 0; i < g_forge_nplugins; i++) {
    const forge_plugin &p = g_forge_plugins[i];
    if (p.started && p.on_nvn_render) call_plugin(ctx, p.on_nvn_render, window, (uint32_t)index, 0, 0);
  }
}

HLE_IMPL_NAMED("forge_graphics_isInitialized", f_gfx_init);
HLE_IMPL_NAMED("forge_graphics_isMenuOpen", f_gfx_menu);
HLE_IMPL_NAMED("forge_graphics_isMenuVisible", f_gfx_menu_visible);
HLE_IMPL_NAMED("forge_graphics_registerTexture", f_gfx_register_texture);
HLE_IMPL_NAMED("forge_graphics_unregisterTexture", f_gfx_unregister_texture);
HLE_IMPL_NAMED("forge_graphics_getSwapChainTextures", f_gfx_swapchain);
