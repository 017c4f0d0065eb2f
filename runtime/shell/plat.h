// The platform layer: the 4 GiB guest address window with on-demand commit, clocks, processes, folders,
// paths, the crash handler, backtraces and message boxes.
#pragma once
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Guest address window ----
extern "C" uint8_t *g_guest_base;            // host address of guest address 0
extern std::atomic<uint8_t *> g_lo, g_hi;    // [g_lo, g_hi) is the window
enum { PLAT_CHUNK = 65536, PLAT_NCHUNKS = 65536 };
enum { CHUNK_FREE = 0, CHUNK_BUSY = 1, CHUNK_COMMITTED = 2 };
extern std::atomic<uint8_t> g_chunk[PLAT_NCHUNKS];

bool plat_reserve_guest(void *preferred, size_t length);
void plat_commit(void *address, size_t length);
bool plat_committed(uintptr_t address, uintptr_t *end);
int plat_protect(void *address, size_t length, int mode);
int plat_written_pages(void *address, size_t length, uintptr_t *pages, size_t capacity, size_t *granularity);
void fault_handler(int sig, siginfo_t *info, void *context);
inline uint8_t *plat_window_lo() { return g_lo.load(std::memory_order_acquire); }
inline uint8_t *plat_window_hi() { return g_hi.load(std::memory_order_acquire); }
// Number of chunk mappings made so far (for tests and benchmarks of the single-commit rule).
uint64_t plat_commit_count();

// ---- Clocks and processes ----
uint64_t plat_now_ns();
void plat_sleep_until_ns(uint64_t deadline);
void plat_init();
int plat_process_id();
bool plat_wait_process(int pid);
bool plat_exe_path(char *out, size_t size);

// An exit asked for by SIGINT or SIGTERM while the handlers SDL installed are in place (they queue the
// quit event): long work on the main thread stops between steps when asked. The main loop marks the ask
// seen once it handled the quit event. plat_watch_exit_signals runs once SDL's handlers are installed.
void plat_watch_exit_signals();
bool plat_exit_asked();
void plat_exit_ask_seen();

// ---- Folders and paths ----
// The user folder, made when missing; false when there is none or it cannot be made (errno says why).
bool plat_user_dir(char *out, size_t size);
// Where the user folder is, made or not.
bool plat_user_dir_name(char *out, size_t size);
// The host's processor architecture as users name it ("x86-64", "ARM64"; empty when unknown).
const char *plat_host_arch();
bool mkdir_p(const char *path);
bool plat_use_folder(const char *path, char *out, size_t size);
int plat_count_files(const char *path);
char *plat_utf8_path(const char *path, char *out, size_t size);
bool plat_plain_entry(const char *path, bool folder);
// Reads a file the user or a mod put in place, whole and up to `limit` bytes: opened without blocking (a
// FIFO or a device at the path cannot hang the caller) and read only when it is a regular file. Returns
// PLAT_READ_OK with the bytes in *out, or why not (the caller says so in its own words).
enum { PLAT_READ_OK, PLAT_READ_MISSING, PLAT_READ_NOT_REGULAR, PLAT_READ_TOO_LARGE, PLAT_READ_FAILED };
int plat_read_file(const char *path, uint64_t limit, std::string *out);
void plat_x11_display(void *handle);

// ---- Crash handler, backtraces, boxes ----
extern bool g_own_log;  // the error stream goes to log.txt in the user folder
void plat_crash_handler_install();
// The folder CRASH.txt goes to (start-up names the user folder, or the working directory it falls back
// to). A process that names none (the tools and tests that arm the handler) writes no report file; the
// fatal report still goes to the log.
void plat_crash_report_in(const char *folder);
// Gives the calling thread its own alternate signal stack, so that a stack overflow on it still reaches
// the crash report. The kernel calls it on every guest host thread.
void plat_thread_signal_stack();
void plat_print_backtrace();
const char *plat_symbol(void *address, uintptr_t *offset);
// Logs the message and shows it in a modal box (before the main window exists too); returns once the
// user closed it, or once SIGINT or SIGTERM asked the program to end (the caller then ends it). The box
// lives in a helper process that never outlives this one. VORN_NO_BOX (set) only logs.
void plat_error_box(const char *message);
// The same box for a text already in the log.
void plat_show_error_box(const char *message);
void plat_fatal_notice();
// The window system's connection is gone: no box can be shown any more.
void plat_display_lost();
void plat_edr_layer(bool on);
// Arms the crash watchdog: a report that has not ended the process within a few seconds is ended with
// `code`. Safe from a signal handler; later calls keep the first deadline.
void plat_crash_watchdog(int code);
