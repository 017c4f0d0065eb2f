// Command records and recording: what each recording call leaves in the game's command memory, read
// back by the test-side reader (one row per opcode family), the placement rule with its 88-byte reserve,
// the game's memory callback, continuation records, the fatal stop, and the refusals of bad pointers
// and counts.
#include <gtest/gtest.h>

#include <map>
#include <functional>

#include "nvn/nvn_cmdbuf.h"
#include "nvn_fixture.h"
#include "support/child.h"

namespace {

// A memory pool over fresh guest memory, made through the API.
uint32_t make_pool(uint32_t bytes, uint32_t *storage_out = nullptr) {
  // The storage starts on a 4096-byte boundary, and the builder needs its defaults before the
  // storage is set.
  uint32_t storage = galloc(bytes, 4096), builder = galloc(32), pool = galloc(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, storage, bytes});
  EXPECT_EQ(nvn_r0("nvnMemoryPoolInitialize", {pool, builder}), 1u);
  if (storage_out) *storage_out = storage;
  return pool;
}

// A command buffer with one block of command memory.
struct recorder {
  uint32_t pool, storage, cb;
  // The default block of 1 MiB lets one recorder take many lists in a row without running out and
  // needing a callback.
  explicit recorder(uint32_t bytes = 1u << 20) {
    pool = make_pool(bytes, &storage);
    cb = galloc(64);
    // The command buffer must have its record before memory can be added to it, so the order of
    // these two calls matters.
    EXPECT_EQ(nvn_r0("nvnCommandBufferInitialize", {cb, 0}), 1u);
    nvn_call("nvnCommandBufferAddCommandMemory", {cb, pool, 0, bytes});
  }
  // Looks the record up again through the first word of the guest object on each call, so the
  // result is null once the command buffer is finalized.
  nvn_cmdbuf *record() const { return (nvn_cmdbuf *)nvn_live_find(NVN_KIND_CMDBUF, gget64(cb)); }
  void begin() { nvn_call("nvnCommandBufferBeginRecording", {cb}); }
  // Closes the list and returns its handle, which is the guest address of the list's head record.
  // Lists recorded one after another lie side by side in the block, so earlier handles stay
  // readable.
  uint64_t end() { return nvn_r64("nvnCommandBufferEndRecording", {cb}); }
};

// The fixtures the rows name: guest state objects, arrays and textures with live records.
struct objects {
  uint32_t bytes, colors, views, region, color, handles;
  uint32_t tex, tex2, view, program, texture_pool, sampler_pool, sync, event;
  // Host records behind the guest objects of the same name. Calls are given the guest address,
  // while the bound or copied data in a record names the host one.
  void *tex_rec, *tex2_rec, *program_rec, *texture_pool_rec, *sampler_pool_rec;
  objects() {
    bytes = galloc(512);
    // Multiplying by 7 gives 256 different bytes (1, 8, 15 and so on) before the pattern repeats,
    // so a payload copied from a wrong offset or with a wrong length does not match.
    for (uint32_t k = 0; k < 512; k++) g_guest_base[bytes + k] = (uint8_t)(k * 7 + 1);
    tex = fake_object(NVN_KIND_TEXTURE, &tex_rec);
    tex2 = fake_object(NVN_KIND_TEXTURE, &tex2_rec);
    program = fake_object(NVN_KIND_PROGRAM, &program_rec);
    texture_pool = fake_object(NVN_KIND_TEXTURE_POOL, &texture_pool_rec);
    sampler_pool = fake_object(NVN_KIND_SAMPLER_POOL, &sampler_pool_rec);
    view = galloc(40);
    // The pattern covers the 28 bytes that a record keeps of a texture view; its values start at
    // 0xA0.
    for (uint32_t k = 0; k < 28; k++) g_guest_base[view + k] = (uint8_t)(0xA0 + k);
    region = galloc(24);
    int32_t r[6] = {1, 2, 0, 30, 40, 1};
    memcpy(g_guest_base + region, r, sizeof r);
    color = galloc(16);
    float c[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    memcpy(g_guest_base + color, c, sizeof c);
    colors = galloc(16);
    gput32(colors, tex);
    gput32(colors + 4, tex2);
    // The first colour target has no view and the second has one, so both cases occur in a single
    // render target record.
    views = galloc(16);
    gput32(views, 0);
    gput32(views + 4, view);
    handles = galloc(16);
    sync = galloc(16);
    event = galloc(24);
  }
};

std::vector<uint8_t> as_bytes(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return {b, b + n};
}
// Takes the object's bytes as they lie in memory, padding included, so a structure passed here has
// to be zeroed before its fields are set.
template <typename T> std::vector<uint8_t> as_bytes(const T &v) { return as_bytes(&v, sizeof v); }
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the texture reference expected in a payload. A view or region of 0 leaves its bytes zero,
// and has_view is set only with a view. Zeroing the whole structure first makes the later
// comparison byte for byte meaningful.
nvn_tex_ref ref_of(void *record, uint32_t view, uint32_t region) {
  nvn_tex_ref r;
  memset(&r, 0, sizeof r);
  r.texture = (uint64_t)(uintptr_t)record;
  if (view) memcpy(&r.view, g_guest_base + view, 28), r.has_view = 1;
  if (region) memcpy(r.region, g_guest_base + region, 24);
  return r;
}

struct row {
  const char *fn;
  std::vector<arg> args;  // after the command buffer
  uint32_t op;
  // Maps a word's index to its value. Words left out are not checked, which suits calls whose
  // further words carry nothing the row is about.
  std::map<int, uint64_t> words;  // the words the opcode names
  std::vector<float> floats;      // f0.. when the opcode names them
  // The exact bytes that follow the 80-byte record, without the padding; empty when the call
  // copies nothing.
  std::vector<uint8_t> payload;
};

// Lists the calls and what each must leave behind. Guest bytes are read here, before anything is
// recorded, so a payload that matches is a copy of the data as it stood before the call.
std::vector<row> rows(const objects &o) {
  uint32_t b = o.bytes;
  auto g = [](uint32_t a, uint32_t n) { return gread(a, n); };
  auto f32 = [](std::vector<float> v) { return as_bytes(v.data(), 4 * v.size()); };
  auto i32 = [](std::vector<int32_t> v) { return as_bytes(v.data(), 4 * v.size()); };
  auto u64 = [](std::vector<uint64_t> v) { return as_bytes(v.data(), 8 * v.size()); };
  uint64_t prog = (uintptr_t)o.program_rec, tpool = (uintptr_t)o.texture_pool_rec, spool = (uintptr_t)o.sampler_pool_rec;
  // Expected render targets: texture 1 without a view, texture 2 with one, and texture 2 again as
  // depth without a view. Unused slots stay zero.
  nvn_rt_block rt;
  memset(&rt, 0, sizeof rt);
  rt.color[0] = (uintptr_t)o.tex_rec;
  rt.color[1] = (uintptr_t)o.tex2_rec;
  memcpy(&rt.color_view[1], g_guest_base + o.view, 28);
  rt.color_has_view[1] = 1;
  rt.depth = (uintptr_t)o.tex2_rec;
  nvn_tex_ref full = ref_of(o.tex_rec, o.view, o.region), full2 = ref_of(o.tex2_rec, 0, o.region);
  nvn_tex_ref plain[2] = {ref_of(o.tex_rec, 0, 0), ref_of(o.tex2_rec, 0, 0)};
  nvn_tex_ref viewed[2] = {ref_of(o.tex_rec, o.view, 0), ref_of(o.tex2_rec, o.view, 0)};
  // Expected payload where no colour is passed: the record still carries 16 bytes, all zero.
  std::vector<uint8_t> zero16(16, 0);
  // Calls that take an array record its guest address as a word and copy the entries, for example
  // two vertex buffers of 16 bytes as 32. Their single forms share the opcode with a count of 1,
  // and the payload is built from the arguments. Signed viewport arguments become floats, so -8 is
  // stored as -8.0f.
  return {
      {"nvnCommandBufferBindProgram", {o.program, 3}, 3, {{0, prog}, {1, 3}}, {}, {}},
      {"nvnCommandBufferBindBlendState", {b}, 4, {{0, b}}, {}, g(b, 8)},
      {"nvnCommandBufferBindChannelMaskState", {b}, 5, {{0, b}}, {}, g(b, 4)},
      {"nvnCommandBufferBindColorState", {b}, 6, {{0, b}}, {}, g(b, 4)},
      {"nvnCommandBufferBindDepthStencilState", {b}, 7, {{0, b}}, {}, g(b, 8)},
      {"nvnCommandBufferBindMultisampleState", {b}, 8, {{0, b}}, {}, g(b, 24)},
      {"nvnCommandBufferBindPolygonState", {b}, 9, {{0, b}}, {}, g(b, 4)},
      {"nvnCommandBufferBindVertexAttribState", {3, b}, 10, {{0, 3}, {1, b}}, {}, g(b, 12)},
      {"nvnCommandBufferBindVertexAttribState", {0, b}, 10, {{0, 0}}, {}, {}},
      {"nvnCommandBufferBindVertexStreamState", {2, b}, 11, {{0, 2}, {1, b}}, {}, g(b, 16)},
      {"nvnCommandBufferBindVertexBuffers", {1, 2, b}, 12, {{0, 1}, {1, 2}, {2, b}}, {}, g(b, 32)},
      {"nvnCommandBufferBindVertexBuffer", {4, arg::l(0x80001000), 0x100}, 12, {{0, 4}, {1, 1}}, {},
       u64({0x80001000, 0x100})},
      {"nvnCommandBufferBindUniformBuffers", {1, 2, 3, b}, 13, {{0, 1}, {1, 2}, {2, 3}, {3, b}}, {}, g(b, 48)},
      {"nvnCommandBufferBindUniformBuffer", {1, 5, arg::l(0x80002000), 256}, 13, {{0, 1}, {1, 5}, {2, 1}}, {},
       u64({0x80002000, 256})},
      {"nvnCommandBufferBindStorageBuffers", {4, 0, 1, b}, 14, {{0, 4}, {1, 0}, {2, 1}, {3, b}}, {}, g(b, 16)},
      {"nvnCommandBufferBindStorageBuffer", {4, 2, arg::l(0x80002100), 64}, 14, {{0, 4}, {1, 2}, {2, 1}}, {},
       u64({0x80002100, 64})},
      {"nvnCommandBufferBindTextures", {0, 2, 3, b}, 15, {{0, 0}, {1, 2}, {2, 3}, {3, b}}, {}, g(b, 24)},
      {"nvnCommandBufferBindTexture", {1, 7, arg::l(0x500123)}, 15, {{0, 1}, {1, 7}, {2, 1}}, {}, u64({0x500123})},
      {"nvnCommandBufferBindSeparateTextures", {1, 0, 1, b}, 15, {{0, 1}, {1, 0}, {2, 1}, {3, b}}, {}, g(b, 8)},
      {"nvnCommandBufferBindSeparateTexture", {1, 3, arg::l(0x123)}, 15, {{0, 1}, {1, 3}, {2, 1}}, {}, u64({0x123})},
      {"nvnCommandBufferBindImages", {5, 1, 2, b}, 16, {{0, 5}, {1, 1}, {2, 2}, {3, b}}, {}, g(b, 16)},
      {"nvnCommandBufferBindImage", {5, 0, arg::l(0x42)}, 16, {{0, 5}, {1, 0}, {2, 1}}, {}, u64({0x42})},
      {"nvnCommandBufferSetTexturePool", {o.texture_pool}, 17, {{0, tpool}}, {}, {}},
      {"nvnCommandBufferSetSamplerPool", {o.sampler_pool}, 18, {{0, spool}}, {}, {}},
      {"nvnCommandBufferSetRenderTargets", {2, o.colors, o.views, o.tex2, 0}, 19,
       {{0, 2}, {1, o.colors}, {2, o.views}, {3, o.tex2}, {4, 0}}, {}, as_bytes(rt)},
      {"nvnCommandBufferSetViewports", {1, 2, b}, 20, {{0, 1}, {1, 2}, {2, b}}, {}, g(b, 32)},
      {"nvnCommandBufferSetViewport", {(uint32_t)-8, 4, 100, 50}, 20, {{0, 0}, {1, 1}}, {}, f32({-8, 4, 100, 50})},
      {"nvnCommandBufferSetScissors", {0, 1, b}, 21, {{0, 0}, {1, 1}, {2, b}}, {}, g(b, 16)},
      {"nvnCommandBufferSetScissor", {(uint32_t)-1, 2, 3, 4}, 21, {{0, 0}, {1, 1}}, {}, i32({-1, 2, 3, 4})},
      {"nvnCommandBufferSetDepthRanges", {0, 2, b}, 22, {{0, 0}, {1, 2}, {2, b}}, {}, g(b, 16)},
      {"nvnCommandBufferSetDepthRange", {arg::fl(0.25f), arg::fl(0.75f)}, 22, {{0, 0}, {1, 1}}, {0.25f, 0.75f},
       f32({0.25f, 0.75f})},
      {"nvnCommandBufferSetBlendColor", {o.color}, 23, {{0, o.color}}, {}, g(o.color, 16)},
      {"nvnCommandBufferSetStencilRef", {3, 0x80}, 24, {{0, 3}, {1, 0x80}, {6, 0}}, {}, {}},
      {"nvnCommandBufferSetStencilMask", {1, 0xF0}, 24, {{0, 1}, {1, 0xF0}, {6, 1}}, {}, {}},
      {"nvnCommandBufferSetStencilValueMask", {2, 0x0F}, 24, {{0, 2}, {1, 0x0F}, {6, 2}}, {}, {}},
      {"nvnCommandBufferSetPrimitiveRestart", {1, 0xFFFF}, 25, {{0, 1}, {1, 0xFFFF}}, {}, {}},
      {"nvnCommandBufferSetAlphaRef", {arg::fl(0.5f)}, 26, {}, {0.5f}, {}},
      {"nvnCommandBufferSetDepthBounds", {1, arg::fl(0.125f), arg::fl(0.875f)}, 27, {{0, 1}}, {0.125f, 0.875f}, {}},
      {"nvnCommandBufferSetPolygonOffsetClamp", {arg::fl(1.5f), arg::fl(2.5f), arg::fl(3.5f)}, 28, {},
       {1.5f, 2.5f, 3.5f}, {}},
      {"nvnCommandBufferSetLineWidth", {arg::fl(2.0f)}, 29, {}, {2.0f}, {}},
      {"nvnCommandBufferSetPointSize", {arg::fl(3.0f)}, 30, {}, {3.0f}, {}},
      {"nvnCommandBufferSetSampleMask", {0xF}, 31, {{0, 0xF}}, {}, {}},
      {"nvnCommandBufferSetRenderEnable", {1}, 32, {{0, 1}}, {}, {}},
      {"nvnCommandBufferSetDepthClamp", {1}, 33, {{0, 1}}, {}, {}},
      {"nvnCommandBufferClearColor", {2, o.color, 0xF}, 34, {{0, 2}, {1, o.color}, {2, 0xF}, {5, 0}}, {}, g(o.color, 16)},
      {"nvnCommandBufferClearColori", {1, o.color, 0x3}, 34, {{0, 1}, {1, o.color}, {2, 3}, {5, 1}}, {}, g(o.color, 16)},
      {"nvnCommandBufferClearColorui", {0, o.color, 0x1}, 34, {{0, 0}, {1, o.color}, {2, 1}, {5, 2}}, {}, g(o.color, 16)},
      {"nvnCommandBufferDiscardColor", {3}, 34, {{0, 3}, {2, 15}, {5, 0}}, {}, zero16},
      {"nvnCommandBufferClearDepthStencil", {arg::fl(1.0f), 1, 0x7F, 0xFF}, 35, {{0, 1}, {1, 0x7F}, {2, 0xFF}}, {1.0f}, {}},
      {"nvnCommandBufferClearTexture", {o.tex, o.view, o.region, o.color, 0xF}, 36,
       {{0, o.tex}, {1, o.view}, {2, o.region}, {3, o.color}, {4, 0xF}, {6, 0}}, {}, cat(as_bytes(full), g(o.color, 16))},
      {"nvnCommandBufferClearTexturei", {o.tex2, 0, o.region, o.color, 1}, 36, {{0, o.tex2}, {4, 1}, {6, 1}}, {},
       cat(as_bytes(full2), g(o.color, 16))},
      {"nvnCommandBufferClearTextureui", {o.tex2, 0, o.region, 0, 1}, 36, {{3, 0}, {6, 2}}, {}, cat(as_bytes(full2), zero16)},
      {"nvnCommandBufferClearBuffer", {arg::l(0x80003000), 64, 0xDEADBEEF}, 37,
       {{0, 0x80003000}, {1, 64}, {2, 0xDEADBEEF}}, {}, {}},
      {"nvnCommandBufferDrawArrays", {4, 10, 20}, 38, {{0, 4}, {1, 10}, {2, 20}, {3, 0}, {4, 1}}, {}, {}},
      {"nvnCommandBufferDrawArraysInstanced", {4, 10, 20, 2, 3}, 38, {{0, 4}, {1, 10}, {2, 20}, {3, 2}, {4, 3}}, {}, {}},
      {"nvnCommandBufferDrawElements", {4, 2, 36, arg::l(0x80004000)}, 39,
       {{0, 4}, {1, 2}, {2, 36}, {3, 0x80004000}, {4, 0}, {5, 0}, {6, 1}}, {}, {}},
      {"nvnCommandBufferDrawElementsBaseVertex", {4, 2, 36, arg::l(0x80004000), 5}, 39,
       {{3, 0x80004000}, {4, 5}, {5, 0}, {6, 1}}, {}, {}},
      {"nvnCommandBufferDrawElementsInstanced", {4, 1, 12, arg::l(0x80004100), 5, 6, 7}, 39,
       {{0, 4}, {1, 1}, {2, 12}, {3, 0x80004100}, {4, 5}, {5, 6}, {6, 7}}, {}, {}},
      {"nvnCommandBufferDrawArraysIndirect", {4, arg::l(0x80004200)}, 40, {{0, 4}, {1, 0x80004200}}, {}, {}},
      {"nvnCommandBufferDrawElementsIndirect", {4, 2, arg::l(0x80004300), arg::l(0x80004400)}, 41,
       {{0, 4}, {1, 2}, {2, 0x80004300}, {3, 0x80004400}}, {}, {}},
      {"nvnCommandBufferDispatchCompute", {8, 4, 2}, 42, {{0, 8}, {1, 4}, {2, 2}}, {}, {}},
      {"nvnCommandBufferDispatchComputeIndirect", {arg::l(0x80004500)}, 43, {{0, 0x80004500}}, {}, {}},
      {"nvnCommandBufferCopyBufferToBuffer", {arg::l(0x80005000), arg::l(0x80006000), 128, 1}, 44,
       {{0, 0x80005000}, {1, 0x80006000}, {2, 128}, {3, 1}}, {}, {}},
      {"nvnCommandBufferCopyBufferToTexture", {arg::l(0x80005000), o.tex, o.view, o.region, 3}, 45,
       {{0, 0x80005000}, {1, o.tex}, {2, o.view}, {3, o.region}, {4, 3}}, {}, as_bytes(full)},
      {"nvnCommandBufferCopyTextureToBuffer", {o.tex, o.view, o.region, arg::l(0x80006000), 2}, 46,
       {{0, o.tex}, {1, o.view}, {2, o.region}, {3, 0x80006000}, {4, 2}}, {}, as_bytes(full)},
      {"nvnCommandBufferCopyTextureToTexture", {o.tex, o.view, o.region, o.tex2, 0, o.region, 4}, 47,
       {{0, o.tex}, {3, o.tex2}, {4, 0}, {5, o.region}, {6, 4}}, {}, cat(as_bytes(full), as_bytes(full2))},
      {"nvnCommandBufferDownsample", {o.tex, o.tex2}, 48, {{0, o.tex}, {1, o.tex2}}, {}, as_bytes(plain)},
      {"nvnCommandBufferDownsampleTextureView", {o.tex, o.view, o.tex2, o.view}, 48,
       {{0, o.tex}, {1, o.view}, {2, o.tex2}, {3, o.view}}, {}, as_bytes(viewed)},
      {"nvnCommandBufferUpdateUniformBuffer", {arg::l(0x80007000), 512, 16, 256, b}, 49,
       {{0, 0x80007000}, {1, 512}, {2, 16}, {3, 256}, {4, b}}, {}, g(b, 256)},
      {"nvnCommandBufferUpdateUniformBuffer", {arg::l(0x80007000), 512, 0, 3, b}, 49, {{3, 3}}, {}, g(b, 3)},
      {"nvnCommandBufferFenceSync", {o.sync, 0, 1}, 50, {{0, o.sync}, {1, 0}, {2, 1}}, {}, {}},
      {"nvnCommandBufferWaitSync", {o.sync}, 51, {{0, o.sync}}, {}, {}},
      {"nvnCommandBufferBarrier", {6}, 52, {{0, 6}}, {}, {}},
      {"nvnCommandBufferSignalEvent", {o.event, 1, 2}, 53, {{0, o.event}, {1, 1}, {2, 2}}, {}, {}},
      {"nvnCommandBufferWaitEvent", {o.event, 3, 4}, 54, {{0, o.event}, {1, 3}, {2, 4}}, {}, {}},
      {"nvnCommandBufferReportCounter", {3, arg::l(0x80008000)}, 55, {{0, 3}, {1, 0x80008000}}, {}, {}},
  };
}

// Turns bytes into text so that a failed comparison prints both payloads in readable form.
std::string hex(const std::vector<uint8_t> &b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) snprintf(t, sizeof t, "%02x", x), s += t;
  return s;
}

// Boots the runtime and installs the fakes before each test, so that recording works on fresh
// command buffers without a real renderer.
class NvnRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    nvn_boot();
    fake_install();
  }
};

TEST_F(NvnRecords, EachRecordingCallLeavesItsRecordBetweenTheListHeadAndTheEnd) {
  objects o;
  recorder r;
  // One recorder serves all rows, and each row records a list of its own. SCOPED_TRACE adds the
  // function's name to failures, which would otherwise all point at the same lines.
  for (const row &x : rows(o)) {
    SCOPED_TRACE(x.fn);
    r.begin();
    std::vector<arg> args = {r.cb};
    args.insert(args.end(), x.args.begin(), x.args.end());
    nvn_call(x.fn, args);
    read_result list = read_list(r.end());
    ASSERT_EQ(list.error, "");
    // Head, the call's own record and end: a call that wrote nothing or more than one record stops
    // the test here, before the records are indexed.
    ASSERT_EQ(list.records.size(), 3u);
    const read_record &head = list.records[0], &rec = list.records[1], &end = list.records[2];
    // The head has the same opcode as a barrier, and what marks it as empty is that all its words
    // are zero.
    EXPECT_EQ(head.op, 52u);
    EXPECT_EQ(head.length, 80u);
    for (uint64_t w : head.w) EXPECT_EQ(w, 0u);
    EXPECT_EQ(end.op, 0u);
    EXPECT_EQ(end.length, 80u);
    EXPECT_EQ(rec.op, x.op);
    // The length is 80 plus the payload, rounded up to 8 bytes. The uniform update of 3 bytes
    // gives 80 + 3 = 83, so its record takes 88.
    EXPECT_EQ(rec.length, (80 + x.payload.size() + 7) / 8 * 8);
    for (auto [k, v] : x.words) EXPECT_EQ(rec.w[k], v) << "word " << k;
    for (size_t k = 0; k < x.floats.size(); k++) EXPECT_EQ(rec.f[k], x.floats[k]) << "float " << k;
    std::vector<uint8_t> payload(rec.payload.begin(), rec.payload.begin() + x.payload.size());
    EXPECT_EQ(hex(payload), hex(x.payload));
    // The bytes added by rounding must be written as zero and not left with whatever the command
    // memory held.
    for (size_t k = x.payload.size(); k < rec.payload.size(); k++) EXPECT_EQ(rec.payload[k], 0) << "padding";
  }
}

TEST_F(NvnRecords, AnEmptyListIsAHeadAndAnEndInOneHundredSixtyBytes) {
  recorder r;
  uint32_t before = (uint32_t)r.record()->used;
  r.begin();
  uint64_t handle = r.end();
  // The handle points at the position that was free when recording began, so nothing is placed in
  // front of the head.
  EXPECT_EQ(handle, r.storage + before);
  // Two records of 80 bytes each, head and end; the reserve is held back but not counted as used.
  EXPECT_EQ(r.record()->used - before, 160u);
  EXPECT_EQ(read_ops(read_list(handle)), (std::vector<uint32_t>{52, 0}));
}

TEST_F(NvnRecords, CallAndCopyCommandsRecordTheHandlesAndRunTheListsInPlace) {
  recorder r;
  r.begin();
  nvn_call("nvnCommandBufferDispatchCompute", {r.cb, 1, 1, 1});
  uint64_t inner = r.end();
  // Both entries name the same list, which shows that a list can be run more than once from one
  // call.
  uint32_t handles = galloc(16);
  gput64(handles, inner);
  gput64(handles + 8, inner);
  for (const char *fn : {"nvnCommandBufferCallCommands", "nvnCommandBufferCopyCommands"}) {
    r.begin();
    nvn_call(fn, {r.cb, 2, handles});
    read_result list = read_list(r.end());
    ASSERT_EQ(list.error, "");
    // The reader goes into each list where the call stands: the outer head 52, the call 2, then
    // 52, 42, 0 twice, and last the outer end 0. CopyCommands must give the same sequence, so it
    // too records handles and does not copy the records.
    EXPECT_EQ(read_ops(list), (std::vector<uint32_t>{52, 2, 52, 42, 0, 52, 42, 0, 0}));
    EXPECT_EQ(list.records[1].w[0], 2u);
    EXPECT_EQ(list.records[1].w[1], handles);
  }
}

TEST_F(NvnRecords, CopyStridesAreSharedByAllCommandBuffers) {
  recorder a, b;
  a.begin();
  nvn_call("nvnCommandBufferSetCopyRowStride", {a.cb, 1024});
  a.end();
  b.begin();
  nvn_call("nvnCommandBufferSetCopyImageStride", {b.cb, 4096});
  read_result list = read_list(b.end());
  // The row stride was set through the other command buffer, yet this single record carries both
  // values. Each stride call therefore records the pair as it stands after the change.
  ASSERT_EQ(list.records.size(), 3u);
  EXPECT_EQ(list.records[1].op, 58u);
  EXPECT_EQ(list.records[1].w[0], 1024u);
  EXPECT_EQ(list.records[1].w[1], 4096u);
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetCopyRowStride", {a.cb}), 1024u);
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetCopyImageStride", {b.cb}), 4096u);
}

TEST_F(NvnRecords, RenderTargetCountsAreLimitedToEightAndNegativeCountsFillNone) {
  objects o;
  recorder r;
  uint32_t colors = galloc(64);
  // All sixteen entries name a live texture, so entries beyond the eighth would be accepted if
  // they were read.
  for (uint32_t t = 0; t < 16; t++) gput32(colors + 4 * t, o.tex);
  // Each case has the count passed, the count recorded and the number of slots filled. A count of
  // 10 becomes 8, and -2 becomes 0 both in the word and in the block.
  struct { int32_t count; uint64_t w0; int filled; } cases[] = {{10, 8, 8}, {3, 3, 3}, {0, 0, 0}, {-2, 0, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.count);
    r.begin();
    nvn_call("nvnCommandBufferSetRenderTargets", {r.cb, (uint32_t)c.count, colors, 0, 0, 0});
    read_result list = read_list(r.end());
    ASSERT_EQ(list.records.size(), 3u);
    EXPECT_EQ(list.records[1].w[0], c.w0);
    nvn_rt_block block;
    memcpy(&block, list.records[1].payload.data(), sizeof block);
    // Slots at or above the count must be zero, so no target from an earlier list stays in the
    // block.
    for (int t = 0; t < 8; t++) EXPECT_EQ(block.color[t], t < c.filled ? (uintptr_t)o.tex_rec : 0u) << t;
  }
}

TEST_F(NvnRecords, ApiStateCallsAndGettersOfTheCommandBuffer) {
  recorder r;
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetCommandMemorySize", {r.cb}), 1u << 20);
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetControlMemorySize", {r.cb}), 65536u);
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetControlMemoryFree", {r.cb}), 65536u);
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetControlMemoryUsed", {r.cb}), 0u);
  EXPECT_EQ(nvn_r0("nvnCommandBufferIsRecording", {r.cb}), 0u);
  r.begin();
  EXPECT_EQ(nvn_r0("nvnCommandBufferIsRecording", {r.cb}), 1u);
  // BeginRecording writes the head at once, so 80 bytes are used before the first call is
  // recorded.
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetCommandMemoryUsed", {r.cb}), 80u);
  // Free space leaves out the reserve: 1048576 - 80 - 88 = 1048408 bytes.
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetCommandMemoryFree", {r.cb}), (1u << 20) - 80 - 88);
  r.end();
  nvn_call("nvnCommandBufferSetMemoryCallback", {r.cb, 0x3001230});
  nvn_call("nvnCommandBufferSetMemoryCallbackData", {r.cb, 77});
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetMemoryCallback", {r.cb}), 0x3001230u);
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetMemoryCallbackData", {r.cb}), 77u);
}

TEST_F(NvnRecords, FreeSpaceIsNeverNegative) {
  uint32_t storage = 0;
  uint32_t pool = make_pool(4096, &storage), cb = galloc(64);
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  // The sizes lie on both sides of the 88-byte reserve. 89 leaves 1 byte and 200 leaves 112, while
  // 80 would wrap to a huge unsigned number if 88 were simply subtracted. Each addition replaces
  // the previous block, so the answers do not add up.
  for (uint32_t size : {0u, 80u, 88u, 89u, 200u}) {
    nvn_call("nvnCommandBufferAddCommandMemory", {cb, pool, 0, size});
    EXPECT_EQ(nvn_r0("nvnCommandBufferGetCommandMemoryFree", {cb}), size > 88 ? size - 88 : 0) << size;
  }
}

// ---- The memory callback ----
struct callback_log {
  int calls = 0;
  // Registers r0 to r3 as the callback found them: the command buffer, a zero, the number of bytes
  // needed and the data value the game set.
  uint32_t r[4] = {};
  uint32_t pool = 0, offset = 0, add = 0;  // what the callback adds (add 0: nothing)
};
// The callback receives nothing but the guest registers, so its settings and its log have to live
// in a global. A test that uses it clears it first.
callback_log g_cb;
void memory_callback(guest_cpu *cpu) {
  g_cb.calls++;
  // The arguments must be saved before the loop below overwrites r0 to r12, since the call that
  // adds memory needs the command buffer from r0.
  memcpy(g_cb.r, cpu->r, sizeof g_cb.r);
  for (int k = 0; k < 13; k++) cpu->r[k] = 0xBAD00000 + k;  // the game's code clobbers what it likes
  if (g_cb.add) {
    nvn_call("nvnCommandBufferAddCommandMemory", {g_cb.r[0], g_cb.pool, g_cb.offset, g_cb.add});
    // Moves on to unused storage, so a second request gets a new block and does not overwrite the
    // first one.
    g_cb.offset += g_cb.add;
  }
}

TEST_F(NvnRecords, AOneKilobyteBlockTakesRecordsUntilTheReserveAndThenAsksTheCallback) {
  uint32_t storage = 0;
  uint32_t pool = make_pool(1u << 16, &storage), cb = galloc(64);
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  nvn_call("nvnCommandBufferAddCommandMemory", {cb, pool, 0, 1024});
  // Registering the host function gives it a guest address, which is what the command buffer
  // stores and calls.
  uint32_t callback = hle_register("<nvn test memory callback>", memory_callback);
  nvn_call("nvnCommandBufferSetMemoryCallback", {cb, callback});
  nvn_call("nvnCommandBufferSetMemoryCallbackData", {cb, 0x5EED});
  g_cb = {};
  g_cb.pool = pool;
  g_cb.offset = 1024;
  g_cb.add = 168;  // exactly total + 88 for an 80-byte record
  // The head takes the first 80 bytes. Ten barriers bring the use to 880, and the next one would
  // need 880 + 80 + 88 = 1048 bytes, more than the 1024 there are.
  nvn_call("nvnCommandBufferBeginRecording", {cb});
  // 1024 bytes hold the head and ten more 80-byte records (used + 80 + 88 <= 1024 while used <= 856)
  for (int k = 0; k < 10; k++) nvn_call("nvnCommandBufferBarrier", {cb, (uint32_t)k});
  EXPECT_EQ(g_cb.calls, 0);
  guest_cpu before;
  memset(&before, 0, sizeof before);
  // Registers r4 to r12 get distinct values, and the link register gets one too, because the
  // callback overwrites r0 to r12. The recording call has to put them back, or the game would go
  // on with broken registers.
  for (int k = 4; k < 13; k++) before.r[k] = 0x1000 + k;
  before.r[GUEST_LR] = 0x2468;
  guest_cpu after = nvn_call("nvnCommandBufferBarrier", {cb, 10}, &before);
  EXPECT_EQ(g_cb.calls, 1);
  EXPECT_EQ(g_cb.r[0], cb);
  EXPECT_EQ(g_cb.r[1], 0u);
  // The request is for the 80-byte record plus the reserve of 88, so a callback that adds exactly
  // this much has done enough.
  EXPECT_EQ(g_cb.r[2], 168u);
  EXPECT_EQ(g_cb.r[3], 0x5EEDu);
  EXPECT_EQ(after.r[0], cb);  // the caller's registers come back
  EXPECT_EQ(after.r[1], 10u);
  for (int k = 4; k < 13; k++) EXPECT_EQ(after.r[k], 0x1000u + k) << k;
  EXPECT_EQ(after.r[GUEST_LR], 0x2468u);
  read_result list = read_list(nvn_r64("nvnCommandBufferEndRecording", {cb}));
  ASSERT_EQ(list.error, "") << g_cb.calls;
  std::vector<uint32_t> want = {52};
  for (int k = 0; k < 10; k++) want.push_back(52);
  want.push_back(1);  // the old block's end points at the new one
  want.push_back(52);
  // the end needs room too: one more callback call
  want.push_back(1);
  want.push_back(0);
  EXPECT_EQ(read_ops(list), want);
  // The second block of 168 bytes holds the barrier at 80 bytes used, and the end would need 80 +
  // 80 + 88 = 248. That leads to a second request and a second link record.
  EXPECT_EQ(g_cb.calls, 2);
  // The link lies at 11 * 80 = 880, inside the space held back in the first block. Without the
  // reserve there could be no room left to write it.
  EXPECT_EQ(list.records[11].address, storage + 880);
  EXPECT_EQ(list.records[11].w[0], storage + 1024u);
  EXPECT_EQ(list.records[12].address, storage + 1024u);
  EXPECT_EQ(list.records[12].w[0], 10u);
}

TEST_F(NvnRecords, AddingMemoryOutsideARecordingLeavesNoRecord) {
  uint32_t storage = 0;
  uint32_t pool = make_pool(8192, &storage), cb = galloc(64);
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  nvn_call("nvnCommandBufferAddCommandMemory", {cb, pool, 0, 4096});
  // Filling the storage after the first block was added makes any write by the second addition
  // visible at the start of that block.
  memset(g_guest_base + storage, 0xEE, 8192);
  nvn_call("nvnCommandBufferAddCommandMemory", {cb, pool, 4096, 4096});
  EXPECT_EQ(gget32(storage), 0xEEEEEEEEu);
  nvn_call("nvnCommandBufferBeginRecording", {cb});
  nvn_call("nvnCommandBufferAddCommandMemory", {cb, pool, 0, 4096});
  // During a recording the old block gets a link right after the 80-byte head. A record starts
  // with its opcode, has its length at byte 4 and its first word at byte 8, so the three checks
  // read 1, 80 and the new block's address.
  EXPECT_EQ(gget32(storage + 4096 + 80), 1u);
  EXPECT_EQ(gget32(storage + 4096 + 84), 80u);
  EXPECT_EQ(gget64(storage + 4096 + 88), storage);
}

// A callback that adds nothing, or no callback at all: the fatal stop naming the record's size.
void counting_callback(guest_cpu *) { fprintf(stderr, "callback called\n"); }
// Runs in a child process because the fatal stop ends the process. A memory size of 0 adds no
// block at all, and a null callback leaves none set. The child returns 0 only if BeginRecording
// comes back, so a nonzero exit code shows that it did not.
child_result begin_without_room(uint32_t memory, host_fn callback) {
  return run_child([=] {
    uint32_t pool = make_pool(4096), cb = galloc(64);
    nvn_call("nvnCommandBufferInitialize", {cb, 0});
    if (memory) nvn_call("nvnCommandBufferAddCommandMemory", {cb, pool, 0, memory});
    if (callback) nvn_call("nvnCommandBufferSetMemoryCallback", {cb, hle_register("<nvn test callback>", callback)});
    nvn_call("nvnCommandBufferBeginRecording", {cb});
    return 0;
  });
}
TEST_F(NvnRecords, NoRoomAfterTwoCallbackCallsIsFatal) {
  // Without memory, and with 100 bytes, the head does not fit: 80 + 88 = 168 are needed.
  for (uint32_t memory : {0u, 100u}) {
    child_result r = begin_without_room(memory, counting_callback);
    size_t first = r.output.find("callback called\n"), second = r.output.find("callback called\n", first + 1);
    EXPECT_NE(second, std::string::npos) << r.output;
    // No third call may follow: a callback that adds nothing is asked twice and then the process
    // stops, so it cannot loop for ever. The message names the 80 bytes of the record without the
    // reserve.
    EXPECT_EQ(r.output.find("callback called\n", second + 1), std::string::npos) << r.output;
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(r.has_line("FATAL: nvn: out of command memory (need 80)\n")) << r.output;
  }
}
TEST_F(NvnRecords, NoRoomAndNoCallbackIsFatal) {
  child_result r = begin_without_room(100, nullptr);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.has_line("FATAL: nvn: out of command memory (need 80)\n")) << r.output;
}

// ---- Log lines ----
TEST_F(NvnRecords, ResetCounterLogsEachTypeOnceAndIgnoresTypesAboveThirtyOne) {
  recorder r;
  testing::internal::CaptureStderr();
  nvn_call("nvnCommandBufferResetCounter", {r.cb, 3});
  nvn_call("nvnCommandBufferResetCounter", {r.cb, 3});
  // Type 40 must leave no line, so the expected output has just the one for type 3, which was
  // reset twice.
  nvn_call("nvnCommandBufferResetCounter", {r.cb, 40});
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[nvn] ResetCounter type 3\n");
}

TEST_F(NvnRecords, IgnoredCallsLogOnTheirFirstCallOnlyWhenAskedThen) {
  recorder r;
  testing::internal::CaptureStderr();
  nvn_call("nvnCommandBufferSetDebugLabel", {r.cb, 0});  // first call, switch off: never logs
  setenv("VORN_NVN_NOOP_LOG", "1", 1);
  // The switch is on by now, but this function had its first call without it and stays silent. The
  // marker function below has its first call with the switch on, so it logs that call and not the
  // next.
  nvn_call("nvnCommandBufferSetDebugLabel", {r.cb, 0});
  nvn_call("nvnCommandBufferInsertDebugMarker", {r.cb, 0});
  nvn_call("nvnCommandBufferInsertDebugMarker", {r.cb, 0});
  unsetenv("VORN_NVN_NOOP_LOG");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[nvn] ignored: nvnCommandBufferInsertDebugMarker\n");
}

// ---- Guest pointers, sizes and counts are not trusted ----
TEST_F(NvnRecords, ACommandBufferObjectThatHoldsNoLiveRecordIsRefusedOnceAndNothingIsWritten) {
  recorder r;
  uint32_t forged = galloc(64);
  // The address lies 8 bytes into a live record, so a lookup that accepted addresses within a
  // record would let the draw through.
  gput64(forged, (uint64_t)(uintptr_t)r.record() + 8);  // inside a record, not its start
  uint64_t used = r.record()->used;
  testing::internal::CaptureStderr();
  nvn_call("nvnCommandBufferDrawArrays", {forged, 4, 0, 3});
  nvn_call("nvnCommandBufferDrawArrays", {forged, 4, 0, 3});
  // A null object is ignored as well, but without a log line, so the output holds only the one
  // line for the forged object.
  nvn_call("nvnCommandBufferDrawArrays", {0, 4, 0, 3});
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.record()->used, used);
  char want[128];
  snprintf(want, sizeof want, "[nvn] nvnCommandBufferDrawArrays: object %08x holds no live command buffer record (call ignored)\n", forged);
  EXPECT_EQ(out, want);
}

TEST_F(NvnRecords, AFinalizedCommandBufferIsNoLongerReachedThroughItsObject) {
  recorder r;
  // The host address is kept for the registry lookup below and must not be followed after the
  // finalize, when the record is gone.
  nvn_cmdbuf *rec = r.record();
  uint32_t copy = galloc(64);
  gput64(copy, gget64(r.cb));  // a copy of the pointer kept elsewhere in guest memory
  nvn_call("nvnCommandBufferFinalize", {r.cb});
  EXPECT_EQ(gget64(r.cb), 0u);
  EXPECT_EQ(nvn_live_find(NVN_KIND_CMDBUF, (uintptr_t)rec), nullptr);
  // The copied pointer still has its old value, but the registry no longer knows the record, so
  // the getter answers 0 and does not read it.
  EXPECT_EQ(nvn_r0("nvnCommandBufferGetCommandMemorySize", {copy}), 0u);
}

TEST_F(NvnRecords, RecordsNamingAnObjectWhoseRecordIsForgedAreNotWritten) {
  objects o;
  recorder r;
  uint32_t forged = galloc(64);
  gput64(forged, 0x4141414141414141ull);
  r.begin();
  nvn_call("nvnCommandBufferBindProgram", {r.cb, forged, 1});
  nvn_call("nvnCommandBufferSetTexturePool", {r.cb, forged});
  // The source is a live texture and only the destination is not. The whole call must be dropped,
  // not recorded with one side missing.
  nvn_call("nvnCommandBufferCopyTextureToTexture", {r.cb, o.tex, 0, 0, forged, 0, 0, 0});
  nvn_call("nvnCommandBufferClearTexture", {r.cb, forged, 0, 0, 0, 15});
  // One colour target out of two is replaced, which is enough for the entire render target call to
  // leave no record.
  gput32(o.colors + 4, forged);
  nvn_call("nvnCommandBufferSetRenderTargets", {r.cb, 2, o.colors, 0, 0, 0});
  gput32(o.colors + 4, o.tex2);
  nvn_call("nvnCommandBufferBindProgram", {r.cb, 0, 1});  // a null object names no record: 0
  read_result list = read_list(r.end());
  // Of all these calls only the last bind is in the list, with 0 as its program, so a null object
  // is recorded while an unknown one is refused.
  EXPECT_EQ(read_ops(list), (std::vector<uint32_t>{52, 3, 0}));
  EXPECT_EQ(list.records[1].w[0], 0u);
}

// A list recorded before its program was finalized and run after: the record's host address is checked
// against the registry by whoever reads it, and the finalized record is no longer live.
TEST_F(NvnRecords, AListRecordedBeforeAFinalizeNamesARecordTheRegistryNoLongerHolds) {
  recorder r;
  void *program = nullptr;
  uint32_t object = fake_object(NVN_KIND_PROGRAM, &program);
  r.begin();
  nvn_call("nvnCommandBufferBindProgram", {r.cb, object, 1});
  uint64_t list = r.end();
  // The record holds the program's host address as a plain number, and nothing rewrites it in the
  // list when the program goes away.
  uint64_t named = read_list(list).records[1].w[0];
  EXPECT_EQ(nvn_live_find(NVN_KIND_PROGRAM, named), program);
  uint32_t generation = nvn_live_generation(NVN_KIND_PROGRAM, named);
  nvn_live_free(NVN_KIND_PROGRAM, program);
  EXPECT_EQ(nvn_live_find(NVN_KIND_PROGRAM, named), nullptr);
  EXPECT_EQ(nvn_live_find(NVN_KIND_TEXTURE, named), nullptr);
  void *again = nvn_live_alloc(NVN_KIND_PROGRAM);  // the slot is reused: a new generation
  EXPECT_EQ(again, program);
  // The new record has the same address as the freed one, so a lookup by address alone would take
  // it for the old program. Whoever keeps an address has to compare the generation as well.
  EXPECT_NE(nvn_live_generation(NVN_KIND_PROGRAM, named), generation);
  nvn_live_free(NVN_KIND_PROGRAM, again);
}

TEST_F(NvnRecords, CountsFromTheGameAreCappedAtTheApiLimitsAndNegativeCountsAreZero) {
  objects o;
  recorder r;
  // Each case names the word that holds the count, the value expected there and the payload size,
  // for example 18 uniform buffers of 16 bytes, 288 in all. Negative counts give 0 and no payload.
  // The size of the uniform update is unsigned, so 0xFFFFFFF0 is not taken as negative but cut to
  // 65536.
  struct { const char *fn; std::vector<arg> args; int count_word; uint64_t count; uint32_t payload; } cases[] = {
      {"nvnCommandBufferBindVertexBuffers", {0, 1000, o.bytes}, 1, 16, 16 * 16},
      {"nvnCommandBufferBindVertexBuffers", {0, (uint32_t)-5, o.bytes}, 1, 0, 0},
      {"nvnCommandBufferBindUniformBuffers", {0, 0, 0x7FFFFFFF, o.bytes}, 2, 18, 18 * 16},
      {"nvnCommandBufferBindTextures", {0, 0, 33, o.bytes}, 2, 32, 32 * 8},
      {"nvnCommandBufferBindImages", {0, 0, 9, o.bytes}, 2, 8, 8 * 8},
      {"nvnCommandBufferBindVertexAttribState", {0xFFFFFFFF, o.bytes}, 0, 0, 0},
      {"nvnCommandBufferCallCommands", {(uint32_t)-1, o.bytes}, 0, 0, 0},
      {"nvnCommandBufferUpdateUniformBuffer", {arg::l(0x80000000), 0, 0, 0xFFFFFFF0, o.bytes}, 3, 65536, 65536},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.fn);
    r.begin();
    std::vector<arg> args = {r.cb};
    args.insert(args.end(), c.args.begin(), c.args.end());
    nvn_call(c.fn, args);
    read_result list = read_list(r.end());
    ASSERT_EQ(list.error, "");
    ASSERT_EQ(list.records.size(), 3u);
    EXPECT_EQ(list.records[1].w[c.count_word], c.count);
    // No rounding is needed here, since all these payload sizes are multiples of 8.
    EXPECT_EQ(list.records[1].length, 80 + c.payload);
  }
}

TEST_F(NvnRecords, CommandMemoryOutsideTheGuestWindowIsRefused) {
  recorder r;
  uint32_t pool = galloc(64);
  // The pool record is filled in directly, so the test can place storage in the last 4096 bytes
  // below 4 GiB and give it a size that reaches beyond them.
  void *rec = nvn_live_alloc(NVN_KIND_POOL);
  nvn_pool *p = (nvn_pool *)rec;
  p->storage = 0xFFFFF000;
  p->size = 0x100000;
  gput64(pool, (uintptr_t)rec);
  uint64_t memory = r.record()->memory;
  testing::internal::CaptureStderr();
  // 0xFFFFF000 + 0x2000 is 0x100001000, so the block would end past the window. In the next call
  // the start itself is 0x100000000, which is 0 when cut to 32 bits and would look like a valid
  // low address.
  nvn_call("nvnCommandBufferAddCommandMemory", {r.cb, pool, 0, 0x2000});   // passes 4 GiB
  nvn_call("nvnCommandBufferAddCommandMemory", {r.cb, pool, 0x1000, 16});  // storage + offset wraps
  std::string out = testing::internal::GetCapturedStderr();
  // A refused block changes nothing, and the command buffer keeps the memory it had.
  EXPECT_EQ(r.record()->memory, memory);
  EXPECT_NE(out.find("outside the guest window (refused)"), std::string::npos) << out;
  // The end of a block may equal 4 GiB, so the check must not refuse the last page. No recording
  // is open, so no link record is written to the old block.
  nvn_call("nvnCommandBufferAddCommandMemory", {r.cb, pool, 0, 0x1000});  // ends exactly at 4 GiB
  EXPECT_EQ(r.record()->memory, 0xFFFFF000u);
  nvn_live_free(NVN_KIND_POOL, rec);
}

}  // namespace
