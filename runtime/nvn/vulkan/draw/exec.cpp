// The command-list walk. Command memory is guest memory, which the game, its cheats and its plugins may
// write at will, so the walk trusts nothing in it: a record must lie whole in the 4 GiB window, a length
// under the header or off the 8-byte grid ends the list (it would re-run or overlap records), counts are
// bounded by the payload the record really has, and every write into guest memory is range-checked.
// State records only copy bytes into `st`; Vulkan state is derived from it at the next draw or clear.
#include "nvn/vulkan/draw/exec.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "nvn/nvn_device.h"
#include "nvn/nvn_frame.h"
#include "nvn/vulkan/draw/compute.h"
#include "nvn/vulkan/textures/copies.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/exec_stats.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

nvn_state st;
uint64_t cur_rec;

#ifndef VORN_EXEC_RECORD_LIMIT
#define VORN_EXEC_RECORD_LIMIT 10000000  // the fuzz target lowers it so that endless lists stay quick
#endif
// Fills and moves may cover the whole window; the fuzz target bounds them to keep its memory small.
#ifndef VORN_EXEC_MAX_GUEST_BYTES
#define VORN_EXEC_MAX_GUEST_BYTES (1ull << 32)
#endif
enum : uint64_t { EXEC_RECORD_LIMIT = VORN_EXEC_RECORD_LIMIT, EXEC_MAX_DEPTH = 8, EXEC_MAX_GUEST_BYTES = VORN_EXEC_MAX_GUEST_BYTES };

static uint64_t s_records;     // records executed in the current depth-0 walk
static uint64_t s_last_records;
static std::atomic<uint32_t> s_counter_logged;  // ReportCounter types already logged (bit per type)

void vk_exec_init() {
  memset(&st, 0, sizeof st);
  static const uint8_t blend[8] = {0, 2, 1, 2, 1, 1, 1, 0};
  for (uint64_t &b : st.blend) memcpy(&b, blend, 8);
  st.channel_mask = ~0u;
  static const uint8_t depth_stencil[8] = {0, 1, 2, 0, 0, 0, 0, 0};
  memcpy(&st.depth_stencil, depth_stencil, 8);
  static const uint8_t polygon[4] = {0, 1, 2, 0};
  memcpy(&st.polygon, polygon, 4);
  for (int k = 0; k < 16; k++) {
    st.viewports[k][2] = 1280;
    st.viewports[k][3] = 720;
    st.scissors[k][2] = st.scissors[k][3] = 16384;
    st.depth_ranges[k][1] = 1.0f;
  }
  st.stencil_write_mask[0] = st.stencil_write_mask[1] = 0xFF;
  st.stencil_value_mask[0] = st.stencil_value_mask[1] = 0xFF;
  cur_rec = 0;
}

uint64_t exec_records_run() { return s_last_records; }

namespace {

// One record as read out of guest memory: the header copied, the payload left in place (its length is
// the record's own, so a payload read can be bounded by it).
struct rec {
  nvn_cmd h;
  const uint8_t *payload;
  uint64_t payload_len;
};

// Number of whole `size`-byte entries the payload holds, capped at `want`.
uint64_t entries(const rec &r, uint64_t want, uint64_t size) { return std::min(want, r.payload_len / size); }

// Copies `size` bytes of payload into `to` when the payload holds them; a short payload leaves `to` as it was.
void take(const rec &r, void *to, uint64_t size) {
  if (r.payload_len >= size) memcpy(to, r.payload, size);
}

// Opcodes 12-16, 20-22: `count` entries of `size` bytes from slot `first` on into a row of `slots`.
void fill_slots(const rec &r, uint64_t first, uint64_t count, void *row, uint64_t slots, uint64_t size) {
  if (first >= slots) return;
  uint64_t n = entries(r, std::min(count, slots - first), size);
  memcpy((uint8_t *)row + first * size, r.payload, n * size);
}

void set_render_targets(const rec &r) {
  nvn_rt_block block;
  if (r.payload_len < sizeof block) return;
  memcpy(&block, r.payload, sizeof block);
  uint8_t before[sizeof block + 4];
  auto pack = [](uint8_t *out) {
    nvn_rt_block b = {};
    memcpy(b.color, st.color, sizeof b.color);
    memcpy(b.color_view, st.color_view, sizeof b.color_view);
    memcpy(b.color_has_view, st.color_has_view, sizeof b.color_has_view);
    b.depth = st.depth;
    b.depth_view = st.depth_view;
    b.depth_has_view = st.depth_has_view;
    memcpy(out, &b, sizeof b);
    memcpy(out + sizeof b, &st.ncolor, 4);
  };
  pack(before);
  uint32_t n = (uint32_t)std::min<uint64_t>(r.h.w[0], 8);
  memset(st.color, 0, sizeof st.color);
  memset(st.color_view, 0, sizeof st.color_view);
  memset(st.color_has_view, 0, sizeof st.color_has_view);
  st.ncolor = n;
  for (uint32_t i = 0; i < n; i++) {
    st.color[i] = block.color[i];
    st.color_view[i] = block.color_view[i];
    st.color_has_view[i] = block.color_has_view[i];
  }
  st.depth = block.depth;
  st.depth_view = block.depth_view;
  st.depth_has_view = block.depth_has_view;
  uint8_t after[sizeof before];
  pack(after);
  if (memcmp(before, after, sizeof before) != 0) st.targets_changed = 1;
}

void stencil_value(const rec &r) {
  uint32_t *field = r.h.w[6] == 0 ? st.stencil_ref : r.h.w[6] == 1 ? st.stencil_write_mask : st.stencil_value_mask;
  if (r.h.w[0] & 1) field[0] = (uint32_t)r.h.w[1];
  if (r.h.w[0] & 2) field[1] = (uint32_t)r.h.w[1];
}

void depth_clamp(const rec &r) {
  uint8_t on = r.h.w[0] != 0;
  static const bool verbose = getenv("VORN_DUMP_VERBOSE") != nullptr;
  static int lines;
  if (verbose && on != st.depth_clamp_on && lines < 20) {
    lines++;
    log_printf("[vk] depth clamp -> %d\n", on);
  }
  st.depth_clamp_on = on;
}

void clear_buffer(const rec &r) {
  uint64_t address = r.h.w[0], size = r.h.w[1] & ~3ull;
  uint32_t value = (uint32_t)r.h.w[2];
  if (!address || size > EXEC_MAX_GUEST_BYTES || !nvn_in_window(address, size)) return;
  uint8_t *p = nvn_mem(address);
  for (uint64_t k = 0; k < size; k += 4) memcpy(p + k, &value, 4);
  gcopy_gen++;
}

void copy_buffer(const rec &r) {
  uint64_t from = r.h.w[0], to = r.h.w[1], size = r.h.w[2];
  if (size > EXEC_MAX_GUEST_BYTES || !nvn_in_window(from, size) || !nvn_in_window(to, size)) return;
  memmove(nvn_mem(to), nvn_mem(from), size);
  gcopy_gen++;
}

void update_uniforms(const rec &r) {
  uint64_t to = r.h.w[0] + r.h.w[2], size = r.h.w[3];
  // The front end never records more payload than it copied; a larger count would read past the record.
  if (r.h.w[2] > (1ull << 32) || size > r.payload_len || !nvn_in_window(to, size)) return;
  memcpy(nvn_mem(to), r.payload, size);
  gcopy_gen++;
}

void fence_sync(const rec &r) {
  uint64_t object = r.h.w[0];
  // The sync object is a guest address: it must lie in the window before its record is looked up.
  if (!object || !nvn_in_window(object, 8)) return;
  nvn_sync_set_seq((uint32_t)object, renderer_fence_seq());
}

void report_counter(const rec &r) {
  uint64_t type = r.h.w[0], address = r.h.w[1];
  if (type < 32 && !(s_counter_logged.fetch_or(1u << type) & (1u << type)))
    log_printf("[nvn] ReportCounter type %u\n", (unsigned)type);
  if (address < 1 || address > 0xFFFFFFF0ull) return;
  // The console GPU's timer runs at 19.2 MHz: ns x 384 / 625 ticks.
  uint64_t ns = plat_now_ns();
  uint64_t words[2] = {0, (uint64_t)((unsigned __int128)ns * 384 / 625)};
  memcpy(nvn_mem(address), words, 16);
}

// The texture references of a copy record's payload (copied out: guest memory may change under them);
// false when the payload is too short to hold `n`.
bool tex_refs(const rec &r, nvn_tex_ref *refs, uint32_t n) {
  if (r.payload_len < n * sizeof(nvn_tex_ref)) return false;
  memcpy(refs, r.payload, n * sizeof(nvn_tex_ref));
  return true;
}

void copy_record(const rec &r) {
  nvn_tex_ref refs[2];
  switch (r.h.op) {
    case NVN_OP_COPY_BUFFER_TO_TEXTURE:
      if (tex_refs(r, refs, 1)) copy_buffer_to_texture(r.h.w[0], refs[0]);
      break;
    case NVN_OP_COPY_TEXTURE_TO_BUFFER:
      if (tex_refs(r, refs, 1)) copy_texture_to_buffer(refs[0], r.h.w[3]);
      break;
    case NVN_OP_COPY_TEXTURE_TO_TEXTURE:
      // Bit 0 of the copy flags asks for filtering.
      if (tex_refs(r, refs, 2)) copy_texture(refs[0], refs[1], (r.h.w[6] & 1) != 0);
      break;
    case NVN_OP_DOWNSAMPLE:
      if (tex_refs(r, refs, 2)) copy_texture(refs[0], refs[1], true);
      break;
    default: break;
  }
}

// Runs one record that is not a jump, call or end.
void exec_record(const rec &r) {
  const uint64_t *w = r.h.w;
  switch (r.h.op) {
    case NVN_OP_BIND_PROGRAM: st.program = w[0]; break;
    case NVN_OP_BIND_BLEND:
      if (r.payload_len >= NVN_BLEND_BYTES) memcpy(&st.blend[r.payload[0] & 7], r.payload, 8);
      break;
    case NVN_OP_BIND_CHANNEL_MASK: take(r, &st.channel_mask, 4); break;
    case NVN_OP_BIND_COLOR: take(r, &st.color_state, 4); break;
    case NVN_OP_BIND_DEPTH_STENCIL: take(r, &st.depth_stencil, 8); break;
    case NVN_OP_BIND_MULTISAMPLE: take(r, st.multisample, 24); break;
    case NVN_OP_BIND_POLYGON: take(r, &st.polygon, 4); break;
    case NVN_OP_BIND_VERTEX_ATTRIBS:
      st.nvertex_attribs = (uint32_t)entries(r, std::min<uint64_t>(w[0], 16), 4);
      memcpy(st.vertex_attribs, r.payload, 4ull * st.nvertex_attribs);
      break;
    case NVN_OP_BIND_VERTEX_STREAMS:
      st.nvertex_streams = (uint32_t)entries(r, std::min<uint64_t>(w[0], 16), 8);
      memcpy(st.vertex_streams, r.payload, 8ull * st.nvertex_streams);
      break;
    case NVN_OP_BIND_VERTEX_BUFFERS: fill_slots(r, w[0], w[1], st.vertex_buffers, 16, 16); break;
    case NVN_OP_BIND_UNIFORM_BUFFERS:
      if (w[0] <= 5) fill_slots(r, w[1], w[2], st.uniform_buffers[w[0]], 18, 16);
      break;
    case NVN_OP_BIND_STORAGE_BUFFERS:
      if (w[0] <= 5) fill_slots(r, w[1], w[2], st.storage_buffers[w[0]], 16, 16);
      break;
    case NVN_OP_BIND_TEXTURES:
      if (w[0] <= 5) fill_slots(r, w[1], w[2], st.textures[w[0]], 32, 8);
      break;
    case NVN_OP_BIND_IMAGES:
      if (w[0] <= 5) fill_slots(r, w[1], w[2], st.images[w[0]], 8, 8);
      break;
    case NVN_OP_SET_TEXTURE_POOL: st.texture_pool = w[0]; break;
    case NVN_OP_SET_SAMPLER_POOL: st.sampler_pool = w[0]; break;
    case NVN_OP_SET_RENDER_TARGETS: set_render_targets(r); break;
    case NVN_OP_SET_VIEWPORTS: fill_slots(r, w[0], w[1], st.viewports, 16, 16); break;
    case NVN_OP_SET_SCISSORS: fill_slots(r, w[0], w[1], st.scissors, 16, 16); break;
    case NVN_OP_SET_DEPTH_RANGES: fill_slots(r, w[0], w[1], st.depth_ranges, 16, 8); break;
    case NVN_OP_SET_BLEND_COLOR: take(r, st.blend_color, 16); break;
    case NVN_OP_SET_STENCIL_VALUE: stencil_value(r); break;
    case NVN_OP_SET_PRIMITIVE_RESTART:
      st.restart_enable = w[0] != 0;
      st.restart_index = (uint32_t)w[1];
      break;
    case NVN_OP_SET_ALPHA_REF: st.alpha_ref = r.h.f[0]; break;
    case NVN_OP_SET_POLYGON_OFFSET_CLAMP: memcpy(st.polygon_offset, r.h.f, 12); break;
    case NVN_OP_SET_DEPTH_CLAMP: depth_clamp(r); break;
    case NVN_OP_CLEAR_COLOR:
      draw_snapshots_stale();
      if (r.payload_len >= 16) {
        uint32_t value[4];
        memcpy(value, r.payload, 16);
        if (w[0] < 8) clear((int)w[0], (uint32_t)w[5], value, (uint32_t)w[2], false, false, 0, 0, 0.0f);
      }
      break;
    case NVN_OP_CLEAR_DEPTH_STENCIL:
      draw_snapshots_stale();
      // The stencil is cleared only under a nonzero mask; the pass clears only the aspects its target has.
      clear(-1, 0, nullptr, 0, w[0] != 0, (w[2] & 0xFF) != 0, (uint32_t)w[1], (uint32_t)w[2], r.h.f[0]);
      break;
    case NVN_OP_CLEAR_TEXTURE: {
      uint64_t texture = 0;
      take(r, &texture, 8);
      if (texture) draw_snapshots_stale();
      clear_texture(r.payload, r.payload_len, (uint32_t)w[4], (uint32_t)w[6]);
      break;
    }
    case NVN_OP_CLEAR_BUFFER: clear_buffer(r); break;
    case NVN_OP_COPY_BUFFER_TO_BUFFER: copy_buffer(r); break;
    case NVN_OP_COPY_BUFFER_TO_TEXTURE:
    case NVN_OP_COPY_TEXTURE_TO_BUFFER:
    case NVN_OP_COPY_TEXTURE_TO_TEXTURE:
    case NVN_OP_DOWNSAMPLE: copy_record(r); break;
    case NVN_OP_UPDATE_UNIFORMS: update_uniforms(r); break;
    case NVN_OP_DRAW_ARRAYS: draw((const uint8_t *)&r.h, false); break;
    case NVN_OP_DRAW_ELEMENTS: draw((const uint8_t *)&r.h, true); break;
    case NVN_OP_DISPATCH:
      draw_snapshots_stale();
      dispatch_compute(w[0], w[1], w[2]);
      break;
    case NVN_OP_FENCE_SYNC: fence_sync(r); break;
    case NVN_OP_REPORT_COUNTER: report_counter(r); break;
    case NVN_OP_COPY_STRIDES:
      st.copy_row_stride = w[0];
      st.copy_image_stride = w[1];
      break;
    default: break;  // the draw, clear, copy and compute stages take their records here as they land
  }
}

}  // namespace

static void walk(uint64_t addr, int depth) {
  for (;;) {
    if (s_records >= EXEC_RECORD_LIMIT) return;
    s_records++;
    if (!nvn_in_window(addr, NVN_CMD_HEADER)) return;
    rec r;
    memcpy(&r.h, nvn_mem(addr), sizeof r.h);
    if (r.h.length < NVN_CMD_HEADER || r.h.length % 8 || !nvn_in_window(addr, r.h.length)) return;
    cur_rec = addr;
    r.payload = nvn_mem(addr) + NVN_CMD_HEADER;
    r.payload_len = r.h.length - NVN_CMD_HEADER;
    if (r.h.op == NVN_OP_END) return;
    if (r.h.op == NVN_OP_JUMP) {
      addr = r.h.w[0];
      continue;
    }
    if (r.h.op == NVN_OP_CALL) {
      if (depth < (int)EXEC_MAX_DEPTH) {
        uint64_t n = entries(r, r.h.w[0], 8);
        for (uint64_t k = 0; k < n; k++) {
          uint64_t handle;
          memcpy(&handle, r.payload + 8 * k, 8);  // the payload is guest memory a nested list may rewrite
          walk(handle, depth + 1);
          if (s_records >= EXEC_RECORD_LIMIT) return;
        }
      }
    } else if (r.h.op <= NVN_OP_LAST) {
      exec_record(r);
    }
    addr += r.h.length;
  }
}

void exec_list(uint64_t addr, int depth) {
  if (depth == 0) s_records = 0;
  walk(addr, depth);
  if (depth == 0) s_last_records = s_records;
}

void backend_execute(uint64_t list) {
  vk_lock();
  plist_drain_matches();
  uint64_t t0 = plat_now_ns();
  exec_list(list, 0);
  uint64_t t1 = plat_now_ns();
  stat_exec_ns += t1 - t0;
  vk_end_pass();
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  // Still under the lock: the render thread's plain counters are read and reset here.
  vk_stats_after_execute(vk_frame_counter(), t1);
  vk_unlock();
}
