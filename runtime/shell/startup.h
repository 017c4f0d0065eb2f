// Program entry and start-up: the fixed start-up order, the default folders and the checks of the
// user's game files.
#pragma once
#include <cstddef>
#include <cstdint>

extern const char *g_game_dir;  // the folder holding exefs and romfs
extern const char *g_save_dir;  // the save folder

// A --recomp-wait value: digits only, 1 to INT_MAX. Returns the pid, or 0 when the value is not one.
int startup_wait_pid(const char *value);

// The game-file checks of the default-folder path. Returns 0 when the files look right; otherwise
// writes the user's explanation into msg and returns 30.
int startup_check_game_files(const char *game_dir, const char *shown_dir, char *msg, size_t size);

// A folder named by the user (argument or environment) made independent of the working directory, which
// start-up changes to the user folder: a relative `dir` is taken from `start`, the folder the program was
// started in. False when the result does not fit `size` (a cut path would name another folder).
bool startup_resolve_dir(const char *start, const char *dir, char *out, size_t size);

// The main thread's priority and stack size from main.npdm (44 and 0x100000 when it cannot tell).
void startup_read_npdm(const char *path, int *priority, uint32_t *stack);

// The hand-over to the guest: the main thread's priority and stack from main.npdm, nn::init::Start, the
// two module initialisers' guest addresses, and the guest main thread started with r0-r3.
void startup_start_guest(const char *npdm_path);

extern "C" int SDL_main(int argc, char **argv);

// The user folder's set-up: sub-folders, read-me files, the log, the working directory. Once per process.
void plat_standalone();
// Waits, with a window of its own, until the file at path can be opened; ends the program on Exit.
void plat_show_missing_files_screen(const char *path, const char *user_dir);
// The missing-files window's heading and instructions: they name the user folder, or without one the
// folder that `main_path` (relative to `cwd` unless absolute) really lies in.
void missing_files_texts(const char *user_dir, const char *main_path, const char *cwd, char *heading,
                         size_t heading_size, char *info, size_t info_size);
// The warning line and the check button's label, with their signs only when the font has the glyphs.
const char *missing_files_warning(bool sign);
const char *missing_files_check_label(bool sign);
