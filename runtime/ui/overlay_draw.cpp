// Drawing the overlay in the present pass: the renderer started on the pass's render pass (its pipeline
// made again when the pass changes), the last snapshot replayed, and plugin textures: 256 slots whose
// handles the present pass points at a descriptor set for the texture's current view. Only sets the
// overlay made are ever bound; a command naming anything else is left out.
#include <cstring>
#include <vector>

#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"
#include "ui/overlay_vk.h"

namespace {
struct Slot {
  bool used;
  uint32_t texture;
  bool has_view;
  uint8_t view_desc[40];
  VkImageView view, bound_view;
  VkDescriptorSet set;
  uint64_t drawn_seq;  // last submission that drew with the set
};
struct DeadSet {
  VkDescriptorSet set;
  uint64_t draw;  // g_draws when retired
  uint64_t seq;   // last submission that drew with it
};

VkRenderPass g_pass;
std::mutex g_user_tex_lock;
Slot g_user_tex[k_user_tex_slots];
std::vector<DeadSet> g_dead_sets;
uint64_t g_draws;

void retire(Slot &s) {
  if (s.set) g_dead_sets.push_back({s.set, g_draws, s.drawn_seq});
  s.set = VK_NULL_HANDLE;
  s.bound_view = VK_NULL_HANDLE;
}

int slot_of(uint64_t handle) {
  if ((handle & 0xFFFF000000000000ull) != k_user_tex_tag) return -1;
  uint64_t n = handle & 0xFFFFFFFFFFFFull;
  return n >= 1 && n <= (uint64_t)k_user_tex_slots ? (int)(n - 1) : -1;
}

struct DrawCtx {
  VkDescriptorSet atlas;
  uint64_t seq;
};

// The set for a command's texture id: the snapshot's own atlas, or a live plugin slot's set.
VkDescriptorSet bind(ImTextureID id, void *p) {
  DrawCtx *ctx = (DrawCtx *)p;
  uint64_t v = (uint64_t)(uintptr_t)id;
  if (v && v == (uint64_t)(uintptr_t)ctx->atlas) return ctx->atlas;
  int i = slot_of(v);
  if (i < 0) return VK_NULL_HANDLE;
  Slot &s = g_user_tex[i];
  if (!s.used || !s.set || !s.view) return VK_NULL_HANDLE;
  s.drawn_seq = ctx->seq;
  return s.set;
}
}  // namespace

static void vk_check(VkResult r) {
  if (r < 0) log_printf("[forge] ImGui Vulkan error %d\n", (int)r);
}

bool backend_ready(const OverlayTarget *t) {
  if (!g_enabled.load()) return false;
  g_disp_w.store(t->width);
  g_disp_h.store(t->height);
  if (g_pass != t->pass || !ovk_started()) {
    if (!ovk_start(t) || !ovk_use_pass(t->pass)) {
      vk_check(VK_ERROR_INITIALIZATION_FAILED);
      log_printf("[forge] ImGui's Vulkan renderer did not start: no overlay\n");
      g_enabled.store(false);
      return false;
    }
    g_pass = t->pass;
    g_ready.store(true);
  }
  return true;
}

void overlay_draw(VkCommandBuffer cmd, const OverlayTarget *t) {
  if (!backend_ready(t)) return;
  // 2. While the loading box still belongs to the present pass, a loading frame in place of the snapshot.
  if (g_frame_lock.try_lock()) {
    bool due = loading_frame_due();
    if (due) loading_frame(cmd, t);
    g_frame_lock.unlock();
    if (due) return;
  }
  std::lock_guard<std::mutex> snap(g_snap_lock);
  ovk_collect(g_snap.atlas);
  std::lock_guard<std::mutex> tex(g_user_tex_lock);
  // Every present counts, with or without a snapshot, so retired sets are freed (and a pool that ran out
  // recovers) while nothing is shown too.
  g_draws++;
  // 5. Sets for views that changed.
  for (Slot &s : g_user_tex) {
    if (!s.used || !s.view || s.view == s.bound_view) continue;
    retire(s);
    s.set = ovk_set_for(s.view, VK_IMAGE_LAYOUT_GENERAL);
    s.bound_view = s.set ? s.view : VK_NULL_HANDLE;
  }
  // 6. Retired sets: 11 draws later and once no submission in flight can still use them.
  uint64_t done = g_dead_sets.empty() ? 0 : vk_completed_seq();
  for (size_t i = 0; i < g_dead_sets.size();) {
    if (g_draws - g_dead_sets[i].draw >= 11 && g_dead_sets[i].seq <= done) {
      ovk_free_set(g_dead_sets[i].set);
      g_dead_sets[i] = g_dead_sets.back();
      g_dead_sets.pop_back();
    } else {
      i++;
    }
  }
  if (!g_snap.data.Valid || g_snap.lists.empty()) return;
  // 7-9. Draw: the binder resolves handles per command, so the shared snapshot is never patched.
  DrawCtx ctx = {g_snap.atlas, vk_pending_seq()};
  ovk_atlas_mark_drawn(g_snap.atlas);
  ovk_render(&g_snap.data, cmd, t->width, t->height, bind, &ctx);
}

void overlay_user_textures_prepare(VkImageView (*resolve)(uint32_t texture, const void *view_desc)) {
  std::lock_guard<std::mutex> g(g_user_tex_lock);
  for (Slot &s : g_user_tex)
    if (s.used) s.view = resolve(s.texture, s.has_view ? s.view_desc : nullptr);
}

uint64_t overlay_user_texture_add(uint32_t texture, const void *view_desc) {
  std::lock_guard<std::mutex> g(g_user_tex_lock);
  for (int i = 0; i < k_user_tex_slots; i++) {
    Slot &s = g_user_tex[i];
    if (s.used) continue;
    s = Slot{};
    s.used = true;
    s.texture = texture;
    s.has_view = view_desc != nullptr;
    if (view_desc) memcpy(s.view_desc, view_desc, sizeof s.view_desc);
    return k_user_tex_tag | (uint64_t)(i + 1);
  }
  return 0;
}

bool overlay_user_texture_remove(uint64_t handle) {
  std::lock_guard<std::mutex> g(g_user_tex_lock);
  int i = slot_of(handle);
  if (i < 0 || !g_user_tex[i].used) return false;
  Slot &s = g_user_tex[i];
  s.used = false;
  s.view = VK_NULL_HANDLE;
  retire(s);
  return true;
}

void overlay_loading(VkCommandBuffer cmd, const OverlayTarget *t) {
  if (!loading_indicator_on() || !backend_ready(t)) return;
  if (!g_frame_lock.try_lock()) return;
  loading_frame(cmd, t);
  g_frame_lock.unlock();
}
