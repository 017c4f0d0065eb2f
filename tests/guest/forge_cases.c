/* The game functions the plugin host hooks, where the game has them (game_fns.ld places their sections),
   and the title's plugin case: a system object made through the base class's constructor, then the
   application's run method, which plays FRAMES frames through the frame update. What the plugins found
   is left in the title's words below (plugins import them); without a plugin the case only says so.
   The generated stand-ins of the four functions (title_gen.cpp) do what their ARM does. */
#include "title.h"
#include "title_gfx.h"

/* All of this file's code sits at a fixed place after the title's other code (game_fns.ld), so that the
   title main built with it (main_forge) has the other functions where the plain main has them. */
#define FORGE_CODE __attribute__((section(".game.title")))

struct title_type {
  unsigned size;
  const char *name;
  unsigned pad[5];
  unsigned id;
};
struct title_vtable {
  void *slots[5];
  const struct title_type *(*type)(void *self);
};
struct title_system {
  const struct title_vtable *vtable;
  unsigned constructed;
};
struct title_frame {
  unsigned char pad[0x68];
  float value;
  unsigned count;
};
struct title_app {
  void (*run)(struct title_app *app);
};

/* frame update: counts the game's own frames at +0x6c and returns the count */
__attribute__((section(".game.frame_update"), naked, used)) unsigned title_frame_update(struct title_frame *frame) {
  __asm__("ldr r1, [r0, #0x6c]\n add r1, r1, #1\n str r1, [r0, #0x6c]\n mov r0, r1\n bx lr");
}
/* the system-object base class's constructor and destructor: its constructed flag at +4 */
__attribute__((section(".game.system_ctor"), naked, used)) void title_system_ctor(struct title_system *object) {
  __asm__("mov r1, #1\n str r1, [r0, #4]\n bx lr");
}
__attribute__((section(".game.system_dtor"), naked, used)) void title_system_dtor(struct title_system *object) {
  __asm__("mov r1, #0\n str r1, [r0, #4]\n bx lr");
}
/* the application's run method: calls the body its object holds */
__attribute__((section(".game.app_run"), naked, used)) void title_app_run(struct title_app *app) {
  __asm__("push {r4, lr}\n ldr r1, [r0]\n blx r1\n pop {r4, pc}");
}

/* Functions the hooking plugin (forge_hooker.c) hooks and patches; their generated stand-ins do the same. */
FORGE_CODE __attribute__((naked, used)) unsigned title_hook_twice(unsigned x) {
  __asm__("mov r1, #10\n mul r0, r0, r1\n add r0, r0, #9\n bx lr");
}
FORGE_CODE __attribute__((naked, used)) unsigned title_hook_inner(unsigned x) {
  __asm__("add r0, r0, #1\n add r0, r0, #2\n add r0, r0, #4\n bx lr");
}
FORGE_CODE __attribute__((naked, used)) unsigned title_ctx_target(unsigned index) { __asm__("mov r0, #0\n bx lr"); }
FORGE_CODE __attribute__((naked, used)) unsigned title_forge_patched(void) { __asm__("mov r0, #1\n bx lr"); }

/* The save-data singleton as the plugin host uses it: an nn::os mutex at +4, a flag byte at +24 and the
   mount count at +0xF1C; its class record gives the singleton's id. The game's mount function mounts the
   save data through fsp-srv and hands it to the sdk's nn::fs; the game's flag byte is 0. */
struct title_save {
  const struct title_vtable *vtable;
  unsigned mutex[5];
  unsigned char flag, pad[0xF1C - 25];
  unsigned mounts;
};
static struct title_type save_type_record = {sizeof(struct title_save), "TestSaveData", {0}, 0x26AE9DAB};
FORGE_CODE static const struct title_type *save_type(void *self) {
  (void)self;
  return &save_type_record;
}
static const struct title_vtable save_vtable = {{0}, save_type};
static struct title_save save_data;
__attribute__((section(".game.save_flag"), used)) unsigned char title_save_flag;

__attribute__((section(".game.save_mount"), used)) unsigned title_save_mount(struct title_save *save) {
  unsigned fs = fs_mount_save();
  if (!fs) return 0x1234;
  if (save->mounts++) svc_close_handle(fs);
  else sdk_fs_mount_save(fs);
  return 0;
}

/* What the plugin API's plugin (forge_api_e2e.c) saw: [0] set when it ran, [1] the romfs file's size,
   [2] its first four bytes, [3] the save file's size, [4] mounted (10) and unmounted (1), [5] NVN callbacks in order,
   [6] render calls, [7] the file that does not exist answered absent. */
unsigned title_forge_api[8];

/* The graphics API's objects of the title (nvn_cases.c): more frames presented after the plugins started. */
typedef void *(*title_proc)(void);
#pragma GCC visibility push(hidden)
extern title_proc (*s_get_proc)(void *device, const char *name);
extern unsigned char s_device[64], s_queue[64], s_sync[64], s_window[64];
#pragma GCC visibility pop
FORGE_CODE static void present_frames(int n) {
  if (!s_get_proc) return;
  unsigned (*acquire)(void *, void *, int *) =
      (unsigned (*)(void *, void *, int *))s_get_proc(s_device, "nvnWindowAcquireTexture");
  unsigned (*present)(void *, void *, int) = (unsigned (*)(void *, void *, int))s_get_proc(s_device, "nvnQueuePresentTexture");
  for (int i = 0; i < n; i++) {
    int index = -1;
    acquire(s_window, s_sync, &index);
    present(s_queue, s_window, index);
  }
}

FORGE_CODE static void api_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  unsigned locks = sdk_os_locks; /* the plugin's unmount locked the singleton's mutex once */
  present_frames(3);
  unsigned *a = title_forge_api;
  report("forge_api_romfs_file", a[1] * 0x100 + (a[2] & 0xFF), 19 * 0x100 + 'f');
  report("forge_api_absent_file", a[7], 1);
  report("forge_api_save_file", a[3], 300);
  report("forge_api_save_mount", a[4], 11);
  report("forge_api_save_committed", sdk_fs_commits * 100 + sdk_fs_commit_result, 100);
  report("forge_api_save_unmounted", sdk_fs_unmounts * 10 + save_data.mounts, 10);
  report("forge_api_save_mutex", locks * 10 + save_data.mutex[0], 10);
  report("forge_api_nvn_order", a[5], 123);
  report("forge_api_nvn_renders", a[6], 3);
}

enum { FRAMES = 5 };
unsigned title_forge_class_id;  /* the class id of "TestManager", for the plugins */
unsigned title_forge_found[2];  /* the object a plugin found by class name and by id */
unsigned title_forge_frames;    /* the frames a plugin's update counted */
unsigned title_forge_hooks[32]; /* what the hooking plugin saw (forge_hooker.c) */

static struct title_type manager_type_record = {32, "TestManager", {0}, 0};
FORGE_CODE static const struct title_type *manager_type(void *self) {
  (void)self;
  return &manager_type_record;
}
static const struct title_vtable manager_vtable = {{0}, manager_type};
static struct title_system manager;
static struct title_frame frame;
static const float frame_values[FRAMES] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f};

/* the class id: CRC-32 (reflected, 0xEDB88320) without the final inversion, its low 31 bits */
FORGE_CODE static unsigned class_id(const char *name) {
  unsigned c = 0xFFFFFFFFu;
  for (; *name; name++) {
    c ^= (unsigned char)*name;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
  }
  return c & 0x7FFFFFFFu;
}

/* One more frame through the frame update, in which the local-play test's plugin plays its sockets
   (socket_cases.c, forge_sock.c). */
FORGE_CODE void forge_ldn_frame(void) { title_frame_update(&frame); }

FORGE_CODE static void play(struct title_app *app) {
  (void)app;
  for (int i = 0; i < FRAMES; i++) {
    frame.value = frame_values[i];
    title_frame_update(&frame);
  }
}

static unsigned char ctx_stack[16384] __attribute__((aligned(16)));
FORGE_CODE static void ctx_thread(unsigned index) {
  title_ctx_target(index);
  svc_exit_thread();
}

/* After the plugins started: the hooking plugin's hooks and patch as the title's calls see them. */
FORGE_CODE static void hook_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  unsigned (*volatile twice)(unsigned) = title_hook_twice, (*volatile inner)(unsigned) = title_hook_inner;
  unsigned (*volatile patched)(void) = title_forge_patched;
  report("forge_hook_chain", twice(0), 219); /* detour 2, detour 1, the function */
  report("forge_hook_inner", inner(0), 107);
  report("forge_hook_own_code", title_forge_hooks[1], 1002);
  report("forge_hook_context_record", title_forge_hooks[2], 1);
  title_ctx_target(0);
  unsigned h = 0;
  int index = -1;
  report("forge_hook_context_thread",
         svc_create_thread(&h, ctx_thread, 1, (unsigned)(ctx_stack + sizeof ctx_stack), 44, 0) | svc_start_thread(h) |
             svc_wait_synchronization(&h, 1, -1, &index),
         0);
  svc_close_handle(h);
  title_ctx_target(2);
  unsigned *c = title_forge_hooks + 8;
  report("forge_hook_context_main", c[0], 42);
  report("forge_hook_context_updated_other_thread", c[3], 43);
  report("forge_hook_context_updated", c[6], 43);
  report("forge_tls_per_thread", c[1] != c[4] && c[1] && c[4], 1);
  report("forge_tls_same_thread", c[7] == c[1], 1);
  report("forge_tls_counts", c[2] * 100 + c[5] * 10 + c[8], 112);
  report("forge_patch_applied", title_forge_hooks[3], 1);
  report("forge_patch_redirects", patched(), 2);
  report("forge_patch_disabled", patched(), 1);
  report("forge_os_mutex_init", title_forge_hooks[4], 11);
  report("forge_os_mutex_lock", title_forge_hooks[5], 12101);
  report("forge_os_light_event", title_forge_hooks[6], 10);
  report("forge_os_timed_wait_span", title_forge_hooks[7], 0x444444CCu);
}

/* With "/panel_frames.txt" on the SD card (a count), the title plays that many more frames through the frame
   update, each presented, about 60 a second, so that a test can use the overlay's menus as a user does. */
FORGE_CODE static void more_frames(void) {
  static const char path[] = "/panel_frames.txt";
  static char line[16];
  if (sd_read_text(path, sizeof path, line, sizeof line) < 0) return;
  unsigned n = 0;
  for (const char *c = line; *c >= '0' && *c <= '9'; c++) n = n * 10 + (unsigned)(*c - '0');
  svc_output_debug_string("forge: more frames", 18);
  for (unsigned i = 0; i < n; i++) {
    title_frame_update(&frame);
    present_frames(1);
    svc_sleep_thread(16000000LL);
  }
}

FORGE_CODE void forge_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  title_forge_class_id = class_id("TestManager");
  manager_type_record.id = title_forge_class_id;
  title_system_ctor(&manager);
  manager.vtable = &manager_vtable;
  title_system_ctor((struct title_system *)&save_data);
  save_data.vtable = &save_vtable;
  save_data.mutex[0] = 0; /* the base class's flag; from here the mutex */
  save_data.flag = 1;     /* the host locks the mutex around its unmount */
  struct title_app app = {play};
  title_app_run(&app);
  report("forge_game_frames", frame.count, FRAMES);
  more_frames();
  report("forge_object_constructed", manager.constructed, 1);
  if (title_forge_api[0]) api_cases(report);
  if (title_forge_hooks[0]) hook_cases(report);
  else svc_output_debug_string("forge: no hooking plugin ran", 28);
  if (!title_forge_frames && !title_forge_found[0]) {
    svc_output_debug_string("forge: no plugin ran", 20);
    return;
  }
  report("forge_plugin_frames", title_forge_frames, FRAMES);
  report("forge_by_name", title_forge_found[0], (unsigned)&manager);
  report("forge_by_id", title_forge_found[1], (unsigned)&manager);
}
