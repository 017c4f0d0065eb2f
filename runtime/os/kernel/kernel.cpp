// Kernel objects and handles, the region table, the thread-local areas, guest threads on host threads and
// the guest counter. Everything mutable here is guarded by g_klock except the handle slots, which are read
// without it (objects are never freed, so a reader sees either the object or null).
#include "os/kernel/kernel.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/exit.h"
#include "core/dispatch.h"
#include "core/hle.h"
#include "core/owners.h"
#include "shell/pause.h"
#include "shell/log.h"

// Keeps the kernel state that guest code reaches through handles: a slot table of objects, an
// address-ordered table of memory regions, and guest threads that each run on a host thread of
// their own. thread_new builds a guest thread, thread_start launches it once, and thread_main runs
// it until its entry returns or kernel_exit_thread jumps out. Its end marks the thread object
// signalled, which wakes handle waiters to look again. kernel_init enters the fixed areas and each
// module's sections in the region table.
pthread_mutex_t g_klock = PTHREAD_MUTEX_INITIALIZER;

// Slot 0 stays empty because new handles start at slot 1, so slot handles run from 257 to 4351 and
// 256 names nothing.
static std::atomic<kernel_object *> handles[KHANDLE_SLOTS];

memory_region g_regions[KREGIONS_MAX];
uint32_t g_nregions;
static uint32_t heap_size;

guest_thread *g_threads;
guest_thread *g_waitlist;
guest_thread *g_syncwaiters;
extern "C" {
uint32_t g_rt_unwind;
}

// The cursor only moves up, so an area is not reused after its thread ends: (0x3200000 -
// 0x3100000) / 512 allows 2048 threads in one run.
static uint32_t tls_next = KTLS_BASE;
static uint64_t next_thread_id = 80;
// Null on a host thread that runs no guest thread, so everything that uses it must cope with null.
static thread_local guest_thread *t_cur;

[[noreturn]] static void kernel_fatal(const char *line) {
  log_printf("%s", line);
  rt_fatal_trace();
}

// ---- Handles ----

kernel_object *handle_get(uint32_t handle) {
  if (handle == KHANDLE_CURRENT_THREAD) return t_cur;
  if (handle <= KHANDLE_BASE || handle >= KHANDLE_BASE + KHANDLE_SLOTS) return nullptr;
  return handles[handle - KHANDLE_BASE].load(std::memory_order_acquire);
}

kernel_object *handle_get_kind(uint32_t handle, uint32_t kind) {
  kernel_object *o = handle_get(handle);
  return o && o->kind == kind ? o : nullptr;
}

static uint32_t new_handle_locked(kernel_object *object) {
  for (uint32_t slot = 1; slot < KHANDLE_SLOTS; slot++) {
    if (handles[slot].load(std::memory_order_relaxed)) continue;
    object->refs++;
    // The release store pairs with the acquire load in handle_get: a reader without the lock that
    // sees the pointer also sees the fields filled in before it.
    handles[slot].store(object, std::memory_order_release);
    return slot + KHANDLE_BASE;
  }
  kernel_fatal("FATAL: out of handles\n");
}

uint32_t kernel_new_handle(kernel_object *object) {
  pthread_mutex_lock(&g_klock);
  uint32_t h = new_handle_locked(object);
  pthread_mutex_unlock(&g_klock);
  return h;
}

bool kernel_close_handle(uint32_t handle) {
  if (handle <= KHANDLE_BASE || handle >= KHANDLE_BASE + KHANDLE_SLOTS) return false;
  pthread_mutex_lock(&g_klock);
  kernel_object *o = handles[handle - KHANDLE_BASE].load(std::memory_order_relaxed);
  if (o) {
    // Only the name goes away. A caller that looked the object up earlier can go on using its
    // pointer.
    handles[handle - KHANDLE_BASE].store(nullptr, std::memory_order_release);
    o->refs--;
  }
  pthread_mutex_unlock(&g_klock);
  return o != nullptr;
}

// Wakes them all without saying why; each rescans its own handles in svc_wait_synchronization and
// sleeps again if none is signalled.
void kernel_wake_syncwaiters() {
  for (guest_thread *t = g_syncwaiters; t; t = t->next_syncwaiter) pthread_cond_signal(&t->cond);
}

void kernel_signal(kernel_object *object) {
  object->signalled = 1;
  kernel_wake_syncwaiters();
}

// Both handles name one object, so a signal is seen through either, and closing one leaves the
// other usable.
kernel_event *kernel_create_event_pair(uint32_t *first, uint32_t *second) {
  kernel_event *ev = new kernel_event{};
  ev->kind = KOBJ_EVENT;
  *first = kernel_new_handle(ev);
  *second = kernel_new_handle(ev);
  return ev;
}

kernel_shmem *kernel_create_shared_memory(uint32_t size, void (*on_map)(kernel_shmem *), uint32_t *handle) {
  kernel_shmem *shm = new kernel_shmem{};
  shm->kind = KOBJ_SHMEM;
  shm->size = size;
  shm->on_map = on_map;
  *handle = kernel_new_handle(shm);
  return shm;
}

// ---- Regions ----

void region_add(uint32_t address, uint32_t size, uint32_t state, uint32_t permission) {
  if (g_nregions == KREGIONS_MAX) kernel_fatal("FATAL: too many regions\n");
  uint32_t at = 0;
  while (at < g_nregions && g_regions[at].address <= address) at++;
  // Opens a gap behind the entries at or below the new address: adding 0x4000000 between 0x3100000
  // and 0x8000000 moves only the last one up.
  memmove(&g_regions[at + 1], &g_regions[at], (g_nregions - at) * sizeof g_regions[0]);
  g_regions[at] = memory_region{address, size, state, permission};
  g_nregions++;
}

void region_remove(uint32_t address) {
  // Matches the exact start address, not containment; an address that starts no region changes
  // nothing.
  for (uint32_t i = 0; i < g_nregions; i++) {
    if (g_regions[i].address != address) continue;
    memmove(&g_regions[i], &g_regions[i + 1], (g_nregions - i - 1) * sizeof g_regions[0]);
    g_nregions--;
    return;
  }
}

void kernel_map_region(uint32_t address, uint32_t size, uint32_t state, uint32_t permission) {
  pthread_mutex_lock(&g_klock);
  if (g_nregions == KREGIONS_MAX) kernel_fatal("FATAL: too many regions\n");
  plat_commit(kmem(address), size);
  region_add(address, size, state, permission);
  pthread_mutex_unlock(&g_klock);
}

bool kernel_mapped(uint32_t address, uint32_t length) {
  if (!kernel_range_ok(address, length)) return false;
  uint64_t end = (uint64_t)address + length;
  bool found = false;
  pthread_mutex_lock(&g_klock);
  // One region must cover the whole range, so a range straddling two adjacent regions counts as
  // unmapped. The sums are 64-bit because an end at 4 GiB would wrap to 0 in 32 bits.
  for (uint32_t i = 0; i < g_nregions && !found; i++)
    found = g_regions[i].address <= address && (uint64_t)g_regions[i].address + g_regions[i].size >= end;
  pthread_mutex_unlock(&g_klock);
  return found;
}

uint32_t kernel_heap_size() {
  pthread_mutex_lock(&g_klock);
  uint32_t s = heap_size;
  pthread_mutex_unlock(&g_klock);
  return s;
}

void kernel_set_heap_size(uint32_t size) {
  pthread_mutex_lock(&g_klock);
  heap_size = size;
  // The old entry is replaced rather than resized, and size 0 leaves no heap region at all.
  region_remove(KHEAP_BASE);
  if (size) region_add(KHEAP_BASE, size, MEM_HEAP, PERM_RW);
  pthread_mutex_unlock(&g_klock);
}

// ---- Clock ----

uint64_t kernel_ns_to_ticks(uint64_t ns) { return (ns / 625) * 12 + ((ns % 625) * 12) / 625; }

// Scales by 12 ticks per 625 ns, which is 19.2 MHz. Dividing before multiplying keeps large times
// from overflowing, and the remainder is scaled separately: 700 ns gives 12 + 900 / 625 = 13
// ticks.
extern "C" uint64_t rt_ticks(void) { return kernel_ns_to_ticks(pause_clock_ns()); }

// ---- Threads ----

guest_thread *thread_new(uint32_t entry, uint32_t argument, uint32_t stack_top, int32_t priority, int32_t core) {
  guest_thread *t = new guest_thread{};
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  // deadline_after reads CLOCK_MONOTONIC, so the variable must measure against the same clock; the
  // default is the realtime clock.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&t->cond, &ca);
  pthread_condattr_destroy(&ca);
  t->kind = KOBJ_THREAD;
  t->entry = entry;
  t->priority = priority;
  t->core = core < 0 ? 0 : core;
  t->cpu.r[0] = argument;
  // Rounds down to the 8-byte alignment the ARM calling convention asks of the stack pointer:
  // 0x1007 becomes 0x1000.
  t->cpu.r[GUEST_SP] = stack_top & ~7u;
  t->cpu.excl_addr = 0xFFFFFFFF;
  pthread_mutex_lock(&g_klock);
  t->id = next_thread_id++;
  t->tls = tls_next;
  tls_next += KTLS_SIZE;
  t->next = g_threads;
  g_threads = t;
  if (t->tls >= KTLS_END) kernel_fatal("FATAL: out of thread local regions\n");
  pthread_mutex_unlock(&g_klock);
  memset(kmem(t->tls), 0, KTLS_SIZE);
  t->cpu.tpidruro = t->tls;
  t->cpu.thread = t;
  return t;
}

static void *thread_main(void *arg) {
  guest_thread *t = (guest_thread *)arg;
  t_cur = t;
  crash_handler_install();
  plat_thread_signal_stack();
  // setjmp returns 0 first and the guest runs; the longjmp in kernel_exit_thread makes it return
  // 1. A normal return and an early exit therefore both reach the steps below.
  if (setjmp(t->exit_point) == 0) guest_call(&t->cpu, t->entry);
  pthread_mutex_lock(&g_klock);
  // Set under the lock that waiters hold while they scan, so none can test the flag, miss this
  // change and then sleep.
  t->exited = 1;
  t->signalled = 1;
  kernel_wake_syncwaiters();
  pthread_mutex_unlock(&g_klock);
  t_cur = nullptr;
  return nullptr;
}

bool thread_start(guest_thread *t) {
  pthread_mutex_lock(&g_klock);
  // Test and set share one lock hold, so of two racing starts just one creates the host thread.
  bool first = !t->started;
  t->started = 1;
  pthread_mutex_unlock(&g_klock);
  if (!first) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, KHOST_STACK);
  // Nobody joins a guest thread; detached, its host stack goes back when it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t->host, &attr, thread_main, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    log_printf("FATAL: cannot start the host thread of guest thread %x (error %d)\n", t->handle, rc);
    rt_fatal_trace();
  }
  return true;
}

guest_thread *kernel_create_main_thread(uint32_t entry, uint32_t stack_size, int32_t priority) {
  // Rounds up to whole 64 KiB blocks: 0x100001 becomes 0x110000, which puts the stack's low end at
  // 0xEFEF0000.
  uint32_t size = (stack_size + 0xFFFFu) & ~0xFFFFu;
  kernel_map_region(KMAIN_STACK_TOP - size, size, MEM_STACK, PERM_RW);
  guest_thread *t = thread_new(entry, 0, KMAIN_STACK_TOP, priority, 0);
  t->handle = kernel_new_handle(t);
  return t;
}

void kernel_run_main(guest_thread *t, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  t->cpu.r[0] = r0;
  t->cpu.r[1] = r1;
  t->cpu.r[2] = r2;
  t->cpu.r[3] = r3;
  thread_start(t);
}

guest_thread *kernel_current_thread() { return t_cur; }
guest_cpu *kernel_current_cpu() { return t_cur ? &t_cur->cpu : nullptr; }
uint32_t kernel_current_thread_handle() { return t_cur ? t_cur->handle : 0; }

void kernel_exit_thread() {
  if (t_cur) longjmp(t_cur->exit_point, 1);
}

bool kernel_unwinding() { return __atomic_load_n(&g_rt_unwind, __ATOMIC_ACQUIRE) != 0; }

// Leaves the guest thread when unwinding is on, else hands the value through. On a host thread
// without a guest thread the exit call returns, so the value comes back there too.
uint32_t rt_unwind_point(uint32_t value) {
  if (kernel_unwinding()) kernel_exit_thread();
  return value;
}

static void *dump_thread_main(void *arg) {
  dump_threads((unsigned)(uintptr_t)arg);
  return nullptr;
}

void kernel_init() {
  if (const char *s = getenv("VORN_DUMP_THREADS")) {
    pthread_t th;
    // strtoul gives 0 for text that is no number, so the first dump then comes without a delay.
    if (pthread_create(&th, nullptr, dump_thread_main, (void *)(uintptr_t)strtoul(s, nullptr, 10)) == 0)
      pthread_detach(th);
  }
  kernel_map_region(KTLS_BASE, KTLS_END - KTLS_BASE, MEM_TLS, PERM_RW);
  kernel_map_region(KHOST_AREA, KHOST_AREA_SIZE, MEM_DATA, PERM_RW);
  for (uint32_t i = 0; i < g_nmodules; i++) {
    const guest_module &m = g_modules[i];
    kernel_map_region(m.base + m.text_offset, m.text_size, MEM_CODE, PERM_RX);
    kernel_map_region(m.base + m.rodata_offset, m.rodata_size, MEM_CODE, PERM_R);
    // Runs to the end of the image, not just over a data section: image_size 0x5000 with
    // data_offset 0x3000 maps 0x2000 bytes.
    kernel_map_region(m.base + m.data_offset, m.image_size - m.data_offset, MEM_DATA, PERM_RW);
  }
}
