// The bonus-content merge: the downloaded event and challenge quests that the game keeps inside its save
// file are copied from a donor save that the user supplies into a save that has none yet and whose
// layout matches. The merged file is brought in through a commit copy, so a crash leaves the save whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "os/fs/fs_host.h"
#include "os/fs/fs_internal.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

enum : uint32_t {
  SAVE_SIZE = 5159100,  // 0x4EB8BC
  SAVE_MAGIC = 0x4EB898,
  N_MIN = 1497206,
  FIRST_AT = 0xB2A5,
  FIRST_SIZE = 107,
  SECOND_AT = 0xC000,
};

static struct {
  char path[1200];
  bool tried;
  uint8_t *donor;
  uint32_t end;
  bool said;
} bonus;

void bonus_reset() {
  delete[] bonus.donor;  // made by new[] (read_save)
  bonus = {};
}

static uint32_t u32_at(const uint8_t *b, uint32_t at) {
  uint32_t v;
  memcpy(&v, b + at, 4);
  return v;
}

static bool supported_save(const uint8_t *b, int64_t size) { return size == SAVE_SIZE && u32_at(b, 0x1C) == SAVE_MAGIC; }

// E = n + 0x24, or 0 when n is not valid.
static uint32_t content_end(const uint8_t *b) {
  uint32_t n = u32_at(b, 0x34);
  return n >= N_MIN && n < SAVE_MAGIC ? n + 0x24 : 0;
}

static bool all_zero(const uint8_t *b, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; i++)
    if (b[i]) return false;
  return true;
}

static int count_slots(const uint8_t *b, uint32_t first, int count) {
  int n = 0;
  for (int k = 0; k < count; k++) n += u32_at(b, first + 0x1C00 * (uint32_t)k) != 0;
  return n;
}

// At most SAVE_SIZE + 1 bytes of a file into a new buffer; the size read, or -1.
static int64_t read_save(const char *path, std::unique_ptr<uint8_t[]> *out) {
  int fd = g_fs_host->open(path, O_RDONLY, 0);
  if (fd < 0) return -1;
  out->reset(new uint8_t[SAVE_SIZE + 1]);
  int64_t got = fs_read_at(fd, out->get(), SAVE_SIZE + 1, 0);
  g_fs_host->close(fd);
  return got;
}

static void donor_path() {
  const char *env = getenv("VORN_BONUS_DIR");
  if (env && *env) {
    snprintf(bonus.path, sizeof bonus.path, "%s/system", env);
    return;
  }
  snprintf(bonus.path, sizeof bonus.path, "bonus/system");
  char user[1024];
  if (!fs_exists(bonus.path) && plat_user_dir(user, sizeof user))
    snprintf(bonus.path, sizeof bonus.path, "%s/bonus/system", user);
}

static void load_donor() {
  bonus.tried = true;
  donor_path();
  std::unique_ptr<uint8_t[]> bytes;
  int64_t size = read_save(bonus.path, &bytes);
  if (size < 0) return;
  const char *reason = nullptr;
  uint32_t end = 0;
  if (!supported_save(bytes.get(), size))
    reason = "not an VORN v1.4 save file";
  else if (!(end = content_end(bytes.get())) || end <= SECOND_AT || all_zero(bytes.get(), SECOND_AT, end))
    reason = "has no downloaded content";
  if (reason) {
    log_printf("[bonus] %s: %s, not used\n", bonus.path, reason);
    return;
  }
  bonus.donor = bytes.release();
  bonus.end = end;
  log_printf("[bonus] bonus content from %s: %d event quests, %d challenge quests\n", bonus.path,
             count_slots(bonus.donor, 0xF899, 160), count_slots(bonus.donor, 0x127899, 40));
}

void bonus_fill(const char *path) {
  const char *slash = strrchr(path, '/');
  const char *last = slash ? slash + 1 : path;
  if (strcmp(last, "system") && strcmp(last, "system_backup")) return;
  if (!config_live_bonus_content()) {
    if (!bonus.said) log_printf("[bonus] bonus content off (vornrecomp.ini BonusContent): saves left as they are\n");
    bonus.said = true;
    return;
  }
  if (!bonus.tried) load_donor();
  if (!bonus.donor) return;
  int rw = g_fs_host->open(path, O_RDWR, 0);  // a save the user made read-only is left alone
  if (rw < 0) return;
  g_fs_host->close(rw);
  std::unique_ptr<uint8_t[]> target;
  int64_t size = read_save(path, &target);
  if (size < 0) return;
  const uint8_t *d = bonus.donor, *t = target.get();
  if (!supported_save(t, size) || content_end(t) != bonus.end || memcmp(t + 0x34, d + 0x34, 8) ||
      u32_at(t, 0x3C) != u32_at(d, 0x3C) || !all_zero(t, FIRST_AT, FIRST_AT + FIRST_SIZE) ||
      !all_zero(t, SECOND_AT, bonus.end))
    return;
  memcpy(target.get() + FIRST_AT, d + FIRST_AT, FIRST_SIZE);
  memcpy(target.get() + SECOND_AT, d + SECOND_AT, bonus.end - SECOND_AT);
  // Through a commit copy rather than two writes in place: a crash between them would leave half a merge.
  if (fs_replace_contents(path, target.get(), (size_t)size))
    log_printf("[bonus] %s: added the bonus content\n", path);
  else
    log_printf("[bonus] %s: could not write the bonus content\n", path);
}
