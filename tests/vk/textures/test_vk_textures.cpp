// Renderer images of guest textures on lavapipe: the format map, uploads read back against the guest
// texels (block-linear addresses worked out here by hand for a few formats and block heights, the
// layout's own swizzle for the rest), the three-byte expansion, ASTC and BC decoding, the logged fallback.
#include <cmath>
#include <cstring>
#include <vector>

#include "vk/vk_tex_helpers.h"

namespace {

// The console GPU's block-linear address of byte x of block row y (one slice): GOBs of 64 bytes by 8 rows,
// stacked 2^bh high into blocks laid out row by row.
uint64_t gob_address(uint32_t x, uint32_t y, uint32_t row_bytes, uint32_t bh) {
  uint32_t gobs_wide = (row_bytes + 63) / 64;
  uint32_t block_rows = 8u << bh;
  uint64_t block = (uint64_t)(y / block_rows) * gobs_wide + x / 64;
  uint32_t in_gob = ((x % 64) / 32) * 256 + ((y % 8) / 2) * 64 + ((x % 32) / 16) * 32 + (y % 2) * 16 + x % 16;
  return block * (512u << bh) + ((y % block_rows) / 8) * 512 + in_gob;
}

struct hand_case {
  uint32_t format, w, h, bh;
};
const hand_case k_hand[] = {
    {37, 64, 32, 0}, {37, 40, 70, 2}, {1, 100, 20, 1}, {41, 33, 130, 3}, {65, 64, 64, 1}, {10, 16, 128, 4},
};

TEST(VkTextures, UploadsMatchTexelsAddressedByHand) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    for (const hand_case &c : k_hand) {
      nvn_texture *t = tex_make(c.format, c.w, c.h, 1, (int)c.bh);
      const nvn_format_row *row = nvn_format_info(c.format);
      tex_fill(t->storage, tegra_total_size(&t->layout), c.format + c.w);
      vk_image *im = vk_tex(t, 0);
      CHILD_CHECK(im && im->format == (uint32_t)vk_format(c.format));
      CHILD_CHECK(tegra_level(&t->layout, 0).block_height_log2 == c.bh);
      std::vector<uint8_t> got = tex_read(im, 0, 0, row->bytes, row->block_width);
      uint32_t wb = (c.w + row->block_width - 1) / row->block_width;
      uint32_t hb = (c.h + row->block_height - 1) / row->block_height;
      uint32_t row_bytes = wb * row->bytes;
      for (uint32_t y = 0; y < hb; y++)
        for (uint32_t x = 0; x < row_bytes; x++)
          if (got[(uint64_t)y * row_bytes + x] != g_guest_base[t->storage + gob_address(x, y, row_bytes, c.bh)]) {
            log_printf("format %u %ux%u bh %u: byte %u of row %u differs\n", c.format, c.w, c.h, c.bh, x, y);
            return 1;
          }
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Every format that maps to a VkFormat of its own texel size, with three levels and two layers: the
// linear texels go through the layout's swizzle into guest memory and must come back from the image.
TEST(VkTextures, EveryMappedFormatRoundTrips) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    int tried = 0;
    for (uint32_t f = 1; f < NVN_FORMAT_COUNT; f++) {
      const nvn_format_row *row = nvn_format_info(f);
      uint64_t m = fmt_of(f);
      if (renderer_format_is_depth(f) || (m & VK_FMT_EXPAND) || vk_format_bytes((VkFormat)(uint32_t)m) != row->bytes)
        continue;
      if (f >= 121) continue;  // ASTC: decoded, below
      nvn_texture *t = tex_make(f, 37, 21, 3, -1, 4, 1, 2);
      vk_image *probe = (vk_image *)calloc(1, sizeof(vk_image));
      create_image(t, probe);
      bool native = probe->format == (uint32_t)m;
      destroy_image(probe);
      free(probe);
      if (!native) continue;  // fallbacks and decoded formats are tested on their own
      std::vector<std::vector<uint8_t>> want;
      for (uint32_t layer = 0; layer < 2; layer++)
        for (uint32_t level = 0; level < 3; level++) {
          tegra_level_info lv = tegra_level(&t->layout, level);
          std::vector<uint8_t> lin((size_t)lv.width_blocks * lv.height_blocks * row->bytes);
          for (size_t i = 0; i < lin.size(); i++) lin[i] = (uint8_t)(i * 7 + f * 13 + level * 31 + layer * 101);
          // Floats with a zero exponent field are flushed or kept by the copy as the driver likes: keep them normal.
          if (f == 5 || f == 17 || f == 41 || f == 113 || f == 10 || f == 22 || f == 46 || f == 118 || f == 63 || f == 64)
            for (size_t i = 0; i < lin.size(); i++) lin[i] = (uint8_t)(0x30 + (i % 11));
          tegra_swizzle(lin.data(), g_guest_base + t->storage + layer * tegra_layer_size(&t->layout) + lv.offset,
                        lv.width_blocks, lv.height_blocks, 1, row->bytes, lv.block_height_log2, lv.block_depth_log2);
          want.push_back(lin);
        }
      vk_image *im = vk_tex(t, 0);
      CHILD_CHECK(im->format == (uint32_t)m && im->levels == 3 && im->layers == 2);
      for (uint32_t layer = 0; layer < 2; layer++)
        for (uint32_t level = 0; level < 3; level++) {
          std::vector<uint8_t> got = tex_read(im, level, layer, row->bytes, row->block_width);
          if (got != want[layer * 3 + level]) {
            log_printf("format %u level %u layer %u differs\n", f, level, layer);
            return 1;
          }
        }
      tried++;
    }
    log_printf("round-tripped %d formats\n", tried);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_NE(r.output.find("round-tripped"), std::string::npos) << r.output;
}

TEST(VkTextures, ThreeByteTexelsGetOpaqueAlpha) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    nvn_texture *t = tex_make(25, 16, 8, 1, 0);
    std::vector<uint8_t> lin(16 * 8 * 3);
    for (size_t i = 0; i < lin.size(); i++) lin[i] = (uint8_t)i;
    tegra_swizzle(lin.data(), g_guest_base + t->storage, 16, 8, 1, 3, 0, 0);
    vk_image *im = vk_tex(t, 0);
    CHILD_CHECK(im->format == VK_FORMAT_R8G8B8A8_UNORM && (fmt_of(25) & VK_FMT_ALPHA_ONE));
    std::vector<uint8_t> got = tex_read(im, 0, 0, 4);
    for (size_t i = 0; i < 16 * 8; i++) {
      CHILD_CHECK(memcmp(&got[i * 4], &lin[i * 3], 3) == 0);
      CHILD_CHECK(got[i * 4 + 3] == 255);
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Lavapipe has no ASTC: a void-extent (constant colour) block decodes to its colour on upload.
TEST(VkTextures, AstcIsDecodedOnUpload) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    for (uint32_t f : {121u, 128u, 135u}) {
      const nvn_format_row *row = nvn_format_info(f);
      nvn_texture *t = tex_make(f, 40, 24, 1, 0);
      uint32_t wb = (40 + row->block_width - 1) / row->block_width, hb = (24 + row->block_height - 1) / row->block_height;
      std::vector<uint8_t> lin((size_t)wb * hb * 16);
      const uint8_t block[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF};
      for (size_t i = 0; i < lin.size(); i += 16) memcpy(&lin[i], block, 16);
      tegra_swizzle(lin.data(), g_guest_base + t->storage, wb, hb, 1, 16, 0, 0);
      vk_image *im = vk_tex(t, 0);
      CHILD_CHECK(im->astc_w == row->block_width && im->astc_h == row->block_height);
      CHILD_CHECK(im->format == (f >= 135 ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM));
      std::vector<uint8_t> got = tex_read(im, 0, 0, 4);
      for (size_t i = 0; i < 40 * 24; i++) {
        CHILD_CHECK(got[i * 4] == 0xFF && got[i * 4 + 1] == 0x80 && got[i * 4 + 3] == 0xFF);
        CHILD_CHECK(got[i * 4 + 2] == 0);
      }
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// BC1 and BC3 textures compressed with stb_dxt from a smooth picture: the native image (blitted to RGBA8 by
// the driver) and the image decoded on upload (native BC switched off) agree, and both are near the picture.
TEST(VkTextures, NativeAndDecodedBcAgree) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    CHILD_CHECK(g_vk.bc);
    const uint32_t W = 64, H = 64;
    std::vector<uint8_t> pic = bc_picture(W, H, 4);
    for (uint32_t f : {65u, 68u}) {
      bool alpha = f == 68;
      uint32_t bs = alpha ? 16 : 8;
      std::vector<uint8_t> blocks = bc_compress(pic, W, H, alpha);
      std::vector<uint8_t> out[2];
      for (int decoded = 0; decoded < 2; decoded++) {
        g_vk.bc = (uint8_t)!decoded;
        nvn_texture *t = tex_make(f, W, H, 1, 1);
        tegra_swizzle(blocks.data(), g_guest_base + t->storage, W / 4, H / 4, 1, bs, 1, 0);
        vk_image *im = vk_tex(t, 0);
        CHILD_CHECK((im->bc_kind != 0) == (decoded != 0));
        if (decoded) {
          out[1] = tex_read(im, 0, 0, 4);
          continue;
        }
        // The driver decodes the native image in a blit into a plain RGBA8 image.
        nvn_texture *plain = tex_make(37, W, H, 1, 0);
        plain->storage = 0;
        vk_image *dst = vk_tex(plain, 1);
        VkImageBlit b = {};
        b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        b.srcOffsets[1] = b.dstOffsets[1] = {(int32_t)W, (int32_t)H, 1};
        vkCmdBlitImage(vk_cmd(), im->image, VK_IMAGE_LAYOUT_GENERAL, dst->image, VK_IMAGE_LAYOUT_GENERAL, 1, &b,
                       VK_FILTER_NEAREST);
        out[0] = tex_read(dst, 0, 0, 4);
      }
      double agree = psnr(out[0], out[1]), near = psnr(out[1], pic);
      log_printf("format %u: native vs decoded %.1f dB, decoded vs picture %.1f dB\n", f, agree, near);
      CHILD_CHECK(agree > 40 && near > 30);
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkTextures, UnsupportedFormatFallsBackAndLogsOnce) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(g_vk.phys, VK_FORMAT_R4G4B4A4_UNORM_PACK16, &p);
    if (p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) {
      log_printf("R4G4B4A4 is supported here\n");
      return 0;
    }
    for (int i = 0; i < 3; i++) {
      nvn_texture *t = tex_make(57, 8, 8);
      tex_fill(t->storage, tegra_total_size(&t->layout), 3);
      vk_image *im = vk_tex(t, 0);
      CHILD_CHECK(im->format == VK_FORMAT_R8G8B8A8_UNORM);
      std::vector<uint8_t> got = tex_read(im, 0, 0, 4);
      for (uint8_t b : got) CHILD_CHECK(b == 0);  // not its texels: stays cleared
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  if (r.output.find("R4G4B4A4 is supported here") != std::string::npos) GTEST_SKIP() << "the driver has R4G4B4A4";
  size_t at = r.output.find("[vk] format 2 (nvn 0x39) not supported: RGBA8 instead\n");
  EXPECT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("(nvn 0x39) not supported", r.output.find('\n', at)), std::string::npos) << r.output;
}

}  // namespace
