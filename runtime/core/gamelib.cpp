// Finds and checks the generated code's tables. The size check tells a truncated download from other
// failures before the platform loader sees the file; every other failure becomes a one-line reason.
#include "core/gamelib.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/exit.h"
#include "core/hle.h"
#include "shell/log.h"
#include "shell/plat.h"

#ifndef VORN_RUNTIME_HASH
#error "VORN_RUNTIME_HASH (16 hexadecimal digits) comes from the build"
#endif
#ifndef VORN_GAME_LIB_NAME
#define VORN_GAME_LIB_NAME "vorngame.so"
#endif

// The record may come from a separately built library, so its layout is pinned here rather than
// left to the compiler.
static_assert(sizeof(game_tables) == 64);
static_assert(offsetof(game_tables, runtime_hash) == 8 && offsetof(game_tables, main_addrs) == 16 &&
              offsetof(game_tables, sdk_addrs) == 24 && offsetof(game_tables, main_fns) == 32 &&
              offsetof(game_tables, sdk_fns) == 40 && offsetof(game_tables, main_count) == 48 &&
              offsetof(game_tables, sdk_count) == 56);

// Linked in when the generated code is part of the executable; null otherwise.
extern "C" const game_tables *vorngame_tables(void) __attribute__((weak));

const game_tables *g_tables;
const char *volatile g_gamelib_loading;

// Only the first HEAD_BYTES of a library are examined; header tables that reach past them count as
// cut off.
enum { HEAD_BYTES = 64 * 1024, PATH_BYTES = 1100 };

const char *gamelib_runtime_hash() { return VORN_RUNTIME_HASH; }
const game_tables *gamelib_tables() { return g_tables; }

static bool tables_match(const game_tables *t) {
  // Null counts would leave the dispatcher nothing to size its tables by.
  return t && (uint32_t)t->version == 1 && t->runtime_hash && strcmp(t->runtime_hash, VORN_RUNTIME_HASH) == 0 &&
         t->main_count && t->sdk_count;
}

// Both ways of obtaining tables end here, so the host-to-guest index always describes the record
// that g_tables points to.
static void accept(const game_tables *t) {
  g_tables = t;
  host_fn_index_build(t);
}

// Little-endian read of up to 8 bytes at any alignment: 34 12 gives 0x12, then 0x1200 | 0x34 =
// 0x1234.
static uint64_t rd(const uint8_t *p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

// Sums in 128 bits: offsets in a damaged header can be anything, and a wrapped sum must not pass.
typedef unsigned __int128 u128;
// An overflowing sum becomes UINT64_MAX, the same value that marks cut-off headers, so no real
// file size can satisfy it.
static uint64_t clamp64(u128 v) { return v > (u128)UINT64_MAX ? UINT64_MAX : (uint64_t)v; }

uint64_t gamelib_expected_size(const uint8_t *h, size_t n) {
  const uint64_t CUT = UINT64_MAX;
  if (n < 64) return CUT;
  // Only 64-bit little-endian ELF is measured; other ELF files fall through to the 0 that means no
  // check.
  if (memcmp(h, "\x7f" "ELF", 4) == 0 && h[4] == 2 && h[5] == 1) {
    uint64_t shoff = rd(h + 0x28, 8), phoff = rd(h + 0x20, 8);
    uint64_t shentsize = rd(h + 0x3A, 2), shnum = rd(h + 0x3C, 2);
    uint64_t phentsize = rd(h + 0x36, 2), phnum = rd(h + 0x38, 2);
    // The section table usually ends the file: at offset 20480 with 30 entries of 64 bytes, at
    // least 22400 bytes are needed. Without one, the segments alone decide.
    u128 expected = shoff ? (u128)shoff + (u128)shnum * shentsize : 0;
    // The loop reads up to byte 40 of each entry, so together with the ph_end test this keeps
    // every read inside the n bytes.
    if (phentsize >= 40) {
      u128 ph_end = (u128)phoff + (u128)phnum * phentsize;
      if (ph_end > n) return CUT;
      for (uint64_t i = 0; i < phnum; i++) {
        const uint8_t *ph = h + phoff + i * phentsize;
        uint64_t off = rd(ph + 8, 8), filesz = rd(ph + 32, 8);
        // A segment without file bytes, such as zero-filled data, must not raise the expected size
        // through its offset.
        if (filesz == 0) continue;
        u128 end = (u128)off + filesz;
        if (end > expected) expected = end;
      }
    }
    return clamp64(expected);
  }
  if (h[0] == 'M' && h[1] == 'Z') {
    uint64_t pe = rd(h + 0x3C, 4);
    // 24 bytes cover the 4-byte signature and the 20-byte file header. pe is a 32-bit value, so
    // the 64-bit sum can't wrap.
    if (pe + 24 > n || memcmp(h + pe, "PE\0\0", 4) != 0) return CUT;
    uint64_t optsize = rd(h + pe + 20, 2), nsec = rd(h + pe + 6, 2);
    // Section headers follow the optional header: pe 128 and optsize 240 put them at 392, and six
    // of 40 bytes end at 632.
    uint64_t sec0 = pe + 24 + optsize;
    if (sec0 + 40 * nsec > n) return CUT;
    uint64_t expected = 0;
    for (uint64_t i = 0; i < nsec; i++) {
      const uint8_t *sh = h + sec0 + 40 * i;
      uint64_t raw_size = rd(sh + 16, 4), raw_ptr = rd(sh + 20, 4);
      if (raw_size && raw_ptr + raw_size > expected) expected = raw_ptr + raw_size;
    }
    return expected;
  }
  // An unknown format is left for the platform loader to judge.
  return 0;
}

static const char *base_name(const char *path) {
  const char *a = strrchr(path, '/'), *b = strrchr(path, '\\');
  // The later separator wins, so mixed paths work. With no separator the result is path itself,
  // which gamelib_load relies on to empty the folder part.
  const char *cut = a > b ? a : b;
  return cut ? cut + 1 : path;
}

// Step 4: a file cut short ends the process here, with the box that tells the user what to do.
static void check_size(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // A file that can't be opened is no sign of damage; dlopen then supplies the reason.
  if (fd < 0) return;
  uint8_t *head = (uint8_t *)malloc(HEAD_BYTES);
  off_t size = head ? lseek(fd, 0, SEEK_END) : -1;
  if (!head || size < 0) {
    free(head);
    close(fd);
    return;
  }
  size_t got = 0;
  if (lseek(fd, 0, SEEK_SET) == 0) {
    // read may deliver less than asked, so it repeats until the buffer is full or the file ends;
    // an interrupted call is retried.
    while (got < HEAD_BYTES) {
      ssize_t r = read(fd, head + got, HEAD_BYTES - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += (size_t)r;
    }
  }
  close(fd);
  uint64_t expected = gamelib_expected_size(head, got);
  free(head);
  // Only a shortfall counts: extra bytes after the expected end are accepted.
  if (expected == 0 || (uint64_t)size >= expected) return;
  char why[160];
  if (expected == UINT64_MAX)
    snprintf(why, sizeof why, "only %lld bytes, its headers cut off", (long long)size);
  else
    snprintf(why, sizeof why, "%lld bytes, %llu expected", (long long)size, (unsigned long long)expected);
  log_printf("[gamelib] %s is damaged: %s\n", path, why);
  char box[700];
  // The box's buffer is 700 bytes: a very long file name is cut, the message stays whole otherwise.
  if (snprintf(box, sizeof box,
           "The game's file %s is damaged (%s), so the game can't start. Download the release again and unpack "
           "it over the game folder.",
           base_name(path), why) < 0)
    box[0] = 0;
  plat_error_box(box);
  rt_exit(EXIT_CANT_START);
}

// Tries the record already accepted, then linked-in tables, then a library file. The reason buffer
// is written only when 0 is returned.
int gamelib_load(char *reason, size_t size) {
  if (g_tables) return 1;
  // The weak symbol's address is null when nothing was linked in. Linked tables that don't match
  // fall through to the library file.
  if (vorngame_tables) {
    const game_tables *t = vorngame_tables();
    if (tables_match(t)) {
      accept(t);
      log_printf("[gamelib] statically linked (%u + %u functions)\n", *t->main_count, *t->sdk_count);
      return 1;
    }
  }
  char path[PATH_BYTES];
  const char *env = getenv("VORN_GAME_LIB");
  // An empty variable counts as unset.
  if (env && env[0]) {
    snprintf(path, sizeof path, "%s", env);
  } else {
    char exe[PATH_BYTES] = "";
    if (plat_exe_path(exe, sizeof exe)) {
      // Despite its name this points just past the last separator: "/opt/game/run" is cut to
      // "/opt/game/".
      const char *slash = base_name(exe);
      exe[slash - exe] = 0;  // keep the folder with its separator; no separator leaves nothing
    } else {
      exe[0] = 0;
    }
    // With no folder this is a bare name, which dlopen looks up on its library search path.
    snprintf(path, sizeof path, "%s%s", exe, VORN_GAME_LIB_NAME);
  }
  check_size(path);
  // Points into this function's stack buffer, so it must be cleared as soon as dlopen returns.
  g_gamelib_loading = path;
  // RTLD_NOW makes an unresolved function fail here, with a reason, instead of at its first call
  // in the middle of the game.
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  g_gamelib_loading = nullptr;
  if (!lib) {
    // dlerror can return null and clears its message once read, so it is called once and kept.
    const char *err = dlerror();
    snprintf(reason, size, "%s", err ? err : "the library could not be loaded");
    return 0;
  }
  auto entry = (const game_tables *(*)(void))dlsym(lib, "vorngame_tables");
  if (!entry) {
    snprintf(reason, size, "%s: not game code", path);
    return 0;
  }
  const game_tables *t = entry();
  if (!tables_match(t)) {
    snprintf(reason, size, "%s was built for another version of the runtime: rebuild it (make)", path);
    return 0;
  }
  // The library handle is never closed after this: the accepted tables and their functions live
  // inside it.
  accept(t);
  log_printf("[gamelib] %s (%u + %u functions)\n", path, *t->main_count, *t->sdk_count);
  return 1;
}
