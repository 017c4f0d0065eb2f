// The game's archives (.arc): reading and checking them, telling a mod's partial archive from a whole
// one, and the three-way merge of mods' entries into an archive kept in cache/arcmerge.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "mods/mods.h"
#include "shell/log.h"

namespace {

// Parses an archive's header and entry table into memory and takes an entry's kind plus path as
// its identity, so that archives can be matched through hash maps. A full open also keeps the data
// in memory; merges and overlap counts load the tables alone and read data through descriptors
// that stay open. A merge starts from the current archive's table, lays over it what the mod
// changed against the base, and writes the result with fresh offsets to a file named by a hash of
// its inputs, which later calls can reuse.
const uint64_t k_header = 12, k_entry = 80;

// The top byte is widened to unsigned before its shift, so that a value of 0x80 or more does not
// land in the sign bit of an int: bytes 01 02 00 80 give 0x80000201.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Reads from offset 0 without moving the descriptor's position, which lets open_fd read the header
// and then the same bytes again as part of the larger read.
bool read_all(int fd, uint8_t *dst, uint64_t size) {
  for (uint64_t done = 0; done < size;) {
    ssize_t n = pread(fd, dst + done, size - done, (off_t)done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before size bytes were read, so a short file fails like an error
    // does.
    if (n <= 0) return false;
    done += (uint64_t)n;
  }
  return true;
}

// The identity of an entry: its kind and its path.
std::string identity(const arc_entry &e) {
  std::string s(e.path);
  // The kind is added as four raw bytes. The suffix has a fixed length, so two different pairs of
  // path and kind cannot produce the same key.
  s.append((const char *)&e.kind, 4);
  return s;
}

// An archive opened for a merge or an overlap count: its header and table in memory, its data read from
// the file when an entry is compared or copied, so a large (or sparse) archive costs only its table.
struct tables {
  arc_file a = {};
  int fd = -1;
  // Runs on every way out of a merge or an overlap count, including a failed open_tables: an fd of
  // -1 was not opened, and arc_close on a zeroed arc_file frees null pointers, which does nothing.
  ~tables() {
    arc_close(&a);
    if (fd >= 0) close(fd);
  }
};

bool read_at(int fd, uint8_t *dst, uint64_t size, uint64_t offset) {
  for (uint64_t done = 0; done < size;) {
    ssize_t n = pread(fd, dst + done, size - done, (off_t)(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (uint64_t)n;
  }
  return true;
}

// Entry equality; the data are compared 64 KiB at a time (an unreadable one differs).
bool same_entry(const tables &fa, const arc_entry &a, const tables &fb, const arc_entry &b) {
  // The table fields come first because they cost no file reads. The offset is left out: the same
  // data at another place in the file is still the same entry.
  if (a.kind != b.kind || strcmp(a.path, b.path) != 0 || a.size != b.size || a.info != b.info) return false;
  // 128 KiB of buffers, kept off the stack and separate for each thread.
  static thread_local uint8_t x[65536], y[65536];
  for (uint64_t at = 0; at < a.size; at += sizeof x) {
    // The last piece may be shorter: 70000 bytes are compared as 65536 and then 4464.
    uint64_t n = std::min<uint64_t>(sizeof x, a.size - at);
    if (!read_at(fa.fd, x, n, a.offset + at) || !read_at(fb.fd, y, n, b.offset + at) || memcmp(x, y, n) != 0) return false;
  }
  return true;
}

// emplace keeps the first index it is given, so when an archive repeats an identity the earliest
// entry is the one found.
std::unordered_map<std::string, int> index_of(const arc_file &a) {
  std::unordered_map<std::string, int> m;
  m.reserve(a.count);
  for (int i = 0; i < a.count; i++) m.emplace(identity(a.entries[i]), i);
  return m;
}

}  // namespace

bool arc_parse(arc_file *a, const uint8_t *bytes, uint64_t size, uint64_t file_size, bool header_only) {
  *a = {};
  // Stored before any check, so that arc_close releases the buffer after a failed parse as well as
  // a good one. A caller that passes an arc_file on to arc_close must therefore pass bytes from
  // malloc and not free them itself.
  a->bytes = (uint8_t *)bytes;
  a->file_size = file_size;
  if (file_size < k_header || size < k_header || memcmp(bytes, "ARC", 4) != 0) return false;
  a->version = (uint16_t)(bytes[4] | bytes[5] << 8);
  uint16_t count = (uint16_t)(bytes[6] | bytes[7] << 8);
  // With 3 entries the table ends at 12 + 240 = 252. The count is 16-bit, so the product stays
  // small, and the end is checked against both the file and the bytes actually held.
  uint64_t table_end = k_header + k_entry * count;
  if (table_end > file_size || table_end > size) return false;
  // A full open points entries into the buffer, so the whole file must be there; a header-only
  // open needs no more than the table.
  if (!header_only && size < file_size) return false;
  // At least one record is allocated, so that an empty archive has a non-null table and a null
  // result means the allocation failed.
  a->entries = (arc_entry *)calloc(count ? count : 1, sizeof(arc_entry));
  if (!a->entries) return false;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *p = bytes + k_header + k_entry * i;
    arc_entry &e = a->entries[i];
    memcpy(e.path, p, 64);
    // A path may fill all 64 bytes of its field without a terminator, so one is added behind them.
    e.path[64] = 0;
    e.kind = le32(p + 64);
    e.size = le32(p + 68);
    e.info = le32(p + 72);
    e.offset = le32(p + 76);
    if ((uint64_t)e.offset + e.size > file_size) {  // 64-bit: no sum wraps past the check
      free(a->entries);
      a->entries = nullptr;
      return false;
    }
    // After a header-only open the data pointer is null and the entry must be read from the file
    // at its offset.
    e.data = header_only ? nullptr : bytes + e.offset;
  }
  // Set last: a parse that fails leaves the count at 0 beside its null table.
  a->count = count;
  return true;
}

namespace {

// The descriptor stays the caller's to close, on success and failure alike. On failure everything
// put into the arc_file is released.
bool open_fd(arc_file *a, int fd, bool header_only) {
  *a = {};
  struct stat st;
  bool ok = false;
  // Regular files only. The callers open with O_NONBLOCK, so a pipe at this path is turned away
  // here instead of blocking the open.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= (off_t)k_header) {
    uint64_t size = (uint64_t)st.st_size;
    uint8_t head[k_header];
    if (read_all(fd, head, k_header)) {
      uint64_t want = header_only ? k_header + k_entry * (uint64_t)(head[6] | head[7] << 8) : size;
      if (want > size) want = size;  // the table's check fails below
      uint8_t *bytes = (uint8_t *)malloc(want ? want : 1);
      // Once arc_parse is called the buffer belongs to the arc_file; the free below covers the
      // case where it was not reached.
      if (bytes && read_all(fd, bytes, want)) ok = arc_parse(a, bytes, want, size, header_only);
      else free(bytes);
    }
  }
  if (!ok) arc_close(a);
  return ok;
}

// The header and table of an archive, its file kept open for the entries' data.
bool open_tables(tables *t, const char *path) {
  // The descriptor is stored before parsing, so that the destructor closes it when the table turns
  // out to be bad.
  t->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return t->fd >= 0 && open_fd(&t->a, t->fd, true);
}

}  // namespace

bool arc_open(arc_file *a, const char *path, bool header_only) {
  *a = {};
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = open_fd(a, fd, header_only);
  close(fd);
  return ok;
}

void arc_close(arc_file *a) {
  free(a->bytes);
  free(a->entries);
  *a = {};
}

// True when the mod holds some of the game's entries but not all: 3 of 10 is partial, while 10 of
// 10 or none is not. Entries the game lacks do not count, and data is not compared.
bool arc_partial_of(const arc_file *game, const arc_file *mod) {
  if (game->version != mod->version || game->count == 0) return false;
  std::unordered_map<std::string, int> in_mod = index_of(*mod);
  int shared = 0;
  for (int i = 0; i < game->count; i++) shared += in_mod.count(identity(game->entries[i])) != 0;
  return shared > 0 && shared < game->count;
}

// Header-only opens are enough, since arc_partial_of looks at kinds and paths.
bool arc_partial(const char *game_archive, const char *mod_archive) {
  arc_file g, m;
  bool ok = arc_open(&g, game_archive, true) && arc_open(&m, mod_archive, true) && arc_partial_of(&g, &m);
  arc_close(&g);
  arc_close(&m);
  return ok;
}

// Folds a file's path, size and modification second into key with FNV-1a, without reading its
// contents. A file that cannot be examined leaves the key as it was. Calls can be chained, and
// their order matters to the result.
uint64_t fnv_file(uint64_t key, const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return key;
  auto feed = [&](const void *p, size_t n) {
    for (size_t i = 0; i < n; i++) key = (key ^ ((const uint8_t *)p)[i]) * 0x100000001B3ull;
  };
  feed(path, strlen(path));
  uint8_t b[8];
  uint64_t size = (uint64_t)st.st_size, mtime = (uint64_t)st.st_mtim.tv_sec;
  for (int i = 0; i < 8; i++) b[i] = (uint8_t)(size >> (8 * i));
  feed(b, 8);
  for (int i = 0; i < 8; i++) b[i] = (uint8_t)(mtime >> (8 * i));
  feed(b, 8);
  return key;
}

namespace {

// A cached merge is used only when its header and table check out: a crash may have left a damaged one.
bool cache_usable(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || st.st_size <= 0) return false;
  arc_file a;
  // The table's bounds check also catches a file cut short inside its data, because an entry would
  // then end past the file size.
  bool ok = arc_open(&a, path, true);
  arc_close(&a);
  if (!ok) log_printf("[romfs] the cached merge %s is damaged: merged again\n", path);
  return ok;
}

// An entry of the merged table and the archive whose file holds its data.
struct merged_entry {
  arc_entry e;
  // Points into arc_merge's array of tables, which must outlive the list. The entry's offset is
  // still the one in that source file, not its place in the merged archive.
  const tables *from;
};

bool write_merged(const char *path, uint16_t version, const std::vector<merged_entry> &merged) {
  std::vector<arc_entry> table;
  table.reserve(merged.size());
  for (const merged_entry &m : merged) table.push_back(m.e);
  uint64_t table_end = k_header + k_entry * table.size();
  // Data starts at the next multiple of 0x8000: 400 entries end at 32012, so it starts at 32768,
  // while 410 end at 32812 and push it to 65536.
  uint64_t data = (table_end + 0x7FFF) & ~0x7FFFull, size = data;
  for (const arc_entry &e : table) size += e.size;
  // Below 2 GiB, data offsets and sizes fit the table's 32-bit fields.
  if (size >= (1ull << 31)) return false;
  std::vector<uint8_t> out;
  try {
    // The zero fill also supplies the padding after short paths and the gap between table and
    // data.
    out.assign(size, 0);
  } catch (...) {
    return false;
  }
  memcpy(&out[0], "ARC", 4);
  out[4] = (uint8_t)version;
  out[5] = (uint8_t)(version >> 8);
  out[6] = (uint8_t)table.size();
  out[7] = (uint8_t)(table.size() >> 8);
  uint64_t at = data;
  for (size_t i = 0; i < table.size(); i++) {
    const arc_entry &e = table[i];
    uint8_t *p = &out[k_header + k_entry * i];
    memcpy(p, e.path, strnlen(e.path, 64));
    put32(p + 64, e.kind);
    put32(p + 68, e.size);
    put32(p + 72, e.info);
    put32(p + 76, (uint32_t)at);
    // An empty entry is skipped before the buffer is indexed, since at equals the buffer's size
    // when it comes last.
    if (e.size && !read_at(merged[i].from->fd, &out[at], e.size, e.offset)) return false;
    at += e.size;
  }
  // The results are ignored: the directories usually exist already, and a real failure shows when
  // the temporary file is opened.
  mkdir("cache", 0755);
  mkdir("cache/arcmerge", 0755);
  // The temporary file sits beside its target, so the rename stays within one file system and
  // replaces the old file in one step.
  std::string tmp = std::string(path) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (uint64_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, out.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += (uint64_t)n;
  }
  ok = ok && fsync(fd) == 0;  // synced before the rename, so a crash never leaves a short file in place
  // close comes first in the expression, so that the descriptor is released even after a failed
  // write.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

// Three-way merge by identity. With base A1 B1, current A2 B1 and mod A1 B3 the result is A2 B3:
// the mod's A equals the base, so the earlier change stays. Entries the mod lacks are kept, not
// deleted. On success out holds the path of the merged archive.
bool arc_merge(const char *base, const char *current, const char *mod, char *out, size_t out_size) {
  uint64_t key = fnv_file(fnv_file(fnv_file(ARC_FNV_SEED, base), current), mod);
  char cache[64];
  snprintf(cache, sizeof cache, "cache/arcmerge/%016llx.arc", (unsigned long long)key);
  if ((size_t)snprintf(out, out_size, "%s", cache) >= out_size) return false;
  bool cached = cache_usable(cache);
  // With base and current the same there is no earlier change to collide with. Otherwise the
  // tables are compared even when the merge is cached, so that collisions are still logged.
  if (cached && strcmp(base, current) == 0) return true;

  tables t[3];
  arc_file &b = t[0].a, &c = t[1].a, &m = t[2].a;
  if (!open_tables(&t[0], base) || !open_tables(&t[1], current) || !open_tables(&t[2], mod)) return false;
  if (b.version != c.version || b.version != m.version) return false;

  std::vector<merged_entry> table;
  table.reserve(c.count + (size_t)m.count);
  for (int i = 0; i < c.count; i++) table.push_back({c.entries[i], &t[1]});
  std::unordered_map<std::string, int> in_base = index_of(b), in_table;
  in_table.reserve(table.size() + m.count);
  for (size_t i = 0; i < table.size(); i++) in_table.emplace(identity(table[i].e), (int)i);
  int changed = 0;
  for (int i = 0; i < m.count; i++) {
    const arc_entry &e = m.entries[i];
    std::string id = identity(e);
    auto bi = in_base.find(id);
    if (bi != in_base.end() && same_entry(t[0], b.entries[bi->second], t[2], e)) continue;
    auto ti = in_table.find(id);
    if (bi != in_base.end() && ti != in_table.end() &&
        !same_entry(*table[ti->second].from, table[ti->second].e, t[0], b.entries[bi->second]) &&
        !same_entry(*table[ti->second].from, table[ti->second].e, t[2], e))
      log_printf("[mods] %s changes %s, which an earlier mod changed too: this one is used. The order the mods "
                 "load in (alphabetical) can be set in mods/load_order.txt\n",
                 mod, e.path);
    if (ti != in_table.end()) {
      // Replaced in place, so the current archive's order is kept; new entries go to the end.
      table[ti->second] = {e, &t[2]};
    } else {
      in_table.emplace(id, (int)table.size());
      table.push_back({e, &t[2]});
    }
    changed++;
  }
  if (cached) return true;
  // The entry count is a 16-bit field: a merge beyond it cannot be written, and the mod's archive replaces.
  if (table.size() > 65535) {
    log_printf("[romfs] %s: %zu entries do not fit one archive: not merged\n", mod, table.size());
    return false;
  }
  if (!write_merged(cache, b.version, table)) return false;
  log_printf("[romfs] archives merged: %s <- %d entries changed by %s\n", current, changed, mod);
  return true;
}

// Counts the entries that both archives changed from the game and changed differently, or returns
// -1 when they cannot be compared. With X1 in the game, X2 against X3 counts, while X2 against X1
// or X2 against X2 does not. An entry the game lacks counts when the two differ.
int arc_overlap(const char *game_archive, const char *archive_a, const char *archive_b, char *example, size_t example_size) {
  tables t[3];
  arc_file &g = t[0].a, &a = t[1].a, &b = t[2].a;
  if (!open_tables(&t[0], game_archive) || !open_tables(&t[1], archive_a) || !open_tables(&t[2], archive_b)) return -1;
  if (g.version != a.version || g.version != b.version) return -1;
  std::unordered_map<std::string, int> in_game = index_of(g), in_b = index_of(b);
  int count = 0;
  for (int i = 0; i < a.count; i++) {
    const arc_entry &ea = a.entries[i];
    auto bi = in_b.find(identity(ea));
    if (bi == in_b.end()) continue;
    const arc_entry &eb = b.entries[bi->second];
    auto gi = in_game.find(identity(ea));
    if (gi != in_game.end() &&
        (same_entry(t[0], g.entries[gi->second], t[1], ea) || same_entry(t[0], g.entries[gi->second], t[2], eb)))
      continue;
    if (same_entry(t[1], ea, t[2], eb)) continue;
    // The counter rises for each collision, but the path is copied for the first alone; example
    // may be null.
    if (count++ == 0 && example && example_size) snprintf(example, example_size, "%s", ea.path);
  }
  return count;
}
