// Vertex and index data of a draw (see vertex.h).
#include "nvn/vulkan/draw/vertex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "nvn/nvn_frame.h"
#include "nvn/vulkan/draw/exec_stats.h"
#include "nvn/vulkan/textures/textures.h"
#include "shell/log.h"
#include "shell/plat.h"

// Turns guest index and vertex data into buffers the GPU can bind for one draw. The index
// functions copy or expand the indices and also find vertex_end, which vk_vertex_stream uses to
// size streams whose declared size is absent or large. A stream is looked up in the tail cache,
// then for whole declared buffers in the device cache, and last in the copy cache; new results are
// noted in the tail cache for later streams with the same end. Tail and copy entries count only
// while their generation equals gcopy_gen, while device buffers last until they are evicted.
uint64_t stat_copy_bytes;
std::atomic<uint64_t> stat_vc_hits, stat_vc_refresh;

bool vk_mode_converted(int mode) { return mode == 6 || mode == 7 || mode == 9; }

// Index i as 32 bits, whatever the source width. With no source it counts up from first, so
// expand_indices serves indexed and plain draws alike. memcpy is used because guest indices need
// not be aligned.
static uint32_t index_at(const uint8_t *src, int type, uint32_t i, uint32_t first) {
  if (!src) return first + i;
  if (type == 0) return src[i];
  if (type == 1) {
    uint16_t v;
    memcpy(&v, src + i * 2, 2);
    return v;
  }
  uint32_t v;
  memcpy(&v, src + (uint64_t)i * 4, 4);
  return v;
}

uint32_t *expand_indices(int mode, uint32_t count, const uint8_t *src, int type, uint32_t first, uint32_t *out_count) {
  // Ten quad indices make 2 whole quads, so 4 triangles, and the last 2 indices are dropped. A fan
  // or polygon of 10 makes 8 triangles, and fewer than 3 indices make none.
  uint64_t tris = mode == 7 ? (uint64_t)(count / 4) * 2 : count >= 3 ? count - 2 : 0;
  // Twelve bytes a triangle. The spare 4 bytes keep the size above zero, so a null result means
  // failure and not an empty draw, and bind_expanded copies them too.
  uint32_t *out = (uint32_t *)malloc(tris * 12 + 4);
  uint32_t n = 0;
  if (!out) {
    *out_count = 0;
    return nullptr;
  }
  if (mode == 7) {
    for (uint32_t q = 0; q + 4 <= count; q += 4) {
      uint32_t i0 = index_at(src, type, q, first), i1 = index_at(src, type, q + 1, first);
      uint32_t i2 = index_at(src, type, q + 2, first), i3 = index_at(src, type, q + 3, first);
      // Quad 0 1 2 3 becomes triangles 0 1 2 and 0 2 3, which share a diagonal and keep the
      // winding of the quad.
      uint32_t six[6] = {i0, i1, i2, i0, i2, i3};
      memcpy(out + n, six, sizeof six);
      n += 6;
    }
  } else {
    // The fan turns around its first vertex: 5 indices give 0 1 2, 0 2 3 and 0 3 4. With a count
    // of 0 the source is not read.
    uint32_t i0 = count ? index_at(src, type, 0, first) : 0;
    for (uint32_t j = 0; j + 3 <= count; j++) {
      out[n++] = i0;
      out[n++] = index_at(src, type, j + 1, first);
      out[n++] = index_at(src, type, j + 2, first);
    }
  }
  *out_count = n;
  return out;
}

// Expanded indices go to transient memory as 32-bit indices.
static void bind_expanded(uint32_t *idx, uint32_t n, vk_index_binding *out) {
  // The extra 4 bytes are the spare word of expand_indices, so the copy stays inside the array and
  // is not empty when n is 0.
  vk_span sp = vk_transient_copy(idx, (uint64_t)n * 4 + 4, 4);
  // The fields are set one by one because vk_nonindexed_data has already stored vertex_end in the
  // same record.
  out->buf = sp.buf;
  out->offset = sp.offset;
  out->type = VK_INDEX_TYPE_UINT32;
  out->count = n;
  out->host = sp.ptr;
}

static void log_skip(const char *what, uint64_t address, uint64_t bytes) {
  // One counter for every kind of skip: after 20 messages in total the log stays quiet.
  static int told;
  if (told++ < 20) log_printf("[vk] %s at %#llx needs %llu bytes: draw skipped\n", what, (unsigned long long)address,
                              (unsigned long long)bytes);
}

bool vk_index_data(int mode, uint32_t count, uint64_t address, int type, bool restart_on, uint32_t restart,
                   int32_t base_vertex, vk_index_binding *out) {
  *out = {};
  if (type < 0 || type > 2) return false;
  // Types 0, 1 and 2 give 1, 2 and 4 bytes, which is why the type is checked before the shift.
  uint32_t size = 1u << type;
  uint64_t bytes = (uint64_t)count * size;
  if (address < 1 || address > 0xFFFFFFFFull || !nvn_in_window(address, bytes)) return false;
  // The count is guest data: a buffer the size of guest memory would only end in a failed allocation.
  if (bytes > VK_INDEX_CAP) {
    log_skip("index buffer", address, bytes);
    return false;
  }
  if (!restart_on) restart = 0xFFFFFFFFu;
  const uint8_t *src = nvn_mem(address);
  uint64_t largest = 0;
  bool any = false;
  if (vk_mode_converted(mode)) {
    uint32_t n;
    uint32_t *idx = expand_indices(mode, count, src, type, 0, &n);
    if (!idx) return false;
    // The scan runs over the expanded indices, so source indices that were dropped as an
    // incomplete quad do not raise vertex_end.
    for (uint32_t i = 0; i < n; i++) largest = std::max<uint64_t>(largest, idx[i]), any = true;
    bind_expanded(idx, n, out);
    free(idx);
  } else if (type == 0) {
    // 8-bit indices are widened to 16 bits, since binding them directly needs an optional Vulkan
    // feature.
    vk_span sp = vk_transient((uint64_t)count * 2 + 4, 4);
    uint16_t *w = (uint16_t *)sp.ptr;
    for (uint32_t i = 0; i < count; i++) {
      uint16_t v = src[i];
      if (restart_on && v == 255) {
        // 0xFFFF is the value at which Vulkan restarts a strip with 16-bit indices. It is kept out
        // of the largest index, or one restart would stretch the vertex range to 65536.
        v = 0xFFFF;
      } else {
        largest = std::max<uint64_t>(largest, v);
        any = true;
      }
      w[i] = v;
    }
    *out = {sp.buf, sp.offset, VK_INDEX_TYPE_UINT16, count, 0, sp.ptr};
  } else {
    vk_span sp = vk_transient(bytes + 4, 4);
    memcpy(sp.ptr, src, bytes);
    // index_at zero-extends 16-bit values, so the restart value is cut to its low half to be
    // comparable.
    uint32_t skip = type == 1 ? (restart & 0xFFFF) : restart;
    for (uint32_t i = 0; i < count; i++) {
      uint32_t v = index_at(src, type, i, 0);
      if (v == skip) continue;
      largest = std::max<uint64_t>(largest, v);
      any = true;
    }
    *out = {sp.buf, sp.offset, type == 1 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32, count, 0, sp.ptr};
  }
  // Largest index 99 with base vertex 20 gives 120. A negative base is not subtracted, so the
  // result is then an upper bound; no index at all gives 0.
  out->vertex_end = any ? largest + (base_vertex > 0 ? (uint64_t)base_vertex : 0) + 1 : 0;
  return true;
}

bool vk_nonindexed_data(int mode, uint32_t count, uint32_t first, vk_index_binding *out) {
  *out = {};
  out->count = count;
  out->vertex_end = (uint64_t)first + count;
  // For modes Vulkan draws itself the buffer stays null, and the draw goes out without indices.
  if (!vk_mode_converted(mode)) return true;
  if ((uint64_t)count * 4 > VK_INDEX_CAP) {
    log_skip("expanded draw", first, (uint64_t)count * 4);
    return false;
  }
  uint32_t n;
  // The first vertex is already inside the generated indices: quads from 10 start with 10, 11, 12,
  // 10, 12, 13.
  uint32_t *idx = expand_indices(mode, count, nullptr, 0, first, &n);
  if (!idx) return false;
  bind_expanded(idx, n, out);
  free(idx);
  return true;
}

// ---- Copy cache and tail cache ----

namespace {

// A guest range copied to transient memory. A stale generation makes the entry worthless without
// any clearing of the table.
struct copy_entry {
  uint64_t address, length, gen;
  vk_span span;
};
// Direct mapped: a range that hashes to a used slot replaces the entry there, and the older range
// is copied again if asked for.
copy_entry gcopy[4096];
// Like copy_entry, but found by the end of the range, so a request may start later than the copy
// does.
struct tail_entry {
  uint64_t start, end, gen;
  vk_span span;
};
tail_entry vtail[1024];

uint32_t gcopy_slot(uint64_t address, uint64_t length) {
  uint64_t k = (address * 0x9e3779b97f4a7c15ull) ^ (length * 0xc2b2ae3d27d4eb4full);
  k = (uint32_t)k;
  // The mask must stay one less than the size of gcopy, which has to be a power of two; vtail_slot
  // is tied to vtail in the same way.
  return (uint32_t)((k ^ (k >> 32)) & 4095);
}
uint32_t vtail_slot(uint64_t end) {
  uint64_t k = (uint32_t)(end * 0x9e3779b97f4a7c15ull);
  return (uint32_t)((k ^ (k >> 32)) & 1023);
}
// Ranges in device buffers are stamped with the copy generation too, so the next generation goes
// back to vcache, which asks again whether the game wrote to them.
void vtail_note(uint64_t start, uint64_t end, const vk_span &sp) { vtail[vtail_slot(end)] = {start, end, gcopy_gen, sp}; }

}  // namespace

vk_span gcopy_take(uint64_t address, uint64_t length) {
  copy_entry &c = gcopy[gcopy_slot(address, length)];
  if (c.gen == gcopy_gen && c.address == address && c.length == length && c.span.buf) return c.span;
  vk_span sp = vk_transient(length, 256);
  nvn_copy_in(sp.ptr, address, length);
  stat_copy_bytes += length;
  c = {address, length, gcopy_gen, sp};
  return sp;
}

// ---- Device vertex cache ----

namespace {

// A slot is free exactly when buf is null.
struct vc_entry {
  uint64_t address, length;
  uint64_t last_used, last_checked;  // submission numbers
  uint32_t gen;                      // page generation the copy is current with
  VkBuffer buf;
  VmaAllocation mem;
};
vc_entry vc_tab[VC_SLOTS];

uint32_t vc_slot(uint64_t address, uint64_t length) {
  uint64_t k = (address * 0x9e3779b97f4a7c15ull) ^ (length * 0xc2b2ae3d27d4eb4full);
  return (uint32_t)((k ^ (k >> 32)) & (VC_SLOTS - 1));
}

void vc_evict(vc_entry &e) {
  // Submitted commands may still read the buffer, so its destruction is deferred. The length has
  // to leave vc_bytes before the entry is cleared.
  vk_defer_buffer(e.buf, e.mem);
  vc_bytes -= e.length;
  e = {};
}

// Guest bytes [offset, offset + length) of the entry's range into its buffer, through transient memory,
// on the upload command buffer (which begins and ends with a full barrier).
void vc_copy(const vc_entry &e, uint64_t offset, uint64_t length) {
  uint64_t t0 = plat_now_ns();
  vk_span sp = vk_transient(length, 16);
  nvn_copy_in(sp.ptr, e.address + offset, length);
  VkBufferCopy c = {sp.offset, offset, length};
  vkCmdCopyBuffer(vk_upload_cmd(), sp.buf, e.buf, 1, &c);
  stat_copy_bytes += length;
  stat_upload_ns += plat_now_ns() - t0;
}

// Copies the pages written since generation `old`, as runs of adjacent pages; false when more than 64
// runs would be needed (the caller copies the whole range).
bool vc_copy_runs(const vc_entry &e, uint32_t old) {
  enum : uint64_t { PAGE = 4096 };
  uint64_t runs[64][2];
  int n = 0;
  uint64_t end = e.address + e.length;
  for (uint64_t page = e.address & ~(PAGE - 1); page < end; page += PAGE) {
    if (vk_page_gen(page) <= old) continue;
    // The first and last page are clipped to the range. For address 0x1800 and length 0x2000 the
    // pieces are 0x1800 to 0x2000, 0x2000 to 0x3000 and 0x3000 to 0x3800; if all were written they
    // merge into one run.
    uint64_t from = std::max(page, e.address), to = std::min(page + PAGE, end);
    if (n && runs[n - 1][1] == from) {
      runs[n - 1][1] = to;
      continue;
    }
    // Nothing has been recorded yet at this point, so the caller's whole copy does not repeat any
    // run.
    if (n == 64) return false;
    runs[n][0] = from;
    runs[n++][1] = to;
  }
  for (int i = 0; i < n; i++) vc_copy(e, runs[i][0] - e.address, runs[i][1] - runs[i][0]);
  return true;
}

// The least recently used entry of the whole table not used in this submission, or null.
vc_entry *vc_oldest(uint64_t now) {
  vc_entry *best = nullptr;
  // Buffers used in the current submission are passed over, because commands being recorded refer
  // to them.
  for (vc_entry &e : vc_tab)
    if (e.buf && e.last_used != now && (!best || e.last_used < best->last_used)) best = &e;
  return best;
}

}  // namespace

uint64_t vc_bytes;

bool vcache_read(VkBuffer buf, uint64_t n, uint8_t *out) {
  for (const vc_entry &e : vc_tab) {
    if (!buf || e.buf != buf || n > e.length) continue;
    VmaAllocationInfo info = {};
    // The buffer is a part of a larger memory block, so the mapping starts at the allocation's
    // offset in that block.
    vmaGetAllocationInfo(g_vk.vma, e.mem, &info);
    void *p = nullptr;
    if (vkMapMemory(g_vk.dev, info.deviceMemory, info.offset, n, 0, &p) != VK_SUCCESS) return false;
    memcpy(out, p, n);
    vkUnmapMemory(g_vk.dev, info.deviceMemory);
    return true;
  }
  return false;
}

// Finds or makes the device buffer of exactly this range. False leaves the stream to the transient
// copy, so a full table, a spent budget or a failed allocation costs speed and not the draw.
bool vcache(uint64_t address, uint64_t length, VkBuffer *out) {
  static const bool on = [] {
    const char *v = getenv("VORN_VK_VCACHE");
    return !(v && atoi(v) == 0);
  }();
  if (!on || length < VC_MIN || length > VC_MAX) return false;
  uint64_t now = vk_pending_seq();
  uint32_t slot = vc_slot(address, length);
  vc_entry *empty = nullptr, *lru = nullptr;
  for (uint32_t i = 0; i < 16; i++) {
    vc_entry &e = vc_tab[(slot + i) & (VC_SLOTS - 1)];
    // The search goes on past a free slot, since eviction can leave gaps before a matching entry.
    if (!e.buf) {
      if (!empty) empty = &e;
      continue;
    }
    if (e.address == address && e.length == length) {
      // The page tracker is asked once per entry and submission; later lookups in the same
      // submission take the answer as it stands.
      if (e.last_checked != now) {
        e.last_checked = now;
        uint32_t gen = 0, old = e.gen;
        int pc = vk_pages_changed(address, length, old, &gen);
        if (pc < 0) {
          // The range can no longer be watched: it is copied whole, and generation 0 forces
          // another whole copy if tracking returns.
          e.gen = 0;
          vc_copy(e, 0, length);
          stat_vc_refresh++;
        } else if (pc > 0) {
          e.gen = gen;
          if (old && vc_copy_runs(e, old)) {
            stat_vc_hits++;
          } else {
            vc_copy(e, 0, length);
          }
          stat_vc_refresh++;
        } else {
          stat_vc_hits++;
        }
      } else {
        stat_vc_hits++;
      }
      e.last_used = now;
      *out = e.buf;
      return true;
    }
    if (e.last_used != now && (!lru || e.last_used < lru->last_used)) lru = &e;
  }
  uint32_t gen = 0;
  // The generation is taken before the bytes are copied, so a page written later has a newer one
  // and is found by the next check.
  if (vk_pages_changed(address, length, 0, &gen) < 0) return false;  // an untracked range is not cached
  vc_entry *e = empty ? empty : lru;
  if (!e) return false;
  // The chosen slot is emptied first, so vc_oldest cannot pick it while it frees room for the
  // budget.
  if (!empty) vc_evict(*e);
  while (vc_bytes + length > VC_BUDGET) {
    vc_entry *old = vc_oldest(now);
    if (!old) return false;
    vc_evict(*old);
  }
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = length;
  bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  VmaAllocationInfo info = {};
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation mem = nullptr;
  if (vmaCreateBuffer(g_vk.vma, &bi, &ai, &buf, &mem, &info) != VK_SUCCESS) return false;
  *e = {address, length, now, now, gen, buf, mem};
  vc_bytes += length;
  vc_copy(*e, 0, length);
  stat_vc_refresh++;
  *out = buf;
  return true;
}

// A copy of 0x1000 to 0x1400 at buffer offset 512 also serves 0x1010 with length 0x3F0: same end,
// 16 bytes in, so offset 528. This is how attributes interleaved in one buffer share a copy.
bool vtail_find(uint64_t address, uint64_t length, vk_span *out) {
  const tail_entry &e = vtail[vtail_slot(address + length)];
  if (e.gen != gcopy_gen || e.end != address + length || address < e.start || !e.span.buf) return false;
  uint64_t d = address - e.start;
  *out = {e.span.buf, e.span.offset + d, e.span.ptr ? e.span.ptr + d : nullptr};
  return true;
}

bool vk_vertex_stream(uint32_t binding, const vk_stream &s, uint64_t vertex_end, uint32_t first_instance,
                      uint32_t instance_count, vk_span *out) {
  if (binding == 16) {
    const float one[4] = {0, 0, 0, 1};
    *out = vk_transient_copy(one, 16, 16);
    return true;
  }
  // Elements the draw reads times the stride, plus 256 bytes for the attributes of the last one.
  // First instance 2, 5 instances, divisor 2 and stride 16 give 4 elements and 320 bytes. A stride
  // of 0 reads one element over and over.
  uint64_t needed;
  if (!s.stride) needed = 256;
  else if (s.divisor) needed = ((uint64_t)first_instance + instance_count + s.divisor - 1) / s.divisor * s.stride + 256;
  else needed = (vertex_end > (1ull << 40) ? (1ull << 40) : vertex_end) * s.stride + 256;
  // Declared buffers up to the cap are taken whole, so that their streams share an end. A larger
  // one is cut to what is needed: 1000 vertices of 32 bytes take 32256 bytes of a 16 MiB buffer.
  uint64_t length = !s.size ? needed : s.size <= VK_STREAM_CAP ? s.size : std::min(needed, s.size);
  // Without a declared size only the largest index bounds the copy, and that is guest data.
  if (!s.size && length > VK_STREAM_CAP) {
    log_skip("vertex stream without a size", s.address, length);
    return false;
  }
  // A null or out-of-range stream reads 256 zero bytes, and the draw still goes ahead.
  if (!s.address || s.address >= (1ull << 32) || length > (1ull << 32) - s.address) {
    vk_span z = vk_transient(256, 16);
    memset(z.ptr, 0, 256);
    *out = z;
    return true;
  }
  const uint64_t window_end = 0x8000000ull + 0xA0000000ull;
  if (s.size && s.address + s.size <= window_end) {
    // The whole declared buffer is tried before the shortened length, whose end would differ from
    // draw to draw.
    if (vtail_find(s.address, s.size, out)) return true;
    VkBuffer b;
    if (vcache(s.address, s.size, &b)) {
      *out = {b, 0, nullptr};
      // The span has no host pointer, since the device buffer is not mapped; vtail_find passes
      // that null on.
      vtail_note(s.address, s.address + s.size, *out);
      return true;
    }
  }
  uint64_t L = length ? length : 16;
  if (vtail_find(s.address, L, out)) return true;
  *out = gcopy_take(s.address, L);
  vtail_note(s.address, s.address + L, *out);
  return true;
}
