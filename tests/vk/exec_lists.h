// Hand-built command lists for the executor's tests: records laid out as the format's reader rules
// read them (80-byte header, payload, length rounded up to 8), written straight into guest memory so
// that hostile lengths, counts and jumps can be built as easily as good ones.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "nvn/nvn_fixture.h"
#include "nvn/nvn_live.h"
#include "nvn/nvn_records.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "shell/plat.h"

struct list_builder {
  uint64_t at;  // guest address of the next record
  explicit list_builder(uint64_t start) : at(start) {}
  // Appends a record; `length` ~0 means the honest one (80 + payload, rounded up to 8); a dishonest length
  // is written as given while the builder moves on by the honest one. Returns the record's guest address.
  uint64_t rec(uint32_t op, std::vector<uint64_t> words = {}, std::vector<uint8_t> payload = {},
               std::vector<float> floats = {}, uint32_t length = ~0u) {
    nvn_cmd h = {};
    h.op = op;
    uint32_t honest = (uint32_t)((80 + payload.size() + 7) & ~7ull);
    h.length = length == ~0u ? honest : length;
    for (size_t k = 0; k < words.size() && k < 7; k++) h.w[k] = words[k];
    for (size_t k = 0; k < floats.size() && k < 4; k++) h.f[k] = floats[k];
    uint64_t here = at;
    memcpy(g_guest_base + here, &h, 80);
    memcpy(g_guest_base + here + 80, payload.data(), payload.size());
    at += honest;
    return here;
  }
  uint64_t end() { return rec(NVN_OP_END); }
};

template <typename T>
inline std::vector<uint8_t> bytes_of(const std::vector<T> &v) {
  std::vector<uint8_t> out(v.size() * sizeof(T));
  memcpy(out.data(), v.data(), out.size());
  return out;
}

// A live texture record as the graphics API leaves it for the renderer (the fields it reads, at their byte
// offsets in the record): a 2D texture of one level.
inline uint64_t make_texture_record(uint32_t w, uint32_t h, uint32_t format) {
  uint8_t *rec = (uint8_t *)nvn_live_alloc(NVN_KIND_TEXTURE);
  uint32_t fields[][2] = {{40, 1}, {44, format}, {52, w}, {56, h}, {60, 1}, {64, 1}, {68, 0}};
  for (auto &f : fields) memcpy(rec + f[0], &f[1], 4);
  return (uint64_t)(uintptr_t)rec;
}

// A list of render-target, scissor and clear records in fresh guest memory, run through the executor.
struct rt_lister {
  list_builder b{galloc(8192, 8)};
  uint64_t start = b.at;
  void targets(uint64_t color, uint64_t depth) {
    nvn_rt_block rt = {};
    rt.color[0] = color;
    rt.depth = depth;
    std::vector<uint8_t> block(sizeof rt);
    memcpy(block.data(), &rt, sizeof rt);
    b.rec(NVN_OP_SET_RENDER_TARGETS, {color ? 1u : 0u}, block);
  }
  void scissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    b.rec(NVN_OP_SET_SCISSORS, {0, 1}, bytes_of(std::vector<int32_t>{x, y, w, h}));
  }
  // Depth mask, stencil value, stencil mask and depth value, as ClearDepthStencil records them.
  void clear_ds(uint64_t depth_mask, uint64_t stencil, uint64_t stencil_mask, float depth) {
    b.rec(NVN_OP_CLEAR_DEPTH_STENCIL, {depth_mask, stencil, stencil_mask}, {}, {depth});
  }
  // ClearColor of target `index` with a channel mask and four floats.
  void clear_color(uint64_t index, uint64_t mask, std::vector<float> rgba) {
    b.rec(NVN_OP_CLEAR_COLOR, {index, 0, mask, 0, 0, 0}, bytes_of(rgba));
  }
  uint64_t run() {
    b.end();
    backend_execute(start);
    renderer_sync();
    return start;
  }
};
