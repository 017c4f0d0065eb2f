// Resource binding of one shader stage (see stage_binding.h). The translated shaders' scheme: uniform
// buffers CBn at binding n, the renderer's own small blocks at fixed bindings, textures at 32 + n. Every
// content is copied into transient memory of the submission; the vertex stage's UI transform block is
// where the HUD is anchored and where bottom-screen HUD pieces and menu pieces are seen.
#include "nvn/vulkan/draw/stage_binding.h"

#include <algorithm>
#include <cstring>

#include "input/menulearn.h"
#include "nvn/nvn_frame.h"
#include "nvn/nvn_live.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/fsr/fsr_objvel.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/draw/vertex.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"

// Filled by the draw code; the first nfeedback entries count, and entry k of both arrays belongs
// together. texture_item compares each sampled texture with this list before it asks for an
// ordinary view.
nvn_texture *feedback_tex[FEEDBACK_MAX];
VkImageView feedback_view[FEEDBACK_MAX];
uint32_t nfeedback;
// Handed to vk_sampler for every guest sampler that texture_item binds; the default sampler
// ignores it.
uint8_t draw_aniso;

namespace {

enum : uint32_t {
  SB_MAX_WRITES = 96,
  SB_DRIVER_BYTES = 2048,
  SB_ZERO_BYTES = 0x10000,  // the largest zero content a binding gets
  // Entry 0 holds the pass scale and entry n + 1 the scale of texture n, so textures 0-63 use
  // entries 1-64. Entry 65 keeps the defaults and entry 66 starts with -1.
  SB_RSCALE_ENTRIES = 67,
  SB_RSCALE_BINDING = 18,
};

// Uniform zeros are read-only, so one buffer serves every binding that gets zeros. Storage zeros are
// fresh per bind: a shader may write them.
struct sb_dummies {
  VkBuffer zero_ubo;
  VmaAllocation zero_mem;
  VkBuffer texel_buf;
  VmaAllocation texel_mem;
  VkBufferView texel_view[2];  // uniform, storage texel buffer
  VkImage storage_image;
  VmaAllocation storage_mem;
  VkImageView storage_view;
};
// Static storage starts zeroed, so a null handle means "not made yet"; each object is made at its
// first use and then kept.
sb_dummies dummies;

// Makes a persistently mapped buffer meant to be written in sequence, not read back, by the CPU.
// The memory need not be coherent, so a caller flushes after writing through *mapped.
VkBuffer make_buffer(uint64_t size, VkBufferUsageFlags usage, VmaAllocation *mem, void **mapped) {
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = usage;
  VmaAllocationCreateInfo ai = {VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT,
                                VMA_MEMORY_USAGE_AUTO};
  VmaAllocationInfo info = {};
  VkBuffer b;
  VK_CHECK(vmaCreateBuffer(g_vk.vma, &bi, &ai, &b, mem, &info));
  *mapped = info.pMappedData;
  return b;
}

VkBuffer zero_ubo() {
  if (!dummies.zero_ubo) {
    void *p;
    dummies.zero_ubo = make_buffer(SB_ZERO_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &dummies.zero_mem, &p);
    memset(p, 0, SB_ZERO_BYTES);
    // Without the flush the zeros could stay in the CPU cache on a non-coherent memory type; on a
    // coherent one this does nothing.
    vmaFlushAllocation(g_vk.vma, dummies.zero_mem, 0, VK_WHOLE_SIZE);
  }
  return dummies.zero_ubo;
}

// Four-float formats: every device takes them for texel buffers and storage images, and the float
// sampled type is what shaders declare most.
VkBufferView dummy_texel_view(bool storage) {
  if (!dummies.texel_buf) {
    void *p;
    dummies.texel_buf = make_buffer(256, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT,
                                    &dummies.texel_mem, &p);
    memset(p, 0, 256);
    vmaFlushAllocation(g_vk.vma, dummies.texel_mem, 0, VK_WHOLE_SIZE);
    // Both views cover the same 256 bytes, 16 texels of four floats. They differ only in the slot
    // they are returned for, which is why the buffer carries both usages.
    for (int k = 0; k < 2; k++) {
      VkBufferViewCreateInfo vi = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
      vi.buffer = dummies.texel_buf;
      vi.format = VK_FORMAT_R32G32B32A32_SFLOAT;
      vi.range = VK_WHOLE_SIZE;
      VK_CHECK(vkCreateBufferView(g_vk.dev, &vi, nullptr, &dummies.texel_view[k]));
    }
  }
  return dummies.texel_view[storage ? 1 : 0];
}

VkImageView dummy_storage_view() {
  if (!dummies.storage_view) {
    VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R32G32B32A32_SFLOAT;
    ci.extent = {1, 1, 1};
    ci.mipLevels = ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    VK_CHECK(vmaCreateImage(g_vk.vma, &ci, &ai, &dummies.storage_image, &dummies.storage_mem, nullptr));
    VkCommandBuffer cb = vk_upload_cmd();
    // A new image has an undefined layout. It has to be in GENERAL before the clear, which names
    // that layout, and it stays there because the descriptor names GENERAL too.
    vk_image_init_layout(cb, dummies.storage_image, VK_IMAGE_ASPECT_COLOR_BIT);
    VkClearColorValue zero = {};
    VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cb, dummies.storage_image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
    // Orders the clear before later commands, so that a shader reading the image finds zeros and
    // not undefined memory.
    vk_full_barrier(cb);
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = dummies.storage_image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = ci.format;
    vi.subresourceRange = all;
    VK_CHECK(vkCreateImageView(g_vk.dev, &vi, nullptr, &dummies.storage_view));
  }
  return dummies.storage_view;
}

// The writes of one set, made with one update at the end.
struct sb_writes {
  // The four arrays run in parallel: write k points at buf[k], img[k] and texel[k] of this same
  // struct, so it must neither move nor be reused before the update is made.
  VkWriteDescriptorSet w[SB_MAX_WRITES];
  VkDescriptorBufferInfo buf[SB_MAX_WRITES];
  VkDescriptorImageInfo img[SB_MAX_WRITES];
  VkBufferView texel[SB_MAX_WRITES];
  uint32_t n;
};

// Appends a write for one binding and points it at all three content arrays; Vulkan reads only the
// one that fits the descriptor type. The caller makes sure there is room and then fills the
// content at index ws.n - 1, which the bind_ helpers below rely on.
VkWriteDescriptorSet &add(sb_writes &ws, VkDescriptorSet set, const spirv_binding &item) {
  VkWriteDescriptorSet &w = ws.w[ws.n];
  w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.dstBinding = item.binding;
  w.descriptorCount = 1;
  w.descriptorType = (VkDescriptorType)item.type;
  w.pBufferInfo = &ws.buf[ws.n];
  w.pImageInfo = &ws.img[ws.n];
  w.pTexelBufferView = &ws.texel[ws.n];
  ws.n++;
  return w;
}

// A device limit of zero counts as unreported; 16384 is the smallest uniform range Vulkan lets a
// device offer.
uint64_t max_range(bool storage) {
  uint64_t m = storage ? g_vk.props.limits.maxStorageBufferRange : g_vk.props.limits.maxUniformBufferRange;
  return m ? m : 16384;
}

// Fills the write added last. A range above the device limit would be invalid, so a larger content
// is cut there and the shader sees only its start.
void bind_span(sb_writes &ws, const vk_span &sp, uint64_t size, bool storage) {
  ws.buf[ws.n - 1] = {sp.buf, sp.offset, std::min(size, max_range(storage))};
}

// Keeps the range between 16 bytes and the size of the shared zero buffer: a request of 0 becomes
// 16, since an empty descriptor range is not allowed, and 0x20000 becomes 0x10000.
void bind_zeros(sb_writes &ws, uint64_t size) {
  size = std::min<uint64_t>(std::max<uint64_t>(size, 16), SB_ZERO_BYTES);
  ws.buf[ws.n - 1] = {zero_ubo(), 0, std::min(size, max_range(false))};
}

// An alignment of 256 satisfies the offset rules of uniform and storage buffers alike, as Vulkan
// lets no device require more.
void bind_copy(sb_writes &ws, const void *bytes, uint64_t size, bool storage) {
  bind_span(ws, vk_transient_copy(bytes, size, 256), size, storage);
}

// Bytes the shader declares for constant buffer cb. No translation result, an index past the table
// and a recorded size of 0 all count as unknown and give the caller's fallback.
uint32_t declared(const translation_result *usage, uint32_t cb, uint32_t unknown) {
  uint32_t d = usage && cb < 18 ? usage->cbuf_bytes[cb] : 0;
  return d ? d : unknown;
}

struct slot16 {
  uint64_t address, size;
};
// Copies the bytes out instead of casting, because a raw byte array promises neither the alignment
// nor the type of the two 64-bit fields.
slot16 slot_of(const uint8_t raw[16]) {
  slot16 s;
  memcpy(&s, raw, 16);
  return s;
}

// Builds binding 0: tables of the stage's buffer slots at fixed offsets, 16 bytes a slot. Stage 5
// has a, b, c at 0x200, uniform slots from 0x210 and storage slots from 0x310. Stage 0 has its
// storage slots from 0x110, the other stages from 0x510.
void driver_block(sb_writes &ws, uint32_t stage, const translation_result *usage, uint32_t a, uint32_t b, uint32_t c) {
  uint8_t block[SB_DRIVER_BYTES] = {};
  auto put = [&](uint32_t at, const slot16 &s) {
    // Only the low 32 bits of address and size are kept and the upper words are zero; uniform_slot
    // likewise accepts only guest ranges below 4 GB.
    uint32_t words[4] = {(uint32_t)s.address, 0, (uint32_t)s.size, 0};
    memcpy(block + at, words, 16);
  };
  uint32_t size = std::min<uint32_t>(declared(usage, 0, 256), SB_DRIVER_BYTES);
  if (stage == 5) {
    uint32_t abc[3] = {a, b, c};
    memcpy(block + 0x200, abc, 12);
    for (uint32_t k = 0; k < 16; k++) {
      put(0x210 + 16 * k, slot_of(st.uniform_buffers[5][k]));
      put(0x310 + 16 * k, slot_of(st.storage_buffers[5][k]));
    }
    // The stage 5 tables end at 0x310 + 16 * 16 = 1040 bytes, so this minimum keeps them inside
    // the bound range even when the declared size is smaller or unknown.
    size = std::max<uint32_t>(size, 1280);
  } else {
    for (uint32_t k = 0; k < 16; k++) put((stage ? 0x510 : 0x110) + 16 * k, slot_of(st.storage_buffers[stage][k]));
  }
  bind_copy(ws, block, size, false);
}

// Binding 3 of the vertex stage: the game's per-draw UI transform block, `length` bytes at `address`.
void ui_block(sb_writes &ws, uint64_t address, uint64_t length) {
  // Cleared before any early return, so that a draw which never reaches ui_anchor_block or the
  // bottom-screen test does not inherit the requests of the draw before it.
  ui_relax_scissor = 0;
  ui_scissor_v = -1;
  ui_bottom = -1;
  uint64_t L = std::min(length, max_range(false));
  vk_span sp = gcopy_take(address, L);
  // 64 bytes are 16 floats: the code below reads floats 12 to 14 and copies all 16, so a shorter
  // block is bound as it is.
  bool ui = ui_interface_draw() && L >= 64;
  if (ui && g_bottom_hud_on) {
    const float *m = (const float *)sp.ptr;
    ui_bottom = bottom_hud_group(m[14], m[12], m[13]);
    // Saved before the result is tested, so the copy is renewed for every UI draw while the bottom
    // HUD is on, not just for pieces that belong to a group.
    memcpy(ui_bottom_m, m, 64);
    if (ui_bottom >= 0) {
      // A bottom-screen piece keeps the game's own transform: it skips both the menu learning and
      // the anchoring.
      bind_span(ws, sp, L, false);
      return;
    }
  }
  if (ui) {
    // Sees the game's unmoved transform; menulearn_piece_final gets the rewritten one, and only
    // when the picture is off 16:9.
    menulearn_piece((const float *)nvn_mem(address));
    if (ui_off_sixteen_nine()) {
      // The shared copy may serve other draws of this generation: the rewrite goes into one of its own.
      vk_span own = vk_transient_copy(sp.ptr, L, 256);
      ui_anchor_block((float *)own.ptr, (uint32_t)L);
      menulearn_piece_final(own.ptr);
      // The span just rewritten must be the one bound: an open HUD group may keep a pointer to it
      // and move the piece again when it closes, which a further copy would miss.
      bind_span(ws, own, L, false);
      return;
    }
  }
  bind_span(ws, sp, L, false);
}

// Bindings 3-16: the stage's uniform-buffer slots 0-13.
void uniform_slot(sb_writes &ws, uint32_t stage, uint32_t binding, const translation_result *usage) {
  const uint64_t cap = 0x10000;
  // Binding 3 is slot 0 and binding 16 is slot 13.
  slot16 s = slot_of(st.uniform_buffers[stage][binding - 3]);
  uint64_t D = declared(usage, binding, 256);
  if (!s.address) return bind_zeros(ws, std::min(D, cap));
  // Bit `binding` of the mask marks a buffer the shader indexes at run time. Its declared size
  // then says little about how far it reads, so the slot's whole size is bound, up to 64 KB.
  bool dynamic = usage && (usage->cbuf_indexed_mask >> binding & 1);
  // With 0x3000 bytes in the slot and 0x100 declared, a plain buffer binds 0x100 and an indexed
  // one 0x3000. A slot size of 0 falls back to the declared size.
  uint64_t L = !s.size ? D : dynamic ? std::min(s.size, cap) : std::min(D, s.size);
  L = std::max<uint64_t>(L, 16);
  // The range must end within the 32-bit guest space. Comparing L with the space left avoids a
  // sum, and the address test comes first so that the subtraction cannot wrap.
  if (s.address >= (1ull << 32) || L > (1ull << 32) - s.address) return bind_zeros(ws, std::min(L, cap));
  if (stage == 0 && binding == 3) return ui_block(ws, s.address, L);
  // Cut before the copy is taken, so no bytes are copied that the device could not bind.
  uint64_t n = std::min(L, max_range(false));
  bind_span(ws, gcopy_take(s.address, n), n, false);
}

// Chooses the content by binding number: the renderer's own blocks in the switch, guest slots for
// 3-16, and zeros for whatever is left, so that each declared uniform buffer gets a valid
// descriptor.
void uniform_item(sb_writes &ws, uint32_t stage, uint32_t binding, const translation_result *usage, uint32_t a,
                  uint32_t b, uint32_t c) {
  switch (binding) {
    case 0: return driver_block(ws, stage, usage, a, b, c);
    // The program record carries no location of a stage's embedded constants, so they read as zeros.
    case 1: return bind_zeros(ws, std::max<uint32_t>(16, declared(usage, 1, 0)));
    case 2: return bind_zeros(ws, declared(usage, 2, 256));
    case 22: {
      float ref[4] = {st.alpha_ref, 0, 0, 0};
      return bind_copy(ws, ref, 16, false);
    }
    case 23: {  // HDR parameters (only HDR variants declare them)
      float hp[24];
      vk_hdr_params(hp);
      return bind_copy(ws, hp, sizeof hp, false);
    }
    case 31: {  // the base of a capture draw's positions (object motion)
      int32_t base[4] = {fsr_cap_base, 0, 0, 0};
      return bind_copy(ws, base, 16, false);
    }
  }
  if (binding >= 3 && binding <= 16) return uniform_slot(ws, stage, binding, usage);
  bind_zeros(ws, 512);
}

}  // namespace

// The bound handle of texture binding n of a stage (texture id in the low 20 bits, sampler id above),
// or 0.
static uint64_t stage_handle(uint32_t stage, const translation_result *usage, uint32_t n) {
  if (!usage || n >= usage->texture_count || n >= 64 || stage >= 6) return 0;
  uint32_t h = usage->textures[n].handle_offset;
  // These bounds keep the slot within 0-31: offset 40 gives slot 1 and 287 gives 255 / 8 = 31,
  // while 24 would give -1 and 288 would give 32.
  if (h < 25 || h > 287) return 0;
  int32_t slot = ((int32_t)h - 32) / 8;  // toward zero: offsets 25-31 are slot 0
  return st.textures[stage][slot];
}

// Goes from handle to pool entry to texture. *entry is set as soon as the pool entry is found, so
// it can be non-null while the result is null; callers test the result before using the entry.
nvn_texture *stage_texture(uint32_t stage, const translation_result *usage, uint32_t n,
                           const nvn_texture_pool_entry **entry) {
  if (entry) *entry = nullptr;
  uint64_t handle = stage_handle(stage, usage, n);
  if (!handle) return nullptr;
  auto *pool = (const nvn_desc_pool *)nvn_live_find(NVN_KIND_TEXTURE_POOL, st.texture_pool);
  auto *e = (const nvn_texture_pool_entry *)nvn_desc_pool_entry(pool, (int32_t)(handle & 0xFFFFF),
                                                                 sizeof(nvn_texture_pool_entry));
  if (!e) return nullptr;
  if (entry) *entry = e;
  return (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, e->texture);
}

nvn_sampler *stage_sampler(uint32_t stage, const translation_result *usage, uint32_t n) {
  uint64_t handle = stage_handle(stage, usage, n);
  if (!handle) return nullptr;
  auto *pool = (const nvn_desc_pool *)nvn_live_find(NVN_KIND_SAMPLER_POOL, st.sampler_pool);
  // The sampler id is the 12 bits above the texture id: handle 0x00300005 names texture 5 and
  // sampler 3.
  return (nvn_sampler *)nvn_desc_pool_entry(pool, (int32_t)((handle >> 20) & 0xFFF), sizeof(nvn_sampler));
}

// Visits the same texture numbers that stage_handle accepts and resolves the images marked
// ms_dirty. vk_ms_resolve is a hook that may be unset, in which case there is nothing to do.
void stage_resolve_sampled(uint32_t stage, const translation_result *usage) {
  if (!vk_ms_resolve) return;
  for (uint32_t n = 0; usage && n < usage->texture_count && n < 64; n++) {
    nvn_texture *t = stage_texture(stage, usage, n, nullptr);
    vk_image *im = t ? (vk_image *)(uintptr_t)t->image : nullptr;
    if (im && im->ms_dirty) vk_ms_resolve(im);
  }
}

static void texture_item(sb_writes &ws, uint32_t stage, uint32_t n, const translation_result *usage,
                         float rscale[SB_RSCALE_ENTRIES][4]) {
  VkDescriptorImageInfo &ii = ws.img[ws.n - 1];
  ii.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  // Without a record of this texture its type is unknown, so type 1 is assumed for the dummy.
  if (!usage || n >= usage->texture_count) {
    ii.sampler = vk_default_sampler(1);
    ii.imageView = vk_dummy_view(1);
    return;
  }
  int type = usage->textures[n].type;
  const nvn_texture_pool_entry *e;
  nvn_texture *t = stage_texture(stage, usage, n, &e);
  VkImageView view = VK_NULL_HANDLE;
  if (t) {
    for (uint32_t k = 0; k < nfeedback && !view; k++)
      if (feedback_tex[k] == t) {
        // A listed texture is not sampled through its ordinary view: type 1 takes the paired
        // feedback view and type 4 a dummy. Any other type leaves view null and goes on to
        // vk_view.
        if (type == 1) view = feedback_view[k];
        else if (type == 4) view = vk_dummy_view(4);
      }
    if (!view) {
      // t is replaced here, so the scale read below is that of the mapped texture, whereas the
      // view description still comes from the game's pool entry.
      t = vk_fsr_map(t, 0);  // after the HUD start, the output-size picture
      view = vk_view(t, &e->view, e->has_view, 0, type);
    }
    const vk_image *im = (const vk_image *)(uintptr_t)t->image;
    // Only an image enlarged on some axis is recorded; the others keep the 1.0 that stage_set
    // filled in. The n + 1 leaves entry 0 to the pass.
    if (rscale && im && n < 64 && (im->scale_x > 1.0f || im->scale_y > 1.0f)) {
      rscale[n + 1][0] = im->scale_x;
      rscale[n + 1][1] = im->scale_y;
    }
  }
  nvn_sampler *s = stage_sampler(stage, usage, n);
  VkSampler sampler = s ? vk_sampler(s, draw_aniso) : VK_NULL_HANDLE;
  // The dummy has the type the shader declares, because a view of another dimension would not be
  // valid for that binding.
  ii.imageView = view ? view : vk_dummy_view(type);
  ii.sampler = sampler ? sampler : vk_default_sampler(1);
}

// Allocates a set and writes every item that belongs to it, in one pass over the list and one
// update. With no items the set is returned unwritten.
VkDescriptorSet stage_set(uint32_t count, const spirv_binding *items, VkDescriptorSetLayout layout, uint32_t set,
                          uint32_t stage, const translation_result *usage, uint32_t a, uint32_t b, uint32_t c) {
  VkDescriptorSet ds = vk_alloc_set(layout);
  if (!count) return ds;
  static sb_writes ws;  // render thread only; large for the stack
  ws.n = 0;
  float rscale[SB_RSCALE_ENTRIES][4];
  for (auto &r : rscale) r[0] = r[1] = 1.0f, r[2] = r[3] = 0.0f;
  rscale[66][0] = -1.0f;
  if (stage == 1) rscale[0][0] = g_pass.sx, rscale[0][1] = g_pass.sy;
  // Index of the scale block's write. Its content waits until after the loop, because textures
  // listed later than binding 18 still add their scales to the table.
  int32_t rscale_write = -1;
  for (uint32_t i = 0; i < count && ws.n < SB_MAX_WRITES; i++) {
    const spirv_binding &item = items[i];
    if (item.set != set) continue;
    add(ws, ds, item);
    switch (item.type) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        if (item.binding == SB_RSCALE_BINDING) rscale_write = (int32_t)ws.n - 1;
        else uniform_item(ws, stage, item.binding, usage, a, b, c);
        break;
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: {
        if (item.binding == 30 && g_fsr_objvel) {  // object motion's capture buffer
          ws.buf[ws.n - 1] = vk_fsr_cap_buffer();
          break;
        }
        // The memset is needed because transient memory comes with no promise about its content.
        vk_span z = vk_transient(4096, 256);
        memset(z.ptr, 0, 4096);
        bind_span(ws, z, 4096, true);
        break;
      }
      case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
        // Guest textures start at binding 32, so a lower number has no handle to look up and gets
        // the dummy pair. Only stage 1 collects texture scales; other stages see 1.0 throughout.
        if (item.binding >= 32) {
          texture_item(ws, stage, item.binding - 32, usage, stage == 1 ? rscale : nullptr);
        } else {
          ws.img[ws.n - 1] = {vk_default_sampler(1), vk_dummy_view(1), VK_IMAGE_LAYOUT_GENERAL};
        }
        break;
      // Nothing of the state names these: each gets a dummy so that no statically used descriptor is
      // left unwritten (reading one is undefined).
      case VK_DESCRIPTOR_TYPE_SAMPLER: ws.img[ws.n - 1] = {vk_default_sampler(1), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL}; break;
      case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE: ws.img[ws.n - 1] = {VK_NULL_HANDLE, vk_dummy_view(1), VK_IMAGE_LAYOUT_GENERAL}; break;
      case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: ws.img[ws.n - 1] = {VK_NULL_HANDLE, dummy_storage_view(), VK_IMAGE_LAYOUT_GENERAL}; break;
      case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: ws.texel[ws.n - 1] = dummy_texel_view(false); break;
      case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: ws.texel[ws.n - 1] = dummy_texel_view(true); break;
      // Takes back the entry that add has just made, so the array passed to the update has no
      // write without content.
      default: ws.n--; break;  // no dummy for this type (the translator declares none)
    }
  }
  if (rscale_write >= 0) {
    vk_span sp = vk_transient_copy(rscale, sizeof rscale, 256);
    ws.buf[rscale_write] = {sp.buf, sp.offset, std::min<uint64_t>(sizeof rscale, max_range(false))};
  }
  // The writes point into the static ws, which the next call overwrites, so the update has to be
  // made before returning.
  vkUpdateDescriptorSets(g_vk.dev, ws.n, ws.w, 0, nullptr);
  return ds;
}
