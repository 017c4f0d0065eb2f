/* The game's nn::fs and nn::os functions as the plugin API's file calls use them, under their mangled
   names: stand-ins that serve two files from tables and log every call with its four registers, its
   stack pointer on entry and the first two stack words. Also the game's save-data mount function, which
   the tests place at the save-data offset: it answers fg_mount_result and counts a mount on success.
   Handles are (fg_seq << 16) + 0x100 + file, fg_seq counting the opens; fg_probe, when the test sets
   it, is called with the function's number after each log entry. */
struct fg_call {
  unsigned fn, r0, r1, r2, r3, sp, stack0, stack1;
};
enum { FG_OPEN = 1, FG_SIZE, FG_READ, FG_CLOSE, FG_COMMIT, FG_UNMOUNT, FG_LOCK, FG_UNLOCK, FG_MOUNT };
struct fg_call fg_log[128];
int fg_count;
int fg_mount_result;
unsigned fg_seq;
int fg_abort; /* set: a read past a file's end ends the game, as the console's nn::fs does */
void (*fg_probe)(unsigned fn);

static const char *const names[] = {"app:/ten.bin", "savedata:/save.bin"};
static const char *const bytes[] = {"0123456789", "save data bytes!"};
static const int sizes[] = {10, 16};

#pragma GCC visibility push(hidden)
/* The entry of each function stores its registers and stack pointer before any code of its own runs. */
void fg_note(unsigned fn, unsigned *regs) {
  if (fg_count >= 128) return;
  struct fg_call *c = &fg_log[fg_count++];
  unsigned sp = regs[4];
  c->fn = fn, c->r0 = regs[0], c->r1 = regs[1], c->r2 = regs[2], c->r3 = regs[3], c->sp = sp;
  c->stack0 = ((unsigned *)sp)[0], c->stack1 = ((unsigned *)sp)[1];
  if (fg_probe) fg_probe(fn);
}

#define FG_ENTRY(sym, id, impl)                  \
  __attribute__((naked)) void fg_entry_##id(void) __asm__(sym); \
  __attribute__((naked)) void fg_entry_##id(void) {             \
    __asm__("mov r12, sp\n"                                     \
            "push {r12, lr}\n"                                  \
            "push {r0-r3}\n"                                    \
            "mov r0, #" #id "\n"                                \
            "mov r1, sp\n"                                      \
            "bl fg_note\n"                                      \
            "pop {r0-r3}\n"                                     \
            "pop {r12, lr}\n"                                   \
            "b " #impl "\n");                                   \
  }

static int same(const char *a, const char *b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

int fg_open(unsigned *handle, const char *path, int mode) {
  (void)mode;
  for (int i = 0; i < 2; i++)
    if (same(path, names[i])) {
      *handle = (fg_seq++ << 16) + 0x100 + i;
      return 0;
    }
  return 0x202;
}
static int file_of(unsigned handle) { return (handle & 0xFFFF) - 0x100 < 2 ? (int)(handle & 0xFFFF) - 0x100 : -1; }
int fg_size(long long *size, unsigned handle) {
  if (file_of(handle) < 0) return 0xE02;
  *size = sizes[file_of(handle)];
  return 0;
}
extern __attribute__((visibility("default"))) void fg_sdk_abort(const char *condition, const char *function, const char *file, int line, const unsigned *result,
                         const void *info, const char *format, void *args)
    __asm__("_ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list");
int fg_read(unsigned handle, unsigned pad, long long offset, char *buffer, unsigned size) {
  (void)pad;
  int f = file_of(handle);
  if (f < 0 || offset < 0) return 0xE02;
  if (fg_abort && offset + size > (unsigned)sizes[f]) {
    static const unsigned result = 0x2EE202;
    fg_sdk_abort("offset + size <= file size", "ReadFile", "fs_file.cpp", 42, &result, 0, "read past the end", 0);
  }
  for (unsigned i = 0; i < size && offset + i < (unsigned)sizes[f]; i++) buffer[i] = bytes[f][offset + i];
  return 0;
}
int fg_nothing(void) { return 0; }
int fg_mount(unsigned *save) {
  if (fg_mount_result == 0) save[0xF1C / 4]++;
  return fg_mount_result;
}

#pragma GCC visibility pop

FG_ENTRY("_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci", 1, fg_open)
FG_ENTRY("_ZN2nn2fs11GetFileSizeEPxNS0_10FileHandleE", 2, fg_size)
FG_ENTRY("_ZN2nn2fs8ReadFileENS0_10FileHandleExPvj", 3, fg_read)
FG_ENTRY("_ZN2nn2fs9CloseFileENS0_10FileHandleE", 4, fg_nothing)
FG_ENTRY("_ZN2nn2fs14CommitSaveDataEPKc", 5, fg_nothing)
FG_ENTRY("_ZN2nn2fs7UnmountEPKc", 6, fg_nothing)
FG_ENTRY("_ZN2nn2os9LockMutexEPNS0_9MutexTypeE", 7, fg_nothing)
FG_ENTRY("_ZN2nn2os11UnlockMutexEPNS0_9MutexTypeE", 8, fg_nothing)
FG_ENTRY("fg_save_mount", 9, fg_mount)
