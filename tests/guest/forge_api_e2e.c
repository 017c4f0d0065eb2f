/* The plugin API's plugin of the test title. Variant 0: at its start it finds a romfs file by the mount
   point the API names, sizes and reads it, asks for a file that is not there, mounts the save data, sizes
   the title's save file and unmounts; each frame's update reads the input snapshot, and the NVN callbacks
   note their order. What it saw goes into the title's words (forge_cases.c) and the log. Variant 1 reads
   past the romfs file's end from a nested call, which the title's nn::fs ends the game on. */
#ifndef FE_VARIANT
#define FE_VARIANT 0
#endif
#include "forge_fs_api.h"

extern void forge_log(int level, const char *format, ...);
extern int forge_input_isConnected(void);
extern int forge_input_isDown(int button);
extern void forge_input_getStickL(float *x, float *y);
extern unsigned title_forge_api[8];

void forge_onLoad(unsigned char *info) {
  static const char name[] = "API E2E Plugin";
  info[0] = 2, info[1] = 0, info[2] = 0, info[3] = 0;
  for (int i = 0; i < (int)sizeof name; i++) info[6 + i] = (unsigned char)name[i];
}

/* mount + ":/" + rest into out (at most 96 bytes) */
static const char *path_of(char *out, const char *mount, const char *rest) {
  int n = 0;
  for (; mount[n] && n < 40; n++) out[n] = mount[n];
  out[n++] = ':', out[n++] = '/';
  for (int i = 0; rest[i] && n < 95; i++) out[n++] = rest[i];
  out[n] = 0;
  return out;
}

static char s_bytes[64];

__attribute__((noinline)) int fe_past_end(unsigned handle, long long size) {
  return forge_fs_readFile(handle, 0, s_bytes, (unsigned)size + 16) + 1;
}

void forge_onInit(void) {
  char path[96];
  unsigned *a = title_forge_api, handle = 0;
  long long size = 0;
  const char *rom = forge_fs_getRomFsMountPoint();
  if (!forge_fs_openFile(path_of(path, rom, "forge_api/data.txt"), 1, &handle) || !forge_fs_getFileSize(handle, &size) ||
      size <= 0 || size >= (long long)sizeof s_bytes) {
    forge_log(3, "cannot open or size %s", path);
    return;
  }
  if (FE_VARIANT == 1) {
    forge_log(1, "reading past the end of %s", path);
    fe_past_end(handle, size);
    forge_log(3, "the read past the end came back");
    return;
  }
  a[0] = 1;
  if (forge_fs_readFile(handle, 0, s_bytes, (unsigned)size)) {
    s_bytes[size] = 0;
    a[1] = (unsigned)size;
    a[2] = (unsigned char)s_bytes[0];
    forge_log(1, "read %lld bytes of %s: %s", size, path, s_bytes);
  }
  forge_fs_closeFile(handle);
  a[7] = forge_fs_fileExists(path) && !forge_fs_fileExists(path_of(path, rom, "forge_api/none.txt"));
  int mounted = forge_fs_mountSaveData();
  forge_log(1, "save data mounted: %d", mounted);
  if (forge_fs_openFile(path_of(path, forge_fs_getSaveDataMountPoint(), "guest.sav"), 1, &handle)) {
    if (forge_fs_getFileSize(handle, &size)) a[3] = (unsigned)size;
    forge_fs_closeFile(handle);
    forge_log(1, "save file %s: %lld bytes", path, size);
  }
  forge_fs_unmountSaveData();
  a[4] = (unsigned)mounted * 10 + 1;
  forge_log(1, "save data unmounted");
}

void forge_onUpdate(float value) {
  (void)value;
  static int frames;
  if (++frames != 1) return;
  union {
    float f[2];
    unsigned u[2];
  } stick = {{1.0f, 1.0f}};
  forge_input_getStickL(&stick.f[0], &stick.f[1]);
  forge_log(1, "input: connected %d, A %d, stick %x %x", forge_input_isConnected(), forge_input_isDown(0), stick.u[0],
            stick.u[1]);
}

static void order(unsigned kind) {
  if (title_forge_api[5] < 100) title_forge_api[5] = title_forge_api[5] * 10 + kind;
}
void forge_onNvnInit(unsigned proc, unsigned device, unsigned queue, unsigned zero) {
  order(1);
  forge_log(1, "nvn init: proc %d, device %d, queue %d, r3 %u", proc != 0, device != 0, queue != 0, zero);
}
void forge_onNvnReady(void) {
  order(2);
  forge_log(1, "nvn ready");
}
void forge_onNvnRender(unsigned window, int index) {
  order(3);
  forge_log(1, "nvn render %u at texture %d (window %d)", ++title_forge_api[6], index, window != 0);
}
