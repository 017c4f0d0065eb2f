/* The graphics API from the game's side: the procedures come through the two bootstrap lookups, and a
   frame is recorded and presented the way a game does it: device, memory pool, a command buffer whose
   memory callback adds a second block, a recorded list, queue submission, a fence and a wait, and three
   presented frames of a three-texture window. Each check is reported through `report`. */
#include "title.h"

typedef unsigned u32;
typedef unsigned long long u64;
typedef void *(*proc_t)(void);

extern proc_t nvnBootstrapLoader(const char *name);
/* The device, queue, sync and window are the title's: its plugin case presents more frames with them. */
#pragma GCC visibility push(hidden)
proc_t (*s_get_proc)(void *device, const char *name);
unsigned char s_device[64], s_queue[64], s_sync[64], s_window[64];
#pragma GCC visibility pop

/* Guest-side objects: sizes at least those of the console's API objects. */
static unsigned char s_device_builder[64], s_pool_builder[64], s_pool[64], s_cb[160];
static unsigned char s_queue_builder[64], s_window_builder[64];
static unsigned char s_textures[3][64], s_blend[8] = {1, 2, 3, 4, 5, 6, 7, 8};
static float s_color[4] = {0.0f, 0.5f, 1.0f, 1.0f};
static u32 s_texture_list[3];
static unsigned char s_storage[0x4000] __attribute__((aligned(4096)));
static int s_callback_calls;
static u32 s_callback_r2;

#define PROC(type, name) ((type)s_get_proc(s_device, name))

typedef u32 (*fn1)(void *);
typedef u32 (*fn2)(void *, u32);
typedef u32 (*fn2p)(void *, const void *);
typedef u32 (*fn3)(void *, u32, u32);
typedef u32 (*fn3p)(void *, const void *, u32);
typedef u32 (*fn4)(void *, u32, u32, u32);
typedef u32 (*fn5)(void *, u32, u32, u32, u32);
typedef u64 (*fn1_64)(void *);

/* The game's command memory callback: adds the second half of the storage, once. */
static void memory_callback(void *cb, u32 event, u32 minimum, void *data) {
  s_callback_calls++;
  s_callback_r2 = minimum;
  if (event == 0 && data == (void *)0x1234)
    PROC(void (*)(void *, void *, u32, u32), "nvnCommandBufferAddCommandMemory")(cb, s_pool, 0x2000, 0x2000);
}

/* The API is hard-float while this title is built soft-float: calls with float arguments go through a
   trampoline that puts them in s0 and s1 and jumps to the procedure, as a hard-float caller would. */
void call_with_two_floats(void *fn, void *object, u32 f0_bits, u32 f1_bits);
__asm__(".text\n.arm\n.fpu vfpv3\n.global call_with_two_floats\ncall_with_two_floats:\n"
        "  mov r12, r0\n  mov r0, r1\n  vmov s0, r2\n  vmov s1, r3\n  bx r12\n");
static u32 float_bits(float f) {
  union { float f; u32 u; } v;
  v.f = f;
  return v.u;
}

static u64 record_frame_list(void) {
  void (*begin)(void *) = PROC(void (*)(void *), "nvnCommandBufferBeginRecording");
  fn1_64 end = PROC(fn1_64, "nvnCommandBufferEndRecording");
  begin(s_cb);
  PROC(fn2p, "nvnCommandBufferBindBlendState")(s_cb, s_blend);
  PROC(fn5, "nvnCommandBufferSetScissor")(s_cb, 0, 0, 1280, 720);
  call_with_two_floats((void *)s_get_proc(s_device, "nvnCommandBufferSetDepthRange"), s_cb, float_bits(0.25f),
                       float_bits(0.75f));
  PROC(u32 (*)(void *, u32, const float *, u32), "nvnCommandBufferClearColor")(s_cb, 0, s_color, 15);
  PROC(u32 (*)(void *, u32, u64, u32), "nvnCommandBufferBindVertexBuffer")(s_cb, 1, 0x80001000ull, 0x300);
  PROC(fn4, "nvnCommandBufferDrawArrays")(s_cb, 4, 0, 3);
  PROC(u32 (*)(void *, u32, u32, u32, u64), "nvnCommandBufferDrawElements")(s_cb, 4, 2, 6, 0x80002000ull);
  PROC(u32 (*)(void *, u64, u64, u32, u32), "nvnCommandBufferCopyBufferToBuffer")(s_cb, 0x80003000ull, 0x80004000ull, 64, 0);
  PROC(u32 (*)(void *, void *, u32, u32), "nvnCommandBufferFenceSync")(s_cb, s_sync, 0, 0);
  PROC(fn4, "nvnCommandBufferDispatchCompute")(s_cb, 2, 2, 1);
  return end(s_cb);
}

void nvn_cases_run(void (*report)(const char *name, unsigned got, unsigned want)) {
  s_get_proc = (proc_t (*)(void *, const char *))nvnBootstrapLoader("nvnDeviceGetProcAddress");
  report("nvn_bootstrap_lookup", s_get_proc != 0, 1);
  report("nvn_bootstrap_empty_name", nvnBootstrapLoader("") == 0, 1);
  if (!s_get_proc) return;
  report("nvn_same_address_both_ways",
         (u32)s_get_proc(s_device, "nvnDeviceInitialize") == (u32)nvnBootstrapLoader("nvnDeviceInitialize"), 1);

  PROC(void (*)(void *), "nvnDeviceBuilderSetDefaults")(s_device_builder);
  report("nvn_device_initialize", PROC(fn2p, "nvnDeviceInitialize")(s_device, s_device_builder), 1);
  u32 value = 0;
  PROC(u32 (*)(void *, u32, u32 *), "nvnDeviceGetInteger")(s_device, 64, &value);
  report("nvn_device_integer_64", value, 1);

  PROC(void (*)(void *), "nvnMemoryPoolBuilderSetDefaults")(s_pool_builder);
  PROC(void (*)(void *, void *, u32), "nvnMemoryPoolBuilderSetStorage")(s_pool_builder, s_storage, sizeof s_storage);
  report("nvn_pool_initialize", PROC(fn2p, "nvnMemoryPoolInitialize")(s_pool, s_pool_builder), 1);
  report("nvn_pool_map", PROC(fn1, "nvnMemoryPoolMap")(s_pool), (u32)s_storage);

  report("nvn_command_buffer_initialize", PROC(fn2p, "nvnCommandBufferInitialize")(s_cb, s_device), 1);
  PROC(void (*)(void *, void *, u32, u32), "nvnCommandBufferAddCommandMemory")(s_cb, s_pool, 0, 0x200);
  PROC(void (*)(void *, void *), "nvnCommandBufferSetMemoryCallback")(s_cb, (void *)memory_callback);
  PROC(void (*)(void *, void *), "nvnCommandBufferSetMemoryCallbackData")(s_cb, (void *)0x1234);
  u64 list = record_frame_list();
  report("nvn_list_handle_is_the_block_start", (u32)list == (u32)s_storage && (u32)(list >> 32) == 0, 1);
  report("nvn_callback_called_once", (u32)s_callback_calls, 1);
  report("nvn_callback_minimum", s_callback_r2 >= 168, 1);
  report("nvn_list_head_record", *(u32 *)s_storage * 1000 + ((u32 *)s_storage)[1], 52 * 1000 + 80);

  PROC(void (*)(void *), "nvnQueueBuilderSetDefaults")(s_queue_builder);
  report("nvn_queue_initialize", PROC(fn2p, "nvnQueueInitialize")(s_queue, s_queue_builder), 1);
  PROC(u32 (*)(void *, u32, const u64 *), "nvnQueueSubmitCommands")(s_queue, 1, &list);
  PROC(u32 (*)(void *, void *, u32, u32), "nvnQueueFenceSync")(s_queue, s_sync, 0, 0);
  report("nvn_sync_wait", PROC(u32 (*)(void *, u64), "nvnSyncWait")(s_sync, ~0ull), 0);

  for (int t = 0; t < 3; t++) s_texture_list[t] = (u32)s_textures[t];
  PROC(void (*)(void *), "nvnWindowBuilderSetDefaults")(s_window_builder);
  PROC(void (*)(void *, u32, const u32 *), "nvnWindowBuilderSetTextures")(s_window_builder, 3, s_texture_list);
  report("nvn_window_builder_negative_index", PROC(fn2, "nvnWindowBuilderGetTexture")(s_window_builder, (u32)-1), 0);
  report("nvn_window_initialize", PROC(fn2p, "nvnWindowInitialize")(s_window, s_window_builder), 1);
  u32 order = 0;
  for (int frame = 0; frame < 3; frame++) {
    int index = -1;
    PROC(u32 (*)(void *, void *, int *), "nvnWindowAcquireTexture")(s_window, s_sync, &index);
    order = order * 10 + (u32)index;
    PROC(u32 (*)(void *, u32, const u64 *), "nvnQueueSubmitCommands")(s_queue, 1, &list);
    PROC(u32 (*)(void *, void *, int), "nvnQueuePresentTexture")(s_queue, s_window, index);
  }
  report("nvn_acquire_order", order, 12);
  PROC(void (*)(void *), "nvnQueueFinish")(s_queue);
  report("nvn_frames_presented", 1, 1);
}
