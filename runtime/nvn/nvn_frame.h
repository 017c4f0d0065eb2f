// What every host function of the graphics API shares: the argument fetch from the guest calling
// convention, the result registers, guest memory access with bounds, the validated way from a guest
// object to its host record, the log-once of ignored calls, and the neighbours the API calls (renderer,
// plugin host, pause), reached through one table that tests point at their own fakes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "nvn/nvn_live.h"
#include "nvn/nvn_records.h"

// ---- Argument fetch ----
struct nvn_arg_record {
  uint64_t i[16];  // integer slots
  float f[8];      // float slots
};
static_assert(sizeof(nvn_arg_record) == 160);
static_assert(offsetof(nvn_arg_record, f) == 128);
// Without a signature (null): slots 0-3 = r0-r3, 4-15 = the twelve words at sp; floats untouched. With
// one: 'i' a 32-bit integer, 'l' a 64-bit value (even register pair, else 8-aligned stack, never split),
// 'f' a float (s0-s15, then the stack; slot 7 takes every float past the eighth).
void nvn_args(const guest_cpu *cpu, const char *signature, nvn_arg_record *out);

// ---- Results ----
inline void nvn_ret32(guest_cpu *cpu, uint32_t v) { cpu->r[0] = v; }
inline void nvn_ret64(guest_cpu *cpu, uint64_t v) {
  cpu->r[0] = (uint32_t)v;
  cpu->r[1] = (uint32_t)(v >> 32);
}
inline void nvn_retf(guest_cpu *cpu, float v) { cpu_set_s(cpu, 0, v); }

// ---- Guest memory ----
// True when [address, address + length) lies in the 4 GiB window (64-bit arithmetic, no wrap).
inline bool nvn_in_window(uint64_t address, uint64_t length) {
  return address <= (1ull << 32) && length <= (1ull << 32) - address;
}
inline uint8_t *nvn_mem(uint64_t address) { return g_guest_base + (uint32_t)address; }
// Reads and writes of guest memory: an access that would leave the window reads 0 and writes nothing.
uint32_t nvn_rd32(uint64_t address);
uint64_t nvn_rd64(uint64_t address);
void nvn_wr32(uint64_t address, uint32_t v);
void nvn_wr64(uint64_t address, uint64_t v);
// Copies length bytes of guest memory to host memory; zero-fills when the source is 0 or leaves the window.
void nvn_copy_in(void *to, uint64_t from, uint64_t length);
void nvn_copy_out(uint64_t to, const void *from, uint64_t length);
inline void nvn_zero_guest(uint64_t address, uint64_t length) {
  if (address && nvn_in_window(address, length)) memset(nvn_mem(address), 0, length);
}

// ---- Guest object -> host record ----
// Reads the host address kept in the first 8 bytes of a guest object and checks it against the
// registry. Null (and, the first time at that call site, a log line naming `function`) when the object
// is null, outside the window, or holds no live record of the kind.
void *nvn_object_record_refused(uint32_t object, nvn_kind kind, const char *function, std::atomic<bool> *told);
inline void *nvn_object_record(uint32_t object, nvn_kind kind, const char *function, std::atomic<bool> *told) {
  uint64_t host;
  if (object && object <= 0xFFFFFFF8u) {
    memcpy(&host, g_guest_base + object, 8);
    if (void *record = nvn_live_find(kind, host)) return record;
  }
  return nvn_object_record_refused(object, kind, function, told);
}
// The same for an address already read out of guest memory: 0 passes as 0 (`*ok` stays true), anything
// else must be a live record of the kind.
uint64_t nvn_checked_record(uint64_t host_address, nvn_kind kind, const char *function,
                            std::atomic<bool> *told, bool *ok);
// A call site's lookup: the function name is the host function's own name less its "hle_" prefix.
#define NVN_RECORD(kind, object)                                  \
  ([](uint32_t object_, const char *function_) {                  \
    static std::atomic<bool> told_;                               \
    return nvn_object_record(object_, kind, function_, &told_);   \
  }(object, NVN_FUNCTION_NAME))
// The same for a host address read out of guest memory or a record.
#define NVN_CHECKED(kind, address, ok)                                          \
  ([](uint64_t address_, const char *function_, bool *ok_) {                    \
    static std::atomic<bool> told_;                                             \
    return nvn_checked_record(address_, kind, function_, &told_, ok_);          \
  }(address, NVN_FUNCTION_NAME, ok))
// The memory pool record named by a guest pool object address kept in a u64 field.
nvn_pool *nvn_pool_of(uint64_t object, const char *function, std::atomic<bool> *told);
#define NVN_POOL(object)                                            \
  ([](uint64_t object_, const char *function_) {                    \
    static std::atomic<bool> told_;                                 \
    return nvn_pool_of(object_, function_, &told_);                 \
  }(object, NVN_FUNCTION_NAME))
// Stores a new record's address in the guest object (8 bytes).
inline void nvn_object_bind(uint32_t object, const void *record) { nvn_wr64(object, (uint64_t)(uintptr_t)record); }
// A bad pointer or count that a call refuses: one log line per call site.
void nvn_refuse_once(std::atomic<bool> *told, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- Ignored calls ----
// Counts the call; on the first one, when VORN_NVN_NOOP_LOG is set at that moment, logs
// "[nvn] ignored: <name>".
void nvn_ignored(std::atomic<uint64_t> *calls, const char *name);

// ---- Process-wide values ----
// The next debug id for a buffer or texture (1 and up).
uint64_t nvn_next_debug_id();

// ---- Neighbours ----
struct nvn_world {
  void (*backend_init)();
  void (*backend_execute)(uint64_t list);
  void (*backend_present)(void *picture);
  void (*backend_pool_written)(uint64_t address, uint64_t size);
  void (*renderer_sync)();
  uint64_t (*renderer_fence_seq)();
  void (*renderer_wait_seq)(uint64_t seq);
  void (*forge_nvn_device)(uint32_t device);
  void (*forge_nvn_window_textures)(uint32_t textures, int32_t count);
  void (*forge_nvn_present)(guest_cpu *cpu, uint32_t queue, uint32_t window, int32_t index);
  void (*pause_frame)(guest_cpu *cpu, void (*present_again)(void *), void *frame);
  void (*backend_texture_destroyed)(void *texture);
  void (*backend_program_created)(void *program);
  void (*backend_desc_pool_destroyed)(void *pool);
};
extern nvn_world g_nvn_world;

// ---- Defining host functions ----
// NVN_FN(name) { ... } defines hle_<name>(guest_cpu *cpu) and registers it under the API name.
#define NVN_FN(name)                    \
  static void hle_##name(guest_cpu *cpu); \
  HLE_IMPL(name);                       \
  static void hle_##name(guest_cpu *cpu)
#define NVN_FUNCTION_NAME (__func__ + 4)
// A function that fetches its arguments and returns: nothing to fetch from the registers, so nothing.
#define NVN_NOTHING(name) \
  NVN_FN(name) { (void)cpu; }
// A function that answers a fixed value in r0.
#define NVN_FIXED(name, value) \
  NVN_FN(name) { nvn_ret32(cpu, value); }
// A command-buffer (or other) function that only counts and logs once.
#define NVN_IGNORED(name)                  \
  NVN_FN(name) {                           \
    (void)cpu;                             \
    static std::atomic<uint64_t> calls_;   \
    nvn_ignored(&calls_, #name);           \
  }
