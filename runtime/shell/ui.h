// The host main loop: SDL, the one main window and its placement, the requests other threads post to
// the main thread, and the folder picker.
#pragma once
#include <SDL.h>
#include <cstddef>
#include <cstdint>

// Request codes of the request word.
enum {
  UI_REQ_EXIT = 1,
  UI_REQ_RESTART = 2,
  UI_REQ_PICK_SAVE = 6,
  UI_REQ_EXIT_MENU = 12,
  UI_REQ_PICK_BACKUP = 13,
};
enum { UI_PICK_SAVE = 4, UI_PICK_BACKUP = 11, UI_PATH = 1100 };

// The BackupLocation folder (null unless that setting names a usable folder).
extern const char *g_backup_dir;

void ui_init();
[[noreturn]] void ui_run();
SDL_Window *ui_window();

void ui_request_action(bool restart);
void ui_request_exit_menu();
void ui_request_import(int kind);
// Takes the pending request (0 when none), as the main loop does once per pass.
int ui_take_request();
int ui_take_picked_folder(char *out, size_t size);
bool ui_action_failed();
bool ui_window_away();
// Switches the main window between full screen and a window (F11); returns its new SDL flags.
uint32_t ui_toggle_fullscreen();

void save_place();
void restart_application();
void folder_picked(void *kind, const char *const *files, int filter);
int ios_lifecycle(void *, SDL_Event *event);

// Opens the folder picker of the given kind (4 or 11) at `start` (may be empty) on a helper thread; its
// answer arrives through folder_picked.
void ui_open_folder_picker(int kind, const char *start);
