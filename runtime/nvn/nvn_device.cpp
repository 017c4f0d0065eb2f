// Device, device builder, queue builder, queue and sync objects. The device and the queue hold no state
// of their own: submission runs each list in the renderer at once, and finish, fences and waits map onto
// the renderer's submission sequence numbers. Window origin and depth mode are process-wide.
#include "nvn/nvn_device.h"

#include "nvn/nvn_frame.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

// Guest arguments arrive in the registers of cpu->r, and each handler answers through
// nvn_ret32/nvn_ret64 or by writing guest memory. The builders live wholly in guest memory, so
// their setters and getters just move words at fixed offsets. A sync object is different: its
// first 8 bytes lead to a host record, which is created on first use if the object still holds 0.
// Fencing stores a renderer sequence number in that record, and waiting hands the same number back
// to the renderer.
std::atomic<uint32_t> s_window_origin, s_depth_mode;
// Set by the first nvnDeviceInitialize and not cleared here, so a game that initializes a device
// again does not start the backend twice.
std::atomic<bool> s_renderer_started;

// Answers of nvnDeviceGetInteger by key; keys above 64 give 0.
const uint32_t k_device_integers[65] = {
    53,         207,   14,    65536, 256,     8,    16,   4,      // 0-7
    16,         32,    16,    4,     4,       4,    16,   32,     // 8-15
    32,         256,   256,   4,     8,       65536, 4096, 256,   // 16-23
    256,        4096,  131072, 16,   1536,    1024, 64,   1536,   // 24-31
    2147483647, 65535, 65535, 8,     1048576, 4096, 16,   65536,  // 32-39
    1,          1,     1,     262144, 15,     2048, 1,    5,      // 40-47
    1,          15,    256,   1,     0,       0,    0,    256,    // 48-55
    1,          4096,  1,     1,     1,       1,    1,    1,    1, // 56-64
};

}  // namespace

// Relaxed order is enough because each setting is a single value on its own; no other data is
// published through it.
uint32_t nvn_window_origin() { return s_window_origin.load(std::memory_order_relaxed); }
uint32_t nvn_depth_mode() { return s_depth_mode.load(std::memory_order_relaxed); }
// The key is unsigned, so a negative guest value turns into a huge one and takes the 0 branch too
// instead of indexing before the table.
uint32_t nvn_device_integer(uint32_t key) { return key <= 64 ? k_device_integers[key] : 0; }
// In 64 bits the product would overflow after about 2.95e16 ticks, roughly 556 days of counting.
// One second checks out as 614400000 x 625 / 384 = 1000000000.
uint64_t nvn_ticks_to_ns(uint64_t ticks) { return (uint64_t)((unsigned __int128)ticks * 625 / 384); }

// ---- Device builder and device ----
NVN_FN(nvnDeviceBuilderSetDefaults) { nvn_wr32(cpu->r[0], 0); }
NVN_FN(nvnDeviceBuilderSetFlags) { nvn_wr32(cpu->r[0], cpu->r[1]); }
NVN_FN(nvnDeviceBuilderGetFlags) { nvn_ret32(cpu, nvn_rd32(cpu->r[0])); }

NVN_FN(nvnDeviceInitialize) {
  uint32_t device = cpu->r[0];
  // exchange returns the old value, so only the first caller sees false and runs backend_init;
  // that caller does so before the plugins hear of the device.
  if (!s_renderer_started.exchange(true)) g_nvn_world.backend_init();
  g_nvn_world.forge_nvn_device(device);
  log_printf("[nvn] device initialized\n");
  nvn_ret32(cpu, 1);
}
NVN_NOTHING(nvnDeviceFinalize)
NVN_NOTHING(nvnDeviceSetDebugLabel)
NVN_NOTHING(nvnDeviceSetIntermediateShaderCache)
NVN_NOTHING(nvnDeviceInstallDebugCallback)
NVN_NOTHING(nvnDeviceApplyDeferredFinalizes)
NVN_NOTHING(nvnDeviceFinalizeCommandHandle)
NVN_NOTHING(nvnDeviceWalkDebugDatabase)
NVN_FIXED(nvnDeviceGenerateDebugDomainId, 1)
NVN_FIXED(nvnDeviceRegisterFastClearColor, 1)
NVN_FIXED(nvnDeviceRegisterFastClearColori, 1)
NVN_FIXED(nvnDeviceRegisterFastClearColorui, 1)
NVN_FN(nvnDeviceRegisterFastClearDepth) {
  nvn_arg_record a;
  nvn_args(cpu, "if", &a);
  nvn_ret32(cpu, 1);
}
NVN_FIXED(nvnDeviceIsExternalDebuggerAttached, 0)

NVN_FN(nvnDeviceGetInteger) { nvn_wr32(cpu->r[2], nvn_device_integer(cpu->r[1])); }
NVN_FN(nvnDeviceGetCurrentTimestampInNanoseconds) { nvn_ret64(cpu, plat_now_ns()); }
// r1 points to a counter report whose tick count sits 8 bytes in. Widening to 64 bits first keeps
// the addition from wrapping at the top of the 32-bit range.
NVN_FN(nvnDeviceGetTimestampInNanoseconds) { nvn_ret64(cpu, nvn_ticks_to_ns(nvn_rd64((uint64_t)cpu->r[1] + 8))); }
NVN_FN(nvnDeviceSetWindowOriginMode) {
  s_window_origin.store(cpu->r[1], std::memory_order_relaxed);
  log_printf("[nvn] window origin mode %u\n", cpu->r[1]);
}
NVN_FN(nvnDeviceGetWindowOriginMode) { nvn_ret32(cpu, nvn_window_origin()); }
NVN_FN(nvnDeviceSetDepthMode) {
  s_depth_mode.store(cpu->r[1], std::memory_order_relaxed);
  log_printf("[nvn] depth mode %u\n", cpu->r[1]);
}
NVN_FN(nvnDeviceGetDepthMode) { nvn_ret32(cpu, nvn_depth_mode()); }

// Handles: sampler id << 20 | texture id & 0xFFFFF, in 32 bits, high word 0.
NVN_FN(nvnDeviceGetTextureHandle) { nvn_ret64(cpu, (uint32_t)(cpu->r[2] << 20 | (cpu->r[1] & 0xFFFFF))); }
NVN_FN(nvnDeviceGetTexelFetchHandle) { nvn_ret64(cpu, cpu->r[1] & 0xFFFFF); }
NVN_FN(nvnDeviceGetImageHandle) { nvn_ret64(cpu, cpu->r[1] & 0xFFFFF); }
NVN_FN(nvnDeviceGetSeparateTextureHandle) { nvn_ret64(cpu, cpu->r[1] & 0xFFFFF); }
// The sampler half of a combined handle: sampler 5 gives 0x00500000, and OR-ing in a separate
// texture handle yields what nvnDeviceGetTextureHandle returns for the pair. The shift happens in
// 32 bits, so sampler id bits above the low 12 drop out.
NVN_FN(nvnDeviceGetSeparateSamplerHandle) { nvn_ret64(cpu, (uint32_t)(cpu->r[1] << 20)); }

// ---- Queue builder (guest, 48 bytes) ----
NVN_FN(nvnQueueBuilderSetDefaults) {
  uint32_t b = cpu->r[0];
  // A null builder, or one whose 48 bytes do not all fit in the guest window, is left untouched.
  if (!b || !nvn_in_window(b, NVN_QB_BYTES)) return;
  // Starts from zeros and is copied out whole, so device, flags and queue memory are reset as well
  // as the fields given defaults below.
  uint8_t image[NVN_QB_BYTES] = {};
  auto put32 = [&](uint32_t at, uint32_t v) { memcpy(image + at, &v, 4); };
  put32(NVN_QB_COMMAND_SIZE, 65536);
  put32(NVN_QB_COMPUTE_SIZE, 262144);
  put32(NVN_QB_CONTROL_SIZE, 16384);
  put32(NVN_QB_FLUSH_THRESHOLD, 32768);
  put32(NVN_QB_PRIORITY, 1);
  memcpy(nvn_mem(b), image, sizeof image);
}
// The base is widened before the offset is added, so a builder near the top of the 32-bit range
// cannot wrap round to low addresses.
#define QB_SET32(name, at) \
  NVN_FN(name) { nvn_wr32((uint64_t)cpu->r[0] + at, cpu->r[1]); }
#define QB_GET32(name, at) \
  NVN_FN(name) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + at)); }
// Getters that write the field to the guest int at their second argument and return 1.
#define QB_GET_OUT(name, at)                                      \
  NVN_FN(name) {                                                  \
    nvn_wr32(cpu->r[1], nvn_rd32((uint64_t)cpu->r[0] + at));      \
    nvn_ret32(cpu, 1);                                            \
  }
// Device, memory and memory size are 64-bit fields. The 32-bit register is stored with a zero high
// word, which lets the getters below read just the low word.
NVN_FN(nvnQueueBuilderSetDevice) { nvn_wr64((uint64_t)cpu->r[0] + NVN_QB_DEVICE, cpu->r[1]); }
QB_SET32(nvnQueueBuilderSetFlags, NVN_QB_FLAGS)
QB_SET32(nvnQueueBuilderSetCommandMemorySize, NVN_QB_COMMAND_SIZE)
QB_SET32(nvnQueueBuilderSetComputeMemorySize, NVN_QB_COMPUTE_SIZE)
QB_SET32(nvnQueueBuilderSetControlMemorySize, NVN_QB_CONTROL_SIZE)
QB_SET32(nvnQueueBuilderSetCommandFlushThreshold, NVN_QB_FLUSH_THRESHOLD)
QB_SET32(nvnQueueBuilderSetQueuePriority, NVN_QB_PRIORITY)
NVN_FN(nvnQueueBuilderSetQueueMemory) {
  nvn_wr64((uint64_t)cpu->r[0] + NVN_QB_MEMORY, cpu->r[1]);
  nvn_wr64((uint64_t)cpu->r[0] + NVN_QB_MEMORY_SIZE, cpu->r[2]);
}
QB_GET32(nvnQueueBuilderGetDevice, NVN_QB_DEVICE)
QB_GET32(nvnQueueBuilderGetFlags, NVN_QB_FLAGS)
QB_GET32(nvnQueueBuilderGetQueuePriority, NVN_QB_PRIORITY)
QB_GET32(nvnQueueBuilderGetMemory, NVN_QB_MEMORY)
QB_GET32(nvnQueueBuilderGetQueueMemorySize, NVN_QB_MEMORY_SIZE)
QB_GET_OUT(nvnQueueBuilderGetCommandMemorySize, NVN_QB_COMMAND_SIZE)
QB_GET_OUT(nvnQueueBuilderGetComputeMemorySize, NVN_QB_COMPUTE_SIZE)
QB_GET_OUT(nvnQueueBuilderGetControlMemorySize, NVN_QB_CONTROL_SIZE)
QB_GET_OUT(nvnQueueBuilderGetCommandFlushThreshold, NVN_QB_FLUSH_THRESHOLD)
NVN_FIXED(nvnQueueBuilderGetMemorySize, 65536)

// ---- Sync records ----
nvn_sync *nvn_sync_find_or_create(uint32_t object, const char *function, std::atomic<bool> *told) {
  if (!object || !nvn_in_window(object, 8)) {
    nvn_refuse_once(told, "[nvn] %s: sync object %08x outside the guest window (call ignored)\n", function, object);
    return nullptr;
  }
  // 0 means the object was never initialized or has been finalized. It then gets a fresh record,
  // so fencing or waiting works without nvnSyncInitialize. If allocation fails the object keeps
  // its 0 and a later call tries again.
  uint64_t host = nvn_rd64(object);
  if (!host) {
    nvn_sync *sync = (nvn_sync *)nvn_live_alloc(NVN_KIND_SYNC);
    if (sync) nvn_object_bind(object, sync);
    return sync;
  }
  // The value comes from guest memory and may be stale or garbage, so it is looked up among the
  // live sync records before anything is read through it.
  nvn_sync *sync = (nvn_sync *)nvn_live_find(NVN_KIND_SYNC, host);
  if (!sync)
    nvn_refuse_once(told, "[nvn] %s: object %08x holds no live sync record (call ignored)\n", function, object);
  return sync;
}

// All calls through here share one `told` flag, so a bad object is logged once for this path,
// however often the renderer repeats it.
void nvn_sync_set_seq(uint32_t object, uint64_t seq) {
  static std::atomic<bool> told;
  if (nvn_sync *sync = nvn_sync_find_or_create(object, "nvn_sync_set_seq", &told)) {
    sync->fenced = 1;
    sync->seq = seq;
  }
}

NVN_FN(nvnSyncInitialize) {
  uint32_t object = cpu->r[0];
  // Unlike nvn_sync_find_or_create, this ignores what the object holds, since a game may pass
  // uninitialized memory. The answer is 0 when the object is null, lies outside the window or gets
  // no record.
  nvn_sync *sync = object && nvn_in_window(object, 8) ? (nvn_sync *)nvn_live_alloc(NVN_KIND_SYNC) : nullptr;
  if (sync) nvn_object_bind(object, sync);
  nvn_ret32(cpu, sync != nullptr);
}
NVN_FN(nvnSyncFinalize) {
  uint32_t object = cpu->r[0];
  if (void *sync = NVN_RECORD(NVN_KIND_SYNC, object)) {
    nvn_live_free(NVN_KIND_SYNC, sync);
    // Clearing the link after the free makes a later use start a new record instead of being
    // refused for holding a dead one.
    nvn_wr64(object, 0);
  }
}
NVN_NOTHING(nvnSyncSetDebugLabel)
NVN_FN(nvnSyncWait) {
  nvn_arg_record a;
  nvn_args(cpu, "il", &a);
  // The wait goes by sequence number alone; the 64-bit second argument is decoded but does not
  // bound it. A record that was never fenced passes 0, because records are created zero-filled.
  // The answer is 0 on each path, even when no record was found.
  if (nvn_sync *sync = NVN_SYNC((uint32_t)a.i[0])) g_nvn_world.renderer_wait_seq(sync->seq);
  nvn_ret32(cpu, 0);
}
NVN_FIXED(nvnSyncCreateGLSync, 0)
NVN_FIXED(nvnSyncInitializeFromFencedGLSync, 0)

// ---- Queue ----
NVN_FIXED(nvnQueueInitialize, 1)
NVN_NOTHING(nvnQueueFinalize)
NVN_NOTHING(nvnQueueSetDebugLabel)
NVN_NOTHING(nvnQueueResetMemoryUsageCounts)
NVN_NOTHING(nvnQueueFlush)
NVN_FIXED(nvnQueueGetError, 0)
NVN_FIXED(nvnQueueGetTotalCommandMemoryUsed, 0)
NVN_FIXED(nvnQueueGetTotalControlMemoryUsed, 0)
NVN_FIXED(nvnQueueGetTotalComputeMemoryUsed, 0)
NVN_FIXED(nvnQueueWaitSync, 1)

// No frame submits anywhere near this many lists in one call; a count above it (a corrupted argument)
// would otherwise run the renderer over garbage for minutes.
enum : int32_t { NVN_MAX_SUBMIT = 65536 };
NVN_FN(nvnQueueSubmitCommands) {
  // Read as signed, so a negative count submits nothing rather than billions of lists.
  int32_t count = (int32_t)cpu->r[1];
  uint64_t handles = cpu->r[2];
  if (count > NVN_MAX_SUBMIT) {
    static std::atomic<bool> told;
    nvn_refuse_once(&told, "[nvn] nvnQueueSubmitCommands: count %d capped at %d\n", count, NVN_MAX_SUBMIT);
    count = NVN_MAX_SUBMIT;
  }
  // Handles are 8 bytes apart and run in array order. Each slot is checked before it is read, so
  // an array that leaves the guest window stops the loop there, with the earlier lists already
  // executed. The 64-bit address cannot wrap: base 0xFFFFFFF8 with k = 1 gives 0x100000000, not 0.
  for (int64_t k = 0; k < count && nvn_in_window(handles + 8 * k, 8); k++) g_nvn_world.backend_execute(nvn_rd64(handles + 8 * k));
}
NVN_FN(nvnQueueFinish) { g_nvn_world.renderer_sync(); }
NVN_FN(nvnQueueFenceSync) {
  if (nvn_sync *sync = NVN_SYNC(cpu->r[1])) {
    sync->fenced = 1;
    // Fencing the same object again replaces the number, so a later wait follows the newest fence.
    sync->seq = g_nvn_world.renderer_fence_seq();
  }
}
