// Vulkan samplers made from the game's sampler records, with the anisotropy setting and the upscaler's
// level-of-detail bias applied, kept for the process in a growing cache; and the two default samplers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {

vk_sampler_entry *sampler_cache;
uint32_t sampler_count, sampler_cap;
VkSampler defaults[2];

VkSamplerAddressMode wrap_mode(uint32_t w) {
  switch (w) {
    case 0: case 7: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case 2: case 3:
      return g_vk.no_mirror_clamp ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
                                  : VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    case 4: case 5: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case 6: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
  }
}

// Guest floats may be anything: NaN counts as 0 so that the creation's ordering rules hold.
float sane(float f) { return std::isnan(f) ? 0.0f : f; }

VkSampler make_sampler(const nvn_sampler *s, float aniso, float fsr_bias) {
  VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  bool mipmapped = s->min_filter >= 2 && s->min_filter <= 5;
  ci.magFilter = s->mag_filter == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.minFilter = s->min_filter == 1 || s->min_filter == 3 || s->min_filter == 5 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode = s->min_filter == 4 || s->min_filter == 5 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = wrap_mode(s->wrap[0]);
  ci.addressModeV = wrap_mode(s->wrap[1]);
  ci.addressModeW = wrap_mode(s->wrap[2]);
  float lo = sane(s->min_lod), hi;
  if (!mipmapped) hi = lo + 0.25f;
  else hi = std::max(lo, std::min(sane(s->max_lod), 1000.0f));
  float bias = sane(s->lod_bias) + (mipmapped ? fsr_bias : 0.0f);
  if (const char *e = getenv("VORN_TEX_LOD")) {
    char *end;
    float fixed = strtof(e, &end);
    if (end != e && mipmapped) lo = hi = fixed, bias = 0.0f;
  }
  float lim = g_vk.props.limits.maxSamplerLodBias;
  ci.mipLodBias = std::max(-lim, std::min(bias, lim));
  ci.minLod = lo;
  ci.maxLod = hi;
  ci.anisotropyEnable = aniso > 1.0f;
  ci.maxAnisotropy = aniso;
  if (s->compare_mode) {
    ci.compareEnable = VK_TRUE;
    ci.compareOp = (VkCompareOp)std::max(0, std::min((int)s->compare_func - 1, 7));
  }
  VkSamplerCustomBorderColorCreateInfoEXT cb = {VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
  bool border = ci.addressModeU == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                ci.addressModeV == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                ci.addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  if (border) {
    float c[4];
    memcpy(c, s->border, sizeof c);
    if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    else if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 1) ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    else if (c[0] == 1 && c[1] == 1 && c[2] == 1 && c[3] == 1) ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    else if (g_vk.custom_border) {
      ci.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
      for (int i = 0; i < 4; i++) cb.customBorderColor.float32[i] = c[i];
      cb.format = VK_FORMAT_UNDEFINED;
      ci.pNext = &cb;
    } else if (!(c[3] >= 0.5f)) {
      ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    } else {
      ci.borderColor = (c[0] + c[1] + c[2]) / 3 < 0.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                        : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    }
  }
  VkSampler out;
  VK_CHECK(vkCreateSampler(g_vk.dev, &ci, nullptr, &out));
  if (getenv("VORN_SAMPLER_LOG"))
    log_printf("[sampler] min %u mag %u wrap %u,%u,%u lod %g..%g bias %g aniso %g (used %g) compare %u\n",
               s->min_filter, s->mag_filter, s->wrap[0], s->wrap[1], s->wrap[2], (double)lo, (double)hi,
               (double)ci.mipLodBias, (double)s->max_anisotropy, (double)aniso, s->compare_mode);
  return out;
}

}  // namespace

VkSampler vk_sampler(nvn_sampler *s, int raise) {
  if (!s) return vk_default_sampler(0);
  int setting = config_live_aniso();
  float aniso = 1.0f;
  if (setting > 0) {
    aniso = std::max(1.0f, sane(s->max_anisotropy));
    if (raise && aniso < (float)setting && (s->min_filter == 3 || s->min_filter == 5) && !s->compare_mode)
      aniso = (float)setting;
    aniso = std::min(aniso, std::max(1.0f, g_vk.max_aniso));
  }
  float bias = g_fsr_lod_bias;
  // The record keeps index + 1 of its entry; a record copied from another one carries that one's index,
  // so the entry must also hold the same bytes.
  uint64_t idx = s->zero;
  if (idx && idx <= sampler_count) {
    vk_sampler_entry &e = sampler_cache[idx - 1];
    if (e.aniso == aniso && e.bias == bias && memcmp(e.record, s, 64) == 0) return e.sampler;
  }
  for (uint32_t i = 0; i < sampler_count; i++) {
    vk_sampler_entry &e = sampler_cache[i];
    if (e.aniso == aniso && e.bias == bias && memcmp(e.record, s, 64) == 0) {
      s->zero = i + 1;
      return e.sampler;
    }
  }
  if (sampler_count == sampler_cap)
    sampler_cache = (vk_sampler_entry *)vk_grow(sampler_cache, &sampler_cap, 64, sizeof(vk_sampler_entry),
                                                "realloc(sampler_cache)");
  vk_sampler_entry &e = sampler_cache[sampler_count];
  memcpy(e.record, s, 64);
  e.aniso = aniso;
  e.bias = bias;
  e.sampler = make_sampler(s, aniso, bias);
  s->zero = ++sampler_count;
  return e.sampler;
}

VkSampler vk_default_sampler(int linear) {
  VkSampler &out = defaults[linear ? 1 : 0];
  if (out) return out;
  VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  ci.magFilter = ci.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = ci.addressModeV = ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  ci.maxLod = 0.25f;
  VK_CHECK(vkCreateSampler(g_vk.dev, &ci, nullptr, &out));
  return out;
}

const vk_sampler_entry *vk_sampler_entries(uint32_t *count) {
  *count = sampler_count;
  return sampler_cache;
}
