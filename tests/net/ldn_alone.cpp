// What the session code calls outside the multiplayer layer, reduced to stand-alone stubs for the fuzz
// and ThreadSanitizer programs, which build the layer's own sources alone: settings a program sets in
// g_alone, a clock, the log on stderr, a kernel event that only counts its signals, a monster HP
// receiver that ignores every message, no game hooks, notices that go to the log untranslated, no RyuLDN
// or room server, a save folder and a hunter name.
#include "net/ldn_alone.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/net_calls.h"
#include "net/room.h"
#include "net/ryuldn_server.h"
#include "os/fs/fs_internal.h"
#include "os/kernel/kernel.h"
#include "shell/config.h"
#include "shell/log.h"
#include "ui/settings_text.h"

ldn_alone_settings g_alone = {39500, "", "off", 1, 0, 0, 0, 0, "save"};
uint8_t *g_guest_base;
pthread_mutex_t g_klock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_alone_kernel_signals{0};

kernel_event *kernel_create_event_pair(uint32_t *first, uint32_t *second) {
  static kernel_event e;
  *first = 0x100, *second = 0x101;
  return &e;
}
void kernel_signal(kernel_object *) { g_alone_kernel_signals.fetch_add(1); }
void guest_call(guest_cpu *, uint32_t) {}
uint32_t guest_sym(const char *) { return 0; }
int config_live_ldn_port() { return g_alone.port; }
int config_live_ldn_direct() { return g_alone.direct; }
void config_live_ldn_join(char *buffer, size_t capacity) { snprintf(buffer, capacity, "%s", g_alone.join); }
void config_live_ldn(char *server, size_t server_capacity, char *key, size_t key_capacity) {
  if (server) snprintf(server, server_capacity, "%s", g_alone.server);
  if (key && key_capacity) key[0] = 0;
}
int config_language() { return 0; }
int config_live_friend_requests() { return g_alone.friend_requests; }
int config_live_friend_online_notices() { return 1; }
int config_live_friend_hub_notices() { return 1; }
const char *fs_save_dir() { return g_alone.save_dir; }
bool presence_hunter_name(char *buffer, size_t size) {
  snprintf(buffer, size, "%s", "Alone");
  return true;
}
const char *settings_text(int, const char *text) { return text ? text : ""; }
std::string settings_fmt(int, const char *format, ...) {
  char out[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(out, sizeof out, format, ap);
  va_end(ap);
  return out;
}
void overlay_notice(const char *title, const char *text) { log_printf("[overlay] notice: %s: %s\n", title, text); }
uint64_t plat_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}
void plat_sleep_until_ns(uint64_t t) {
  while (plat_now_ns() < t) {
    timespec ts = {0, 200000};
    nanosleep(&ts, nullptr);
  }
}
void log_printf(const char *fmt, ...) {
  if (g_alone.quiet) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
void standin_record(const char *) {}
// Settings read once at Initialize (the RyuLDN and room servers stay off), and no server to start.
Config g_config;
bool ryusrv_start(int, char *error, size_t size) {
  if (error && size) snprintf(error, size, "not in this build");
  return false;
}
void ryusrv_stop() {}
bool ryusrv_running() { return false; }
#ifndef LDN_ALONE_ROOM_SERVER  // the room programs build the room server itself
bool roomsrv_start(int, const char *, const char *, const char *, char *error, size_t size) {
  if (error && size) snprintf(error, size, "not in this build");
  return false;
}
void roomsrv_stop() {}
bool roomsrv_running() { return false; }
#endif
void hpscale_aux_received(const uint8_t *, uint32_t) {}
// The synchronisation's hooks are never set here, and its setting is on.
uint32_t hle_register(const char *, host_fn) { return 0; }
uint32_t hle_alloc(uint32_t) { return 0; }
int fnhook_set(uint32_t, uint32_t) { return 0; }
int fnhook_set_outer(uint32_t, uint32_t) { return 0; }
void fnhook_call_next(guest_cpu *, uint32_t) {}
void fnhook_call_original(guest_cpu *, uint32_t) {}
int config_live_sync_small_monsters() { return 1; }
int config_live_lag_compensation() { return 1; }
void netrate_udp(uint32_t) {}
// Guest ranges of the stand-alone programs: the window they committed themselves.
bool kernel_mapped(uint32_t address, uint32_t length) {
  return g_guest_base && address >= g_alone.mapped_lo && (uint64_t)address + length <= g_alone.mapped_hi;
}
