// Vertex and index data of a draw on lavapipe's transient memory: index expansion as a table, 8-bit
// indices widened with restart, the largest index leaving out the restart value, one copy per range and
// generation shared by streams with a common end, and a stream without a size whose huge index would need
// a huge copy: the draw is skipped with a log line and nothing large is allocated.
#include <cstring>
#include <vector>

#include "nvn/vulkan/draw/vertex.h"
#include "vk/vk_tex_helpers.h"

namespace {

struct expand_case {
  int mode;
  std::vector<uint32_t> in, want;
};
const expand_case k_expand[] = {
    {6, {4, 5}, {}},                                  // a fan of two draws nothing
    {6, {4, 5, 6, 7}, {4, 5, 6, 4, 6, 7}},
    {9, {1, 2, 3, 4, 5}, {1, 2, 3, 1, 3, 4, 1, 4, 5}},
    {7, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 0, 2, 3}},   // a quad list of 7 draws one quad
    {7, {}, {}},
};

TEST(VkVertex, IndexExpansion) {
  for (const expand_case &c : k_expand) {
    uint32_t n;
    uint32_t *out = expand_indices(c.mode, (uint32_t)c.in.size(), (const uint8_t *)c.in.data(), 2, 0, &n);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.want) << "mode " << c.mode << " of " << c.in.size();
    free(out);
  }
  uint32_t n;
  uint32_t *out = expand_indices(7, 4, nullptr, 0, 10, &n);  // not indexed: first, first + 1, ...
  EXPECT_EQ(std::vector<uint32_t>(out, out + n), (std::vector<uint32_t>{10, 11, 12, 10, 12, 13}));
  free(out);
}

TEST(VkVertex, IndexDataAndStreams) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    // 8-bit indices with restart: 255 becomes 0xFFFF and is not a vertex.
    uint32_t ib = galloc(64);
    const uint8_t i8[] = {0, 255, 3};
    memcpy(g_guest_base + ib, i8, 3);
    vk_index_binding b;
    CHILD_CHECK(vk_index_data(0, 3, ib, 0, true, 0, 0, &b));
    CHILD_CHECK(b.type == VK_INDEX_TYPE_UINT16 && b.vertex_end == 4);
    CHILD_CHECK(vk_index_data(0, 3, ib, 0, false, 0, 2, &b) && b.vertex_end == 258);
    // 16-bit: the restart value's low 16 bits are left out of the largest index.
    const uint16_t i16[] = {7, 0xFFFF, 2};
    memcpy(g_guest_base + ib, i16, 6);
    CHILD_CHECK(vk_index_data(0, 3, ib, 1, true, 0xFFFFFFFF, -5, &b) && b.vertex_end == 8);
    CHILD_CHECK(vk_index_data(0, 3, ib, 1, false, 0, 0, &b) && b.vertex_end == 8);  // restart off: 0xFFFFFFFF
    // Quads are expanded to 32-bit triangles; outside guest memory, or absurdly many, the draw is skipped.
    CHILD_CHECK(vk_index_data(7, 3, ib, 1, false, 0, 0, &b) && b.count == 0 && b.type == VK_INDEX_TYPE_UINT32);
    CHILD_CHECK(!vk_index_data(0, 16, 0xFFFFFFF8ull, 1, false, 0, 0, &b));
    CHILD_CHECK(!vk_index_data(0, 0, 0, 1, false, 0, 0, &b));
    CHILD_CHECK(!vk_index_data(0, 0x2000000, 0x10000000, 2, false, 0, 0, &b));
    CHILD_CHECK(vk_nonindexed_data(6, 4, 3, &b) && b.count == 6 && b.vertex_end == 7 && b.buf);
    CHILD_CHECK(vk_nonindexed_data(4, 4, 3, &b) && !b.buf && b.vertex_end == 7);

    // Two streams of one interleaved buffer with the same end share one copy.
    uint32_t vb = galloc(4096);
    tex_fill(vb, 4096, 9);
    uint64_t before = stat_copy_bytes;
    vk_span a, c;
    CHILD_CHECK(vk_vertex_stream(0, {vb, 1024, 32, 0}, 10, 0, 1, &a));
    CHILD_CHECK(vk_vertex_stream(1, {vb + 12, 1012, 32, 0}, 10, 0, 1, &c));
    CHILD_CHECK(stat_copy_bytes - before == 1024 && c.buf == a.buf && c.offset == a.offset + 12);
    CHILD_CHECK(memcmp(a.ptr, g_guest_base + vb, 1024) == 0);
    vk_span again;
    CHILD_CHECK(vk_vertex_stream(0, {vb, 1024, 32, 0}, 10, 0, 1, &again) && stat_copy_bytes - before == 1024);
    // A buffer declared at 64 MiB used by a small draw: the needed bytes plus 256.
    before = stat_copy_bytes;
    CHILD_CHECK(vk_vertex_stream(0, {vb, 64ull << 20, 16, 0}, 100, 0, 1, &a));
    CHILD_CHECK(stat_copy_bytes - before == 16 * 100 + 256);
    // Per-instance streams: by instances, not vertices.
    before = stat_copy_bytes;
    CHILD_CHECK(vk_vertex_stream(2, {vb + 512, 0, 16, 2}, 100000, 1, 4, &a));
    CHILD_CHECK(stat_copy_bytes - before == 3 * 16 + 256);
    // The next generation (after a submission) copies again.
    vk_full_barrier(vk_cmd());
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    before = stat_copy_bytes;
    CHILD_CHECK(vk_vertex_stream(0, {vb, 1024, 32, 0}, 10, 0, 1, &a) && stat_copy_bytes - before == 1024);
    // Binding 16: the constant attribute.
    CHILD_CHECK(vk_vertex_stream(16, {}, 0, 0, 0, &a));
    float one[4];
    memcpy(one, a.ptr, 16);
    CHILD_CHECK(one[0] == 0 && one[3] == 1);
    // No size and a huge index: no huge copy, the draw is skipped.
    const uint32_t huge[] = {0, 0xFFFFFFFE};
    memcpy(g_guest_base + ib, huge, 8);
    CHILD_CHECK(vk_index_data(0, 2, ib, 2, false, 0, 0, &b) && b.vertex_end == 0xFFFFFFFFull);
    CHILD_CHECK(!vk_vertex_stream(0, {vb, 0, 16, 0}, b.vertex_end, 0, 1, &a));
    CHILD_CHECK(vk_transient_chunk_size() <= (32ull << 20));
    // A stream outside guest memory reads 256 zero bytes.
    CHILD_CHECK(vk_vertex_stream(0, {0, 64, 16, 0}, 4, 0, 1, &a) && a.ptr[0] == 0 && a.ptr[255] == 0);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vk_unlock();
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] vertex stream without a size at 0x"));
  EXPECT_TRUE(r.has_line("[vk] index buffer at 0x10000000 needs 134217728 bytes: draw skipped\n")) << r.output;
}

void next_submission() {
  vk_full_barrier(vk_cmd());
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
}

// A cache buffer's bytes once the GPU is done (lavapipe's device memory is mapped).
std::vector<uint8_t> buffer_bytes(VkBuffer b, uint64_t n) {
  next_submission();
  vk_unlock();
  renderer_sync();
  vk_lock();
  std::vector<uint8_t> v(n);
  if (!vcache_read(b, n, v.data())) v.clear();
  return v;
}

// Bytes copied by one stream lookup of a buffer declared at its whole size.
uint64_t stream_copies(uint32_t address, uint64_t size, vk_span *out) {
  uint64_t before = stat_copy_bytes;
  if (!vk_vertex_stream(0, {address, size, 32, 0}, 16, 0, 1, out)) return ~0ull;
  return stat_copy_bytes - before;
}

// With page-write tracking (a fake tracker here), a large vertex buffer is copied whole into the device
// cache on first use, then only where the game wrote; more than 64 written runs copy it whole again.
TEST(VkVertex, DeviceCacheCopiesOnlyWrittenPages) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run_tracked(dir, [] {
    const uint64_t big_size = 8ull << 20, mid_size = 1ull << 20;
    uint32_t big = galloc((uint32_t)big_size, 4096), mid = galloc((uint32_t)mid_size, 4096);
    tex_fill(big, (uint32_t)big_size, 3);
    tex_fill(mid, (uint32_t)mid_size, 4);
    vk_span a, b;
    CHILD_CHECK(stream_copies(big, big_size, &a) == big_size);  // first use: whole, into a device buffer
    CHILD_CHECK(a.buf && a.offset == 0 && !a.ptr && vc_bytes == big_size && stat_vc_refresh.load() == 1);
    CHILD_CHECK(stream_copies(big, big_size, &b) == 0 && b.buf == a.buf);  // same submission
    next_submission();
    CHILD_CHECK(stream_copies(big, big_size, &b) == 0 && b.buf == a.buf && stat_vc_hits.load() == 1);
    CHILD_CHECK(stream_copies(mid, mid_size, &a) == mid_size);
    next_submission();
    // One byte written and reported: its page alone is copied at the next submission that uses it.
    g_guest_base[mid + 5000] ^= 0xff;
    g_fake_written.push_back((uintptr_t)(g_guest_base + mid + 4096));
    CHILD_CHECK(stream_copies(mid, mid_size, &b) == 4096 && b.buf == a.buf);
    CHILD_CHECK(buffer_bytes(b.buf, mid_size) == std::vector<uint8_t>(g_guest_base + mid, g_guest_base + mid + mid_size));
    // Every other page written: 128 runs, more than 64, so the whole range is copied.
    for (uint64_t p = 0; p < mid_size; p += 8192) g_fake_written.push_back((uintptr_t)(g_guest_base + mid + p));
    CHILD_CHECK(stream_copies(mid, mid_size, &b) == mid_size);
    next_submission();
    // Below 4 KiB a range is not cached: it is copied through transient memory.
    CHILD_CHECK(stream_copies(mid, 4095, &a) == 4095 && a.ptr);
    return 0;
  });
  EXPECT_VK_OK(r);
}

// The slot a range starts probing from (the cache's own formula).
uint32_t vc_slot_of(uint64_t address, uint64_t length) {
  uint64_t k = (address * 0x9e3779b97f4a7c15ull) ^ (length * 0xc2b2ae3d27d4eb4full);
  return (uint32_t)((k ^ (k >> 32)) & (VC_SLOTS - 1));
}

// Seventeen ranges that start probing at one slot: the sixteen probed slots fill, and the seventeenth
// range takes the place of the least recently used one, which is copied whole again when next used.
TEST(VkVertex, DeviceCacheEvictsTheLeastRecentlyUsed) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run_tracked(dir, [] {
    uint32_t base = galloc(48u << 20, 4096);
    std::vector<uint32_t> ranges;
    uint32_t slot = vc_slot_of(base, 4096);
    for (uint32_t a = base; ranges.size() < 17 && a < base + (44u << 20); a += 16)
      if (vc_slot_of(a, 4096) == slot) ranges.push_back(a);
    CHILD_CHECK(ranges.size() == 17);
    vk_span s;
    for (int i = 0; i < 16; i++) {  // one submission each: range 0 is the least recently used
      CHILD_CHECK(stream_copies(ranges[i], 4096, &s) == 4096 && !s.ptr);
      next_submission();
    }
    CHILD_CHECK(vc_bytes == 16 * 4096);
    CHILD_CHECK(stream_copies(ranges[16], 4096, &s) == 4096 && !s.ptr && vc_bytes == 16 * 4096);
    next_submission();
    CHILD_CHECK(stream_copies(ranges[1], 4096, &s) == 0);     // still cached
    CHILD_CHECK(stream_copies(ranges[0], 4096, &s) == 4096);  // evicted: made again
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Without page tracking (this platform's answer) or with VORN_VK_VCACHE=0 no range is cached: what the
// draw needs of a large buffer is copied through transient memory in every generation.
TEST(VkVertex, DeviceCacheRefusesUntrackedRanges) {
  VK_NEED_DISPLAY();
  for (bool tracked : {false, true}) {
    temp_dir dir;
    vk_case c;
    if (tracked) c.env = {"VORN_VK_VCACHE=0"};
    child_result r = vk_run(dir, c, [tracked] {
      nvn_boot();
      vk_lock();
      if (tracked) vk_written_pages_fn = fake_pages;
      uint32_t big = galloc(8u << 20, 4096);
      vk_span a;
      for (int generation = 0; generation < 2; generation++) {
        CHILD_CHECK(stream_copies(big, 8ull << 20, &a) == 16 * 32 + 256 && a.ptr);  // what the draw needs
        next_submission();
      }
      CHILD_CHECK(vc_bytes == 0 && stat_vc_refresh.load() == 0);
      vk_unlock();
      renderer_sync();
      return 0;
    });
    EXPECT_VK_OK(r);
  }
}

}  // namespace
