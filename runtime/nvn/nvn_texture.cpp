// Textures, texture builders and views, and texture pools. A texture keeps a host record with its
// description and block-linear layout; the renderer makes its own image from it when a command record
// first uses it. Texel uploads and read-backs by the CPU are served here straight from guest memory,
// with every guest range checked against the window first.
#include "nvn/nvn_texture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "nvn/nvn_frame.h"
#include "shell/log.h"

// nvnTextureInitialize copies this flag into each record it makes. Being thread-local, it marks
// only textures created on the thread that set it.
thread_local uint8_t g_nvn_making_screenshot;

namespace {

// A 32-bit size result: a size past 4 GiB saturates rather than wrap to a small one.
uint32_t size32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : (uint32_t)v; }

// Takes the whole builder in one copy, so the callers below decode a host snapshot and do not
// return to guest memory for each field.
void builder_bytes(uint64_t builder, uint8_t out[NVN_TB_BYTES]) { nvn_copy_in(out, builder, NVN_TB_BYTES); }

// Offsets here count from the start of the builder, with no adjustment. The memcpy allows a byte
// array with no particular alignment.
uint32_t at32(const uint8_t *p, uint32_t offset) {
  uint32_t v;
  memcpy(&v, p + offset, 4);
  return v;
}
uint64_t at64(const uint8_t *p, uint32_t offset) {
  uint64_t v;
  memcpy(&v, p + offset, 8);
  return v;
}

// The environment is read once, at the first call, so changing the variable later has no effect in
// a running process.
bool tex_log_on() {
  static const bool on = getenv("VORN_TEX_LOG") != nullptr;
  return on;
}

// A guest string of at most 63 characters, stopping at the window's end.
void copy_label(char out[64], uint64_t label) {
  size_t n = 0;
  // Each byte is checked against the window before it is read, so an unterminated string at the
  // window's end stops there. The limit of 63 leaves room for the terminator.
  while (n < 63 && nvn_in_window(label + n, 1) && nvn_mem(label + n)[0]) {
    out[n] = (char)nvn_mem(label + n)[0];
    n++;
  }
  out[n] = 0;
}

}  // namespace

// ---- Texture builder (96 bytes, guest only) ----
NVN_FN(nvnTextureBuilderSetDefaults) {
  uint64_t b = cpu->r[0];
  if (!b || !nvn_in_window(b, NVN_TB_BYTES)) return;
  // Clearing begins at the flags, so the bytes before them keep their values. The fields whose
  // default is not zero are written afterwards.
  nvn_zero_guest(b + NVN_TB_FLAGS, NVN_TB_BYTES - NVN_TB_FLAGS);
  nvn_wr32(b + NVN_TB_TARGET, 1);
  nvn_wr32(b + NVN_TB_WIDTH, 1);
  nvn_wr32(b + NVN_TB_HEIGHT, 1);
  nvn_wr32(b + NVN_TB_DEPTH, 1);
  nvn_wr32(b + NVN_TB_LEVELS, 1);
  // Stored in little-endian order, the word gives the four swizzle bytes 2, 3, 4, 5.
  nvn_wr32(b + NVN_TB_SWIZZLE, 0x05040302);
}
NVN_FN(nvnTextureBuilderSetDevice) { nvn_wr64((uint64_t)cpu->r[0] + NVN_TB_DEVICE, cpu->r[1]); }
// Stores the argument unchecked; limits such as the level count are applied later, when a layout
// is built from the builder.
#define TB_SET32(name, field) \
  NVN_FN(name) { nvn_wr32((uint64_t)cpu->r[0] + field, cpu->r[1]); }
TB_SET32(nvnTextureBuilderSetFlags, NVN_TB_FLAGS)
TB_SET32(nvnTextureBuilderSetTarget, NVN_TB_TARGET)
TB_SET32(nvnTextureBuilderSetWidth, NVN_TB_WIDTH)
TB_SET32(nvnTextureBuilderSetHeight, NVN_TB_HEIGHT)
TB_SET32(nvnTextureBuilderSetDepth, NVN_TB_DEPTH)
TB_SET32(nvnTextureBuilderSetLevels, NVN_TB_LEVELS)
TB_SET32(nvnTextureBuilderSetFormat, NVN_TB_FORMAT)
TB_SET32(nvnTextureBuilderSetSamples, NVN_TB_SAMPLES)
TB_SET32(nvnTextureBuilderSetDepthStencilMode, NVN_TB_DS_MODE)
TB_SET32(nvnTextureBuilderSetGLTextureName, NVN_TB_GL_NAME)
NVN_FN(nvnTextureBuilderSetSize1D) {
  // The unused dimensions are reset to 1, so a size set earlier cannot linger in height or depth.
  uint64_t b = cpu->r[0];
  nvn_wr32(b + NVN_TB_WIDTH, cpu->r[1]);
  nvn_wr32(b + NVN_TB_HEIGHT, 1);
  nvn_wr32(b + NVN_TB_DEPTH, 1);
}
NVN_FN(nvnTextureBuilderSetSize2D) {
  uint64_t b = cpu->r[0];
  nvn_wr32(b + NVN_TB_WIDTH, cpu->r[1]);
  nvn_wr32(b + NVN_TB_HEIGHT, cpu->r[2]);
  nvn_wr32(b + NVN_TB_DEPTH, 1);
}
NVN_FN(nvnTextureBuilderSetSize3D) {
  uint64_t b = cpu->r[0];
  nvn_wr32(b + NVN_TB_WIDTH, cpu->r[1]);
  nvn_wr32(b + NVN_TB_HEIGHT, cpu->r[2]);
  nvn_wr32(b + NVN_TB_DEPTH, cpu->r[3]);
}
NVN_FN(nvnTextureBuilderSetSwizzle) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  // The four components are narrowed to a byte each and written as one group, matching the 4-byte
  // swizzle of the texture record.
  uint8_t s[4] = {(uint8_t)a.i[1], (uint8_t)a.i[2], (uint8_t)a.i[3], (uint8_t)a.i[4]};
  nvn_copy_out(a.i[0] + NVN_TB_SWIZZLE, s, 4);
}
NVN_FN(nvnTextureBuilderSetStride) { nvn_wr64((uint64_t)cpu->r[0] + NVN_TB_STRIDE, cpu->r[1]); }
NVN_FN(nvnTextureBuilderSetStorage) {
  // Records the pool object's address and an offset only. The texture's real address is worked out
  // in nvnTextureInitialize, so the pool must be live by then.
  nvn_wr64((uint64_t)cpu->r[0] + NVN_TB_POOL, cpu->r[1]);
  nvn_wr64((uint64_t)cpu->r[0] + NVN_TB_OFFSET, cpu->r[2]);
}
NVN_FN(nvnTextureBuilderSetPackagedTextureData) { nvn_wr64((uint64_t)cpu->r[0] + NVN_TB_PACKAGED_DATA, cpu->r[1]); }
NVN_FN(nvnTextureBuilderSetPackagedTextureLayout) {
  // Stores the first 8 bytes found at the given address, not the address itself; a null argument
  // stores 0.
  nvn_wr64((uint64_t)cpu->r[0] + NVN_TB_PACKAGED_LAYOUT, cpu->r[1] ? nvn_rd64(cpu->r[1]) : 0);
}
// Reads 32 bits even from fields written as 64, such as the stride, pool and offset, and so
// returns their low half.
#define TB_GET32(name, field) \
  NVN_FN(name) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + field)); }
TB_GET32(nvnTextureBuilderGetDevice, NVN_TB_DEVICE)
TB_GET32(nvnTextureBuilderGetFlags, NVN_TB_FLAGS)
TB_GET32(nvnTextureBuilderGetTarget, NVN_TB_TARGET)
TB_GET32(nvnTextureBuilderGetWidth, NVN_TB_WIDTH)
TB_GET32(nvnTextureBuilderGetHeight, NVN_TB_HEIGHT)
TB_GET32(nvnTextureBuilderGetDepth, NVN_TB_DEPTH)
TB_GET32(nvnTextureBuilderGetLevels, NVN_TB_LEVELS)
TB_GET32(nvnTextureBuilderGetFormat, NVN_TB_FORMAT)
TB_GET32(nvnTextureBuilderGetSamples, NVN_TB_SAMPLES)
TB_GET32(nvnTextureBuilderGetDepthStencilMode, NVN_TB_DS_MODE)
TB_GET32(nvnTextureBuilderGetStride, NVN_TB_STRIDE)
TB_GET32(nvnTextureBuilderGetMemoryPool, NVN_TB_POOL)
TB_GET32(nvnTextureBuilderGetMemoryOffset, NVN_TB_OFFSET)
TB_GET32(nvnTextureBuilderGetPackagedTextureData, NVN_TB_PACKAGED_DATA)
TB_GET32(nvnTextureBuilderGetGLTextureName, NVN_TB_GL_NAME)
NVN_FN(nvnTextureBuilderGetSwizzle) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  uint8_t s[4];
  nvn_copy_in(s, a.i[0] + NVN_TB_SWIZZLE, 4);
  // Each component byte is widened to a word, one per out-pointer.
  for (int c = 0; c < 4; c++) nvn_wr32(a.i[1 + c], s[c]);
}
NVN_FIXED(nvnTextureBuilderGetPackagedTextureLayout, 0)
NVN_FIXED(nvnTextureBuilderGetSparseTileLayout, 0)
NVN_FIXED(nvnTextureBuilderGetZCullStorageSize, 0)
NVN_FIXED(nvnTextureBuilderGetStorageClass, 0)
NVN_FIXED(nvnTextureBuilderGetRawStorageClass, 0)
NVN_FN(nvnTextureBuilderGetStorageSize) {
  uint8_t b[NVN_TB_BYTES];
  builder_bytes(cpu->r[0], b);
  uint64_t size;
  // There are three ways to size the storage. A buffer is width times element size, so 256
  // elements of 4 bytes need 1024. A linear texture is stride times height. Anything else gets a
  // full block-linear layout covering its levels.
  if (at32(b, NVN_TB_TARGET) == NVN_TARGET_BUFFER) {
    size = (uint64_t)at32(b, NVN_TB_WIDTH) * nvn_format_info(at32(b, NVN_TB_FORMAT))->bytes;
  } else if (at32(b, NVN_TB_FLAGS) & NVN_TEXTURE_FLAG_LINEAR) {
    // A 64-bit stride times a 32-bit height can need 96 bits, so the product is formed in 128 and
    // capped before it is narrowed.
    unsigned __int128 product = (unsigned __int128)at64(b, NVN_TB_STRIDE) * at32(b, NVN_TB_HEIGHT);
    size = product > UINT64_MAX ? UINT64_MAX : (uint64_t)product;
  } else {
    tegra_layout layout;
    builder_layout(b, &layout);
    size = tegra_total_size(&layout);
  }
  // The result register holds 32 bits, so an oversized total is reported as the largest value and
  // not as a small remainder.
  nvn_ret32(cpu, size32(size));
}
NVN_FN(nvnTextureBuilderGetStorageAlignment) {
  uint8_t b[NVN_TB_BYTES];
  builder_bytes(cpu->r[0], b);
  // Buffers and linear textures share the smaller alignment, the same grouping that
  // nvnTextureBuilderGetStorageSize uses to skip the block layout.
  bool linear = at32(b, NVN_TB_TARGET) == NVN_TARGET_BUFFER || (at32(b, NVN_TB_FLAGS) & NVN_TEXTURE_FLAG_LINEAR);
  nvn_ret32(cpu, linear ? 32 : 512);
}

// ---- Texture (host record) ----
NVN_FN(nvnTextureInitialize) {
  uint32_t object = cpu->r[0];
  uint8_t b[NVN_TB_BYTES];
  builder_bytes(cpu->r[1], b);
  // Checking the object first means a bad address allocates nothing; that and a failed allocation
  // both return 0 to the guest.
  nvn_texture *t = object && nvn_in_window(object, 8) ? (nvn_texture *)nvn_live_alloc(NVN_KIND_TEXTURE) : nullptr;
  if (!t) {
    nvn_ret32(cpu, 0);
    return;
  }
  // The layout comes first because the level count stored below is taken from it and not from the
  // builder's raw field.
  builder_layout(b, &t->layout);
  t->target = at32(b, NVN_TB_TARGET);
  t->format = at32(b, NVN_TB_FORMAT);
  t->flags = at32(b, NVN_TB_FLAGS);
  t->width = at32(b, NVN_TB_WIDTH);
  t->height = at32(b, NVN_TB_HEIGHT);
  t->depth = at32(b, NVN_TB_DEPTH);
  t->levels = t->layout.levels;  // at least 1, at most 16
  t->samples = at32(b, NVN_TB_SAMPLES);
  t->ds_mode = at32(b, NVN_TB_DS_MODE);
  memcpy(t->swizzle, b + NVN_TB_SWIZZLE, 4);
  t->stride = at64(b, NVN_TB_STRIDE);
  t->offset = at64(b, NVN_TB_OFFSET);
  // Pool and storage are set only if the builder names a live pool; otherwise the texture is still
  // created. The texel calls below test for a zero storage address before they touch memory.
  if (uint64_t pool_object = at64(b, NVN_TB_POOL)) {
    if (nvn_pool *pool = NVN_POOL(pool_object)) {
      t->pool = (uint64_t)(uintptr_t)pool;
      // The address is fixed here as pool base plus offset: base 0x10000000 and offset 0x400 give
      // 0x10000400. Later changes to the builder do not move the texture.
      t->storage = pool->storage + t->offset;
    }
  }
  t->debug_id = nvn_next_debug_id();
  t->screenshot = g_nvn_making_screenshot;
  // Binding comes after every field is set, so a lookup through the guest object finds a complete
  // record.
  nvn_object_bind(object, t);
  if (tex_log_on())
    log_printf("[tex] init fmt %#x %ux%ux%u target %u flags %#x levels %u addr %llx bh %u stride %llu\n", t->format,
               t->width, t->height, t->depth, t->target, t->flags, t->levels, (unsigned long long)t->storage,
               t->layout.block_height_log2, (unsigned long long)t->stride);
  nvn_ret32(cpu, 1);
}
NVN_FN(nvnTextureFinalize) {
  uint32_t object = cpu->r[0];
  if (void *t = NVN_RECORD(NVN_KIND_TEXTURE, object)) {
    // The renderer is told before the record is freed, while the pointer it receives still refers
    // to a live texture.
    g_nvn_world.backend_texture_destroyed(t);
    nvn_live_free(NVN_KIND_TEXTURE, t);
  }
  // The object is cleared even when no live record was found, so a stale value does not stay
  // behind.
  if (object) nvn_wr64(object, 0);
}
NVN_FN(nvnTextureSetDebugLabel) {
  nvn_texture *t = (nvn_texture *)NVN_RECORD(NVN_KIND_TEXTURE, cpu->r[0]);
  // The label is copied into the record, so the guest may reuse its string. A null label leaves
  // the old one in place.
  if (t && cpu->r[1]) copy_label(t->label, cpu->r[1]);
}
// The expression is evaluated inside the generated function, so it may use that function's `t`. It
// runs only when the lookup succeeded; otherwise the getter returns 0.
#define TEX_GET(name, ret, expr)                                                  \
  NVN_FN(name) {                                                                  \
    nvn_texture *t = (nvn_texture *)NVN_RECORD(NVN_KIND_TEXTURE, cpu->r[0]);      \
    ret(cpu, t ? (expr) : 0);                                                     \
  }
TEX_GET(nvnTextureGetFlags, nvn_ret32, t->flags)
TEX_GET(nvnTextureGetTarget, nvn_ret32, t->target)
TEX_GET(nvnTextureGetWidth, nvn_ret32, t->width)
TEX_GET(nvnTextureGetHeight, nvn_ret32, t->height)
TEX_GET(nvnTextureGetDepth, nvn_ret32, t->depth)
TEX_GET(nvnTextureGetLevels, nvn_ret32, t->levels)
TEX_GET(nvnTextureGetFormat, nvn_ret32, t->format)
TEX_GET(nvnTextureGetSamples, nvn_ret32, t->samples)
TEX_GET(nvnTextureGetDepthStencilMode, nvn_ret32, t->ds_mode)
TEX_GET(nvnTextureGetStride, nvn_ret32, (uint32_t)t->stride)
TEX_GET(nvnTextureGetMemoryOffset, nvn_ret32, (uint32_t)t->offset)
TEX_GET(nvnTextureGetTextureAddress, nvn_ret64, t->storage)
TEX_GET(nvnTextureGetDebugID, nvn_ret64, t->debug_id)
TEX_GET(nvnTextureGetStorageSize, nvn_ret32, size32(tegra_total_size(&t->layout)))
NVN_FN(nvnTextureGetSwizzle) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  nvn_texture *t = (nvn_texture *)NVN_RECORD(NVN_KIND_TEXTURE, (uint32_t)a.i[0]);
  // Without a live texture the four out-pointers are left unwritten.
  if (!t) return;
  for (int c = 0; c < 4; c++) nvn_wr32(a.i[1 + c], t->swizzle[c]);
}
NVN_FIXED(nvnTextureGetMemoryPool, 0)
NVN_FIXED(nvnTextureGetViewOffset, 0)
NVN_FIXED(nvnTextureGetStorageClass, 0)
NVN_FIXED(nvnTextureGetRawStorageClass, 0)
NVN_FIXED(nvnTextureGetSparseTileLayout, 0)
NVN_FIXED(nvnTextureGetZCullStorageSize, 0)
NVN_FN(nvnTextureCompare) { nvn_ret32(cpu, cpu->r[0] == cpu->r[1]); }
NVN_NOTHING(nvnTextureFlushTexels)
NVN_NOTHING(nvnTextureInvalidateTexels)

// ---- Texel uploads and read-backs ----
namespace {

// The six i32 fields of a guest region: x, y, z, width, height, depth.
bool region_of(uint64_t guest, int32_t out[6]) {
  // A null region is reported as false, and the output array is then left uninitialized, so
  // callers must test the result before they read it.
  if (!guest) return false;
  nvn_copy_in(out, guest, 6 * 4);
  return true;
}

}  // namespace

// Uploads by rearranging linear guest data into the block-linear form of level 0. A region that
// does not start at x = y = 0 and span the full width and height is logged and ignored.
NVN_FN(nvnTextureWriteTexels) {
  nvn_texture *t = (nvn_texture *)NVN_RECORD(NVN_KIND_TEXTURE, cpu->r[0]);
  int32_t r[6];
  if (!t) return;
  if (!region_of(cpu->r[2], r) || r[0] != 0 || r[1] != 0 || r[3] < 0 || r[4] < 0 || (uint32_t)r[3] != t->width ||
      (uint32_t)r[4] != t->height) {
    log_printf("[nvn] partial WriteTexels not implemented\n");
    return;
  }
  // Works on level 0. Its sizes are counted in blocks, not texels, so compressed formats follow
  // the same path.
  tegra_level_info l = tegra_level(&t->layout, 0);
  // A depth above the texture's would write past level 0 (and the texture's storage).
  uint32_t depth = std::min((uint32_t)std::max(1, r[5]), l.depth);
  // This is the size of one block; for an uncompressed format a block is a single texel.
  uint32_t bytes = t->layout.format->bytes;
  uint64_t data = cpu->r[3];
  // The tightly packed source size: 16 x 16 blocks of 8 bytes at depth 1 need 2048 bytes.
  uint64_t linear = (uint64_t)l.width_blocks * bytes * l.height_blocks * depth;
  // The destination is measured separately from the source, because its extent follows from the
  // block height and block depth as well as from the data.
  uint64_t size = tegra_surface_size(l.width_blocks, l.height_blocks, depth, bytes, l.block_height_log2, l.block_depth_log2);
  // Both ranges are checked before nvn_mem turns them into host pointers, since the swizzle loop
  // works on those directly.
  if (!t->storage || !data || !nvn_in_window(data, linear) || !nvn_in_window(t->storage, size)) {
    log_printf("[nvn] WriteTexels range outside guest memory\n");
    return;
  }
  tegra_swizzle(nvn_mem(data), nvn_mem(t->storage), l.width_blocks, l.height_blocks, depth, bytes, l.block_height_log2,
                l.block_depth_log2);
  // The reported range covers the whole texture, although only level 0 was written.
  g_nvn_world.backend_pool_written(t->storage, tegra_total_size(&t->layout));
}
NVN_FN(nvnTextureWriteTexelsStrided) {
  (void)cpu;
  // The call logs and returns; guest memory is not changed.
  log_printf("[nvn] WriteTexelsStrided not implemented\n");
}

// Copies a box of texels to linear guest memory. Each check returns before the first write, so a
// refused call leaves the destination as it was. Tiled levels go through a temporary linear copy,
// while textures with a stride are read in place.
void read_texels(const nvn_texture *t, const nvn_view_copy *view, const int32_t *region, uint64_t destination,
                 uint64_t row_stride, uint64_t image_stride) {
  if (!t || !region || !destination || !t->storage) return;
  // Falls back to a lookup by format number when the layout carries no format entry.
  const nvn_format_row *f = t->layout.format ? t->layout.format : nvn_format_info(t->format);
  // The copy below treats one texel as one block, which holds only for formats with 1 x 1 blocks.
  if (f->block_width != 1 || f->block_height != 1) {
    log_printf("[nvn] ReadTexels of a compressed format not implemented\n");
    return;
  }
  // The view's base level counts only when its mask bit 0 is set; without a view, or with that bit
  // clear, level 0 is read.
  tegra_level_info l = tegra_level(&t->layout, view && (view->mask & 1) ? view->base_level : 0);
  // The 64-bit types keep sums such as x + w from overflowing when both come from 32-bit guest
  // values. A depth of 0 or less is read as 1.
  int64_t x = region[0], y = region[1], z = region[2], w = region[3], h = region[4], d = std::max(1, region[5]);
  // Negative fields would turn into huge lengths or offsets before the level.
  if (x < 0 || y < 0 || z < 0 || w < 0 || h < 0 || x + w > l.width || y + h > l.height || z + d > l.depth) {
    log_printf("[nvn] ReadTexels region outside the level\n");
    return;
  }
  uint64_t bytes = f->bytes, row_bytes = (uint64_t)w * bytes;
  // A stride of zero means tightly packed: a row is width times texel size, and a slice is height
  // times the row step in use.
  uint64_t row_step = row_stride ? row_stride : row_bytes;
  uint64_t slice_step = image_stride ? image_stride : (uint64_t)h * row_step;
  uint64_t source = t->storage + l.offset;
  // An empty region ends here. The range sums below subtract 1 from the height, so they need at
  // least one row.
  if (!w || !h) return;
  // Both guest ranges must lie in the window: the destination's last row, and the level's rows read.
  unsigned __int128 dest_end = (unsigned __int128)(d - 1) * slice_step + (unsigned __int128)(h - 1) * row_step + row_bytes;
  uint64_t source_bytes;
  // A texture with a stride is read in place, so only the bytes up to the end of the last row
  // matter. At the origin, 64 x 32 texels of 4 bytes with stride 256 end at 31 * 256 + 256 = 8192.
  if (t->stride) {
    unsigned __int128 rows = (unsigned __int128)(z + d - 1) * l.height_blocks + (uint64_t)(y + h);
    unsigned __int128 end = (rows - 1) * t->stride + (uint64_t)(x + w) * bytes;
    // An end beyond 4 GiB becomes the largest 64-bit size, which keeps the narrowing from turning
    // it into a small, plausible one.
    source_bytes = end > (1ull << 32) ? UINT64_MAX : (uint64_t)end;
  } else {
    // A tiled level is unpacked as a whole, so all of it must be readable even if the region is
    // small.
    source_bytes = tegra_surface_size(l.width_blocks, l.height_blocks, l.depth, f->bytes, l.block_height_log2,
                                      l.block_depth_log2);
  }
  // The 128-bit end is compared first, so the cast that follows cannot lose bits.
  if (dest_end > (1ull << 32) || !nvn_in_window(destination, (uint64_t)dest_end) || !nvn_in_window(source, source_bytes)) {
    log_printf("[nvn] ReadTexels range outside guest memory\n");
    return;
  }
  const uint8_t *rows = nvn_mem(source);
  uint64_t src_row = t->stride;
  uint8_t *temp = nullptr;
  if (!t->stride) {
    src_row = (uint64_t)l.width_blocks * bytes;
    // Holds the complete level in linear form. If the allocation fails, the call ends with the
    // destination unwritten.
    temp = new (std::nothrow) uint8_t[src_row * l.height_blocks * l.depth];
    if (!temp) return;
    tegra_deswizzle(rows, temp, l.width_blocks, l.height_blocks, l.depth, f->bytes, l.block_height_log2,
                    l.block_depth_log2);
    rows = temp;
  }
  // A source row index is y + r plus whole slices of height_blocks rows: with z = 1, y = 2 and 16
  // rows per slice, the first row read is 18. Only row_bytes are written per row, so padding in
  // the destination keeps its contents.
  for (int64_t s = 0; s < d; s++)
    for (int64_t r = 0; r < h; r++)
      memcpy(nvn_mem(destination + s * slice_step + r * row_step),
             rows + (uint64_t)(y + r + (z + s) * l.height_blocks) * src_row + x * bytes, row_bytes);
  // For a texture with a stride the pointer is still null, and delete[] accepts that.
  delete[] temp;
}

namespace {
// Turns the guest arguments into host copies. A missing view or region is passed on as null, so
// the uninitialized locals are not read.
void read_texels_call(guest_cpu *cpu, uint64_t row_stride, uint64_t image_stride) {
  nvn_texture *t = (nvn_texture *)NVN_RECORD(NVN_KIND_TEXTURE, cpu->r[0]);
  nvn_view_copy view;
  int32_t region[6];
  if (cpu->r[1]) nvn_copy_in(&view, cpu->r[1], sizeof view);
  bool has_region = region_of(cpu->r[2], region);
  read_texels(t, cpu->r[1] ? &view : nullptr, has_region ? region : nullptr, cpu->r[3], row_stride, image_stride);
}
}  // namespace
// Zero strides ask read_texels for tightly packed rows and slices.
NVN_FN(nvnTextureReadTexels) { read_texels_call(cpu, 0, 0); }
NVN_FN(nvnTextureReadTexelsStrided) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  // The strides are integers 4 and 5 of the argument list; the first four arguments are read from
  // the registers by the shared helper. Both are cut to 32 bits.
  read_texels_call(cpu, (uint32_t)a.i[4], (uint32_t)a.i[5]);
}

// ---- Texture views (40 bytes, guest only) ----
namespace {
// Stores a value and then marks it in the mask word at the start of the view. The mask bit tells
// readers that the field was set, so a value written without it would be ignored, as the base
// level is in read_texels.
void view_set(uint64_t view, uint32_t bit, uint32_t offset, const void *value, uint32_t bytes) {
  // The whole view is checked at once, which covers both the value and the mask word; a bad
  // address changes nothing.
  if (!view || !nvn_in_window(view, NVN_TEXTURE_VIEW_BYTES)) return;
  memcpy(nvn_mem(view + offset), value, bytes);
  nvn_wr32(view, nvn_rd32(view) | bit);
}
// Writes `count` stored values (each `bytes` wide at `offset`) as u32 to the out-pointers; returns the bit.
uint32_t view_get(uint64_t view, uint32_t bit, uint32_t offset, uint32_t bytes, const uint64_t *outs, int count) {
  // On a bad view the out-pointers are not written, and the result is the same 0 that an unset
  // field gives.
  if (!view || !nvn_in_window(view, NVN_TEXTURE_VIEW_BYTES)) return 0;
  for (int k = 0; k < count; k++) {
    // Stored values may be 1, 2 or 4 bytes wide; starting from zero leaves the upper bytes clear
    // after a narrow copy.
    uint32_t v = 0;
    memcpy(&v, nvn_mem(view + offset + k * bytes), bytes);
    nvn_wr32(outs[k], v);
  }
  // The values go out even when the bit is clear, so the guest must use this result to tell a set
  // field from a leftover one.
  return (nvn_rd32(view) & bit) != 0;
}
}  // namespace
// Clearing the mask along with the rest means that no field counts as set.
NVN_FN(nvnTextureViewSetDefaults) { nvn_zero_guest(cpu->r[0], NVN_TEXTURE_VIEW_BYTES); }
NVN_FN(nvnTextureViewSetLevels) {
  // Base and count are neighbouring 16-bit fields, so one 4-byte store and one mask bit cover
  // both. Larger arguments lose their upper bits.
  uint16_t v[2] = {(uint16_t)cpu->r[1], (uint16_t)cpu->r[2]};
  view_set(cpu->r[0], 1, offsetof(nvn_view_copy, base_level), v, 4);
}
NVN_FN(nvnTextureViewSetLayers) {
  uint16_t v[2] = {(uint16_t)cpu->r[1], (uint16_t)cpu->r[2]};
  view_set(cpu->r[0], 2, offsetof(nvn_view_copy, base_layer), v, 4);
}
NVN_FN(nvnTextureViewSetFormat) { view_set(cpu->r[0], 4, offsetof(nvn_view_copy, format), &cpu->r[1], 4); }
NVN_FN(nvnTextureViewSetSwizzle) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  uint8_t s[4] = {(uint8_t)a.i[1], (uint8_t)a.i[2], (uint8_t)a.i[3], (uint8_t)a.i[4]};
  // The mask bits follow the list at nvn_view_copy: 8 is bit 3, for the swizzle.
  view_set(a.i[0], 8, offsetof(nvn_view_copy, swizzle), s, 4);
}
NVN_FN(nvnTextureViewSetDepthStencilMode) { view_set(cpu->r[0], 16, offsetof(nvn_view_copy, ds_mode), &cpu->r[1], 4); }
NVN_FN(nvnTextureViewSetTarget) { view_set(cpu->r[0], 32, offsetof(nvn_view_copy, target), &cpu->r[1], 4); }
NVN_FN(nvnTextureViewGetLevels) {
  // Width 2 and count 2 make view_get read the base and the count that follows it, one for each
  // out-pointer.
  uint64_t outs[2] = {cpu->r[1], cpu->r[2]};
  nvn_ret32(cpu, view_get(cpu->r[0], 1, offsetof(nvn_view_copy, base_level), 2, outs, 2));
}
NVN_FN(nvnTextureViewGetLayers) {
  uint64_t outs[2] = {cpu->r[1], cpu->r[2]};
  nvn_ret32(cpu, view_get(cpu->r[0], 2, offsetof(nvn_view_copy, base_layer), 2, outs, 2));
}
NVN_FN(nvnTextureViewGetFormat) {
  uint64_t out = cpu->r[1];
  nvn_ret32(cpu, view_get(cpu->r[0], 4, offsetof(nvn_view_copy, format), 4, &out, 1));
}
NVN_FN(nvnTextureViewGetSwizzle) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  // The out-pointers are consecutive integer arguments, so the argument array itself serves as the
  // list of four.
  nvn_ret32(cpu, view_get(a.i[0], 8, offsetof(nvn_view_copy, swizzle), 1, &a.i[1], 4));
}
NVN_FN(nvnTextureViewGetDepthStencilMode) {
  uint64_t out = cpu->r[1];
  nvn_ret32(cpu, view_get(cpu->r[0], 16, offsetof(nvn_view_copy, ds_mode), 4, &out, 1));
}
NVN_FN(nvnTextureViewGetTarget) {
  uint64_t out = cpu->r[1];
  nvn_ret32(cpu, view_get(cpu->r[0], 32, offsetof(nvn_view_copy, target), 4, &out, 1));
}
NVN_FN(nvnTextureViewCompare) {
  // Compares the 28 bytes described by nvn_view_copy, and the rest of the 40-byte object is
  // ignored. The mask takes part, and so do stored values whose mask bit is clear.
  uint8_t a[28], b[28];
  nvn_copy_in(a, cpu->r[0], 28);
  nvn_copy_in(b, cpu->r[1], 28);
  nvn_ret32(cpu, memcmp(a, b, 28) == 0);
}

// ---- Pools: what texture and sampler pools share ----
std::atomic<uint64_t> g_texture_pools[NVN_POOL_TABLE_SLOTS];
// Each slot holds the host address of a live pool record, or 0 when free. Slots are claimed and
// released by atomic exchange, so no lock is taken here.
std::atomic<uint64_t> g_sampler_pools[NVN_POOL_TABLE_SLOTS];

// Claims the first free slot, and returns false when the table is full. The release order
// publishes the record's contents together with its address to a thread that loads the slot with
// acquire.
bool nvn_pool_table_add(std::atomic<uint64_t> *table, uint64_t record) {
  for (uint32_t i = 0; i < NVN_POOL_TABLE_SLOTS; i++) {
    // Reset for every slot, because a failed exchange overwrites it with the value it found.
    uint64_t empty = 0;
    if (table[i].compare_exchange_strong(empty, record, std::memory_order_release, std::memory_order_relaxed)) return true;
  }
  return false;
}

// Builds the host record and its entry array, then publishes them: first to the guest object, then
// to the table. Each failure returns 0 before the object is changed.
void nvn_desc_pool_init(guest_cpu *cpu, nvn_kind kind, uint32_t entry_bytes, std::atomic<uint64_t> *table) {
  uint32_t object = cpu->r[0];
  uint64_t memory_pool = cpu->r[1], offset = cpu->r[2];
  int32_t count = std::max(0, (int32_t)cpu->r[3]);  // a negative count holds no id
  if (!object || !nvn_in_window(object, NVN_PO_BYTES)) {
    nvn_ret32(cpu, 0);
    return;
  }
  // calloc gives zeroed entries, so an id that was not registered reads as empty, and it refuses a
  // product that overflows. A count of zero needs no array and is not a failure.
  void *entries = count ? calloc((size_t)count, entry_bytes) : nullptr;
  if (count && !entries) {
    log_printf("[nvn] no memory for a %s of %d entries\n", nvn_kind_name(kind), count);
    nvn_ret32(cpu, 0);
    return;
  }
  nvn_desc_pool *pool = (nvn_desc_pool *)nvn_live_alloc(kind);
  if (!pool) {
    // The record does not own the array yet, so it has to be freed by hand on this path.
    free(entries);
    nvn_ret32(cpu, 0);
    return;
  }
  nvn_pool *memory = memory_pool ? NVN_POOL(memory_pool) : nullptr;
  // With no live memory pool the base is 0, and the descriptor address is the offset alone.
  pool->descriptors = (memory ? memory->storage : 0) + offset;
  pool->count = (uint32_t)count;
  pool->entries = (uint64_t)(uintptr_t)entries;
  nvn_object_bind(object, pool);
  // The creation arguments are kept in the guest object for the getters. The count is stored as
  // passed, so a negative one is reported back although the record holds 0.
  nvn_wr64((uint64_t)object + NVN_PO_MEMORY_POOL, memory_pool);
  nvn_wr64((uint64_t)object + NVN_PO_OFFSET, offset);
  nvn_wr32((uint64_t)object + NVN_PO_COUNT, cpu->r[3]);
  nvn_pool_table_add(table, (uint64_t)(uintptr_t)pool);  // past 64 pools it works but is not listed
  nvn_ret32(cpu, 1);
}

// Tears the pool down in a fixed order: out of the table, out of the live records, a notice to the
// renderer, and only then the entries.
void nvn_desc_pool_finalize(guest_cpu *cpu, nvn_kind kind, std::atomic<uint64_t> *table) {
  uint32_t object = cpu->r[0];
  static std::atomic<bool> told;
  auto *pool = (nvn_desc_pool *)nvn_object_record(object, kind, kind == NVN_KIND_TEXTURE_POOL ? "nvnTexturePoolFinalize"
                                                                                              : "nvnSamplerPoolFinalize", &told);
  if (!pool) return;
  uint64_t record = (uint64_t)(uintptr_t)pool;
  for (uint32_t i = 0; i < NVN_POOL_TABLE_SLOTS; i++) {
    // The exchange succeeds only on the slot that holds this record. A pool that was not listed
    // matches none, and the loop simply ends.
    uint64_t expect = record;
    if (table[i].compare_exchange_strong(expect, 0)) break;
  }
  // Fetched before the record is released, because the array is freed after it.
  void *entries = (void *)(uintptr_t)pool->entries;
  nvn_live_free(kind, pool);
  // From here no lookup finds the pool; the renderer lets go of what it read before.
  if (g_nvn_world.backend_desc_pool_destroyed) g_nvn_world.backend_desc_pool_destroyed(pool);
  // Freed after the renderer's callback, so the entries still exist while it drops what refers to
  // them.
  free(entries);
  nvn_wr64(object, 0);
}

// The one place where ids are checked. It returns null for a missing pool, a negative id, an id at
// or past the count, or a pool without entries. With 72-byte sampler entries, id 3 starts at byte
// 216.
uint8_t *nvn_desc_pool_entry(const nvn_desc_pool *pool, int32_t id, uint32_t entry_bytes) {
  if (!pool || id < 0 || (uint32_t)id >= pool->count || !pool->entries) return nullptr;
  return reinterpret_cast<uint8_t *>((uintptr_t)pool->entries) + (size_t)id * entry_bytes;
}

// ---- Texture pool ----
NVN_FN(nvnTexturePoolInitialize) {
  // The register calls must use the same entry type, since its size fixes where each id lies.
  nvn_desc_pool_init(cpu, NVN_KIND_TEXTURE_POOL, sizeof(nvn_texture_pool_entry), g_texture_pools);
}
NVN_FN(nvnTexturePoolFinalize) { nvn_desc_pool_finalize(cpu, NVN_KIND_TEXTURE_POOL, g_texture_pools); }
NVN_NOTHING(nvnTexturePoolSetDebugLabel)
NVN_FN(nvnTexturePoolGetMemoryPool) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PO_MEMORY_POOL)); }
NVN_FN(nvnTexturePoolGetMemoryOffset) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PO_OFFSET)); }
// Served from the guest object, like the two getters above, so no host record is needed.
NVN_FN(nvnTexturePoolGetSize) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PO_COUNT)); }
namespace {
// Shared by the texture and image calls, which therefore fill the same kind of entry. The caller's
// name and flag are handed to both object lookups.
void register_texture(guest_cpu *cpu, const char *function, std::atomic<bool> *told) {
  nvn_desc_pool *pool = (nvn_desc_pool *)nvn_object_record(cpu->r[0], NVN_KIND_TEXTURE_POOL, function, told);
  auto *e = (nvn_texture_pool_entry *)nvn_desc_pool_entry(pool, (int32_t)cpu->r[1], sizeof(nvn_texture_pool_entry));
  if (!e) return;
  uint32_t texture = cpu->r[2], view = cpu->r[3];
  // A null texture (or one that is no live texture) empties the entry rather than naming garbage.
  void *record = texture ? nvn_object_record(texture, NVN_KIND_TEXTURE, function, told) : nullptr;
  // Unlike a sampler entry, this keeps the address of the texture's host record and not a copy of
  // it.
  e->texture = (uint64_t)(uintptr_t)record;
  // A view counts only together with a live texture. Without one the old view bytes stay in the
  // entry, and has_view = 0 marks them as unused.
  e->has_view = record && view;
  if (record && view) nvn_copy_in(&e->view, view, sizeof e->view);
}
}  // namespace
NVN_FN(nvnTexturePoolRegisterTexture) {
  // Each entry point has its own flag, so the two calls do not share its state.
  static std::atomic<bool> told;
  register_texture(cpu, NVN_FUNCTION_NAME, &told);
}
NVN_FN(nvnTexturePoolRegisterImage) {
  static std::atomic<bool> told;
  register_texture(cpu, NVN_FUNCTION_NAME, &told);
}
