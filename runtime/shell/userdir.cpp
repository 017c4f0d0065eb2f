// The user folder's set-up, before anything else runs: the folders the user fills with the game dump,
// the read-me files that explain them, the log (the previous run's kept once) and the working directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/exit.h"
#include "game/game_constants.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/startup.h"

// Written through a temporary file and a link, so a read-me appears whole or not at all and an
// existing one (perhaps edited by the user) is never replaced.
static void write_once(const char *folder, const char *name, const char *text) {
  char path[1200], tmp[1260];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  if (access(path, F_OK) == 0) return;
  snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, (int)getpid());
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return;
  size_t len = strlen(text);
  bool ok = write(fd, text, len) == (ssize_t)len && fsync(fd) == 0;
  close(fd);
  if (ok && link(tmp, path) != 0) ok = false;
  unlink(tmp);
}

static void readme_text(char *out, size_t size, const char *user) {
  snprintf(out, size,
           "==============================================\n"
           "  %s\n"
           "  VORN Recomp - Native Switch %s Linux Port\n"
           "==============================================\n"
           "\n"
           "HOW TO PLAY:\n"
           "1. Copy your Nintendo Switch v1.4.0 game dump into 'data/':\n"
           "     data/exefs/main\n"
           "     data/exefs/main.npdm\n"
           "     data/exefs/sdk        (if present in your dump)\n"
           "     data/romfs/           (all romfs folders)\n"
           "2. Mods and HD textures go into 'mods/' as mod folders.\n"
           "   Both romfs mods and Atmosphere mod folders are supported.\n"
           "3. Saves are kept in 'save/' automatically.\n"
           "4. Logs are written to 'log.txt' (and 'log.prev.txt').\n"
           "\n"
           "Start VORN Recomp again once the files are in place (this folder: %s).\n",
           VORN_GAME_TITLE, plat_host_arch(), user);
}

static const char k_mods_readme[] =
    "==============================================\n"
    "  " VORN_GAME_TITLE " - Mod Directory\n"
    "==============================================\n"
    "\n"
    "Drop mod folders into 'mods/', for example:\n"
    "  mods/HD Textures/\n"
    "  mods/Better Camera/\n"
    "  mods/Quality of Life/\n"
    "\n"
    "Everything is detected automatically:\n"
    "  - zip and 7-zip archives (unpacked and installed at start-up)\n"
    "  - Forge plugins (.nro)\n"
    "  - romfs mods (textures, models, interface packs, sounds)\n"
    "  - exefs patches (.ips / .pchtxt)\n"
    "\n"
    "To turn a mod off for a while, put \"_\" before its folder name.\n";

// 0 when a file can be made in the folder, else the reason.
static int user_folder_writable(const char *user) {
  char probe[1100];
  snprintf(probe, sizeof probe, "%s/.write-test-%d", user, (int)getpid());
  int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return errno == EEXIST ? 0 : errno;
  close(fd);
  unlink(probe);
  return 0;
}

// One copy of the program per user folder: two would write the same saves, caches and settings. The lock
// is held for the whole run and let go by the kernel when the process ends, however it ends; a later copy
// that finds it taken says so and ends before touching anything, the running copy's log included.
static void hold_user_folder(const char *user) {
  char path[1100];
  snprintf(path, sizeof path, "%s/.vornrecomp.lock", user);
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_printf("[plat] %s can't be made (%s): another copy on this folder would not be noticed\n", path,
               strerror(errno));
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;  // kept open until the process ends
  int e = errno;
  close(fd);
  if (e != EWOULDBLOCK) {
    log_printf("[plat] %s can't be locked (%s): another copy on this folder would not be noticed\n", path,
               strerror(e));
    return;
  }
  char text[1400];
  snprintf(text, sizeof text,
           "VORN Recomp is already running with the user folder %s. Close the copy that is running (two copies "
           "would share its saves and settings), then start it again.",
           user);
  log_printf("[plat] the user folder %s is in use by another copy of VORN Recomp: this one ends\n", user);
  plat_error_box(text);
  rt_exit(EXIT_CANT_START);
}

void plat_standalone() {
  static bool s_done;
  if (s_done) return;
  s_done = true;
  char user[1024];
  if (!plat_user_dir(user, sizeof user)) {
    int e = errno;
    char name[1024], cwd[1024];
    if (plat_user_dir_name(name, sizeof name))
      log_printf("[plat] the user folder %s can't be made (%s): the settings, caches and saves go to the working "
                 "directory %s, and the log only to the error stream\n",
                 name, strerror(e), getcwd(cwd, sizeof cwd) ? cwd : "(unknown)");
    return;
  }
  char log_path[1100], prev[1100];
  snprintf(log_path, sizeof log_path, "%s/log.txt", user);
  snprintf(prev, sizeof prev, "%s/log.prev.txt", user);
  // A folder that cannot be written keeps nothing (log, settings, caches, saves): say so once, here,
  // rather than have every write fail without a word.
  int why = user_folder_writable(user);
  if (why == 0) hold_user_folder(user);
  if (why != 0) {
    log_printf("[plat] the user folder %s can't be written (%s): the log, settings, caches and saves are not "
               "kept\n",
               user, strerror(why));
  } else {
    unlink(prev);
    rename(log_path, prev);
  }
  // Synchronous writes: the last lines before a hard crash are on disk, not in the page cache.
  int fd = why ? -1 : open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC, 0666);
  if (fd < 0 && !why) log_printf("[plat] %s can't be written (%s): the log goes only to the error stream\n", log_path, strerror(errno));
  if (fd >= 0) {
    if (isatty(2)) {
      // At a terminal the lines go to both.
      log_set_tee(fd);
    } else {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
      setvbuf(stderr, nullptr, _IONBF, 0);
      setvbuf(stdout, nullptr, _IONBF, 0);
    }
    g_own_log = true;
  }
  char readme[2048];
  readme_text(readme, sizeof readme, user);
  write_once(user, "README.txt", readme);
  char path[1200];
  const char *subs[] = {"data/exefs", "data/romfs", "save", "mods", "cheats"};
  for (const char *sub : subs) {
    snprintf(path, sizeof path, "%s/%s", user, sub);
    mkdir_p(path);
  }
  snprintf(path, sizeof path, "%s/data/exefs", user);
  write_once(path, "put_main_and_npdm_here.txt", "Place 'main', 'main.npdm', and 'sdk' from your Switch v1.4.0 exefs here.\n");
  snprintf(path, sizeof path, "%s/data/romfs", user);
  write_once(path, "put_romfs_folders_here.txt", "Place all folders and files from your Switch v1.4.0 romfs here.\n");
  snprintf(path, sizeof path, "%s/mods", user);
  write_once(path, "README_MODS.txt", k_mods_readme);
  if (chdir(user) != 0) log_printf("[plat] cannot enter %s\n", user);
  setenv("VORN_MODS_DIR", path, 1);
  snprintf(path, sizeof path, "%s/cheats", user);
  setenv("VORN_CHEATS_DIR", path, 1);
  log_printf("=== VORN Recomp Linux Startup ===\n");
  log_printf("[plat] Documents initialized at: %s\n", user);
  fflush(stderr);
}
