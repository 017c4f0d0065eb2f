// libFuzzer target for the texture, sampler, pool, state and program calls on guest input. Each input
// is a texture builder, a view, a region, strides and a shader array, all fuzzed, followed by a script
// of calls on them. Guest memory is the whole 4 GiB window, so only host accesses outside it or outside
// a live record (or a pool's entries) are faults ASan reports.
#include <sys/mman.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hle.h"
#include "nvn/nvn_frame.h"
#include "nvn/nvn_texture.h"
#include "nvn/texdec/tegra_layout.h"
#include "fuzz_seeds.h"

// ---- The neighbours these sources call, reduced to this harness ----
uint8_t *g_guest_base;
void log_printf(const char *, ...) {}
void plat_commit(void *, size_t) {}
void kernel_log_guest_stack(const char *, const guest_cpu *) {}
#include "../nvn/nvn_neighbour_stubs.h"

extern "C" const hle_impl __start_hle_impls[], __stop_hle_impls[];

namespace {

enum : uint32_t {
  ARENA = 0x10000000, BUILDER = ARENA, VIEW = ARENA + 0x100, REGION = ARENA + 0x200, TEXTURE = ARENA + 0x300,
  SHADERS = ARENA + 0x400, PROGRAM = ARENA + 0x500, TPOOL = ARENA + 0x600, SPOOL = ARENA + 0x700,
  STATE = ARENA + 0x800, MEMPOOL = ARENA + 0x900, PB = ARENA + 0xA00, STACK = ARENA + 0xF000,
  STORAGE = 0x20000000, STORAGE_BYTES = 64u << 20,
};

host_fn find(const char *name) {
  for (const hle_impl *i = __start_hle_impls; i < __stop_hle_impls; i++)
    if (i->name && strcmp(i->name, name) == 0) return i->fn;
  abort();
}
void call(const char *name, std::vector<uint32_t> r) {
  static std::vector<std::pair<const char *, host_fn>> cache;
  host_fn fn = nullptr;
  for (auto &c : cache)
    if (c.first == name) fn = c.second;
  if (!fn) cache.push_back({name, fn = find(name)});
  guest_cpu c;
  memset(&c, 0, sizeof c);
  for (size_t k = 0; k < r.size() && k < 4; k++) c.r[k] = r[k];
  for (size_t k = 4; k < r.size(); k++) memcpy(g_guest_base + STACK + 4 * (k - 4), &r[k], 4);
  c.r[GUEST_SP] = STACK;
  fn(&c);
}

// The harness's two pools, as their objects named them once set up (fuzzed calls may write over the objects).
nvn_desc_pool *s_pools[2];

// The pools live as long as the process, as a game's do, and only the live-record slabs (mapped memory,
// which leak detection does not scan) point at their entries: the harness frees them on the way out.
void free_pools() {
  for (nvn_desc_pool *&p : s_pools) {
    if (!p) continue;
    free((void *)(uintptr_t)p->entries);
    p->entries = 0, p->count = 0;
    p = nullptr;
  }
}

void setup() {
  g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (g_guest_base == MAP_FAILED) abort();
  call("nvnMemoryPoolBuilderSetDefaults", {PB});
  call("nvnMemoryPoolBuilderSetStorage", {PB, STORAGE, STORAGE_BYTES});
  call("nvnMemoryPoolInitialize", {MEMPOOL, PB});
  call("nvnTexturePoolInitialize", {TPOOL, MEMPOOL, 0, 64});
  call("nvnSamplerPoolInitialize", {SPOOL, MEMPOOL, 0x10000, 16});
  call("nvnProgramInitialize", {PROGRAM});
  memcpy(&s_pools[0], g_guest_base + TPOOL, 8);
  memcpy(&s_pools[1], g_guest_base + SPOOL, 8);
  atexit(free_pools);
}

const char *const k_state_calls[] = {
    "nvnBlendStateSetBlendFunc",          "nvnChannelMaskStateSetChannelMask", "nvnChannelMaskStateGetChannelMask",
    "nvnColorStateSetBlendEnable",        "nvnColorStateGetBlendEnable",       "nvnDepthStencilStateSetStencilOp",
    "nvnDepthStencilStateGetStencilOp",   "nvnDepthStencilStateSetStencilFunc", "nvnVertexAttribStateSetFormat",
    "nvnVertexAttribStateSetStreamIndex", "nvnMultisampleStateSetSamples",     "nvnSamplerBuilderSetLodClamp",
};

uint32_t word(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
// A pointer argument from one byte: null, into the arena, or near the top of the window.
uint32_t pointer(uint8_t b, uint32_t base) {
  switch (b & 3) {
    case 0: return 0;
    case 1: return base;
    case 2: return 0xFFFFFFF0u + (b >> 4);
    default: return ARENA + ((uint32_t)b << 6);
  }
}

}  // namespace

// Seeds: builders the API's own setters write (defaults, a 2D size, storage in the pool) for one
// format of each block shape and size, 2D and 2D-array, a view of the first level, the whole picture's
// region, and a script that reads, writes and registers the texture, registers a sampler, sets the
// shaders and touches each state object.
void fuzz_write_seeds() {
  setup();
  const char script[] = {0, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 3, 5, 1, 1, 4, 9, 1, 0,
                         5, 1, 1, 0, 6, 3, 1, 7, 6, 8, 1, 2, 7, 0, 0, 0};
  std::string shapes;
  int n = 0;
  for (uint32_t format = 0; format < 256 && n < 24; format++) {
    const nvn_format_row *row = nvn_format_info(format);
    if (!row) continue;
    std::string shape = {(char)row->block_width, (char)row->block_height, (char)row->bytes, ';'};
    if (shapes.find(shape) != std::string::npos) continue;
    shapes += shape;
    for (uint32_t target : {1u, 5u}) {  // 2D, 2D array
      call("nvnTextureBuilderSetDefaults", {BUILDER});
      call("nvnTextureBuilderSetSize2D", {BUILDER, 64, 32});
      call("nvnTextureBuilderSetStorage", {BUILDER, MEMPOOL, 0x4000});
      nvn_wr32((uint32_t)BUILDER + (uint32_t)NVN_TB_TARGET, target);
      nvn_wr32((uint32_t)BUILDER + (uint32_t)NVN_TB_FORMAT, format);
      nvn_wr32((uint32_t)BUILDER + (uint32_t)NVN_TB_LEVELS, 3);
      if (target == 5) nvn_wr32((uint32_t)BUILDER + (uint32_t)NVN_TB_DEPTH, 4);
      call("nvnTextureViewSetDefaults", {VIEW});
      call("nvnTextureViewSetLevels", {VIEW, 0, 1});
      std::string b((const char *)g_guest_base + BUILDER, 96);
      b[56] |= 1;  // the harness puts its pool there
      b.append((const char *)g_guest_base + VIEW, 40);
      int32_t region[6] = {0, 0, 0, 64, 32, 1};
      b.append((const char *)region, sizeof region);
      uint32_t strides[2] = {64u * row->bytes, 0};
      b.append((const char *)strides, sizeof strides);
      std::string shaders(48, '\0');
      shaders[0] = shaders[16] = 1;
      b += shaders;
      b.append(script, sizeof script);
      fuzz_seed("format_" + std::to_string(format) + "_target_" + std::to_string(target), b);
      n++;
    }
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (!g_guest_base) setup();
  // 96 bytes of builder, 40 of view, 24 of region, 8 of strides, 48 of shader array: 216 bytes, zero
  // when the input is shorter; then the script.
  std::vector<uint8_t> padded(input, input + size);
  if (padded.size() < 216) padded.resize(216);
  const uint8_t *data = padded.data();
  size = padded.size();
  memcpy(g_guest_base + BUILDER, data, 96);
  // Dimensions stay small enough for a fast run; everything else is as the input says.
  uint32_t dims[3] = {word(data + 16) & 1023, word(data + 20) & 1023, word(data + 24) & 15};
  memcpy(g_guest_base + BUILDER + 16, dims, 12);
  uint64_t pool_object = MEMPOOL, offset = word(data + 64) & (STORAGE_BYTES - 1);
  if (data[56] & 1) memcpy(g_guest_base + BUILDER + 56, &pool_object, 8);
  memcpy(g_guest_base + BUILDER + 64, &offset, 8);
  memcpy(g_guest_base + VIEW, data + 96, 40);
  memcpy(g_guest_base + REGION, data + 136, 24);
  uint32_t row_stride = word(data + 160), image_stride = word(data + 164);
  memcpy(g_guest_base + SHADERS, data + 168, 48);
  // The shader array's code addresses point into the input's own bytes (copied to the arena).
  for (uint32_t k = 0; k < 3; k++) {
    uint64_t code = data[168 + 16 * k] & 1 ? ARENA + 0x1000 : 0xFFFFFFFCu;
    memcpy(g_guest_base + SHADERS + 16 * k, &code, 8);
  }
  size_t rest = size - 216;
  memcpy(g_guest_base + ARENA + 0x1000, data + 216, rest < 0x2000 ? rest : 0x2000);

  call("nvnTextureInitialize", {TEXTURE, BUILDER});
  call("nvnTextureBuilderGetStorageSize", {BUILDER});
  for (size_t at = 216; at + 4 <= size; at += 4) {
    const uint8_t *p = data + at;
    uint32_t a = p[1], b = p[2], c = p[3];
    switch (p[0] % 8) {
      case 0: call("nvnTextureReadTexels", {TEXTURE, pointer(a, VIEW), pointer(b, REGION), pointer(c, STORAGE + 0x100000)}); break;
      case 1:
        call("nvnTextureReadTexelsStrided",
             {TEXTURE, pointer(a, VIEW), pointer(b, REGION), pointer(c, STORAGE + 0x100000), row_stride, image_stride});
        break;
      case 2: call("nvnTextureWriteTexels", {TEXTURE, pointer(a, VIEW), pointer(b, REGION), pointer(c, ARENA + 0x1000)}); break;
      case 3: call("nvnTexturePoolRegisterTexture", {TPOOL, a | b << 8 | c << 16 | (a & 0x80u) << 24, pointer(b, TEXTURE), pointer(c, VIEW)}); break;
      case 4: call("nvnSamplerPoolRegisterSamplerBuilder", {SPOOL, a - 8, pointer(b, BUILDER)}); break;
      case 5: call("nvnProgramSetShaders", {PROGRAM, a % 5, pointer(b, SHADERS)}); break;
      case 6: call(k_state_calls[a % (sizeof k_state_calls / sizeof *k_state_calls)], {pointer(b, STATE), c, word(p), c << 24, 3, 4, 5}); break;
      default: call("nvnTextureGetStorageSize", {TEXTURE}); break;
    }
  }
  call("nvnTextureFinalize", {TEXTURE});
  return 0;
}
