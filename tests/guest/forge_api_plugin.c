/* A Forge test plugin for the graphics API's callbacks. FA_VARIANT 0 says version 2.0, 1 says 2.1 (so the
   host refuses to start it). Each NVN callback appends {kind, its own forge_onNvnInit, r0, r1, r2} to a
   log that all plugins share at FA_LOG (mapped by the test), so the order across plugins shows. */
#ifndef FA_VARIANT
#define FA_VARIANT 0
#endif
#define FA_LOG 0x8007000u

void forge_onNvnInit(unsigned proc, unsigned device, unsigned queue, unsigned zero);

static void note(unsigned kind, unsigned a, unsigned b, unsigned c) {
  volatile unsigned *log = (volatile unsigned *)FA_LOG;
  unsigned n = log[0];
  if (n >= 60) return;
  volatile unsigned *e = log + 4 + 5 * n;
  e[0] = kind, e[1] = (unsigned)forge_onNvnInit, e[2] = a, e[3] = b, e[4] = c;
  log[0] = n + 1;
}

void forge_onLoad(unsigned char *info) {
  static const char name[] = "API Plugin";
  info[0] = 2, info[1] = 0, info[2] = FA_VARIANT, info[3] = 0;
  for (int i = 0; i < (int)sizeof name; i++) info[6 + i] = (unsigned char)name[i];
}

void forge_onNvnInit(unsigned proc, unsigned device, unsigned queue, unsigned zero) {
  note(1, proc, device, queue | zero);
}
void forge_onNvnReady(unsigned a, unsigned b, unsigned c, unsigned d) { note(2, a | b, c, d); }
void forge_onNvnRender(unsigned window, int index, unsigned a, unsigned b) { note(3, window, (unsigned)index, a | b); }

/* The file calls as a plugin makes them: open, size and read a romfs file through the mount point the
   API names, mount and unmount the save data, then read past the file's end from a nested call (so its
   return address is on the stack when the game stops). Returns the step that failed, 0 when all ran. */
#include "forge_fs_api.h"

__attribute__((noinline)) int fa_past_end(unsigned handle, char *buffer) {
  return forge_fs_readFile(handle, 0, buffer, 16) + 1;
}

int fa_files(void) {
  char path[64], buffer[16];
  const char *mount = forge_fs_getRomFsMountPoint();
  int n = 0;
  for (; mount[n] && n < 40; n++) path[n] = mount[n];
  const char *rest = ":/ten.bin";
  for (int i = 0; rest[i] || (path[n + i] = 0); i++) path[n + i] = rest[i];
  unsigned handle;
  long long size;
  if (!forge_fs_openFile(path, 1, &handle)) return 1;
  if (!forge_fs_getFileSize(handle, &size) || size != 10) return 2;
  if (!forge_fs_readFile(handle, 0, buffer, (unsigned)size) || buffer[0] != '0' || buffer[9] != '9') return 3;
  if (!forge_fs_mountSaveData()) return 4;
  forge_fs_unmountSaveData();
  return fa_past_end(handle, buffer) == 2 ? 0 : 5;
}
