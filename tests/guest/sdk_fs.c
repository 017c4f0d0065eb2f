/* The game's nn::fs functions as the Forge plugin API calls them, exported by the title's sdk under their
   mangled names: small stand-ins over the title's own fsp-srv calls. "app:/<path>" is a file of the romfs
   storage, found by walking the image's folder and file tables; "savedata:/<path>" a file of the save
   data that the title's save-data mount function (forge_cases.c) mounted and handed over with
   sdk_fs_mount_save. A read past a file's end ends the game through the SDK's abort function, as the
   console's library does. */
#include "title.h"

typedef unsigned long long u64;

/* At most FILES files are open at a time, and their handles run from 1 to 8, so 0 is never a valid
   handle. */
enum { RESULT_NOT_FOUND = 0x202, RESULT_BAD_HANDLE = 0xE02, FILES = 8 };

/* One slot of the open-file table. A non-zero save_file marks a save file, whose start and size
   stay 0 because its size is asked of the service on each use. */
struct sdk_file {
  unsigned used, save_file; /* save_file: the IFile handle, 0 for a romfs file */
  u64 start, size;          /* a romfs file's place in the storage */
};
static struct sdk_file s_files[FILES];
static unsigned s_storage, s_save;
/* Offsets and sizes from the image's header, as 64-bit values: [1] is where the copied tables
   begin, [3] and [4] place the folder table, [7] and [8] the file table, [9] the file data. */
static u64 s_header[10];
/* A copy of the image from s_header[1] on, so an image offset must have s_header[1] subtracted
   before it indexes this array. */
static unsigned char s_tables[16384];
/* The commit result keeps 0xDEAD until a commit has gone to the service; a commit refused for its
   name leaves it alone. */
unsigned sdk_fs_commits, sdk_fs_commit_result = 0xDEAD, sdk_fs_unmounts;

/* The handle now belongs to this module: sdk_fs_unmount closes it. */
void sdk_fs_mount_save(unsigned fs) { s_save = fs; }

/* On a match rest points just behind the prefix: "savedata:/a" with "savedata:" leaves "/a". */
static int prefixed(const char *path, const char *prefix, const char **rest) {
  while (*prefix && *path == *prefix) path++, prefix++;
  *rest = path;
  return !*prefix;
}

static int storage_read(u64 offset, void *dst, unsigned size) {
  unsigned in[4] = {(unsigned)offset, (unsigned)(offset >> 32), size, 0};
  struct request r = {0};
  r.input = in;
  r.input_size = sizeof in;
  r.b_address = (unsigned)dst;
  r.b_size = size;
  struct reply rep = call(s_storage, &r);
  return rep.result == 0 && rep.code == 0;
}

/* The romfs storage and its tables, read once. */
static int romfs_ready(void) {
  if (s_storage) return 1;
  unsigned storage = sub(get_service("fsp-srv"), 200);
  if (!storage) return 0;
  s_storage = storage;
  unsigned char head[80];
  if (!storage_read(0, head, sizeof head)) return 0;
  for (int i = 0; i < 10; i++) {
    s_header[i] = 0;
    /* The header is little-endian, so the highest byte is shifted in first. */
    for (int b = 7; b >= 0; b--) s_header[i] = s_header[i] << 8 | head[8 * i + b];
  }
  /* The span runs from s_header[1] to the end of the file table: a start of 0x200 and a file table
     of 0x100 bytes at 0x300 give 0x200 bytes to copy. */
  u64 size = s_header[7] + s_header[8] - s_header[1];
  return size <= sizeof s_tables && storage_read(s_header[1], s_tables, (unsigned)size);
}

static unsigned t32(u64 at) {
  const unsigned char *p = s_tables + at;
  return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}

/* The table offset of the folder (file = 0) or file named name in parent, by a walk of the whole table;
   0xFFFFFFFF when there is none. */
static unsigned walk(int file, unsigned parent, const char *name, unsigned len) {
  u64 table = (file ? s_header[7] : s_header[3]) - s_header[1], end = file ? s_header[8] : s_header[4];
  /* The fixed part of an entry; its last four bytes hold the name's length and the name follows
     it. */
  unsigned head = file ? 32 : 24;
  for (u64 at = 0; at + head <= end;) {
    unsigned name_len = t32(table + at + head - 4);
    int same = t32(table + at) == parent && name_len == len;
    for (unsigned i = 0; same && i < len; i++) same = s_tables[table + at + head + i] == (unsigned char)name[i];
    if (same) return (unsigned)at;
    /* Names are padded to four bytes: a file entry with a 5-byte name takes 32 + 8 = 40. */
    at += head + ((name_len + 3) & ~3u);
  }
  return 0xFFFFFFFFu;
}

static int romfs_open(const char *path, struct sdk_file *f) {
  if (!romfs_ready()) return 0;
  /* Folder offset 0 is the root. For "/data/a.bin" the loop finds "data" in folder 0 and moves
     start to 5, and the 5 characters left are looked up as a file. */
  unsigned dir = 0, start = 0, i = 0;
  while (*path == '/') path++;
  for (; path[i]; i++)
    if (path[i] == '/') {
      if ((dir = walk(0, dir, path + start, i - start)) == 0xFFFFFFFFu) return 0;
      start = i + 1;
    }
  unsigned at = walk(1, dir, path + start, i - start);
  if (at == 0xFFFFFFFFu) return 0;
  u64 e = s_header[7] - s_header[1] + at;
  /* The entry's data offset counts from s_header[9]; adding that makes start a storage offset that
     storage_read can use. */
  f->start = s_header[9] + (t32(e + 8) | (u64)t32(e + 12) << 32);
  f->size = t32(e + 16) | (u64)t32(e + 20) << 32;
  return 1;
}

static unsigned save_open(const char *path, unsigned mode) {
  unsigned in[1] = {mode};
  unsigned size = 0;
  while (path[size]) size++;
  struct request r = {0};
  r.command = 8;
  r.input = in;
  r.input_size = sizeof in;
  r.x_address = (unsigned)path;
  /* The size sent includes the terminating zero. */
  r.x_size = size + 1;
  struct reply rep = call(s_save, &r);
  return rep.result == 0 && rep.code == 0 && rep.nmoves == 1 ? rep.moves[0] : 0;
}

/* Gives null for handle 0, a number above FILES or a closed slot. Slots are reused, so a closed
   handle's number can come back for another file. */
static struct sdk_file *file_of(unsigned handle) {
  return handle && handle <= FILES && s_files[handle - 1].used ? &s_files[handle - 1] : 0;
}

static long long file_size(struct sdk_file *f) {
  if (!f->save_file) return (long long)f->size;
  struct request r = {0};
  r.command = 4;
  struct reply rep = call(f->save_file, &r);
  if (rep.result || rep.code) return -1;
  long long size = 0;
  for (int b = 7; b >= 0; b--) size = size << 8 | rep.out[b];
  return size;
}

int sdk_fs_open(unsigned *handle, const char *path, int mode) __asm__("_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci");
int sdk_fs_open(unsigned *handle, const char *path, int mode) {
  int slot = 0;
  while (slot < FILES && s_files[slot].used) slot++;
  if (slot == FILES) return RESULT_NOT_FOUND;
  /* The file is built here and copied to its slot only once it has opened, so a failed open leaves
     the slot free and *handle untouched. */
  struct sdk_file f = {1, 0, 0, 0};
  const char *rest;
  if (prefixed(path, "app:", &rest)) {
    if (!romfs_open(rest, &f)) return RESULT_NOT_FOUND;
  } else if (prefixed(path, "savedata:", &rest) && s_save) {
    if (!(f.save_file = save_open(rest, (unsigned)mode))) return RESULT_NOT_FOUND;
  } else {
    return RESULT_NOT_FOUND;
  }
  s_files[slot] = f;
  *handle = (unsigned)slot + 1;
  return 0;
}

int sdk_fs_size(long long *size, unsigned handle) __asm__("_ZN2nn2fs11GetFileSizeEPxNS0_10FileHandleE");
int sdk_fs_size(long long *size, unsigned handle) {
  struct sdk_file *f = file_of(handle);
  long long n = f ? file_size(f) : -1;
  if (n < 0) return RESULT_BAD_HANDLE;
  *size = n;
  return 0;
}

void sdk_abort(const char *condition, const char *function, const char *file, int line, const unsigned *result,
               const void *info, const char *format, void *args)
    __asm__("_ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list");

int sdk_fs_read(unsigned handle, long long offset, void *buffer, unsigned size) __asm__("_ZN2nn2fs8ReadFileENS0_10FileHandleExPvj");
int sdk_fs_read(unsigned handle, long long offset, void *buffer, unsigned size) {
  struct sdk_file *f = file_of(handle);
  if (!f) return RESULT_BAD_HANDLE;
  long long n = file_size(f);
  /* A read may end exactly at the file's end: with 100 bytes, 4 from offset 96 pass and 8 abort. A
     size that can't be had aborts too. */
  if (offset < 0 || n < 0 || offset + (long long)size > n) {
    static const unsigned result = 0x2EE202;
    sdk_abort("offset + size <= file size", "nn::fs::ReadFile", "fs_file.cpp", 112, &result, 0, "read past the end of a file", 0);
  }
  if (!f->save_file) return storage_read(f->start + (u64)offset, buffer, size) ? 0 : RESULT_BAD_HANDLE;
  /* The offset goes low word first, and the last word is the upper half of a 64-bit size. */
  unsigned in[6] = {0, 0, (unsigned)offset, (unsigned)((u64)offset >> 32), size, 0}; /* option, offset, size */
  struct request r = {0};
  r.input = in;
  r.input_size = sizeof in;
  r.b_address = (unsigned)buffer;
  r.b_size = size;
  struct reply rep = call(f->save_file, &r);
  return rep.result || rep.code ? RESULT_BAD_HANDLE : 0;
}

void sdk_fs_close(unsigned handle) __asm__("_ZN2nn2fs9CloseFileENS0_10FileHandleE");
void sdk_fs_close(unsigned handle) {
  struct sdk_file *f = file_of(handle);
  if (!f) return;
  /* Only save files have a handle of their own; romfs files share s_storage, which stays open. */
  if (f->save_file) svc_close_handle(f->save_file);
  f->used = 0;
}

/* Takes the bare mount name: "savedata:" is refused, as is every name while no save is mounted. */
static int is_save(const char *name) {
  const char *rest;
  return s_save && prefixed(name, "savedata", &rest) && !*rest;
}

int sdk_fs_commit(const char *name) __asm__("_ZN2nn2fs14CommitSaveDataEPKc");
int sdk_fs_commit(const char *name) {
  if (!is_save(name)) return RESULT_NOT_FOUND;
  struct request r = {0};
  r.command = 10;
  struct reply rep = call(s_save, &r);
  sdk_fs_commits++;
  /* A failure of the call itself takes precedence over the service's code, and the commit is
     counted either way. */
  sdk_fs_commit_result = rep.result ? rep.result : rep.code;
  return (int)sdk_fs_commit_result;
}

int sdk_fs_unmount(const char *name) __asm__("_ZN2nn2fs7UnmountEPKc");
int sdk_fs_unmount(const char *name) {
  if (!is_save(name)) return RESULT_NOT_FOUND;
  svc_close_handle(s_save);
  /* From here on, opens under "savedata:" fail until the next mount; save files still open keep
     their slots and handles. */
  s_save = 0;
  sdk_fs_unmounts++;
  return 0;
}
