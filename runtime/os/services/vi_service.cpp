// The display library and graphics-driver set-up, replaced by host functions that hand out dummy blocks;
// the vsync event and the thread that signals it at max(frame rate, 60) Hz without bursts after a stall.
#include "os/services/vi.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/dispatch.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

// Stands in for the guest's display calls and drives its vertical sync. Each handler takes its
// arguments from the guest registers, starting at r0, and those that report a result put it back
// in r0; the table at the end ties them to the guest's mangled symbol names. The first request for
// the vsync event creates a kernel event pair and starts one detached thread. On each tick that
// thread writes the configured frame rate into guest memory, raises the counter below and signals
// the event under the kernel lock. The handles are filled in before the event pointer is
// published, so whoever sees the pointer may use them.
std::atomic<uint64_t> g_vsync_count{0};
uint32_t g_native_window;

// Null until the first start. It is written once, with a release store, after the handles below
// are set; the vsync thread can read it plainly because it is created after that store.
static kernel_event *vsync_event;
// Handles of the event's two ends, filled in by kernel_create_event_pair. Only vsync_r is handed
// out, so read it after vi_vsync_start has returned or after seeing vsync_event non-null.
static uint32_t vsync_w, vsync_r;
static std::once_flag vsync_once;
static std::once_flag native_window_once;

// ---- The game's frame-rate value ----

float vi_apply_framerate() {
  float fps = config_live_fps();
  // The slot holds a guest pointer, and each step towards the rate is checked before it is
  // followed, because the vsync thread may get here before the guest has mapped or set it. Every
  // early exit still returns the configured rate; only the write is skipped.
  if (!kernel_mapped(VI_FRAME_TIMING_PTR, 4)) return fps;
  uint32_t timing = kmem_read32(VI_FRAME_TIMING_PTR);
  // A value outside the heap range cannot be the timing object, so nothing is written through it.
  // The end address itself is already outside.
  if (timing < VI_HEAP_START || timing >= VI_HEAP_END) return fps;
  uint32_t at = timing + VI_FRAME_RATE_OFFSET;
  if (!kernel_mapped(at, 4)) return fps;
  float now;
  // Copied as bytes, so the guest address needs no particular alignment and no float pointer is
  // aimed at guest memory.
  memcpy(&now, kmem(at), 4);
  // Runs on every vsync, so a value the guest puts back is replaced at the next tick, while an
  // unchanged one costs only a read.
  if (now != fps) memcpy(kmem(at), &fps, 4);
  return fps;
}

// ---- Vsync ----

uint64_t vi_vsync_period_ns(float rate) {
  // NaN needs its own test: NaN < 60 is false, so it would otherwise reach the division and the
  // integer conversion. Rates under 60 are raised to 60, so 30 gives 16,666,666 ns just as 60
  // does, and 120 gives 8,333,333 ns; the fraction is cut off.
  double hz = std::isnan(rate) || rate < 60 ? 60.0 : (double)rate;
  return (uint64_t)(1000000000.0 / hz);
}

static void vsync_thread() {
  uint64_t deadline = plat_now_ns();
  for (;;) {
    // Read again on each round, so a changed frame rate takes effect from the next tick without
    // restarting the thread.
    uint64_t period = vi_vsync_period_ns(config_live_fps());
    // Advances from the previous deadline and not from the current time, so a late wake-up
    // shortens the next wait and the lateness does not add up to a slower rate.
    deadline += period;
    plat_sleep_until_ns(deadline);
    uint64_t now = plat_now_ns();
    // At 60 Hz the limit is about 50 ms. Waking 40 ms late keeps the old schedule, and the next
    // two deadlines, at 16.7 and 33.3 ms, have then already passed, so those ticks are made up.
    // Waking 200 ms late moves the schedule to now, and the next tick comes one full period later.
    if (now > deadline + 3 * period) deadline = now;  // after a stall: one signal, not the backlog
    // Done before the signal, so that a guest thread woken by it finds the rate already in place.
    vi_apply_framerate();
    // Relaxed is enough for the count itself: no other data is published through it.
    g_vsync_count.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_lock(&g_klock);
    kernel_signal(vsync_event);
    pthread_mutex_unlock(&g_klock);
  }
}

void vi_vsync_start() {
  // Callers that arrive together wait until the first has finished the set-up, so on return the
  // event and both handles exist, whoever did the work.
  std::call_once(vsync_once, [] {
    kernel_event *ev = kernel_create_event_pair(&vsync_w, &vsync_r);
    // The release store comes after the handles are written and pairs with the acquire load in
    // vi_vsync_handle. Publishing the pointer earlier would let a reader see it while vsync_r is
    // still 0.
    __atomic_store_n(&vsync_event, ev, __ATOMIC_RELEASE);
    // Detached because the loop has no exit and nobody joins it. Started last, since it uses
    // vsync_event from its first tick.
    std::thread(vsync_thread).detach();
  });
}

// Gives 0 until the vsync has been started, and does not start it itself. The acquire load is what
// makes the plain read of vsync_r valid on another thread.
uint32_t vi_vsync_handle() { return __atomic_load_n(&vsync_event, __ATOMIC_ACQUIRE) ? vsync_r : 0; }

// ---- Host replacements ----

static void vi_nothing(guest_cpu *) {}
// Reports success by clearing r0, unlike vi_nothing, which leaves the registers as the caller set
// them.
static void vi_ok(guest_cpu *ctx) { ctx->r[0] = 0; }

// A new 256-byte zeroed block stored through r0.
static void vi_new_block(guest_cpu *ctx) {
  // Taken first, because r0 is both the first argument and the place of the result.
  uint32_t out = ctx->r[0];
  uint32_t block = hle_alloc(256);
  // A null or unmapped destination skips the write, yet the call still reports 0. Other arguments,
  // such as the display given to CreateLayer, are not read.
  if (out && kernel_range_ok(out, 4)) kmem_write32(out, block);
  ctx->r[0] = 0;
}

static void vi_list_displays(guest_cpu *ctx) {
  uint32_t array = ctx->r[0];
  // Signed, so that a count such as 0xFFFFFFFF is taken as -1 and refused below.
  int32_t count = (int32_t)ctx->r[1];
  // The 96 bytes are the one entry that gets written, so this is all that has to be mapped,
  // however large the count is. On a refusal the guest is told there are 0 displays.
  if (!array || count <= 0 || !kernel_range_ok(array, 96)) {
    ctx->r[0] = 0;
    return;
  }
  memset(kmem(array), 0, 96);
  // Eight bytes are the seven letters and the terminating zero.
  memcpy(kmem(array), "Default", 8);
  // Here r0 is the number of entries written, not an error code as in the other handlers.
  ctx->r[0] = 1;
}

static void vi_get_native_window(guest_cpu *ctx) {
  // Unlike displays and layers, the window is allocated once: each call returns the same block,
  // whichever layer is asked about. The address is kept in a global, so code outside this unit can
  // refer to it too.
  std::call_once(native_window_once, [] { g_native_window = hle_alloc(256); });
  uint32_t out = ctx->r[0];
  if (out && kernel_range_ok(out, 4)) kmem_write32(out, g_native_window);
  ctx->r[0] = 0;
}

// The guest function that turns a readable handle into a usable system event. Its mangled name
// gives the parameters that vi_get_vsync_event fills in: the event, an unsigned handle, a bool and
// the clear mode.
static const char k_attach_readable[] =
    "_ZN2nn2os33AttachReadableHandleToSystemEventEPNS0_15SystemEventTypeEjbNS0_14EventClearModeE";

static void vi_get_vsync_event(guest_cpu *ctx) {
  // The guest's own event object, which the call below sets up. The display passed in r1 is never
  // read, and its register is reused for the handle.
  uint32_t event = ctx->r[0];
  // Must come before vsync_r is read: the handle is 0 until the start has finished.
  vi_vsync_start();
  // The four arguments go in r0 to r3, as the 32-bit ARM calling convention passes them, in the
  // order of the guest function's parameters.
  ctx->r[0] = event;
  ctx->r[1] = vsync_r;
  ctx->r[2] = 0;  // not managed
  ctx->r[3] = 1;  // auto clear
  guest_call(ctx, guest_sym(k_attach_readable));
  // Overwrites whatever the guest function left in r0, so the caller is always told that the call
  // succeeded.
  ctx->r[0] = 0;
}

// Each name has to match the guest's mangled symbol letter for letter, parameter types included,
// or the entry stands for a different function. Several symbols can share one handler, so a change
// to vi_new_block affects both displays and layers.
HLE_IMPL_NAMED("_ZN2nn2vi10InitializeEv", vi_nothing);
HLE_IMPL_NAMED("_ZN2nn2vi8FinalizeEv", vi_nothing);
HLE_IMPL_NAMED("_ZN2nn2vi18OpenDefaultDisplayEPPNS0_7DisplayE", vi_new_block);
HLE_IMPL_NAMED("_ZN2nn2vi12ListDisplaysEPNS0_11DisplayInfoEi", vi_list_displays);
HLE_IMPL_NAMED("_ZN2nn2vi12CloseDisplayEPNS0_7DisplayE", vi_nothing);
HLE_IMPL_NAMED("_ZN2nn2vi11CreateLayerEPPNS0_5LayerEPNS0_7DisplayE", vi_new_block);
HLE_IMPL_NAMED("_ZN2nn2vi12DestroyLayerEPNS0_5LayerE", vi_nothing);
HLE_IMPL_NAMED("_ZN2nn2vi12SetLayerCropEPNS0_5LayerEiiii", vi_ok);
HLE_IMPL_NAMED("_ZN2nn2vi19SetLayerScalingModeEPNS0_5LayerENS0_11ScalingModeE", vi_ok);
HLE_IMPL_NAMED("_ZN2nn2vi15GetNativeWindowEPPvPNS0_5LayerE", vi_get_native_window);
HLE_IMPL_NAMED("_ZN2nn2vi20GetDisplayVsyncEventEPNS_2os15SystemEventTypeEPNS0_7DisplayE", vi_get_vsync_event);
HLE_IMPL_NAMED("_ZN2nv18InitializeGraphicsEPvj", vi_nothing);
HLE_IMPL_NAMED("_ZN2nv16FinalizeGraphicsEv", vi_nothing);
// The guest's allocation callbacks are neither stored nor called by this handler, and the same
// goes for the developer-tools variant below.
HLE_IMPL_NAMED("_ZN2nv20SetGraphicsAllocatorEPFPvjjS0_EPFvS0_S0_EPFS0_S0_jS0_ES0_", vi_nothing);
HLE_IMPL_NAMED("_ZN2nv28SetGraphicsDevtoolsAllocatorEPFPvjjS0_EPFvS0_S0_EPFS0_S0_jS0_ES0_", vi_nothing);
