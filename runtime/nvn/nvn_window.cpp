// Events over memory-pool storage, the window builder and the window: texture rotation on acquire, the
// crop rectangle, and the present call (plugins, then the renderer, then the pause step).
#include "nvn/nvn_device.h"
#include "nvn/nvn_frame.h"
#include "shell/log.h"

namespace {

// Callback handed to pause_frame by nvnQueuePresentTexture along with the picture it has just
// shown, so the same picture can be presented again without another guest call.
void present_again(void *picture) { g_nvn_world.backend_present(picture); }

}  // namespace

// ---- Event builder (16 bytes) and event (24 bytes) ----
NVN_FN(nvnEventBuilderSetDefaults) { nvn_zero_guest(cpu->r[0], NVN_EB_BYTES); }
// Both values are 32-bit registers stored as 64-bit fields, so the upper halves become zero. That
// is why the getters can read only the low word while nvnEventInitialize reads all eight bytes.
NVN_FN(nvnEventBuilderSetStorage) {
  nvn_wr64((uint64_t)cpu->r[0] + NVN_EB_POOL, cpu->r[1]);
  nvn_wr64((uint64_t)cpu->r[0] + NVN_EB_OFFSET, cpu->r[2]);
}
NVN_FN(nvnEventBuilderGetStorage) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_EB_POOL)); }
NVN_FN(nvnEventBuilderGetMemoryPool) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_EB_POOL)); }
NVN_FN(nvnEventBuilderGetMemoryOffset) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_EB_OFFSET)); }

// An event has no host record: the guest object holds everything. The address is worked out once
// here, so reading and signalling go straight to it without looking the pool up again; storage
// 0x10000 with offset 0x40 gives 0x10040. When the pool lookup fails, r0 is 0 and the event object
// is left untouched.
NVN_FN(nvnEventInitialize) {
  uint64_t event = cpu->r[0], builder = cpu->r[1];
  uint64_t pool_object = nvn_rd64(builder + NVN_EB_POOL), offset = nvn_rd64(builder + NVN_EB_OFFSET);
  nvn_pool *pool = NVN_POOL(pool_object);
  if (!pool) {
    nvn_ret32(cpu, 0);
    return;
  }
  nvn_wr64(event + NVN_EV_STORAGE, pool->storage + offset);
  nvn_wr64(event + NVN_EV_POOL, pool_object);
  nvn_wr64(event + NVN_EV_OFFSET, offset);
  nvn_ret32(cpu, 1);
}
NVN_NOTHING(nvnEventFinalize)
NVN_FN(nvnEventGetValue) { nvn_ret32(cpu, nvn_rd32(nvn_rd64((uint64_t)cpu->r[0] + NVN_EV_STORAGE))); }
// The value comes from r2; r1 is not read. The write happens during the call itself, so a
// following nvnEventGetValue already sees it.
NVN_FN(nvnEventSignal) { nvn_wr32(nvn_rd64((uint64_t)cpu->r[0] + NVN_EV_STORAGE), cpu->r[2]); }
NVN_FN(nvnEventGetMemoryPool) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_EV_POOL)); }
NVN_FN(nvnEventGetMemoryOffset) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_EV_OFFSET)); }

// ---- Window builder (40 bytes) ----
NVN_FN(nvnWindowBuilderSetDefaults) {
  uint64_t b = cpu->r[0];
  // Clearing starts at the native window field, so whatever lies before it in the builder survives
  // a reset to defaults.
  nvn_zero_guest(b + NVN_WB_NATIVE, NVN_WB_BYTES - NVN_WB_NATIVE);
  nvn_wr32(b + NVN_WB_INTERVAL, 1);
}
NVN_FN(nvnWindowBuilderSetDevice) { nvn_wr64((uint64_t)cpu->r[0] + NVN_WB_DEVICE, cpu->r[1]); }
NVN_FN(nvnWindowBuilderSetNativeWindow) { nvn_wr64((uint64_t)cpu->r[0] + NVN_WB_NATIVE, cpu->r[1]); }
NVN_FN(nvnWindowBuilderSetTextures) {
  uint64_t b = cpu->r[0];
  uint32_t count = cpu->r[1], textures = cpu->r[2];
  nvn_wr32(b + NVN_WB_COUNT, count);
  nvn_wr64(b + NVN_WB_TEXTURES, textures);
  // Gets the count as the guest gave it; the limit of 8 is applied only in nvnWindowInitialize.
  // The builder keeps just the array's address, so the guest array must stay intact until then.
  g_nvn_world.forge_nvn_window_textures(textures, (int32_t)count);
}
NVN_FN(nvnWindowBuilderSetPresentInterval) { nvn_wr32((uint64_t)cpu->r[0] + NVN_WB_INTERVAL, cpu->r[1]); }
NVN_FN(nvnWindowBuilderSetNumActiveTextures) { nvn_wr32((uint64_t)cpu->r[0] + NVN_WB_ACTIVE, cpu->r[1]); }
NVN_FN(nvnWindowBuilderGetDevice) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_WB_DEVICE)); }
NVN_FN(nvnWindowBuilderGetNativeWindow) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_WB_NATIVE)); }
NVN_FN(nvnWindowBuilderGetNumTextures) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_WB_COUNT)); }
NVN_FN(nvnWindowBuilderGetPresentInterval) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_WB_INTERVAL)); }
NVN_FN(nvnWindowBuilderGetNumActiveTextures) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_WB_ACTIVE)); }
// A negative index would read before the array: only 0 <= i < count names an entry.
NVN_FN(nvnWindowBuilderGetTexture) {
  uint64_t b = cpu->r[0];
  int32_t i = (int32_t)cpu->r[1], count = (int32_t)nvn_rd32(b + NVN_WB_COUNT);
  uint64_t textures = nvn_rd64(b + NVN_WB_TEXTURES);
  nvn_ret32(cpu, i >= 0 && i < count && textures ? nvn_rd32(textures + 4ull * i) : 0);
}

// ---- Window ----
// The active count never passes the texture count, so every index handed out can be presented.
static uint32_t active_count(int32_t wanted, uint32_t count) {
  // The count is taken as signed, so 0xFFFFFFFF is -1 and gives 0 instead of being cut to the
  // texture count. With 3 textures, a wish for 5 gives 3 and a wish for 2 gives 2.
  if (wanted <= 0) return 0;
  return (uint32_t)wanted < count ? (uint32_t)wanted : count;
}

NVN_FN(nvnWindowInitialize) {
  uint32_t object = cpu->r[0];
  uint64_t b = cpu->r[1];
  // The object is checked before the allocation, so a refused call leaves no record behind.
  nvn_window *w = object && nvn_in_window(object, 8) ? (nvn_window *)nvn_live_alloc(NVN_KIND_WINDOW) : nullptr;
  if (!w) {
    nvn_ret32(cpu, 0);
    return;
  }
  int32_t count = (int32_t)nvn_rd32(b + NVN_WB_COUNT);
  // Keeps the count within 0 to 8: 12 becomes 8 and -1 becomes 0. The copy loop and the index
  // check in nvnQueuePresentTexture both rely on this bound.
  w->count = count <= 0 ? 0 : count > 8 ? 8 : (uint32_t)count;
  uint64_t textures = nvn_rd64(b + NVN_WB_TEXTURES);
  // The texture addresses are copied, so later changes to the builder's array do not reach the
  // window.
  for (uint32_t t = 0; t < w->count; t++) w->textures[t] = textures ? nvn_rd32(textures + 4ull * t) : 0;
  w->interval = nvn_rd32(b + NVN_WB_INTERVAL);
  int32_t active = (int32_t)nvn_rd32(b + NVN_WB_ACTIVE);
  // A zero in the builder means no active count was chosen, and all textures take part.
  // nvnWindowSetNumActiveTextures differs: there a zero is stored as zero.
  w->active = active ? active_count(active, w->count) : w->count;
  // Bound only once the fields above are filled, as later calls find the record through the guest
  // object.
  nvn_object_bind(object, w);
  log_printf("[nvn] window with %d textures\n", (int)w->count);
  nvn_ret32(cpu, 1);
}
NVN_NOTHING(nvnWindowFinalize)
NVN_NOTHING(nvnWindowSetDebugLabel)
NVN_FIXED(nvnWindowGetNativeWindow, 0)

#define WINDOW_GET(name, field)                                                  \
  NVN_FN(name) {                                                                 \
    nvn_window *w = (nvn_window *)NVN_RECORD(NVN_KIND_WINDOW, cpu->r[0]);        \
    nvn_ret32(cpu, w ? w->field : 0);                                            \
  }
WINDOW_GET(nvnWindowGetNumTextures, count)
WINDOW_GET(nvnWindowGetNumActiveTextures, active)
WINDOW_GET(nvnWindowGetPresentInterval, interval)
NVN_FN(nvnWindowSetNumActiveTextures) {
  // The rotation position is not reset. If next is 2 when the active count drops from 3 to 2, the
  // following acquire still hands out 2, then moves on to (2 + 1) % 2 = 1.
  if (nvn_window *w = (nvn_window *)NVN_RECORD(NVN_KIND_WINDOW, cpu->r[0]))
    w->active = active_count((int32_t)cpu->r[1], w->count);
}
NVN_FN(nvnWindowSetPresentInterval) {
  if (nvn_window *w = (nvn_window *)NVN_RECORD(NVN_KIND_WINDOW, cpu->r[0])) w->interval = cpu->r[1];
}
NVN_FN(nvnWindowSetCrop) {
  nvn_arg_record a{};
  // The window and four crop values make five arguments, more than the four registers r0 to r3
  // carry, so they are fetched through nvn_args.
  nvn_args(cpu, nullptr, &a);
  if (nvn_window *w = (nvn_window *)NVN_RECORD(NVN_KIND_WINDOW, (uint32_t)a.i[0]))
    for (int k = 0; k < 4; k++) w->crop[k] = (int32_t)(uint32_t)a.i[1 + k];
}
NVN_FN(nvnWindowGetCrop) {
  if (nvn_window *w = (nvn_window *)NVN_RECORD(NVN_KIND_WINDOW, cpu->r[0])) nvn_copy_out(cpu->r[1], w->crop, 16);
}

// Hands out the next texture index and moves on modulo the active count (below 2 counts as 1).
static void acquire(nvn_window *w, uint32_t index_out) {
  nvn_wr32(index_out, w->next);
  // With 3 active textures the indices run 0, 1, 2, 0. Raising 0 to 1 also keeps the modulo below
  // from dividing by zero.
  uint32_t active = w->active < 2 ? 1 : w->active;
  w->next = (w->next + 1) % active;
}
NVN_FN(nvnWindowAcquireTexture) {
  uint32_t sync_object = cpu->r[1], index_out = cpu->r[2];
  nvn_window *w = (nvn_window *)NVN_RECORD(NVN_KIND_WINDOW, cpu->r[0]);
  if (!w) {
    nvn_ret32(cpu, 0);
    return;
  }
  // The sync object is optional, and it is marked before the index is handed out.
  if (sync_object)
    if (nvn_sync *sync = NVN_SYNC(sync_object)) sync->fenced = 1;  // its number stays: a wait does not block
  acquire(w, index_out);
  nvn_ret32(cpu, 0);
}
NVN_FN(nvnQueueAcquireTexture) {
  uint32_t index_out = cpu->r[2];
  nvn_window *w = (nvn_window *)NVN_RECORD(NVN_KIND_WINDOW, cpu->r[1]);
  // Here the window is in r1, after the queue. An unknown window leaves the index word unwritten,
  // yet r0 is 0 either way.
  if (w) acquire(w, index_out);
  nvn_ret32(cpu, 0);
}

NVN_FN(nvnQueuePresentTexture) {
  uint32_t queue = cpu->r[0], window = cpu->r[1];
  int32_t index = (int32_t)cpu->r[2];
  // Runs before any check, so it also sees presents whose window or index is rejected below.
  g_nvn_world.forge_nvn_present(cpu, queue, window, index);
  nvn_window *w = (nvn_window *)NVN_RECORD(NVN_KIND_WINDOW, window);
  // Compared with the full texture count, not the active one, so an index acquired before the
  // active count was lowered can still be presented.
  if (!w || index < 0 || (uint32_t)index >= w->count) return;
  bool ok = true;
  uint64_t texture = w->textures[index];
  // The window holds guest texture objects; the first eight bytes of each name its host record,
  // which is checked before the renderer gets it.
  uint64_t picture = NVN_CHECKED(NVN_KIND_TEXTURE, texture ? nvn_rd64(texture) : 0, &ok);
  if (!ok) return;
  void *frame = reinterpret_cast<void *>((uintptr_t)picture);
  g_nvn_world.backend_present(frame);
  // Comes after the present, so the frame is already with the renderer when the pause step
  // receives it and the callback to show it again.
  g_nvn_world.pause_frame(cpu, present_again, frame);
}
