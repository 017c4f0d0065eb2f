// The emulated kernel: handle table and the objects it names, guest threads (one host thread each), the
// thread-local areas, the sorted table of guest memory regions, the kernel lock and the guest counter.
// Synchronisation (kernel_sync.cpp), supervisor calls (svc.cpp) and thread dumps (kernel_dump.cpp) build on it.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <pthread.h>

#include "core/contract.h"
#include "core/guest_cpu.h"
#include "core/owners.h"
#include "shell/plat.h"

// ---- The kernel lock ----
// Guards handles, object fields, regions, the TLS cursor, the thread id counter and the three lists.
// Plain (not recursive). Entries that take it themselves: kernel_new_handle, kernel_close_handle,
// kernel_create_event_pair, kernel_create_shared_memory, kernel_map_region, kernel_mapped, kernel_heap_size,
// kernel_set_heap_size, thread_new, thread_start, kernel_create_main_thread, kernel_run_main,
// kernel_game_callers, kernel_dump_threads and every supervisor call that touches kernel state. Never call
// those while holding it: create an event first, then take the lock to signal it. kernel_signal,
// kernel_wake_syncwaiters, block_current, region_add and region_remove expect it held.
extern pthread_mutex_t g_klock;

// ---- Objects ----
enum {
  KOBJ_THREAD = 1,
  KOBJ_EVENT = 2,
  KOBJ_SESSION = 3,
  KOBJ_SHMEM = 4,
  KOBJ_TRANSFER = 5,
};

struct kernel_object {
  uint32_t kind;
  uint32_t refs;      // handle slots that name the object; objects are never freed
  uint8_t signalled;  // events: SignalEvent; threads: exited
};

struct kernel_event : kernel_object {};

struct service;
struct kernel_session : kernel_object {
  service *svc;
  service **domain;  // 256 entries once converted to a domain, else null
};

struct kernel_shmem : kernel_object {
  uint32_t size;
  uint32_t mapped_at;                   // 0 until mapped
  void (*on_map)(kernel_shmem *shmem);  // called without the kernel lock after each map; may be null
};

struct kernel_transfer : kernel_object {
  uint32_t address;
  uint32_t size;
};

enum {
  WAIT_NONE = 0,
  WAIT_MUTEX = 1,
  WAIT_CONDVAR = 2,
  WAIT_ARBITER = 3,
};

struct guest_thread : kernel_object {
  guest_cpu cpu;
  pthread_t host;
  uint32_t entry;
  uint32_t tls;  // 512-byte thread-local area, also the IPC message buffer
  uint64_t id;
  uint32_t handle;
  int32_t priority;  // lower is more urgent
  int32_t core;
  uint8_t cancel;        // one-shot: ends the current or the next wait
  uint8_t in_wait_sync;  // blocked inside WaitSynchronization
  uint32_t wait_handles;
  int32_t wait_count;
  uint32_t wait_kind;
  uint32_t wait_addr;
  uint32_t mutex_addr;
  uint32_t tag;
  uint32_t wait_result;
  guest_thread *next_waiting;
  guest_thread *next_syncwaiter;
  pthread_cond_t cond;  // the thread only ever blocks on its own variable, with g_klock
  jmp_buf exit_point;
  uint8_t started;
  uint8_t exited;
  guest_thread *next;
};

enum : uint32_t {
  KHANDLE_SLOTS = 4096,
  KHANDLE_BASE = 256,
  KHANDLE_CURRENT_THREAD = 0xFFFF8000u,
  KTLS_BASE = 0x3100000,
  KTLS_END = 0x3200000,
  KTLS_SIZE = 512,
  KHOST_AREA = 0x4000000,
  KHOST_AREA_SIZE = 0x4000000,
  KHEAP_BASE = 0x8000000,
  KMAIN_STACK_TOP = 0xF0000000u,
  KREGIONS_MAX = 1024,
  KHOST_STACK = 0x2000000,
};

// Result codes the kernel leaves in r0.
enum : uint32_t {
  KRESULT_OK = 0,
  KRESULT_OUT_OF_MEMORY = 0xD001,
  KRESULT_BAD_RANGE = 0xDC01,  // a guest range past the end of the 4 GiB window, or an unaligned sync word
  KRESULT_BAD_HANDLE = 0xE401,
  KRESULT_TIMED_OUT = 0xEA01,
  KRESULT_CANCELLED = 0xEC01,
  KRESULT_UNKNOWN = 0xF001,
  KRESULT_NO_PORT = 0xF201,
  KRESULT_BAD_STATE = 0xFA01,
};

kernel_object *handle_get(uint32_t handle);
// handle_get, but only an object of the given kind.
kernel_object *handle_get_kind(uint32_t handle, uint32_t kind);
uint32_t kernel_new_handle(kernel_object *object);
// Clears a valid slot and drops its reference; false when the handle named nothing.
bool kernel_close_handle(uint32_t handle);
// Caller holds g_klock.
void kernel_signal(kernel_object *object);
kernel_event *kernel_create_event_pair(uint32_t *first, uint32_t *second);
kernel_shmem *kernel_create_shared_memory(uint32_t size, void (*on_map)(kernel_shmem *), uint32_t *handle);

// ---- Memory regions ----
struct memory_region {
  uint32_t address;
  uint32_t size;
  uint32_t state;
  uint32_t permission;
};
enum {
  MEM_CODE = 3,
  MEM_DATA = 4,
  MEM_HEAP = 5,
  MEM_SHARED = 6,
  MEM_PHYSICAL = 7,
  MEM_STACK = 11,
  MEM_TLS = 12,
};
enum { PERM_R = 1, PERM_RW = 3, PERM_RX = 5 };

extern memory_region g_regions[KREGIONS_MAX];
extern uint32_t g_nregions;

void kernel_map_region(uint32_t address, uint32_t size, uint32_t state, uint32_t permission);
void region_add(uint32_t address, uint32_t size, uint32_t state, uint32_t permission);
void region_remove(uint32_t address);
bool kernel_mapped(uint32_t address, uint32_t length);
uint32_t kernel_heap_size();
void kernel_set_heap_size(uint32_t size);

// A guest range [address, address + length) that stays inside the 4 GiB window.
inline bool kernel_range_ok(uint32_t address, uint64_t length) { return (uint64_t)address + length <= (1ull << 32); }

// ---- Guest memory ----
inline uint8_t *kmem(uint32_t address) { return g_guest_base + address; }
inline uint32_t kmem_read32(uint32_t address) { uint32_t v; memcpy(&v, kmem(address), 4); return v; }
inline void kmem_write32(uint32_t address, uint32_t v) { memcpy(kmem(address), &v, 4); }
inline void kmem_write64(uint32_t address, uint64_t v) { memcpy(kmem(address), &v, 8); }
// Words that guest code changes concurrently with its own exclusive instructions.
inline uint32_t kmem_load_acquire(uint32_t address) {
  return __atomic_load_n((uint32_t *)kmem(address), __ATOMIC_ACQUIRE);
}
inline void kmem_store_release(uint32_t address, uint32_t v) {
  __atomic_store_n((uint32_t *)kmem(address), v, __ATOMIC_RELEASE);
}
inline bool kmem_cas(uint32_t address, uint32_t expected, uint32_t desired) {
  return __atomic_compare_exchange_n((uint32_t *)kmem(address), &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

// ---- Clock ----
// rt_ticks (the guest counter) is declared with the generated-code contract.
uint64_t kernel_ns_to_ticks(uint64_t ns);

// ---- Threads ----
extern guest_thread *g_threads;
extern guest_thread *g_waitlist;
extern guest_thread *g_syncwaiters;
extern "C" uint32_t g_rt_unwind;

guest_thread *thread_new(uint32_t entry, uint32_t argument, uint32_t stack_top, int32_t priority, int32_t core);
// Starts the host thread; false (and nothing started) when it was started before.
bool thread_start(guest_thread *thread);
guest_thread *kernel_create_main_thread(uint32_t entry, uint32_t stack_size, int32_t priority);
void kernel_run_main(guest_thread *thread, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3);
guest_thread *kernel_current_thread();
// kernel_current_cpu, kernel_current_thread_handle and rt_unwind_point are declared in core/owners.h.
// Leaves the calling guest thread through its exit point; returns only on a thread that is no guest thread.
void kernel_exit_thread();
bool kernel_unwinding();
void kernel_init();
// Wakes every thread blocked in WaitSynchronization. Caller holds g_klock.
void kernel_wake_syncwaiters();

// ---- Synchronisation (kernel_sync.cpp) ----
uint32_t block_current(int64_t timeout_ns);
void svc_wait_synchronization(guest_cpu *ctx);
void svc_arbitrate_lock(guest_cpu *ctx);
void svc_arbitrate_unlock(guest_cpu *ctx);
void svc_wait_process_wide_key(guest_cpu *ctx);
void svc_signal_process_wide_key(guest_cpu *ctx);
void svc_wait_for_address(guest_cpu *ctx);
void svc_signal_to_address(guest_cpu *ctx);

// ---- Supervisor calls (svc.cpp) ----
// rt_svc, the entry of generated code, is declared with the generated-code contract.
void svc_impl(guest_cpu *ctx, uint32_t number, uint32_t pc);
// The call's name when the kernel serves the number, else null.
const char *svc_name(uint32_t number);

// ---- Thread dumps and stack scans (kernel_dump.cpp) ----
void kernel_log_guest_stack(const char *message, const guest_cpu *ctx);
int kernel_stack_callers(uint32_t sp, char *out, size_t size);
int kernel_game_callers(uint32_t sp, char *out, size_t size);
void kernel_dump_threads(const char *reason, bool all);
void dump_threads(unsigned seconds);
