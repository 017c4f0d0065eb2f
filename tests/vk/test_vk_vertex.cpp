// Vertex and index data of a draw on lavapipe's transient memory: index expansion as a table, 8-bit
// indices widened with restart, the largest index leaving out the restart value, one copy per range and
// generation shared by streams with a common end, and a stream without a size whose huge index would need
// a huge copy: the draw is skipped with a log line and nothing large is allocated.
#include <cstring>
#include <vector>

#include "nvn/vulkan/vertex.h"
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

}  // namespace
