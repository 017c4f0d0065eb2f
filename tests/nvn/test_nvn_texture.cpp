// Texture, texture view and sampler builders and records, texture and sampler pools and their tables,
// texel read-backs and whole-level uploads, against the fake renderer. Texel placement is checked
// against the GOB address of each byte, not against the copy routines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "nvn/nvn_texture.h"
#include "nvn_fixture.h"

namespace {

// The texture log is read once per run: switch it on before the first texture.
const bool s_tex_log = (setenv("VORN_TEX_LOG", "1", 1), true);

// Both values index the formats table: the Initialize case compares a record's format pointer with
// &formats[RGBA8], and the log line prints 37 as fmt 0x25.
enum : uint32_t { RGBA8 = 37, BC1 = 65 };

// The texture and sampler pools a case makes (guest object, finalize call), finalized when it ends: the
// pools' tables have 64 slots, and the next case finds them as the program starts.
std::vector<std::pair<uint32_t, const char *>> s_pools;

class NvnTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    nvn_boot();
    fake_install();
  }
  // gtest runs this even when an ASSERT has left the case early, so pools made before the failure
  // still give their slots back.
  void TearDown() override {
    for (auto &[object, fin] : s_pools) nvn_call(fin, {object});  // a finalized pool's second call does nothing
    s_pools.clear();
  }
};

// nvn<Texture|Sampler>PoolInitialize(pool, ...), its result in r0.
uint32_t pool_init(const char *init, std::vector<arg> args) {
  // The pool is noted before its initialize call, so it is finalized at the end whatever that call
  // returns. The finalize name follows from whether init contains "Texture". args[0] has to be
  // read here, because the next line moves args away.
  s_pools.push_back({(uint32_t)args[0].value, strstr(init, "Texture") ? "nvnTexturePoolFinalize" : "nvnSamplerPoolFinalize"});
  return nvn_r0(init, std::move(args));
}

// Makes a guest memory pool over [storage, storage + size) and returns the guest object. The check
// is an EXPECT, so the object comes back even when initialization failed and the case goes on.
uint32_t make_pool(uint32_t storage, uint32_t size) {
  uint32_t builder = galloc(32), pool = galloc(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, storage, size});
  EXPECT_EQ(nvn_r0("nvnMemoryPoolInitialize", {pool, builder}), 1u);
  return pool;
}

// The cases fill this by position, as in {10, 256, 1, 1, 1, RGBA8}, so the order of the fields
// matters: swapping two of them would still compile and change what the rows mean. The defaults
// describe a 1 x 1 RGBA8 texture with no memory pool.
struct tex_desc {
  uint32_t target = 1, width = 1, height = 1, depth = 1, levels = 1, format = RGBA8, flags = 0, stride = 0;
  uint32_t pool = 0, offset = 0;
};
// Goes through the nvn setters rather than writing builder bytes, so a case depends on the
// builder's layout only where it checks it. SetDefaults has to come first, since it overwrites
// every field the setters fill except the device.
uint32_t make_builder(const tex_desc &d) {
  uint32_t b = galloc(96);
  nvn_call("nvnTextureBuilderSetDefaults", {b});
  nvn_call("nvnTextureBuilderSetTarget", {b, d.target});
  nvn_call("nvnTextureBuilderSetSize3D", {b, d.width, d.height, d.depth});
  nvn_call("nvnTextureBuilderSetLevels", {b, d.levels});
  nvn_call("nvnTextureBuilderSetFormat", {b, d.format});
  nvn_call("nvnTextureBuilderSetFlags", {b, d.flags});
  nvn_call("nvnTextureBuilderSetStride", {b, d.stride});
  nvn_call("nvnTextureBuilderSetStorage", {b, d.pool, d.offset});
  return b;
}
// The first eight bytes of a guest texture hold the address of its host record. The lookup gives
// null once the record has been finalized, so the result also tells whether the texture is live.
nvn_texture *record_of(uint32_t object) { return (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, gget64(object)); }
uint32_t make_texture(const tex_desc &d) {
  uint32_t t = galloc(64);
  // With the texture log on, each initialization prints a line, which is captured here and
  // dropped. gtest allows one stderr capture at a time, so make_texture must not be called inside
  // logged().
  testing::internal::CaptureStderr();
  EXPECT_EQ(nvn_r0("nvnTextureInitialize", {t, make_builder(d)}), 1u);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(record_of(t), nullptr);
  return t;
}
std::string logged(const std::function<void()> &f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST_F(NvnTexture, BuilderDefaultsSettersAndGetters) {
  uint32_t b = galloc(96);
  // The fill is not zero, so the zeros expected below must have been written by SetDefaults and
  // cannot be left over from the allocation.
  memset(g_guest_base + b, 0xEE, 96);
  nvn_call("nvnTextureBuilderSetDefaults", {b});
  std::vector<uint8_t> want(96, 0);
  memset(want.data(), 0xEE, 8);  // the device stays
  want[12] = 1;                  // target
  want[16] = want[20] = want[24] = want[28] = 1;  // width, height, depth, levels
  // The default swizzle is the bytes 2, 3, 4, 5. Read as one little-endian word it is 0x05040302,
  // the value the texture record is expected to hold in the Initialize case.
  want[40] = 2, want[41] = 3, want[42] = 4, want[43] = 5;
  EXPECT_EQ(gread(b, 96), want);

  nvn_call("nvnTextureBuilderSetSize2D", {b, 640, 480});
  EXPECT_EQ(nvn_r0("nvnTextureBuilderGetWidth", {b}), 640u);
  EXPECT_EQ(nvn_r0("nvnTextureBuilderGetHeight", {b}), 480u);
  nvn_call("nvnTextureBuilderSetSize3D", {b, 8, 9, 10});
  EXPECT_EQ(nvn_r0("nvnTextureBuilderGetDepth", {b}), 10u);
  // Height and depth are 9 and 10 from the call before, so reading 1 for both shows that SetSize1D
  // resets them.
  nvn_call("nvnTextureBuilderSetSize1D", {b, 77});
  EXPECT_EQ(gget32(b + 16), 77u);
  EXPECT_EQ(gget32(b + 20), 1u);
  EXPECT_EQ(gget32(b + 24), 1u);
  // Each component is kept as one byte: 0x105 is stored as 5, and the bytes 5, 4, 3, 2 read back
  // as the word 0x02030405.
  nvn_call("nvnTextureBuilderSetSwizzle", {b, 0x105, 4, 3, 2});  // the fifth argument is on the stack
  EXPECT_EQ(gget32(b + 40), 0x02030405u);
  uint32_t outs = galloc(16);
  nvn_call("nvnTextureBuilderGetSwizzle", {b, outs, outs + 4, outs + 8, outs + 12});
  EXPECT_EQ(gread(outs, 16), (std::vector<uint8_t>{5, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0}));
  uint32_t layout = galloc(16);
  gput64(layout, 0x1122334455667788ull);
  // The setter stores the eight bytes that layout points at, not the pointer. The getter is
  // expected to return 0 all the same.
  nvn_call("nvnTextureBuilderSetPackagedTextureLayout", {b, layout});
  EXPECT_EQ(gget64(b + 80), 0x1122334455667788ull);
  EXPECT_EQ(nvn_r0("nvnTextureBuilderGetPackagedTextureLayout", {b}), 0u);
  nvn_call("nvnTextureBuilderSetStorage", {b, 0x1234, 0x40});
  EXPECT_EQ(nvn_r0("nvnTextureBuilderGetMemoryPool", {b}), 0x1234u);
  EXPECT_EQ(nvn_r0("nvnTextureBuilderGetMemoryOffset", {b}), 0x40u);
  nvn_call("nvnTextureBuilderSetGLTextureName", {b, 99});
  EXPECT_EQ(nvn_r0("nvnTextureBuilderGetGLTextureName", {b}), 99u);
}

TEST_F(NvnTexture, StorageSizeAndAlignment) {
  // By hand: 256 x 4 = 1024 for the buffer and 512 x 10 = 5120 for the linear texture. 1280 x 720
  // takes 80 GOBs across and 6 rows of blocks, each block 16 GOBs or 8192 bytes high: 80 x 6 x
  // 8192 = 3932160. A 16 x 16 BC1 texture is 4 x 4 blocks of 8 bytes, which fits one 512-byte GOB.
  // The last size does not fit 32 bits and must come back as the largest value, not wrapped to a
  // small one.
  struct row {
    tex_desc d;
    uint32_t size, align;
  } rows[] = {
      {{10, 256, 1, 1, 1, RGBA8}, 1024, 32},                       // buffer texture: width x bytes
      {{1, 100, 10, 1, 1, RGBA8, NVN_TEXTURE_FLAG_LINEAR, 512}, 5120, 32},  // linear: stride x height
      {{1, 1280, 720, 1, 1, RGBA8}, 3932160, 512},
      {{1, 16, 16, 1, 1, BC1}, 512, 512},
      {{2, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 99, 46}, 0xFFFFFFFF, 512},  // clamped, then saturated
  };
  for (const row &r : rows) {
    uint32_t b = make_builder(r.d);
    EXPECT_EQ(nvn_r0("nvnTextureBuilderGetStorageSize", {b}), r.size) << r.d.width;
    EXPECT_EQ(nvn_r0("nvnTextureBuilderGetStorageAlignment", {b}), r.align) << r.d.width;
  }
}

TEST_F(NvnTexture, InitializeFillsTheRecordAndLogs) {
  uint32_t storage = galloc(1 << 20, 512);
  uint32_t pool = make_pool(storage, 1 << 20);
  tex_desc d;
  // Forty levels are more than the layout takes: the log line, the record and GetLevels below all
  // expect 16.
  d.width = 1280, d.height = 720, d.levels = 40, d.pool = pool, d.offset = 0x200, d.stride = 0;
  uint32_t b = make_builder(d);
  nvn_call("nvnTextureBuilderSetSamples", {b, 4});
  nvn_call("nvnTextureBuilderSetDepthStencilMode", {b, 1});
  uint32_t t1 = galloc(64), t2 = galloc(64);
  // Set around the first initialization only, so t1's record carries the screenshot mark (byte
  // 192) and t2, made from the same builder later, does not.
  g_nvn_making_screenshot = 1;
  std::string out = logged([&] { EXPECT_EQ(nvn_r0("nvnTextureInitialize", {t1, b}), 1u); });
  g_nvn_making_screenshot = 0;
  char want[200];
  // bh is the log2 of the block height in GOBs: 720 rows give 4, which is 16 GOBs or 128 rows a
  // block. The address is the pool's storage plus the builder's offset.
  snprintf(want, sizeof want, "[tex] init fmt 0x25 1280x720x1 target 1 flags 0 levels 16 addr %x bh 4 stride 0\n",
           storage + 0x200);
  EXPECT_EQ(out, want);
  nvn_texture *r = record_of(t1);
  ASSERT_NE(r, nullptr);
  // The record is read by byte offset rather than by field name, which pins its memory layout: the
  // format row's address at 24, then ten words from 40. Moving a field breaks this case even if
  // all the code still compiles.
  const uint8_t *bytes = (const uint8_t *)r;
  uint64_t format_row;
  memcpy(&format_row, bytes + 24, 8);
  EXPECT_EQ(format_row, (uint64_t)(uintptr_t)&formats[RGBA8]);
  uint32_t words[10];
  memcpy(words, bytes + 40, 40);
  // In order: target, format, flags, width, height, depth, levels, samples, depth-stencil mode and
  // swizzle.
  EXPECT_EQ(std::vector<uint32_t>(words, words + 10),
            (std::vector<uint32_t>{1, RGBA8, 0, 1280, 720, 1, 16, 4, 1, 0x05040302}));
  EXPECT_EQ(r->storage, storage + 0x200u);
  // The record keeps the address of the memory pool's host record, which is what the guest pool
  // object holds, not the guest object's own address.
  EXPECT_EQ(r->pool, gget64(pool));
  EXPECT_EQ(r->offset, 0x200u);
  EXPECT_EQ(r->image, 0u);
  EXPECT_EQ(bytes[192], 1);
  EXPECT_EQ(nvn_r64("nvnTextureGetTextureAddress", {t1}), storage + 0x200u);
  EXPECT_EQ(nvn_r0("nvnTextureGetStorageSize", {t1}), (uint32_t)tegra_total_size(&r->layout));
  EXPECT_EQ(nvn_r0("nvnTextureGetLevels", {t1}), 16u);
  EXPECT_EQ(nvn_r0("nvnTextureGetSamples", {t1}), 4u);
  logged([&] { nvn_call("nvnTextureInitialize", {t2, b}); });
  EXPECT_EQ(record_of(t2)->screenshot, 0);
  // Debug ids count up by one per texture, so this holds only while no other texture is made
  // between t1 and t2.
  EXPECT_EQ(nvn_r64("nvnTextureGetDebugID", {t2}), nvn_r64("nvnTextureGetDebugID", {t1}) + 1);
  EXPECT_EQ(nvn_r0("nvnTextureCompare", {t1, t1}), 1u);
  EXPECT_EQ(nvn_r0("nvnTextureCompare", {t1, t2}), 0u);
  // A label keeps 63 characters.
  uint32_t label = galloc(100);
  memset(g_guest_base + label, 'x', 80);
  nvn_call("nvnTextureSetDebugLabel", {t1, label});
  EXPECT_EQ(std::string(r->label), std::string(63, 'x'));
  // A null label leaves the earlier one in place, hence still 63 characters.
  nvn_call("nvnTextureSetDebugLabel", {t1, 0});
  EXPECT_EQ(strlen(r->label), 63u);
  // Finalize tells the renderer, ends the record and clears the object.
  nvn_call("nvnTextureFinalize", {t1});
  // The whole log is compared, so the two initializations must not have told the renderer
  // anything. From here on r is used only as a number, since its record has ended.
  EXPECT_EQ(g_fake_log, (std::vector<std::string>{"texture destroyed " + std::to_string((uintptr_t)r)}));
  EXPECT_EQ(gget64(t1), 0u);
  EXPECT_EQ(nvn_live_find(NVN_KIND_TEXTURE, (uint64_t)(uintptr_t)r), nullptr);
}

TEST_F(NvnTexture, TextureWithoutAPoolHasNoStorage) {
  uint32_t t = make_texture({});
  EXPECT_EQ(record_of(t)->storage, 0u);
  EXPECT_EQ(record_of(t)->pool, 0u);
}

TEST_F(NvnTexture, ViewSettersMarkTheirBitsAndGettersReturnThem) {
  uint32_t v = galloc(40), w = galloc(40), o = galloc(16);
  // Starts from non-zero bytes, so SetDefaults has to clear all 40 of them, including the word of
  // set bits.
  memset(g_guest_base + v, 0x55, 40);
  nvn_call("nvnTextureViewSetDefaults", {v});
  EXPECT_EQ(gread(v, 40), std::vector<uint8_t>(40, 0));
  // Returns 0 because no levels have been set on the view yet; the same call returns 1 after
  // SetLevels.
  EXPECT_EQ(nvn_r0("nvnTextureViewGetLevels", {v, o, o + 4}), 0u);
  nvn_call("nvnTextureViewSetLevels", {v, 2, 3});
  nvn_call("nvnTextureViewSetLayers", {v, 4, 5});
  nvn_call("nvnTextureViewSetFormat", {v, 0x44});
  nvn_call("nvnTextureViewSetSwizzle", {v, 5, 4, 3, 2});
  nvn_call("nvnTextureViewSetDepthStencilMode", {v, 1});
  nvn_call("nvnTextureViewSetTarget", {v, 8});
  // The first word has one bit for each of the six setters called, 0x3F together. Levels and
  // layers follow as pairs of 16-bit values, then format, target and depth-stencil mode as 32-bit
  // words, then four swizzle bytes.
  EXPECT_EQ(gread(v, 28), (std::vector<uint8_t>{0x3F, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0x44, 0, 0, 0, 8, 0, 0, 0,
                                                1, 0, 0, 0, 5, 4, 3, 2}));
  EXPECT_EQ(nvn_r0("nvnTextureViewGetLevels", {v, o, o + 4}), 1u);
  EXPECT_EQ(gget32(o), 2u);
  EXPECT_EQ(gget32(o + 4), 3u);
  EXPECT_EQ(nvn_r0("nvnTextureViewGetSwizzle", {v, o, o + 4, o + 8, o + 12}), 1u);
  EXPECT_EQ(gget32(o + 12), 2u);
  EXPECT_EQ(nvn_r0("nvnTextureViewGetTarget", {v, o}), 1u);
  EXPECT_EQ(gget32(o), 8u);
  memcpy(g_guest_base + w, g_guest_base + v, 40);
  EXPECT_EQ(nvn_r0("nvnTextureViewCompare", {v, w}), 1u);
  nvn_call("nvnTextureViewSetFormat", {w, 0x45});
  EXPECT_EQ(nvn_r0("nvnTextureViewCompare", {v, w}), 0u);
}

// Counts up to the first empty slot, so a pool listed after a gap is not counted. The result is
// also the index of the lowest free slot, which is where the next pool goes.
size_t listed(const std::atomic<uint64_t> *table) {
  size_t n = 0;
  while (n < NVN_POOL_TABLE_SLOTS && table[n].load()) n++;
  return n;
}

TEST_F(NvnTexture, TexturePoolRegistrationAndTheTable) {
  uint32_t storage = galloc(4096, 512), mem = make_pool(storage, 4096);
  uint32_t pool = galloc(32);
  // Taken before the pool is made: it is the slot the new pool is expected in, without assuming
  // that the table is empty.
  size_t before = listed(g_texture_pools);
  EXPECT_EQ(pool_init("nvnTexturePoolInitialize", {pool, mem, 0x100, 4}), 1u);
  auto *rec = (nvn_desc_pool *)nvn_live_find(NVN_KIND_TEXTURE_POOL, gget64(pool));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(g_texture_pools[before].load(), gget64(pool));
  EXPECT_EQ(rec->descriptors, storage + 0x100u);
  EXPECT_EQ(rec->count, 4u);
  EXPECT_EQ(nvn_r0("nvnTexturePoolGetMemoryPool", {pool}), mem);
  EXPECT_EQ(nvn_r0("nvnTexturePoolGetMemoryOffset", {pool}), 0x100u);
  EXPECT_EQ(nvn_r0("nvnTexturePoolGetSize", {pool}), 4u);
  auto *e = (nvn_texture_pool_entry *)(uintptr_t)rec->entries;
  uint32_t t = make_texture({}), v = galloc(40);
  nvn_call("nvnTextureViewSetLevels", {v, 1, 1});
  // Id 3 is the last valid one of a pool of 4. The entry takes the texture's host record address
  // and a copy of the view's levels.
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 3, t, v});
  EXPECT_EQ(e[3].texture, gget64(t));
  EXPECT_EQ(e[3].has_view, 1);
  EXPECT_EQ(e[3].view.base_level, 1);
  // Without a view the old view bytes stay but are marked absent.
  nvn_call("nvnTexturePoolRegisterImage", {pool, 3, t, 0});
  EXPECT_EQ(e[3].has_view, 0);
  EXPECT_EQ(e[3].view.base_level, 1);
  // Ids at or past the count, and negative ones, are ignored.
  std::vector<uint8_t> all(reinterpret_cast<uint8_t *>(e), reinterpret_cast<uint8_t *>(e + 4));
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 4, t, v});
  // 0xFFFFFFFF is -1 as a signed id. All four entries were saved above, so a write to the wrong
  // one would show as well.
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 0xFFFFFFFF, t, v});
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(e), reinterpret_cast<uint8_t *>(e + 4)), all);
  // A null texture empties the entry.
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 3, 0, v});
  EXPECT_EQ(e[3].texture, 0u);
  EXPECT_EQ(e[3].has_view, 0);
}

// Finalize ends a texture or sampler pool: its record leaves the registry and its table (after the
// renderer was told, so it lets go of the entries), the guest object no longer names it, a second
// Finalize does nothing, and the next pool takes the freed slot.
TEST_F(NvnTexture, PoolFinalizeEndsThePoolAndFreesItsSlot) {
  const struct {
    const char *init, *fin;
    std::atomic<uint64_t> *table;
    nvn_kind kind;
  } rows[] = {{"nvnTexturePoolInitialize", "nvnTexturePoolFinalize", g_texture_pools, NVN_KIND_TEXTURE_POOL},
              {"nvnSamplerPoolInitialize", "nvnSamplerPoolFinalize", g_sampler_pools, NVN_KIND_SAMPLER_POOL}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.fin);
    uint32_t pool = galloc(32);
    // The pool is made with no memory pool and offset 0, which initialization accepts.
    ASSERT_EQ(pool_init(row.init, {pool, 0, 0, 8}), 1u);
    uint64_t rec = gget64(pool);
    ASSERT_NE(nvn_live_find(row.kind, rec), nullptr);
    size_t slot = 0;
    while (slot < NVN_POOL_TABLE_SLOTS && row.table[slot].load() != rec) slot++;
    ASSERT_LT(slot, (size_t)NVN_POOL_TABLE_SLOTS);
    // Cleared so that the comparison below sees only what Finalize reports.
    g_fake_log.clear();
    nvn_call(row.fin, {pool});
    // rec was saved as a number before Finalize, because the guest object reads 0 afterwards and
    // the record may no longer be read through.
    EXPECT_EQ(nvn_live_find(row.kind, rec), nullptr) << "the record is still live";
    EXPECT_EQ(gget64(pool), 0u);
    EXPECT_EQ(row.table[slot].load(), 0u);
    EXPECT_EQ(g_fake_log, std::vector<std::string>{"pool destroyed " + std::to_string(rec)});
    g_fake_log.clear();
    nvn_call(row.fin, {pool});  // already finalized
    EXPECT_TRUE(g_fake_log.empty());
    uint32_t next = galloc(32);
    ASSERT_EQ(pool_init(row.init, {next, 0, 0, 2}), 1u);
    // The new pool takes the lowest empty slot. That is the one just freed or, if the table had an
    // earlier gap, a slot before it, so the search never goes past slot.
    size_t first_free = 0;
    while (first_free < slot && row.table[first_free].load()) first_free++;
    EXPECT_EQ(row.table[first_free].load(), gget64(next));
    // Frees the slot before the next row runs. pool_init also noted this pool for TearDown, whose
    // second Finalize does nothing.
    nvn_call(row.fin, {next});
  }
}

TEST_F(NvnTexture, PoolsPastTheSixtyFourthWorkButAreNotListed) {
  // Fills whatever is left of the table rather than adding a fixed 64. Each new pool has to take a
  // slot for the loop to end.
  while (listed(g_sampler_pools) < NVN_POOL_TABLE_SLOTS)
    EXPECT_EQ(pool_init("nvnSamplerPoolInitialize", {galloc(32), 0, 0, 1}), 1u);
  while (listed(g_texture_pools) < NVN_POOL_TABLE_SLOTS)
    EXPECT_EQ(pool_init("nvnTexturePoolInitialize", {galloc(32), 0, 0, 1}), 1u);
  uint32_t pool = galloc(32);
  EXPECT_EQ(pool_init("nvnTexturePoolInitialize", {pool, 0, 0, 2}), 1u);
  for (auto &slot : g_texture_pools) EXPECT_NE(slot.load(), gget64(pool));
  uint32_t t = make_texture({});
  // Registration goes through the pool's own record and entries, so it works for a pool that no
  // table slot names.
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 1, t, 0});
  auto *rec = (nvn_desc_pool *)nvn_live_find(NVN_KIND_TEXTURE_POOL, gget64(pool));
  EXPECT_EQ(((nvn_texture_pool_entry *)(uintptr_t)rec->entries)[1].texture, gget64(t));
}

TEST_F(NvnTexture, SamplerBuilderSamplerAndSamplerPool) {
  uint32_t b = galloc(80);
  memset(g_guest_base + b, 0xEE, 80);
  nvn_call("nvnSamplerBuilderSetDefaults", {b});
  std::vector<uint8_t> want(80, 0);
  memset(want.data(), 0xEE, 8);
  want[16] = want[20] = want[24] = 1;
  want[32] = 4;
  float thousand = 1000.0f, one = 1.0f;
  memcpy(&want[44], &thousand, 4);
  memcpy(&want[52], &one, 4);
  EXPECT_EQ(gread(b, 80), want);
  nvn_call("nvnSamplerBuilderSetMinMagFilter", {b, 3, 2});
  nvn_call("nvnSamplerBuilderSetWrapMode", {b, 4, 5, 6});
  nvn_call("nvnSamplerBuilderSetCompare", {b, 1, 7});
  nvn_call("nvnSamplerBuilderSetReductionFilter", {b, 2});
  // Floats are wrapped in arg::fl to be passed as floating-point arguments. Float results are read
  // with cpu_s below, not with nvn_r0, which reads the integer register.
  nvn_call("nvnSamplerBuilderSetLodClamp", {b, arg::fl(0.5f), arg::fl(8.0f)});
  nvn_call("nvnSamplerBuilderSetLodBias", {b, arg::fl(-1.5f)});
  nvn_call("nvnSamplerBuilderSetMaxAnisotropy", {b, arg::fl(16.0f)});
  uint32_t colour = galloc(16);
  // Sixteen different bytes, 1 to 16, so a swapped or dropped colour component shows when the
  // border colour is read back.
  for (int k = 0; k < 16; k++) g_guest_base[colour + k] = (uint8_t)(k + 1);
  nvn_call("nvnSamplerBuilderSetBorderColorui", {b, colour});
  uint32_t o = galloc(16);
  nvn_call("nvnSamplerBuilderGetWrapMode", {b, o, o + 4, o + 8});
  EXPECT_EQ(gread(o, 12), (std::vector<uint8_t>{4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}));
  nvn_call("nvnSamplerBuilderGetLodClamp", {b, o, o + 4});
  float lod[2];
  memcpy(lod, g_guest_base + o, 8);
  EXPECT_EQ(lod[0], 0.5f);
  EXPECT_EQ(lod[1], 8.0f);
  EXPECT_EQ(cpu_s(&(const guest_cpu &)nvn_call("nvnSamplerBuilderGetLodBias", {b}), 0), -1.5f);
  EXPECT_EQ(nvn_r0("nvnSamplerBuilderGetReductionFilter", {b}), 2u);

  uint32_t s = galloc(16), s2 = galloc(16);
  EXPECT_EQ(nvn_r0("nvnSamplerInitialize", {s, b}), 1u);
  EXPECT_EQ(nvn_r0("nvnSamplerInitialize", {s2, b}), 1u);
  auto *rec = (nvn_sampler *)nvn_live_find(NVN_KIND_SAMPLER, gget64(s));
  ASSERT_NE(rec, nullptr);
  // The record is a copy of the builder's 64 bytes after the 8-byte device field, so a change to
  // the builder's layout changes the record's too.
  EXPECT_EQ(memcmp(rec, g_guest_base + b + 8, 64), 0);
  EXPECT_EQ(rec->zero, 0u);
  EXPECT_EQ(cpu_s(&(const guest_cpu &)nvn_call("nvnSamplerGetMaxAnisotropy", {s}), 0), 16.0f);
  nvn_call("nvnSamplerGetBorderColor", {s, o});
  EXPECT_EQ(gread(o, 16), gread(colour, 16));
  nvn_call("nvnSamplerGetMinMagFilter", {s, o, o + 4});
  EXPECT_EQ(gget32(o), 3u);
  EXPECT_EQ(gget32(o + 4), 2u);
  // Samplers compare by content: two records from one builder are equal. Textures compare by
  // identity, where t1 and t2 from one builder were not.
  EXPECT_EQ(nvn_r0("nvnSamplerCompare", {s, s2}), 1u);
  // A sampler's debug id is the address of its guest object, unlike the running number of a
  // texture.
  EXPECT_EQ(nvn_r64("nvnSamplerGetDebugID", {s}), s);

  uint32_t pool = galloc(32);
  EXPECT_EQ(pool_init("nvnSamplerPoolInitialize", {pool, 0, 0, 2}), 1u);
  auto *prec = (nvn_desc_pool *)nvn_live_find(NVN_KIND_SAMPLER_POOL, gget64(pool));
  auto *e = (nvn_sampler *)(uintptr_t)prec->entries;
  nvn_call("nvnSamplerPoolRegisterSampler", {pool, 1, s});
  // An entry is a copy of the whole 72-byte record, not a pointer to it.
  EXPECT_EQ(memcmp(&e[1], rec, 72), 0);
  nvn_call("nvnSamplerPoolRegisterSampler", {pool, 2, s});  // past the count
  // The builder changes after s was made from it, so filter 9 in entry 0 can only come from the
  // builder itself and not from the record of s.
  nvn_call("nvnSamplerBuilderSetMinMagFilter", {b, 9, 9});
  nvn_call("nvnSamplerPoolRegisterSamplerBuilder", {pool, 0, b});
  EXPECT_EQ(e[0].min_filter, 9u);
  EXPECT_EQ(memcmp(&e[0], g_guest_base + b + 8, 64), 0);
  // A null sampler clears all 72 bytes of the entry.
  nvn_call("nvnSamplerPoolRegisterSampler", {pool, 1, 0});
  EXPECT_EQ(std::vector<uint8_t>((uint8_t *)&e[1], (uint8_t *)&e[2]), std::vector<uint8_t>(72, 0));
  nvn_call("nvnSamplerFinalize", {s});
  EXPECT_EQ(gget64(s), 0u);
  EXPECT_EQ(nvn_live_find(NVN_KIND_SAMPLER, (uint64_t)(uintptr_t)rec), nullptr);
}

// A texel pattern: byte k of texel (x, y, z) of level l.
uint8_t texel_byte(uint32_t x, uint32_t y, uint32_t z, uint32_t l, uint32_t k) {
  // Each coordinate has its own odd factor, so a step in x, y, z, level or byte changes the value
  // by 7, 13, 29, 61 or 101. Byte 1 of texel (3, 2, 0) in level 0 is 21 + 26 + 101 + 1 = 149. Sums
  // wrap at 256, so distant texels may share a value.
  return (uint8_t)(x * 7 + y * 13 + z * 29 + l * 61 + k * 101 + 1);
}
// Writes the pattern into a block-linear level by each byte's GOB address.
void fill_level(const nvn_texture *t, uint32_t level) {
  tegra_level_info l = tegra_level(&t->layout, level);
  // The loops count texels while tegra_address takes the size in blocks. The two agree only where
  // a block is one texel, so this is for uncompressed formats.
  uint32_t bytes = t->layout.format->bytes;
  for (uint32_t z = 0; z < l.depth; z++)
    for (uint32_t y = 0; y < l.height; y++)
      for (uint32_t x = 0; x < l.width; x++)
        for (uint32_t k = 0; k < bytes; k++)
          g_guest_base[t->storage + l.offset +
                       tegra_address(x * bytes + k, y, z, l.width_blocks, l.height_blocks, bytes, l.block_height_log2,
                                     l.block_depth_log2)] = texel_byte(x, y, z, level, k);
}

TEST_F(NvnTexture, ReadTexelsOfBlockLinearAndLinearTextures) {
  uint32_t storage = galloc(1 << 20, 512), mem = make_pool(storage, 1 << 20);
  tex_desc d;
  // A row is 40 x 4 = 160 bytes, two and a half GOBs, so reads also cross a GOB that the texture
  // fills only in part.
  d.target = 2, d.width = 40, d.height = 20, d.depth = 3, d.levels = 2, d.pool = mem;
  uint32_t t = make_texture(d);
  nvn_texture *r = record_of(t);
  fill_level(r, 0);
  fill_level(r, 1);
  struct row {
    // The region is x, y, z, width, height, depth. A stride of 0 means tightly packed output.
    int32_t region[6];
    uint32_t row_stride, image_stride, base_level;
  } rows[] = {
      {{3, 2, 0, 10, 5, 1}, 0, 0, 0},
      {{0, 0, 1, 40, 20, 2}, 0, 0, 0},
      {{5, 1, 1, 7, 3, 2}, 64, 400, 0},
      {{1, 1, 0, 19, 9, 1}, 0, 0, 1},  // level 1 is 20 x 10 x 1
  };
  for (const row &c : rows) {
    uint32_t region = galloc(24), view = galloc(40), out = galloc(64 << 10);
    memcpy(g_guest_base + region, c.region, 24);
    // The level to read comes from the view, not from the region; the region's coordinates are
    // then those of that level.
    nvn_call("nvnTextureViewSetLevels", {view, c.base_level, 1});
    nvn_call("nvnTextureReadTexelsStrided", {t, view, region, out, c.row_stride, c.image_stride});
    // The first row packs 10 texels into 40 bytes a row and 5 rows into 200 bytes a slice. The
    // third asks for 64 and 400 where packed data would need 28 and 84.
    uint32_t row_step = c.row_stride ? c.row_stride : c.region[3] * 4;
    uint32_t slice_step = c.image_stride ? c.image_stride : c.region[4] * row_step;
    for (int32_t s = 0; s < std::max(1, c.region[5]); s++)
      for (int32_t y = 0; y < c.region[4]; y++)
        for (int32_t x = 0; x < c.region[3]; x++)
          for (uint32_t k = 0; k < 4; k++)
            ASSERT_EQ(g_guest_base[out + s * slice_step + y * row_step + x * 4 + k],
                      texel_byte(c.region[0] + x, c.region[1] + y, c.region[2] + s, c.base_level, k))
                << c.region[0] << "," << c.region[1] << " texel " << x << "," << y << "," << s;
  }
  // A linear texture reads rows of its stride straight from storage.
  tex_desc ld;
  // The stride of 64 is twice the 8 x 4 = 32 bytes of a row, so a read that used the width as its
  // step would return the wrong rows. The offset keeps this texture clear of the block-linear one
  // in the same pool.
  ld.width = 8, ld.height = 4, ld.flags = NVN_TEXTURE_FLAG_LINEAR, ld.stride = 64, ld.pool = mem, ld.offset = 0x80000;
  uint32_t lt = make_texture(ld);
  // Four rows of 64 bytes, each byte holding its own offset, so a value read back names the place
  // it came from.
  for (uint32_t i = 0; i < 256; i++) g_guest_base[storage + 0x80000 + i] = (uint8_t)i;
  uint32_t region = galloc(24), out = galloc(64);
  // Three texels from x = 2 are bytes 8 to 19 of a row. Rows 1 and 2 therefore give 72 to 83 and
  // 136 to 147, packed into 24 bytes.
  int32_t reg[6] = {2, 1, 0, 3, 2, 1};
  memcpy(g_guest_base + region, reg, 24);
  nvn_call("nvnTextureReadTexels", {lt, 0, region, out});
  std::vector<uint8_t> want;
  for (uint32_t y = 1; y < 3; y++)
    for (uint32_t b = 8; b < 20; b++) want.push_back((uint8_t)(y * 64 + b));
  EXPECT_EQ(gread(out, 24), want);
}

TEST_F(NvnTexture, ReadTexelsRefusals) {
  uint32_t storage = galloc(1 << 16, 512), mem = make_pool(storage, 1 << 16);
  tex_desc d;
  d.width = 16, d.height = 16, d.pool = mem;
  uint32_t t = make_texture(d);
  tex_desc cd = d;
  cd.format = BC1;
  uint32_t bc = make_texture(cd);
  uint32_t region = galloc(24), out = galloc(4096);
  // Each row breaks one rule. The last region is valid, but its 16 x 16 x 4 = 1024 bytes start 256
  // bytes below the end of the 32-bit address range.
  struct row {
    uint32_t texture;
    int32_t region[6];
    uint64_t destination;
    const char *line;
  } rows[] = {
      {bc, {0, 0, 0, 4, 4, 1}, out, "[nvn] ReadTexels of a compressed format not implemented\n"},
      {t, {0, 0, 0, 17, 1, 1}, out, "[nvn] ReadTexels region outside the level\n"},
      {t, {-1, 0, 0, 2, 1, 1}, out, "[nvn] ReadTexels region outside the level\n"},
      {t, {0, 0, 0, -4, 1, 1}, out, "[nvn] ReadTexels region outside the level\n"},
      {t, {0, 0, 0, 1, 1, 2}, out, "[nvn] ReadTexels region outside the level\n"},
      {t, {0, 0, 0, 16, 16, 1}, 0xFFFFFF00u, "[nvn] ReadTexels range outside guest memory\n"},
  };
  for (const row &c : rows) {
    memcpy(g_guest_base + region, c.region, 24);
    // Filled again for each row, so the check after the call shows that a refused read wrote
    // nothing, not even the rows that would have fitted.
    memset(g_guest_base + out, 0xAB, 4096);
    EXPECT_EQ(logged([&] { nvn_call("nvnTextureReadTexels", {c.texture, 0, region, (uint32_t)c.destination}); }), c.line);
    EXPECT_EQ(gread(out, 4096), std::vector<uint8_t>(4096, 0xAB));
  }
}

TEST_F(NvnTexture, WriteTexelsOfAWholeFirstLevel) {
  uint32_t storage = galloc(1 << 18, 512), mem = make_pool(storage, 1 << 18);
  tex_desc d;
  d.width = 64, d.height = 64, d.levels = 2, d.pool = mem;
  uint32_t t = make_texture(d);
  nvn_texture *r = record_of(t);
  uint32_t data = galloc(64 * 64 * 4), region = galloc(24);
  for (uint32_t y = 0; y < 64; y++)
    for (uint32_t x = 0; x < 64; x++)
      for (uint32_t k = 0; k < 4; k++) g_guest_base[data + (y * 64 + x) * 4 + k] = texel_byte(x, y, 0, 0, k);
  // Done after the texture is made and before the write, so a byte placed outside level 0 shows
  // against the fill.
  memset(g_guest_base + storage, 0xCD, 1 << 18);
  int32_t whole[6] = {0, 0, 0, 64, 64, 50};  // a depth above the texture's is cut to its one slice
  memcpy(g_guest_base + region, whole, 24);
  nvn_call("nvnTextureWriteTexels", {t, 0, region, data});
  tegra_level_info l = tegra_level(&r->layout, 0);
  for (uint32_t y = 0; y < 64; y++)
    for (uint32_t x = 0; x < 256; x++)
      ASSERT_EQ(g_guest_base[storage + tegra_address(x, y, 0, 64, 64, 4, l.block_height_log2, 0)],
                texel_byte(x / 4, y, 0, 0, x % 4));
  tegra_level_info l1 = tegra_level(&r->layout, 1);
  EXPECT_EQ(gread(storage + l1.offset, 1024), std::vector<uint8_t>(1024, 0xCD));  // level 1 untouched
  // The renderer is told of the texture's whole storage, both levels, although only level 0
  // changed: 16384 bytes plus 4096 for the 32 x 32 level.
  EXPECT_EQ(g_fake_log, (std::vector<std::string>{"written " + std::to_string(storage) + " " +
                                                  std::to_string(tegra_total_size(&r->layout))}));
  // Anything but the whole first level is refused and changes nothing.
  tex_desc big = d;
  big.width = 128, big.height = 128;
  uint32_t bt = make_texture(big);
  memset(g_guest_base + storage, 0xCD, 1 << 18);
  g_fake_log.clear();
  // This region covers all of t but only a quarter of the 128 x 128 level of bt.
  int32_t part[6] = {0, 0, 0, 64, 64, 1};
  memcpy(g_guest_base + region, part, 24);
  EXPECT_EQ(logged([&] { nvn_call("nvnTextureWriteTexels", {bt, 0, region, data}); }),
            "[nvn] partial WriteTexels not implemented\n");
  // A null region is refused in the same way and does not stand for the whole level.
  EXPECT_EQ(logged([&] { nvn_call("nvnTextureWriteTexels", {bt, 0, 0, data}); }),
            "[nvn] partial WriteTexels not implemented\n");
  // Source data reaching past the window is refused.
  memcpy(g_guest_base + region, whole, 24);
  // The level needs 64 x 64 x 4 = 0x4000 bytes, and only 0x1000 are left above this address.
  EXPECT_EQ(logged([&] { nvn_call("nvnTextureWriteTexels", {t, 0, region, 0xFFFFF000u}); }),
            "[nvn] WriteTexels range outside guest memory\n");
  // The strided call is refused even though 256 is exactly the packed row size.
  EXPECT_EQ(logged([&] { nvn_call("nvnTextureWriteTexelsStrided", {t, 0, region, data, 256, 0}); }),
            "[nvn] WriteTexelsStrided not implemented\n");
  // One check for all four refusals: storage was refilled and the log cleared before the first, so
  // a write or a report by any of them would show here.
  EXPECT_EQ(gread(storage, 1 << 18), std::vector<uint8_t>(1 << 18, 0xCD));
  EXPECT_TRUE(g_fake_log.empty());
}

}  // namespace
