// Backups of the main save after each commit: a folder named by the local time holding copies of
// "system" and "system_backup", built as "<name>.partial" and renamed when whole; the two commits of
// one save merge into one backup, and the oldest past the kept number are pruned. Only folders that hold
// nothing but those two files are ever deleted, so a wrongly chosen backup folder never loses other data.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/fs/fs_host.h"
#include "os/fs/fs_internal.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/startup.h"
#include "shell/ui.h"

// Runs once per commit of the main save: save_backup picks the base folder, lists and sorts the
// finished backups there, copies the save files into a fresh folder, renames it into place and
// then prunes. Listing also clears leftovers, so it comes before the new ".partial" folder is
// made. Each deletion goes through delete_backup, which first has only_save_files inspect the
// folder. What carries over between calls is last_backup, which lets a second commit within five
// seconds replace the first one's backup.
static int64_t wall_seconds() { return (int64_t)time(nullptr); }
int64_t (*g_backup_clock)() = wall_seconds;

// Name and time of the backup that the next commit may replace. An empty step means there is none,
// and step_at is then not looked at.
static struct {
  char step[64];
  int64_t step_at;
} last_backup;

void save_backup_reset() { last_backup.step[0] = 0, last_backup.step_at = 0; }

static bool is_save_name(const char *name) { return !strcmp(name, "system") || !strcmp(name, "system_backup"); }

struct folder_check {
  const char *folder;
  int files;
  bool only_saves;
};

// One wrong entry settles the answer for the whole folder, since only_saves never goes back to
// true. The lstat looks at the entry itself, so a link named "system" does not pass as a file.
static void check_entry(void *context, const char *name) {
  folder_check *c = (folder_check *)context;
  char path[FS_PATH_MAX];
  fs_stat st;
  int n = snprintf(path, sizeof path, "%s/%s", c->folder, name);
  if (!is_save_name(name) || n >= (int)sizeof path || g_fs_host->lstat(path, &st) != 0 || st.kind != FS_FILE) {
    c->only_saves = false;
    return;
  }
  c->files++;
}

// A minimum of 0 accepts an empty folder, as an interrupted backup may leave; 1 demands at least
// one save file before the folder counts as a backup.
bool only_save_files(const char *folder, int minimum) {
  fs_stat st;
  if (g_fs_host->lstat(folder, &st) != 0 || st.kind != FS_DIR) return false;
  folder_check c{folder, 0, true};
  if (g_fs_host->readdir(folder, check_entry, &c) != 0) return false;
  return c.only_saves && c.files >= minimum;
}

bool delete_backup(const char *folder, int minimum) {
  if (!only_save_files(folder, minimum)) {
    log_printf("[fs] %s is not only a save backup (other files, a link, or not readable): left as it is\n", folder);
    return false;
  }
  for (const char *name : {"system", "system_backup"}) {
    char path[FS_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    // ENOENT is fine: a backup may hold just one of the two files.
    if (g_fs_host->unlink(path) != 0 && errno != ENOENT) {
      log_printf("[fs] deleting %s: %s\n", path, strerror(errno));
      return false;
    }
  }
  // rmdir removes only an empty folder, so a file that appeared after the check keeps the folder
  // and is not lost.
  if (g_fs_host->rmdir(folder) != 0) {
    log_printf("[fs] deleting %s: %s\n", folder, strerror(errno));
    return false;
  }
  return true;
}

// "%Y-%m-%d_%H-%M-%S" in its first 19 characters.
static bool fits_name_form(const char *name) {
  // Only digits and separators are compared, not ranges: "2024-99-99_99-99-99" passes. What
  // follows the 19th character is left to the caller.
  static const char form[] = "dddd-dd-dd_dd-dd-dd";
  for (int i = 0; i < 19; i++) {
    if (!name[i]) return false;
    if (form[i] == 'd' ? (name[i] < '0' || name[i] > '9') : name[i] != form[i]) return false;
  }
  return true;
}

struct backup_list {
  const char *base;
  char (*kept)[20];
  int nkept;
};

static void list_entry(void *context, const char *name) {
  backup_list *l = (backup_list *)context;
  if (!fits_name_form(name)) return;
  char path[FS_PATH_MAX];
  if (snprintf(path, sizeof path, "%s/%s", l->base, name) >= (int)sizeof path) return;
  if (!strcmp(name + 19, ".partial")) {
    delete_backup(path, 0);  // a leftover of an interrupted backup
  } else if (!name[19] && l->nkept < 512 && only_save_files(path, 1)) {
    // The 20 bytes are the 19 characters and the terminator. The limit of 512 matches the array in
    // save_backup.
    memcpy(l->kept[l->nkept++], name, 20);
  }
}

// Makes each level in turn: "/a/b/c" gives "/a", "/a/b", "/a/b/c". Results are ignored because
// existing levels fail too; a folder that is really missing shows up when the copy fails.
static void make_dirs(const char *path) {
  char prefix[FS_PATH_MAX];
  size_t n = strlen(path);
  for (size_t i = 1; i < n && i < sizeof prefix; i++)
    if (path[i] == '/') {
      memcpy(prefix, path, i);
      prefix[i] = 0;
      g_fs_host->mkdir(prefix, 0755);
    }
  g_fs_host->mkdir(path, 0755);
}

static void backup_folder(char *out, size_t size) {
  // An empty VORN_BACKUP_DIR counts as unset, as VORN_SAVE_DIR does.
  const char *env = getenv("VORN_BACKUP_DIR");
  if (env && *env)
    snprintf(out, size, "%s", env);
  else if (g_backup_dir)
    snprintf(out, size, "%s", g_backup_dir);
  else
    snprintf(out, size, "%s/backups", g_save_dir);
}

// Fixed-width fields from year to second make text order the same as time order.
static int cmp_names(const void *a, const void *b) { return strcmp((const char *)a, (const char *)b); }

void save_backup(const char *root) {
  int keep = config_live_save_backups();
  char system_path[FS_PATH_MAX];
  snprintf(system_path, sizeof system_path, "%s/system", root);
  // A kept number below 1 turns off pruning as well, so existing backups stay.
  if (keep < 1 || !fs_exists(system_path)) return;
  char base[1100];
  backup_folder(base, sizeof base);
  make_dirs(base);

  static char kept[512][20];  // backups run one at a time: only the main save's commit calls this
  backup_list list{base, kept, 0};
  g_fs_host->readdir(base, list_entry, &list);
  // readdir promises no order; the merge needs the newest name last and pruning needs the oldest
  // first.
  qsort(kept, (size_t)list.nkept, sizeof kept[0], cmp_names);

  int64_t now = g_backup_clock();
  time_t t = (time_t)now;
  struct tm tm {};
  localtime_r(&t, &tm);
  char name[32], final_path[FS_STAGE_MAX], partial[FS_STAGE_MAX + 16];
  strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S", &tm);
  snprintf(final_path, sizeof final_path, "%s/%s", base, name);
  snprintf(partial, sizeof partial, "%s.partial", final_path);
  make_dirs(partial);

  bool made = false, replaced = false;
  char previous[64] = "";
  for (const char *file : {"system", "system_backup"}) {
    char from[FS_PATH_MAX], to[FS_STAGE_MAX + 32];
    snprintf(from, sizeof from, "%s/%s", root, file);
    snprintf(to, sizeof to, "%s/%s", partial, file);
    if (!fs_exists(from)) continue;
    if (!copy_over(from, to)) {
      log_printf("[fs] save backup: copying %s: %s\n", from, strerror(errno));
      delete_backup(partial, 0);
      // With the step cleared, the next commit starts a backup of its own. Pruning still runs,
      // counting only the older backups.
      last_backup.step[0] = 0;
      goto prune;
    }
    fs_test_point("backup:copied");
  }
  fs_sync_parent(partial);
  {
    // Merging needs the remembered backup to be still the newest on disk and at most 5 seconds
    // old. The enclosing braces let the earlier goto pass this initialization.
    bool merge = last_backup.step[0] && list.nkept > 0 && !strcmp(kept[list.nkept - 1], last_backup.step) &&
                 now - last_backup.step_at <= 5;
    if (merge) {
      snprintf(previous, sizeof previous, "%s", last_backup.step);
      // Both commits fell in the same second, so the names are equal and a rename onto the filled
      // folder would fail. Only here does the old backup go before the new one is in place.
      if (!strcmp(previous, name)) {
        char old[FS_STAGE_MAX];
        snprintf(old, sizeof old, "%s/%s", base, previous);
        if (!delete_backup(old, 1)) {
          delete_backup(partial, 0);
          last_backup.step[0] = 0;
          goto prune;
        }
      }
    }
    if (g_fs_host->rename(partial, final_path) != 0) {
      log_printf("[fs] save backup: %s: %s\n", final_path, strerror(errno));
      delete_backup(partial, 0);
      last_backup.step[0] = 0;
      goto prune;
    }
    fs_sync_parent(final_path);
    fs_test_point("backup:renamed");
    log_printf("[fs] save backup: %s\n", final_path);
    if (merge) {
      // With different names the old backup goes after the rename, so a crash in between leaves
      // two backups rather than none.
      if (strcmp(previous, name)) {
        char old[FS_STAGE_MAX];
        snprintf(old, sizeof old, "%s/%s", base, previous);
        delete_backup(old, 1);
      }
      log_printf("[fs] (it replaces %s, the same save's first step)\n", previous);
      for (int i = 0; i < list.nkept; i++)  // the new backup takes the previous one's place in the count
        if (!strcmp(kept[i], previous)) {
          memmove(kept[i], kept[i + 1], (size_t)(list.nkept - i - 1) * sizeof kept[0]);
          list.nkept--;
          break;
        }
      // A merged backup is not replaced again: with commits at seconds 0, 2 and 4, the second
      // replaces the first and the third stands alone.
      last_backup.step[0] = 0;
      replaced = true;
    } else {
      snprintf(last_backup.step, sizeof last_backup.step, "%s", name);
      made = true;
    }
    last_backup.step_at = now;
  }
prune:
  // A replacement dropped the previous name: the new backup stands in its place in the count.
  int count = list.nkept + (made || replaced ? 1 : 0);
  // With 3 kept names, a new backup and keep at 3, count is 4 and only kept[0] goes. The new
  // backup is not in kept, so it is never pruned here.
  for (int i = 0; i < count - keep && i < list.nkept; i++) {
    char old[FS_STAGE_MAX];
    snprintf(old, sizeof old, "%s/%.19s", base, kept[i]);
    if (delete_backup(old, 1)) log_printf("[fs] old save backup deleted: %s\n", old);
  }
}
