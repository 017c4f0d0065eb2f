// Supervisor calls: rt_svc, the entry of generated code and the interpreter, and the table of the 45 calls
// the kernel serves for one 32-bit process. Arguments come in r0-r4, results go back in r0-r3. Memory calls
// refuse ranges that pass the end of the 4 GiB window instead of touching host memory beyond it.
#include <cerrno>
#include <cstdlib>
#include <sched.h>
#include <sys/random.h>

#include "core/contract.h"
#include "core/exit.h"
#include "game/game_constants.h"
#include "os/kernel/kernel.h"
#include "core/dispatch.h"
#include "core/hle.h"
#include "os/ipc/ipc.h"
#include "shell/log.h"

// Each call that generated code or the interpreter makes enters at rt_svc, which passes it to
// svc_impl; that looks up the number in svc_table and runs the handler found there. Handlers share
// one signature and answer by overwriting the guest registers, so they must read an argument
// before they store a result in the same register. The region list and the mutable fields of
// threads, events and shared memory belong to the whole kernel and are touched under g_klock,
// while large copies and fills of guest memory run outside it. A number with no row ends in the
// fatal trace.
typedef void (*svc_handler)(guest_cpu *ctx, uint32_t pc);

// Splits a 64-bit value over two neighbouring registers, low word first: 0x100000002 stored at reg
// 1 leaves 2 in r1 and 1 in r2. The register after reg is overwritten too, so anything still
// needed from it must be read beforehand.
static void set_u64(guest_cpu *ctx, int reg, uint64_t v) {
  ctx->r[reg] = (uint32_t)v;
  ctx->r[reg + 1] = (uint32_t)(v >> 32);
}

// ---- Memory ----

static void svc_set_heap_size(guest_cpu *ctx, uint32_t) {
  uint32_t size = ctx->r[1];
  // The limit itself is accepted and is the same value getinfo_table reports for id 5, so the two
  // should change together. A refused size leaves the current heap and r1 as they were.
  if (size > 0xA0000000u) {
    ctx->r[0] = KRESULT_OUT_OF_MEMORY;
    return;
  }
  log_printf("[kernel] SetHeapSize %#x\n", size);
  kernel_set_heap_size(size);
  ctx->r[0] = KRESULT_OK;
  ctx->r[1] = KHEAP_BASE;
}

// Serves the calls that are accepted without any effect. The permission, attribute and core mask a
// guest sets through them are not recorded, so svc_query_memory and svc_get_thread_core_mask keep
// answering with the earlier values.
static void svc_ok(guest_cpu *ctx, uint32_t) { ctx->r[0] = KRESULT_OK; }

// Maps by copying, not by aliasing: after this call src and dst are separate bytes, and what the
// guest writes at dst reaches src only when svc_unmap_memory copies it back.
static void svc_map_memory(guest_cpu *ctx, uint32_t) {
  uint32_t dst = ctx->r[0], src = ctx->r[1], size = ctx->r[2];
  if (!kernel_range_ok(dst, size) || !kernel_range_ok(src, size)) {
    ctx->r[0] = KRESULT_BAD_RANGE;
    return;
  }
  plat_commit(kmem(dst), size);
  // memmove keeps the contents right even when the two ranges overlap.
  memmove(kmem(dst), kmem(src), size);
  pthread_mutex_lock(&g_klock);
  region_add(dst, size, MEM_STACK, PERM_RW);
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = KRESULT_OK;
}

static void svc_unmap_memory(guest_cpu *ctx, uint32_t) {
  uint32_t dst = ctx->r[0], src = ctx->r[1], size = ctx->r[2];
  if (!kernel_range_ok(dst, size) || !kernel_range_ok(src, size)) {
    ctx->r[0] = KRESULT_BAD_RANGE;
    return;
  }
  // The copy back must cover what the guest changed while it used dst; without it those writes
  // would be lost to src.
  memmove(kmem(src), kmem(dst), size);
  pthread_mutex_lock(&g_klock);
  // The region is named by its start address alone; the size from r2 only bounds the copy above.
  region_remove(dst);
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = KRESULT_OK;
}

// Describes the region that holds the address in r2, or, when none does, the whole gap around it.
// The answer goes into a 40-byte record at the guest address in r0.
static void svc_query_memory(guest_cpu *ctx, uint32_t) {
  uint32_t record = ctx->r[0], address = ctx->r[2];
  if (!kernel_range_ok(record, 40)) {
    ctx->r[0] = KRESULT_BAD_RANGE;
    return;
  }
  uint64_t base = 0, size = 0;
  uint32_t state = 0, perm = 0;
  pthread_mutex_lock(&g_klock);
  const memory_region *hit = nullptr;
  // These bounds close in on the gap around the address while no region matches. With regions
  // 0x1000-0x3000 and 0x8000-0x9000 and address 0x5000, below becomes 0x3000 and above 0x8000, so
  // the gap is reported as base 0x3000, size 0x5000. With no regions it is the full 4 GiB.
  uint64_t below = 0, above = 1ull << 32;
  for (uint32_t i = 0; i < g_nregions; i++) {
    const memory_region &r = g_regions[i];
    // Computed in 64 bits, because a region that reaches the top of the window ends at
    // 0x100000000, which would wrap to 0 in 32 bits.
    uint64_t end = (uint64_t)r.address + r.size;
    if (r.address <= address && address < end) {
      hit = &r;
      break;
    }
    if (end <= address && end > below) below = end;
    if (r.address > address && r.address < above) above = r.address;
  }
  // hit points into g_regions, so its fields are copied out before the lock is released and
  // another thread can change the list.
  if (hit) {
    base = hit->address, size = hit->size, state = hit->state, perm = hit->permission;
  } else {
    base = below, size = above - below;
  }
  pthread_mutex_unlock(&g_klock);
  // Zeroed first, so the bytes no field is copied into (20 to 23 and 28 to 39) reach the guest as
  // 0 and not as host stack contents.
  uint8_t rec[40] = {};
  memcpy(rec + 0, &base, 8);
  memcpy(rec + 8, &size, 8);
  memcpy(rec + 16, &state, 4);
  memcpy(rec + 24, &perm, 4);
  memcpy(kmem(record), rec, sizeof rec);
  ctx->r[0] = KRESULT_OK;
  ctx->r[1] = 0;
}

static void svc_map_shared_memory(guest_cpu *ctx, uint32_t) {
  kernel_shmem *shm = (kernel_shmem *)handle_get_kind(ctx->r[0], KOBJ_SHMEM);
  uint32_t address = ctx->r[1], size = ctx->r[2];
  if (!shm) {
    ctx->r[0] = KRESULT_BAD_HANDLE;
    return;
  }
  if (!kernel_range_ok(address, size)) {
    ctx->r[0] = KRESULT_BAD_RANGE;
    return;
  }
  pthread_mutex_lock(&g_klock);
  region_add(address, size, MEM_SHARED, PERM_RW);
  pthread_mutex_unlock(&g_klock);
  plat_commit(kmem(address), size);
  memset(kmem(address), 0, size);
  pthread_mutex_lock(&g_klock);
  shm->mapped_at = address;
  pthread_mutex_unlock(&g_klock);
  // Runs last and without g_klock: the memory is already committed and cleared and mapped_at is
  // set. Called before the memset, anything it wrote into the shared memory would be wiped.
  if (shm->on_map) shm->on_map(shm);
  ctx->r[0] = KRESULT_OK;
}

// Shared tail of the two unmap calls below. It has the shape of an svc_handler, but its second
// argument is an address and not the pc, so it must not be put in svc_table directly.
static void svc_remove_region(guest_cpu *ctx, uint32_t address) {
  pthread_mutex_lock(&g_klock);
  region_remove(address);
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = KRESULT_OK;
}

static void svc_unmap_shared_memory(guest_cpu *ctx, uint32_t) { svc_remove_region(ctx, ctx->r[1]); }

// Records the range in a new object and returns its handle in r1. No region is added, so
// svc_query_memory does not show the range as a separate kind of memory.
static void svc_create_transfer_memory(guest_cpu *ctx, uint32_t) {
  uint32_t address = ctx->r[1], size = ctx->r[2];
  if (!kernel_range_ok(address, size)) {
    ctx->r[0] = KRESULT_BAD_RANGE;
    return;
  }
  kernel_transfer *tm = new kernel_transfer{};
  tm->kind = KOBJ_TRANSFER;
  tm->address = address;
  tm->size = size;
  plat_commit(kmem(address), size);
  ctx->r[1] = kernel_new_handle(tm);
  ctx->r[0] = KRESULT_OK;
}

static void svc_map_physical_memory(guest_cpu *ctx, uint32_t) {
  uint32_t address = ctx->r[0], size = ctx->r[1];
  if (!kernel_range_ok(address, size)) {
    ctx->r[0] = KRESULT_BAD_RANGE;
    return;
  }
  kernel_map_region(address, size, MEM_PHYSICAL, PERM_RW);
  memset(kmem(address), 0, size);
  ctx->r[0] = KRESULT_OK;
}

static void svc_unmap_physical_memory(guest_cpu *ctx, uint32_t) { svc_remove_region(ctx, ctx->r[0]); }

// ---- Process and threads ----

static void svc_exit_process(guest_cpu *ctx, uint32_t) {
  kernel_log_guest_stack("ExitProcess (the game quit)", ctx);
  rt_exit(0);
}

// Only makes the thread record and its handle; the guest starts it later with svc_start_thread.
// The arguments are taken out of r0 to r4 first, since r0 and r1 are reused for the result.
static void svc_create_thread(guest_cpu *ctx, uint32_t) {
  int32_t prio = (int32_t)ctx->r[0], core = (int32_t)ctx->r[4];
  uint32_t entry = ctx->r[1], arg = ctx->r[2], stack = ctx->r[3];
  guest_thread *t = thread_new(entry, arg, stack, prio, core);
  uint32_t h = kernel_new_handle(t);
  pthread_mutex_lock(&g_klock);
  t->handle = h;
  pthread_mutex_unlock(&g_klock);
  log_printf("[kernel] CreateThread entry=%x arg=%x stack=%x prio=%d core=%d -> %x\n", entry, arg, stack, prio, core, h);
  ctx->r[0] = KRESULT_OK;
  ctx->r[1] = h;
}

static void svc_start_thread(guest_cpu *ctx, uint32_t) {
  guest_thread *t = (guest_thread *)handle_get_kind(ctx->r[0], KOBJ_THREAD);
  // The console refuses to start a thread twice; a second host thread on one record would share its context.
  ctx->r[0] = !t ? KRESULT_BAD_HANDLE : thread_start(t) ? KRESULT_OK : KRESULT_BAD_STATE;
}

static void svc_exit_thread(guest_cpu *, uint32_t) { kernel_exit_thread(); }

// The time is a signed 64-bit count of nanoseconds in r0 (low) and r1 (high). r0=0x3B9ACA00 with
// r1=0 sleeps one second; both words 0xFFFFFFFF make -1, which, like 0, only yields the processor.
// No result code is written.
static void svc_sleep_thread(guest_cpu *ctx, uint32_t) {
  int64_t ns = (int64_t)(((uint64_t)ctx->r[1] << 32) | ctx->r[0]);
  if (ns <= 0) {
    sched_yield();
    return;
  }
  uint64_t now = plat_now_ns();
  // The sleep runs to an absolute deadline. A sum that would pass the 64-bit range is held at the
  // maximum, since a wrapped one would lie in the past and end the sleep at once.
  plat_sleep_until_ns((uint64_t)ns > UINT64_MAX - now ? UINT64_MAX : now + (uint64_t)ns);
}

// r1 brings the handle in and takes the priority out, so the lookup has to come first.
static void svc_get_thread_priority(guest_cpu *ctx, uint32_t) {
  guest_thread *t = (guest_thread *)handle_get_kind(ctx->r[1], KOBJ_THREAD);
  pthread_mutex_lock(&g_klock);
  ctx->r[1] = t ? (uint32_t)t->priority : 0;
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = t ? KRESULT_OK : KRESULT_BAD_HANDLE;
}

static void svc_set_thread_priority(guest_cpu *ctx, uint32_t) {
  guest_thread *t = (guest_thread *)handle_get_kind(ctx->r[0], KOBJ_THREAD);
  if (t) {
    pthread_mutex_lock(&g_klock);
    t->priority = (int32_t)ctx->r[1];
    pthread_mutex_unlock(&g_klock);
  }
  ctx->r[0] = t ? KRESULT_OK : KRESULT_BAD_HANDLE;
}

static void svc_get_thread_core_mask(guest_cpu *ctx, uint32_t) {
  guest_thread *t = (guest_thread *)handle_get_kind(ctx->r[2], KOBJ_THREAD);
  ctx->r[0] = t ? KRESULT_OK : KRESULT_BAD_HANDLE;
  ctx->r[1] = t ? (uint32_t)t->core : 0;
  // The mask is fixed at cores 0 to 3 whatever the thread. It fills r2 and r3, and r2 held the
  // handle, so this must stay after the lookup.
  set_u64(ctx, 2, 0xF);
}

// Unlike its neighbours it returns the core number itself in r0, with no result code; a host
// thread without a guest record gets 0.
static void svc_get_current_processor_number(guest_cpu *ctx, uint32_t) {
  guest_thread *t = kernel_current_thread();
  ctx->r[0] = t ? (uint32_t)t->core : 0;
}

static void svc_cancel_synchronization(guest_cpu *ctx, uint32_t) {
  guest_thread *t = (guest_thread *)handle_get_kind(ctx->r[0], KOBJ_THREAD);
  if (!t) {
    ctx->r[0] = KRESULT_BAD_HANDLE;
    return;
  }
  pthread_mutex_lock(&g_klock);
  // The flag is set before the signal and under the same lock, so a waiter that tests it while
  // holding g_klock cannot miss the wake-up between its test and its wait.
  t->cancel = 1;
  pthread_cond_signal(&t->cond);
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = KRESULT_OK;
}

static void svc_get_thread_id(guest_cpu *ctx, uint32_t) {
  guest_thread *t = (guest_thread *)handle_get_kind(ctx->r[1], KOBJ_THREAD);
  ctx->r[0] = t ? KRESULT_OK : KRESULT_BAD_HANDLE;
  set_u64(ctx, 1, t ? t->id : 0);
}

static void svc_get_process_id(guest_cpu *ctx, uint32_t) {
  ctx->r[0] = KRESULT_OK;
  set_u64(ctx, 1, 0x81);
}

// ---- Events and handles ----

static void svc_signal_event(guest_cpu *ctx, uint32_t) {
  kernel_object *ev = handle_get_kind(ctx->r[0], KOBJ_EVENT);
  if (ev) {
    pthread_mutex_lock(&g_klock);
    kernel_signal(ev);
    pthread_mutex_unlock(&g_klock);
  }
  ctx->r[0] = ev ? KRESULT_OK : KRESULT_BAD_HANDLE;
}

// Succeeds whether or not the event was signalled; svc_reset_signal is the variant that tells the
// two apart.
static void svc_clear_event(guest_cpu *ctx, uint32_t) {
  kernel_object *ev = handle_get_kind(ctx->r[0], KOBJ_EVENT);
  if (ev) {
    pthread_mutex_lock(&g_klock);
    ev->signalled = 0;
    pthread_mutex_unlock(&g_klock);
  }
  ctx->r[0] = ev ? KRESULT_OK : KRESULT_BAD_HANDLE;
}

static void svc_reset_signal(guest_cpu *ctx, uint32_t) {
  kernel_object *ev = handle_get_kind(ctx->r[0], KOBJ_EVENT);
  if (!ev) {
    ctx->r[0] = KRESULT_BAD_HANDLE;
    return;
  }
  pthread_mutex_lock(&g_klock);
  // Test and clear share one locked section, so when two threads reset the same signal one gets
  // KRESULT_OK and the other KRESULT_BAD_STATE.
  bool was = ev->signalled;
  ev->signalled = 0;
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = was ? KRESULT_OK : KRESULT_BAD_STATE;
}

static void svc_close_handle(guest_cpu *ctx, uint32_t) {
  kernel_close_handle(ctx->r[0]);
  ctx->r[0] = KRESULT_OK;
}

static void svc_create_event(guest_cpu *ctx, uint32_t) {
  uint32_t w, r;
  kernel_create_event_pair(&w, &r);
  ctx->r[0] = KRESULT_OK;
  ctx->r[1] = w;
  ctx->r[2] = r;
}

// ---- Clock, IPC, debugging, information ----

static void svc_get_system_tick(guest_cpu *ctx, uint32_t) { set_u64(ctx, 0, rt_ticks()); }

static void svc_connect_to_named_port(guest_cpu *ctx, uint32_t) {
  // Port names are at most 11 characters; never read past the window.
  char name[12] = {};
  uint32_t at = ctx->r[1];
  // Stopping at i + 1 leaves the last byte of name zero, so it is terminated even when the guest's
  // string is longer. The at + i >= at test catches the 32-bit wrap: from 0xFFFFFFFE, i=2 gives 0
  // and the loop ends.
  for (uint32_t i = 0; i + 1 < sizeof name && kernel_range_ok(at + i, 1) && at + i >= at; i++)
    if (!(name[i] = (char)*kmem(at + i))) break;
  uint32_t h = ipc_connect_named_port(name);
  ctx->r[0] = h ? KRESULT_OK : KRESULT_NO_PORT;
  ctx->r[1] = h;
}

static void svc_send_sync_request(guest_cpu *ctx, uint32_t) { ctx->r[0] = ipc_handle_request(ctx, ctx->r[0]); }

static void svc_send_sync_request_with_user_buffer(guest_cpu *ctx, uint32_t) {
  ctx->r[0] = ipc_handle_request_in(ctx->r[2], ctx->r[0], ctx->r[1]);
}

static void svc_break(guest_cpu *ctx, uint32_t pc) {
  uint32_t reason = ctx->r[0], info = ctx->r[1], size = ctx->r[2];
  // The top bit marks a notification, after which the guest carries on: 0x80000001 is logged and
  // answered with KRESULT_OK, while 1 goes on to the fatal report below.
  if (reason & 0x80000000u) {
    log_printf("[kernel] Break notification %x\n", reason);
    ctx->r[0] = KRESULT_OK;
    return;
  }
  rt_blame(rt_blame_guest(pc, 21));
  log_printf("FATAL: svcBreak(reason=%x, info=%x, size=%x) at %x\n", reason, info, size, pc);
  rt_fatal_trace();
}

static void svc_output_debug_string(guest_cpu *ctx, uint32_t) {
  uint32_t text = ctx->r[0], len = ctx->r[1];
  if (!kernel_range_ok(text, len)) {
    ctx->r[0] = KRESULT_BAD_RANGE;
    return;
  }
  // The text is escaped so that it stays on its own line and cannot pass for the runtime's lines; only a
  // newline that ends it is kept as the line's end (one is added when it lacks one). Guests often count
  // the C string's terminator in the length: trailing NULs end the text, they are not part of it.
  const char *s = (const char *)kmem(text);
  size_t body = len;
  while (body > 0 && s[body - 1] == 0) body--;
  if (body > 0 && s[body - 1] == '\n') body--;
  size_t done = 0;
  // The body runs at least once, so a text of just a newline and a NUL (len 2, body 0) still
  // prints its prefix and line end. Longer texts go out in pieces: 2500 bytes make 1024, 1024 and
  // 452, with the prefix on the first and the newline on the last.
  do {
    const size_t CHUNK = 1024;
    // Room for four output characters per input byte, plus the terminator.
    char out[4 * CHUNK + 1];
    size_t n = body - done < CHUNK ? body - done : CHUNK;
    log_escape(out, sizeof out, s + done, n);
    bool first = done == 0;
    done += n;
    log_printf("%s%s%s", first ? "[guest] " : "", out, done == body && len > 0 ? "\n" : "");
  } while (done < body);
  ctx->r[0] = KRESULT_OK;
}

// Joins two 32-bit draws, the first as the high half. A draw that a signal interrupts is repeated.
static uint64_t random64() {
  uint32_t draw[2] = {};
  for (uint32_t &d : draw)
    while (getrandom(&d, sizeof d, 0) != (ssize_t)sizeof d && errno == EINTR) {
    }
  return ((uint64_t)draw[0] << 32) | draw[1];
}

// What GetInfo answers for each id the kernel knows; 11 (entropy), 7/22 (memory in use) and 18 (program id)
// are computed.
struct getinfo_row {
  uint32_t id;
  uint64_t value;
};
// Scanned in full by svc_get_info, so the order of rows is free, but ids must stay distinct: with
// a duplicate the last row would win. An id that is neither here nor computed, such as 19, is
// answered as unknown.
static const getinfo_row getinfo_table[] = {
    {0, 0xF},
    {1, 0xFFFFFFFFFFFFFFFFull},
    {2, 0xA8000000},
    {3, 0x28000000},
    {4, 0x8000000},
    {5, 0xA0000000},
    {6, 0xA4000000},
    {8, 0},
    {9, 0},
    {10, 0},
    {12, 0x200000},
    {13, 0xFFE00000},
    {14, 0xD0000000},
    {15, 0x20000000},
    {16, 0},
    {17, 0},
    {20, 0},
    {21, 0xA4000000},
};

static void svc_get_info(guest_cpu *ctx, uint32_t) {
  uint32_t id = ctx->r[1];
  // The sub-id has its low word in r0 and its high word in r3. It only appears in the log line and
  // does not affect the answer.
  uint64_t sub = ((uint64_t)ctx->r[3] << 32) | ctx->r[0];
  uint64_t value = 0;
  uint32_t result = KRESULT_OK;
  bool known = false;
  for (const getinfo_row &row : getinfo_table)
    if (row.id == id) value = row.value, known = true;
  // Follows the current heap size, so it changes after svc_set_heap_size: a heap of 0x10000000 is
  // reported as 0x14000000.
  if (id == 7 || id == 22) value = (uint64_t)kernel_heap_size() + 0x4000000, known = true;
  if (id == 11) value = random64(), known = true;
  if (id == 18) value = strtoull(VORN_GAME_PROGRAM_ID, nullptr, 16), known = true;
  if (!known) {
    log_printf("[kernel] GetInfo unknown id %u/%llu\n", id, (unsigned long long)sub);
    result = KRESULT_UNKNOWN;
  }
  ctx->r[0] = result;
  // An unknown id gets value 0 here, so r1 and r2 do not keep stale arguments.
  set_u64(ctx, 1, value);
}

// ---- The table ----

struct svc_row {
  uint32_t number;
  svc_handler handler;
  const char *name;
};

// Wraps functions that take only the context into the svc_handler shape. The lambda captures
// nothing, which is what lets it convert to a plain function pointer.
#define SYNC(fn) [](guest_cpu *c, uint32_t) { fn(c); }
static const svc_row svc_table[] = {
    {0x01, svc_set_heap_size, "SetHeapSize"},
    {0x02, svc_ok, "SetMemoryPermission"},
    {0x03, svc_ok, "SetMemoryAttribute"},
    {0x04, svc_map_memory, "MapMemory"},
    {0x05, svc_unmap_memory, "UnmapMemory"},
    {0x06, svc_query_memory, "QueryMemory"},
    {0x07, svc_exit_process, "ExitProcess"},
    {0x08, svc_create_thread, "CreateThread"},
    {0x09, svc_start_thread, "StartThread"},
    {0x0A, svc_exit_thread, "ExitThread"},
    {0x0B, svc_sleep_thread, "SleepThread"},
    {0x0C, svc_get_thread_priority, "GetThreadPriority"},
    {0x0D, svc_set_thread_priority, "SetThreadPriority"},
    {0x0E, svc_get_thread_core_mask, "GetThreadCoreMask"},
    {0x0F, svc_ok, "SetThreadCoreMask"},
    {0x10, svc_get_current_processor_number, "GetCurrentProcessorNumber"},
    {0x11, svc_signal_event, "SignalEvent"},
    {0x12, svc_clear_event, "ClearEvent"},
    {0x13, svc_map_shared_memory, "MapSharedMemory"},
    {0x14, svc_unmap_shared_memory, "UnmapSharedMemory"},
    {0x15, svc_create_transfer_memory, "CreateTransferMemory"},
    {0x16, svc_close_handle, "CloseHandle"},
    {0x17, svc_reset_signal, "ResetSignal"},
    {0x18, SYNC(svc_wait_synchronization), "WaitSynchronization"},
    {0x19, svc_cancel_synchronization, "CancelSynchronization"},
    {0x1A, SYNC(svc_arbitrate_lock), "ArbitrateLock"},
    {0x1B, SYNC(svc_arbitrate_unlock), "ArbitrateUnlock"},
    {0x1C, SYNC(svc_wait_process_wide_key), "WaitProcessWideKeyAtomic"},
    {0x1D, SYNC(svc_signal_process_wide_key), "SignalProcessWideKey"},
    {0x1E, svc_get_system_tick, "GetSystemTick"},
    {0x1F, svc_connect_to_named_port, "ConnectToNamedPort"},
    {0x21, svc_send_sync_request, "SendSyncRequest"},
    {0x22, svc_send_sync_request_with_user_buffer, "SendSyncRequestWithUserBuffer"},
    {0x24, svc_get_process_id, "GetProcessId"},
    {0x25, svc_get_thread_id, "GetThreadId"},
    {0x26, svc_break, "Break"},
    {0x27, svc_output_debug_string, "OutputDebugString"},
    {0x29, svc_get_info, "GetInfo"},
    {0x2A, svc_ok, "FlushEntireDataCache"},
    {0x2C, svc_map_physical_memory, "MapPhysicalMemory"},
    {0x2D, svc_unmap_physical_memory, "UnmapPhysicalMemory"},
    {0x34, SYNC(svc_wait_for_address), "WaitForAddress"},
    {0x35, SYNC(svc_signal_to_address), "SignalToAddress"},
    {0x45, svc_create_event, "CreateEvent"},
    {0x5F, svc_ok, "FlushProcessDataCache"},
};
#undef SYNC

// A linear scan that returns the first match, so rows may stand in any order. The pointer refers
// to the static table and stays valid for the whole run.
static const svc_row *svc_find(uint32_t number) {
  for (const svc_row &row : svc_table)
    if (row.number == number) return &row;
  return nullptr;
}

// Gives null for a number without a row, so callers must check before printing it.
const char *svc_name(uint32_t number) {
  const svc_row *row = svc_find(number);
  return row ? row->name : nullptr;
}

void svc_impl(guest_cpu *ctx, uint32_t number, uint32_t pc) {
  const svc_row *row = svc_find(number);
  if (!row) {
    log_printf("FATAL: unimplemented svc 0x%x at %x (r0=%x r1=%x r2=%x)\n", number, pc, ctx->r[0], ctx->r[1], ctx->r[2]);
    // This must not return, because row is null and is used right below.
    rt_fatal_trace();
  }
  row->handler(ctx, pc);
}

// -1 means the environment has not been looked at yet; afterwards it holds 0 or 1.
static int trace_svc = -1;

extern "C" void rt_svc(guest_cpu *ctx, uint32_t number, uint32_t pc) {
  rt_unwind_point(0);
  int trace = __atomic_load_n(&trace_svc, __ATOMIC_RELAXED);
  if (trace < 0) {
    // Only the variable's presence counts, so VORN_TRACE_SVC=0 turns tracing on as well. Threads
    // that arrive together may each do this lookup, and they store the same answer.
    trace = getenv("VORN_TRACE_SVC") != nullptr;
    __atomic_store_n(&trace_svc, trace, __ATOMIC_RELAXED);
  }
  if (!trace) {
    svc_impl(ctx, number, pc);
  } else {
    // r0 to r4 are saved because the handler overwrites its arguments with results. The line is
    // logged after the call, so a call that does not come back, such as ExitProcess, leaves no
    // trace line.
    uint32_t in[5];
    memcpy(in, ctx->r, sizeof in);
    svc_impl(ctx, number, pc);
    log_printf("[svc] %02x(%x, %x, %x, %x, %x) -> %x %x %x  @%x lr=%x\n", number, in[0], in[1], in[2], in[3], in[4],
               ctx->r[0], ctx->r[1], ctx->r[2], pc, ctx->r[GUEST_LR]);
  }
  rt_unwind_point(0);
}
