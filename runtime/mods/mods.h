// Mods over the game's files: the mod folders and their load order, the game archives (.arc) with the
// merge of partial mod archives and the conflict scan, and the layered romfs image the file-system
// service serves. A later mod in the load order wins everywhere.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Mod folders and load order ----

// One mod as the Mods tab lists it: a NUL-terminated folder name of at most 127 bytes, then its state.
struct ModEntry {
  char name[128];
  uint8_t enabled;  // 1 on, 0 off
};
static_assert(sizeof(ModEntry) == 129, "ModEntry is 129 bytes with no padding");

enum { MODS_MAX = 256 };

const char *mods_dir();   // VORN_MODS_DIR when set and not empty, else "mods"
int mods_make_dir();      // 0 when the folder exists or was made
int mods_installed(ModEntry *items, int capacity);
int mods_save_order(const ModEntry *items, int count, char *message, size_t message_size);
int mods_romfs_layers(char **out, int max);
const char *mods_exefs_file(const char *name, char *out, size_t out_size, bool (*refuse)(const char *path, const char *mod));
bool mods_find_dir(const char *root, const char *name, int max_depth, char *out, size_t out_size);
bool mods_romfs_of(const char *mod, char *out, size_t out_size);

// The process's enabled-mod list in load order, made on first use (module loader, start-up).
int mods_enabled_count();
const char *mods_enabled_name(int i);

// Reads a load-order text (the file's bytes) over sorted folder names: the grammar of load_order.txt.
// Fills items in load order and returns their count. The listing uses it; the fuzz target drives it.
int mods_order_parse(const char *text, size_t size, const char (*folders)[128], int nfolders, ModEntry *items);

// ---- Game archives ----

struct arc_entry {
  char path[65];  // the 64-byte field, always terminated here
  uint32_t kind, size, info, offset;
  const uint8_t *data;  // into the loaded bytes when opened fully, else null
};

struct arc_file {
  uint8_t *bytes;  // the whole file (fully) or the header and table (header-only)
  uint64_t file_size;
  uint16_t version, count;
  arc_entry *entries;
};

bool arc_open(arc_file *archive, const char *path, bool header_only);
// The same checks over a file's first `size` bytes in memory (the fuzz target's way in); `bytes` must come
// from malloc and belongs to the archive afterwards, valid or not (arc_close frees it).
bool arc_parse(arc_file *archive, const uint8_t *bytes, uint64_t size, uint64_t file_size, bool header_only);
void arc_close(arc_file *archive);
bool arc_partial(const char *game_archive, const char *mod_archive);
bool arc_partial_of(const arc_file *game, const arc_file *mod);
bool arc_merge(const char *base, const char *current, const char *mod, char *out, size_t out_size);
int arc_overlap(const char *game_archive, const char *archive_a, const char *archive_b, char *example, size_t example_size);
uint64_t fnv_file(uint64_t key, const char *path);
enum : uint64_t { ARC_FNV_SEED = 0xAF63AF4C8601A015ull };

// ---- Conflict scan ----

struct mod_conflict {
  int32_t mod_a, mod_b;  // indexes in the scanned list, mod_a the smaller
  int32_t differing;     // files both mods change differently
  int32_t merged;        // game archives both change in different entries only
  char example[160];     // one such file's romfs path in lower case
};

struct mod_scan_result {
  int32_t mod_count;
  int32_t nconflicts;
  int32_t files[256];
  mod_conflict *conflicts;
};

void modscan_run(const char (*names)[128], int count, mod_scan_result *result);
void modscan_free(mod_scan_result *result);

// ---- Layered romfs ----

bool romfs_open(const char *game_romfs, char **layers, int count);
uint64_t romfs_size();
uint64_t romfs_read(void *dst, uint64_t offset, uint64_t size);
const char *romfs_file_at(uint64_t offset);
const char *romfs_host_path(const char *path);
// Descriptor lifetime in reads: per-slot reader counts (the default), or the cache lock held across each
// read when `hold` (kept for the benchmark that compares the two).
void romfs_hold_lock_across_reads(bool hold);
