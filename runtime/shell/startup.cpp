// The spine of the program: the process entry and the fixed order in which everything starts, the
// default folders, the checks of the user's game files, and the hand-over to the host main loop.
#include "shell/startup.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exit.h"
#include "game/game_constants.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/startup_deps.h"

const char *g_game_dir = "game";
const char *g_save_dir = "save";

static char s_data[1100] = "data";
static char s_save[1024];
static char s_named[1100];  // the game folder named by an argument or VORN_GAME_DIR

enum { ROMFS_FILES_MIN = 35000 };

// The feature initialisers in their start-up order: each installs its hooks or starts its thread.
static void (*const k_feature_inits[])() = {
    hpscale_init,
    equipcheck_init,
    villagehub_init,
    rewardbox_init,
    urgentcredit_init,
    mashrate_init,
    hatestep_init,
    shellstep_init,
    atkstep_init,
    inflate_init,
    fastload_init,
    movelog_init,
    quickhunt_init,
    camjit_init,
    fs_commit_guard_init,
    mousecam_init,
    itembar_init,
    menuptr_init,
    prompts_init,
    input_view_init,
    title_exit_init,
    textlayout_init,
    chat_init,
    emtrace_init,
    camtrace_init,
    kotrace_init,
    dummy_init,
    hitsync_init,
    partsync_init,
    emsync_init,
    netrate_init,
    cheats_init,
    discord_init,
    ldn_friends_start,
    sampler_init,
};

int startup_wait_pid(const char *value) {
  // Digits only: a sign or blank would let strtoul turn "-1" into every process.
  if (!value[0]) return 0;
  unsigned long long v = 0;
  for (const char *p = value; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (unsigned)(*p - '0');
    if (v > INT_MAX) return 0;
  }
  return (int)v;
}

static uint64_t build_id_value() {
  return strtoull(VORN_GAME_BUILD_ID, nullptr, 16);
}

// Walks the shader package's path from the romfs folder, matching each component exactly or else
// ignoring case. found_rel receives the path as it is on disk.
static void probe_package(const char *romfs, bool *missing, bool *wrong_case, char *found_rel, size_t rel_size) {
  char disk[1200];
  snprintf(disk, sizeof disk, "%s", romfs);
  found_rel[0] = 0;
  *missing = false;
  *wrong_case = false;
  const char *comp = VORN_SHADER_PACKAGE;
  for (int index = 0; *comp; index++) {
    const char *slash = strchr(comp, '/');
    size_t len = slash ? (size_t)(slash - comp) : strlen(comp);
    char want[256];
    snprintf(want, sizeof want, "%.*s", (int)len, comp);
    DIR *d = opendir(disk);
    if (!d) {
      *missing = true;
      return;
    }
    char match[256] = "";
    while (dirent *e = readdir(d)) {
      if (strcmp(e->d_name, want) == 0) {
        snprintf(match, sizeof match, "%s", e->d_name);
        break;
      }
      if (!match[0] && strcasecmp(e->d_name, want) == 0) snprintf(match, sizeof match, "%s", e->d_name);
    }
    closedir(d);
    if (!match[0]) {
      *missing = true;
      return;
    }
    size_t dl = strlen(disk);
    snprintf(disk + dl, sizeof disk - dl, "/%s", match);
    size_t rl = strlen(found_rel);
    snprintf(found_rel + rl, rel_size - rl, "%s%s", rl ? "/" : "", match);
    // "nativeNX" may have any capitals: the layered romfs accepts them.
    if (index > 0 && strcmp(match, want) != 0) *wrong_case = true;
    comp = slash ? slash + 1 : comp + len;
  }
}

int startup_check_game_files(const char *game_dir, const char *shown_dir, char *msg, size_t size) {
  char path[1200];
  snprintf(path, sizeof path, "%s/exefs/main", game_dir);
  uint8_t head[72];
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    snprintf(msg, size,
             "The game files were not found. Put your own dump's exefs and romfs folders in the data folder of "
             "VORN Recomp in %s (data/exefs, data/romfs).",
             shown_dir);
    return 30;
  }
  ssize_t got = read(fd, head, sizeof head);
  close(fd);
  uint32_t magic = 0;
  uint64_t id = 0;
  if (got == (ssize_t)sizeof head) {
    memcpy(&magic, head, 4);
    memcpy(&id, head + 0x40, 8);
  }
  uint64_t want = build_id_value();
  if (got != (ssize_t)sizeof head || magic != 0x304F534E || id != want) {
    snprintf(msg, size,
             "The game files in the data folder of VORN Recomp in %s are not version 1.4.0 of %s (exefs/main, "
             "build id %016llX). Dump the game with its 1.4.0 update applied (exefs from the update, romfs merged).",
             shown_dir, VORN_GAME_TITLE, (unsigned long long)want);
    return 30;
  }
  char romfs[1200];
  snprintf(romfs, sizeof romfs, "%s/romfs", game_dir);
  int count = getenv("VORN_ROMFS_ANY") ? -1 : plat_count_files(romfs);
  bool missing, wrong_case;
  char found[600];
  probe_package(romfs, &missing, &wrong_case, found, sizeof found);
  if (!missing && wrong_case) {
    char expect[300];
    snprintf(expect, sizeof expect, "%s", VORN_SHADER_PACKAGE);
    snprintf(msg, size,
             "The game files in data/romfs have names with the wrong capital letters, so the game can't find them: "
             "for example %s, which should be %s. Extract the romfs again with a tool that keeps the names as they "
             "are, and replace data/romfs with it.",
             found, expect);
    return 30;
  }
  if (count >= 0 && (count < ROMFS_FILES_MIN || missing)) {
    char remark[400] = "";
    if (missing) {
      char back[300];
      snprintf(back, sizeof back, "%s", VORN_SHADER_PACKAGE);
      for (char *p = back; *p; p++)
        if (*p == '/') *p = '\\';
      snprintf(remark, sizeof remark, ", and %s is missing", back);
    }
    snprintf(msg, size,
             "The game files in data/romfs are incomplete: %d files, where %s 1.4.0 has 35531%s. Extract the romfs "
             "again with the 1.4.0 update applied (the base game's files with the update's merged over them) and "
             "replace data/romfs with it.",
             count, VORN_GAME_TITLE, remark);
    return 30;
  }
  return 0;
}

void startup_read_npdm(const char *path, int *priority, uint32_t *stack) {
  *priority = 44;
  *stack = 0x100000;
  uint8_t npdm[128];
  int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  ssize_t got = read(fd, npdm, sizeof npdm);
  close(fd);
  if (got != (ssize_t)sizeof npdm || memcmp(npdm, "META", 4) != 0) return;
  *priority = npdm[0x0E];
  memcpy(stack, npdm + 0x1C, 4);
}

bool startup_resolve_dir(const char *start, const char *dir, char *out, size_t size) {
  int n = dir[0] == '/' || !start || !start[0] ? snprintf(out, size, "%s", dir) : snprintf(out, size, "%s/%s", start, dir);
  return n >= 0 && (size_t)n < size;
}

[[noreturn]] static void fail_long_path(const char *what, const char *path) {
  log_printf("FATAL: the %s path is too long: %s\n", what, path);
  rt_blame(30);
  rt_fatal_trace();
}

// Once in the log, and in a box: a user who started the program from a desktop launcher sees no log.
[[noreturn]] static void fail_game_files(const char *msg) {
  plat_error_box(msg);
  rt_exit(30);
}

// A named game folder is used unchecked, but one that is not there, or holds no exefs/main, would
// otherwise end later with a message about something else (the generated code, the loader).
static void check_named_folder(const char *dir) {
  char line[1400];
  struct stat st;
  char main_path[1200];
  snprintf(main_path, sizeof main_path, "%s/exefs/main", dir);
  int fd = -1;
  if (stat(dir, &st) != 0)
    snprintf(line, sizeof line, "FATAL: the game folder %s can't be opened: %s", dir, strerror(errno));
  else if (!S_ISDIR(st.st_mode))
    snprintf(line, sizeof line, "FATAL: the game folder %s can't be opened: %s", dir, strerror(ENOTDIR));
  else if ((fd = open(main_path, O_RDONLY)) < 0)
    snprintf(line, sizeof line, "FATAL: the game folder %s holds no exefs/main: %s", dir, strerror(errno));
  else {
    close(fd);
    return;
  }
  log_printf("%s\n", line);
  plat_show_error_box(line);
  rt_exit(30);
}

extern "C" int SDL_main(int argc, char **argv) {
  // Folders the user names are relative to where the program was started, not to the user folder that
  // start-up moves into.
  char start_dir[1024];
  if (!getcwd(start_dir, sizeof start_dir)) start_dir[0] = 0;
  // 1. Wait requests.
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--recomp-wait=", 14) != 0) continue;
    int pid = startup_wait_pid(argv[i] + 14);
    if (pid == 0 || !plat_wait_process(pid)) return 1;
  }
  // 2-3.
  ui_capture_launch_args(argc, argv);
  plat_standalone();
  // 4. The guest window.
  if (!plat_reserve_guest(g_guest_base, 1ull << 32)) {
    log_printf("FATAL: the guest address window at %llx is not free\n", (unsigned long long)(uintptr_t)g_guest_base);
    char user[1024] = "";
    char box[1300];
    snprintf(box, sizeof box, "FATAL: Failed to reserve 4 GB guest virtual address space. Check log.txt in %s.",
             plat_user_dir(user, sizeof user) ? user : "the VORN Recomp folder");
    plat_error_box(box);
    rt_exit(20);
  }
  // 5.
  plat_init();
  setvbuf(stderr, nullptr, _IONBF, 0);
  // 6. The game folder: the last argument that is not an option, then VORN_GAME_DIR.
  bool named = false;
  for (int i = 1; i < argc; i++)
    if (argv[i][0] != '-') {
      g_game_dir = argv[i];
      named = true;
    }
  if (const char *env = getenv("VORN_GAME_DIR")) {
    g_game_dir = env;
    named = true;
  }
  if (named) {
    if (!startup_resolve_dir(start_dir, g_game_dir, s_named, sizeof s_named)) fail_long_path("game folder's", g_game_dir);
    g_game_dir = s_named;
  }
  if (!named) {
    // 7. Default folders.
    plat_standalone();
    char exe[1024];
    if (getenv("VORN_HOME") && plat_exe_path(exe, sizeof exe)) {
      char *cut = strrchr(exe, '/');
      char *back = strrchr(exe, '\\');
      if (back > cut) cut = back;
      if (cut) *cut = 0;
      snprintf(s_data, sizeof s_data, "%s/data", exe);
    }
    char user[1024];
    memset(user, 0, sizeof user);
    bool have_user = plat_user_dir(user, sizeof user);
    if (have_user) {
      snprintf(s_data, sizeof s_data, "%s/data", user);
      if (chdir(user) != 0) log_printf("[main] cannot enter the user folder %s\n", user);
    }
    if (const char *d = getenv("VORN_DATA_DIR")) {
      char data[sizeof s_data];
      if (!startup_resolve_dir(start_dir, d, data, sizeof data)) {
        log_printf("[main] VORN_DATA_DIR is longer than %zu bytes; not used\n", sizeof s_data - 1);
      } else {
        memcpy(s_data, data, sizeof s_data);
      }
    }
    g_game_dir = s_data;
    mods_make_dir();
    cheats_make_dir();
    engine_modules_make_dir();
    size_t user_len = strlen(user);
    if (have_user && user_len <= 1016) {  // "/save" and its terminator must fit
      memcpy(s_save, user, user_len);
      memcpy(s_save + user_len, "/save", 6);
      g_save_dir = s_save;
    } else {
      // Relative to the working directory, which start-up did not change.
      char cwd[1024];
      log_printf("[main] no user data folder: saves go to %s/save\n", getcwd(cwd, sizeof cwd) ? cwd : ".");
    }
    // 8. Game file checks.
    char main_path[1200];
    snprintf(main_path, sizeof main_path, "%s/exefs/main", g_game_dir);
    if (access(main_path, R_OK) != 0) plat_show_missing_files_screen(main_path, have_user ? user : nullptr);
    char msg[900];
    if (startup_check_game_files(g_game_dir, g_game_dir, msg, sizeof msg)) fail_game_files(msg);
  }
  // 9-10.
  log_printf("VORN Recomp %s\n", VORN_VERSION);
  if (named) check_named_folder(g_game_dir);
  fnprof_init();
  {
    // The crash report goes beside the log: the user folder, or the working directory start-up fell back to.
    char report[1024];
    if (plat_user_dir(report, sizeof report) || getcwd(report, sizeof report)) plat_crash_report_in(report);
  }
  crash_handler_install();
  ui_init();
  engine_modules_init(VORN_VERSION);
  overlay_init_early();
  backend_init();
  backend_loading_screen(0);
  // 11-13.
  char exefs[1024], npdm[1024];
  int n_exefs = snprintf(exefs, sizeof exefs, "%s/exefs", g_game_dir);
  int n_npdm = snprintf(npdm, sizeof npdm, "%s/exefs/main.npdm", g_game_dir);
  // A cut path would name another folder.
  if (n_exefs < 0 || (size_t)n_exefs >= sizeof exefs || n_npdm < 0 || (size_t)n_npdm >= sizeof npdm)
    fail_long_path("game folder's", g_game_dir);
  char reason[512] = "";
  if (!gamelib_load(reason, sizeof reason)) {
    rt_blame(30);
    log_printf("FATAL: %s\n", reason);
    rt_fatal_trace();
  }
  loader_load(exefs);
  kernel_init();
  dispatch_init();
  mods_patch_code();
  forge_init();
  // 14. The feature initialisers, in this order: each installs its hooks before the first guest
  // instruction runs.
  for (void (*init)() : k_feature_inits) init();
  // 15-18.
  startup_start_guest(npdm);
  // 19.
  ui_run();
}

// Nothing to capture or sample on this platform.
void ui_capture_launch_args(int, char **) {}
void sampler_init() {}
