/* The test title's romfs case: when the test leaves "/romfs_case.txt" on the SD card, the title opens the
   romfs storage through fsp-srv as the game does, reads the image's header and tables, and looks each
   path the file names up through the hash tables, written here from the standard RomFS layout (as the
   console's SDK reads it); each file's bytes must have the size and FNV-1a-32 the test wrote beside it.
   Lines: "<path> <size> <fnv hex>". Without the file the case is skipped. */
#include "title.h"
#include "title_gfx.h"


static char s_list[4096];
static unsigned char s_tables[65536], s_chunk[16384];
static u64 s_header[10];

/* The marker's text (at most sizeof s_list - 1 bytes), or -1 when there is none. */
static int read_list(void) {
  static const char path[] = "/romfs_case.txt";
  return sd_read_text(path, sizeof path, s_list, sizeof s_list);
}

/* IStorage Read of size bytes at offset into dst (at most sizeof s_chunk per request). */
static int storage_read(unsigned storage, u64 offset, void *dst, unsigned size) {
  unsigned in[4] = {(unsigned)offset, (unsigned)(offset >> 32), size, 0};
  struct request r = {0};
  r.command = 0;
  r.input = in;
  r.input_size = sizeof in;
  r.b_address = (unsigned)dst;
  r.b_size = size;
  struct reply rep = call(storage, &r);
  return rep.result == 0 && rep.code == 0;
}

static unsigned t32(u64 at) {
  const unsigned char *p = s_tables + at;
  return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}
static u64 t64(u64 at) { return t32(at) | (u64)t32(at + 4) << 32; }

static unsigned name_hash(unsigned parent, const char *name, unsigned len) {
  unsigned h = parent ^ 123456789u;
  for (unsigned i = 0; i < len; i++) h = ((h >> 5) | (h << 27)) ^ (unsigned char)name[i];
  return h;
}

/* The table offset of a folder (file = 0) or file (file = 1) named name in parent, or 0xFFFFFFFF. */
static unsigned lookup(int file, unsigned parent, const char *name, unsigned len) {
  u64 base = s_header[1];
  u64 hash_at = (file ? s_header[5] : s_header[1]) - base, table = (file ? s_header[7] : s_header[3]) - base;
  unsigned buckets = (unsigned)((file ? s_header[6] : s_header[2]) / 4);
  unsigned at = t32(hash_at + 4 * (name_hash(parent, name, len) % buckets));
  for (unsigned guard = 0; at != 0xFFFFFFFFu && guard < 100000; guard++) {
    u64 e = table + at;
    unsigned name_len = t32(e + (file ? 28 : 20));
    const unsigned char *n = s_tables + e + (file ? 32 : 24);
    int same = t32(e) == parent && name_len == len;
    for (unsigned i = 0; same && i < len; i++) same = n[i] == (unsigned char)name[i];
    if (same) return at;
    at = t32(e + (file ? 24 : 16));
  }
  return 0xFFFFFFFFu;
}

/* 1 when the file at path (len bytes) has the given size and FNV-1a-32. */
static int check_file(unsigned storage, const char *path, unsigned len, u64 size, unsigned fnv) {
  unsigned dir = 0, start = 0;
  for (unsigned i = 0; i < len; i++)
    if (path[i] == '/') {
      dir = lookup(0, dir, path + start, i - start);
      if (dir == 0xFFFFFFFFu) return 0;
      start = i + 1;
    }
  unsigned f = lookup(1, dir, path + start, len - start);
  if (f == 0xFFFFFFFFu) return 0;
  u64 e = s_header[7] - s_header[1] + f;
  u64 at = s_header[9] + t64(e + 8), n = t64(e + 16);
  if (n != size) return 0;
  unsigned h = 2166136261u;
  for (u64 done = 0; done < n;) {
    unsigned piece = n - done < sizeof s_chunk ? (unsigned)(n - done) : sizeof s_chunk;
    if (!storage_read(storage, at + done, s_chunk, piece)) return 0;
    for (unsigned i = 0; i < piece; i++) h = (h ^ s_chunk[i]) * 16777619u;
    done += piece;
  }
  return h == fnv;
}

static unsigned hex_digit(char c) {
  return c >= '0' && c <= '9' ? (unsigned)(c - '0') : c >= 'a' && c <= 'f' ? (unsigned)(c - 'a' + 10) : 99;
}

void romfs_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  int n = read_list();
  if (n < 0) {
    const char skip[] = "skip romfs cases (no romfs_case.txt on the SD card)";
    svc_output_debug_string(skip, sizeof skip - 1);
    return;
  }
  unsigned storage = sub(get_service("fsp-srv"), 200);
  report("romfs_storage_opened", storage != 0, 1);
  if (!storage) return;
  unsigned char head[80];
  int ok = storage_read(storage, 0, head, sizeof head);
  for (int i = 0; i < 10; i++) {
    s_header[i] = 0;
    for (int b = 7; b >= 0; b--) s_header[i] = s_header[i] << 8 | head[8 * i + b];
  }
  u64 tables = s_header[7] + s_header[8] - s_header[1];
  report("romfs_header", ok && s_header[0] == 80 && s_header[9] == 0x200 && tables <= sizeof s_tables, 1);
  if (tables > sizeof s_tables) return;
  for (u64 done = 0; ok && done < tables;) {
    unsigned piece = tables - done < sizeof s_chunk ? (unsigned)(tables - done) : sizeof s_chunk;
    ok = storage_read(storage, s_header[1] + done, s_tables + done, piece);
    done += piece;
  }
  unsigned lines = 0, matched = 0;
  for (const char *p = s_list; *p;) {
    const char *path = p;
    while (*p && *p != ' ') p++;
    unsigned len = (unsigned)(p - path);
    u64 size = 0;
    unsigned fnv = 0;
    if (*p == ' ') p++;
    while (*p >= '0' && *p <= '9') size = size * 10 + (unsigned)(*p++ - '0');
    if (*p == ' ') p++;
    while (hex_digit(*p) < 16) fnv = fnv << 4 | hex_digit(*p++);
    while (*p && *p != '\n') p++;
    if (*p) p++;
    if (!len) continue;
    lines++;
    if (ok && check_file(storage, path, len, size, fnv)) matched++;
    else svc_output_debug_string(path, len);
  }
  report("romfs_files_by_path", matched * 1000 + lines, lines * 1000 + lines);
  svc_close_handle(storage);
}
