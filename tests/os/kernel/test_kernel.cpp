// Kernel objects, handles, regions, the guest counter and guest threads, driven from host threads with
// guest thread entries as host callbacks.
#include <atomic>
#include <pthread.h>

#include "kernel_fixture.h"
#include "shell/log.h"
#include "support/child.h"

// Exercises the kernel's handle table, region table, clock conversion and guest-thread lifecycle
// from host threads, with lambdas standing in for guest code. The tables are global and outlive a
// test, so cases that empty the handle table, end in a fatal exit or raise the unwind flag run
// inside run_child, where their effects stay in the child. Tests that stay in the process compare
// relative values or use address ranges of their own. The helper here closes 0x101 to 0x10FF, 4095
// slots, so that the handles given out next are predictable.
static void close_all_handles() {
  for (uint32_t h = 0x101; h <= 0x10FF; h++) kernel_close_handle(h);
}

TEST(KernelHandles, LowestFreeSlotAndResolution) {
  // Closing every handle would pull them from under other tests, hence the child. The distinct
  // return codes tell which check failed.
  child_result r = run_child([] {
    kernel_boot();
    close_all_handles();
    kernel_event ev{};
    ev.kind = KOBJ_EVENT;
    uint32_t a = kernel_new_handle(&ev), b = kernel_new_handle(&ev), c = kernel_new_handle(&ev);
    // Each handle to the same object adds one reference, so three handles give refs 3, and closing
    // one below brings it back to 2.
    if (a != 0x101 || b != 0x102 || c != 0x103 || ev.refs != 3) return 1;
    if (!kernel_close_handle(b) || ev.refs != 2 || handle_get(b)) return 2;
    if (kernel_new_handle(&ev) != 0x102) return 3;  // the closed slot comes back first
    if (kernel_close_handle(0x1F0)) return 4;       // an empty slot
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(KernelHandles, OutOfRangeAndPseudoHandle) {
  kernel_boot();
  uint32_t w, rd;
  kernel_event *ev = kernel_create_event_pair(&w, &rd);
  EXPECT_NE(w, rd);
  EXPECT_EQ(handle_get(w), ev);
  EXPECT_EQ(handle_get(rd), ev);
  EXPECT_EQ(ev->refs, 2u);
  EXPECT_EQ(ev->kind, (uint32_t)KOBJ_EVENT);
  EXPECT_EQ(ev->signalled, 0);
  // 0x100 and 0x1100 are the direct neighbours of the valid range 0x101 to 0x10FF, so an
  // off-by-one in either bound shows here.
  for (uint32_t bad : {0u, 0x100u, 0x1100u, 0xFFFFFFFFu, 0xFFFF8001u}) EXPECT_EQ(handle_get(bad), nullptr) << bad;
  // The calling thread's pseudo-handle names nothing on a thread that runs no guest code...
  EXPECT_EQ(handle_get(KHANDLE_CURRENT_THREAD), nullptr);
  EXPECT_EQ(kernel_current_cpu(), nullptr);
  EXPECT_EQ(kernel_current_thread_handle(), 0u);
  // ... and the thread itself on a guest thread.
  std::atomic<kernel_object *> seen{nullptr};
  std::atomic<guest_cpu *> cpu{nullptr};
  guest_thread *t = make_thread([&](guest_cpu *) {
    seen = handle_get(KHANDLE_CURRENT_THREAD);
    cpu = kernel_current_cpu();
  });
  ASSERT_TRUE(finished(t));
  // The lambda stores into locals captured by reference, so they are read only once finished(t)
  // has confirmed the end of the thread.
  EXPECT_EQ(seen.load(), t);
  EXPECT_EQ(cpu.load(), &t->cpu);
  EXPECT_EQ(handle_get_kind(t->handle, KOBJ_EVENT), nullptr);
  EXPECT_EQ(handle_get_kind(t->handle, KOBJ_THREAD), t);
}

TEST(KernelHandles, SharedMemoryObject) {
  kernel_boot();
  uint32_t h;
  kernel_shmem *shm = kernel_create_shared_memory(0x40000, nullptr, &h);
  EXPECT_EQ(handle_get(h), shm);
  EXPECT_EQ(shm->kind, (uint32_t)KOBJ_SHMEM);
  EXPECT_EQ(shm->size, 0x40000u);
  // Creating the object does not map it: mapped_at stays 0, and the single reference is the one
  // its handle holds.
  EXPECT_EQ(shm->mapped_at, 0u);
  EXPECT_EQ(shm->refs, 1u);
}

// One way to exhaust a kernel table. `run` is expected never to return, and `line` is the fatal
// message that must appear in the child's output.
struct fatal_case {
  const char *name;
  std::function<void()> run;
  const char *before;  // logged by the case just before the fatal end
  const char *line;
};

TEST(KernelHandles, ExhaustedTablesAreFatal) {
  const fatal_case cases[] = {
      {"handles", [] {
         // Handles left over from boot would use up slots, so the table is emptied first. Then
         // exactly 4095 handles fit and the 4096th is the fatal one.
         close_all_handles();
         static kernel_event ev;
         ev.kind = KOBJ_EVENT;
         for (int i = 0; i < 4095; i++) kernel_new_handle(&ev);
         log_printf("[test] 4095 handles\n");
         kernel_new_handle(&ev);
       },
       "[test] 4095 handles", "FATAL: out of handles"},
      {"thread-local areas", [] {
         for (;;) {
           guest_thread *t = thread_new(0x200000, 0, 0x1000, 44, 0);
           // Areas are handed out upwards, so the one starting at KTLS_END - KTLS_SIZE is the last
           // that fits. The next thread_new must end the process.
           if (t->tls == KTLS_END - KTLS_SIZE) log_printf("[test] last area\n");
         }
       },
       "[test] last area", "FATAL: out of thread local regions"},
      {"regions", [] {
         // The same address works every time because equal addresses get separate entries, so the
         // table fills up without needing new address space.
         for (;;) kernel_map_region(0x60000000, 0x1000, MEM_DATA, PERM_RW);
       },
       "", "FATAL: too many regions"},
  };
  for (const fatal_case &c : cases) {
    child_result r = run_child([&] {
      kernel_boot();
      c.run();
      // Reached only if `run` came back, so a missing fatal end shows as exit code 0 instead of
      // the expected 20.
      return 0;
    });
    EXPECT_EQ(r.exit_code, 20) << c.name << "\n" << r.output;
    EXPECT_TRUE(r.has_line(c.line)) << c.name << "\n" << r.output;
    EXPECT_TRUE(r.has_line(c.before)) << c.name << "\n" << r.output;
  }
}

// The entries at or above `from`, which no other test uses.
static std::vector<memory_region> regions_from(uint32_t from, uint32_t to) {
  std::vector<memory_region> out;
  pthread_mutex_lock(&g_klock);
  // Takes g_klock itself, so callers release it first. Only the start address is compared and `to`
  // is exclusive: a region that begins below `from` but reaches past it is left out.
  for (uint32_t i = 0; i < g_nregions; i++)
    if (g_regions[i].address >= from && g_regions[i].address < to) out.push_back(g_regions[i]);
  pthread_mutex_unlock(&g_klock);
  return out;
}

TEST(KernelRegions, SortedInsertAndRemove) {
  kernel_boot();
  const uint32_t B = 0x90000000;
  // region_add and region_remove work on the shared table without locking, so the caller holds
  // g_klock around them.
  pthread_mutex_lock(&g_klock);
  region_add(B + 0x3000, 0x1000, MEM_DATA, PERM_RW);
  region_add(B + 0x1000, 0x1000, MEM_CODE, PERM_RX);
  region_add(B + 0x2000, 0x1000, MEM_CODE, PERM_R);
  region_add(B + 0x1000, 0x2000, MEM_HEAP, PERM_RW);  // equal address: after the existing entry
  pthread_mutex_unlock(&g_klock);
  std::vector<memory_region> got = regions_from(B, B + 0x10000);
  ASSERT_EQ(got.size(), 4u);
  const memory_region want[] = {
      {B + 0x1000, 0x1000, MEM_CODE, PERM_RX},
      {B + 0x1000, 0x2000, MEM_HEAP, PERM_RW},
      {B + 0x2000, 0x1000, MEM_CODE, PERM_R},
      {B + 0x3000, 0x1000, MEM_DATA, PERM_RW},
  };
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(got[i].address, want[i].address) << i;
    EXPECT_EQ(got[i].size, want[i].size) << i;
    EXPECT_EQ(got[i].state, want[i].state) << i;
    EXPECT_EQ(got[i].permission, want[i].permission) << i;
  }
  pthread_mutex_lock(&g_klock);
  region_remove(B + 0x1000);  // only the first entry with that address
  region_remove(B + 0x5000);  // none: nothing happens
  pthread_mutex_unlock(&g_klock);
  got = regions_from(B, B + 0x10000);
  ASSERT_EQ(got.size(), 3u);
  // The entry left at B + 0x1000 is the 0x2000-byte heap one, which proves that the earlier of the
  // two equal addresses was removed.
  EXPECT_EQ(got[0].size, 0x2000u);
  EXPECT_EQ(got[0].state, (uint32_t)MEM_HEAP);
}

TEST(KernelRegions, MappedRanges) {
  kernel_boot();
  const uint32_t B = 0x91000000;
  kernel_map_region(B, 0x1000, MEM_DATA, PERM_RW);
  kernel_map_region(B + 0x1000, 0x1000, MEM_DATA, PERM_RW);
  // The last page of the address space: 0xFFFFF000 + 0x1000 is 2^32, which wraps to 0 in 32 bits.
  // The rows near 4 GiB depend on the end being computed wider than that.
  kernel_map_region(0xFFFFF000, 0x1000, MEM_DATA, PERM_RW);
  // A range counts as mapped only if one single region holds all of it. B + 0x800 with length
  // 0x800 ends exactly at the first region's end and passes; with 0x1000 it crosses into the
  // second and fails, although both are mapped.
  struct row {
    uint32_t address, length;
    bool mapped;
  } rows[] = {
      {B, 0x1000, true},
      {B + 0x800, 0x800, true},
      {B + 0x800, 0x1000, false},  // spans two adjacent regions
      {B - 1, 2, false},
      {B + 0x1FFF, 1, true},
      {B + 0x2000, 1, false},
      {0xFFFFFFF0, 0x10, true},    // ends exactly at 4 GiB
      {0xFFFFFFF0, 0x20, false},   // passes 4 GiB: false without the table
      {0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  for (const row &r : rows) EXPECT_EQ(kernel_mapped(r.address, r.length), r.mapped) << std::hex << r.address << "+" << r.length;
  // The mapped range is committed: writing it does not fault.
  kmem_write32(B + 0x1FFC, 7);
  EXPECT_EQ(kmem_read32(B + 0x1FFC), 7u);
}

TEST(KernelRegions, FixedRegionsAtStart) {
  kernel_boot();
  EXPECT_TRUE(kernel_mapped(KTLS_BASE, KTLS_END - KTLS_BASE));
  EXPECT_TRUE(kernel_mapped(KHOST_AREA, KHOST_AREA_SIZE));
  // One byte more than the area must fail, which pins its size and not just its presence.
  EXPECT_FALSE(kernel_mapped(KHOST_AREA, KHOST_AREA_SIZE + 1));
}

TEST(KernelClock, TicksAt19_2MHz) {
  // 19.2 MHz is 12 ticks per 625 ns, rounded down: 624 * 12 / 625 is 11.98 and gives 11, while 625
  // gives exactly 12.
  struct row {
    uint64_t ns, ticks;
  } rows[] = {{0, 0}, {624, 11}, {625, 12}, {1000000000, 19200000}, {UINT64_MAX, 0}};
  // UINT64_MAX * 12 does not fit in 64 bits, so the expected value is computed in 128. The
  // quotient fits again because 12 / 625 is below 1.
  rows[4].ticks = (uint64_t)((unsigned __int128)UINT64_MAX * 12 / 625);
  for (const row &r : rows) EXPECT_EQ(kernel_ns_to_ticks(r.ns), r.ticks) << r.ns;
  // Two clock readings bracket rt_ticks, so the check needs no tolerance for the time that passes
  // between the calls.
  uint64_t before = kernel_ns_to_ticks(plat_now_ns());
  uint64_t t = rt_ticks();
  uint64_t after = kernel_ns_to_ticks(plat_now_ns());
  EXPECT_LE(before, t);
  EXPECT_LE(t, after);
}

TEST(KernelThreads, NewThreadRecord) {
  kernel_boot();
  // Deliberately awkward input: the stack top 0x7000007 is not aligned and must come out as
  // 0x7000000, and the negative core -3 must become 0.
  guest_thread *a = thread_new(0x200040, 0x1234, 0x7000007, 12, -3);
  guest_thread *b = thread_new(0x200040, 0, 0x7000000, 12, 2);
  // A lower bound only, because threads made by earlier tests in the process have already taken
  // ids.
  EXPECT_GE(a->id, 80u);
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(b->tls, a->tls + KTLS_SIZE);
  EXPECT_GE(a->tls, (uint32_t)KTLS_BASE);
  EXPECT_EQ(a->cpu.r[0], 0x1234u);
  EXPECT_EQ(a->cpu.r[GUEST_SP], 0x7000000u);
  EXPECT_EQ(a->cpu.tpidruro, a->tls);
  EXPECT_EQ(a->cpu.excl_addr, 0xFFFFFFFFu);
  EXPECT_EQ(a->cpu.thread, a);
  EXPECT_EQ(a->core, 0);
  EXPECT_EQ(b->core, 2);
  EXPECT_EQ(a->kind, (uint32_t)KOBJ_THREAD);
  EXPECT_FALSE(a->started);
  // New records go to the head of the list, so b comes first and links to a.
  EXPECT_EQ(g_threads, b);
  EXPECT_EQ(b->next, a);
  for (uint32_t i = 0; i < KTLS_SIZE; i += 4) EXPECT_EQ(kmem_read32(a->tls + i), 0u);
}

TEST(KernelThreads, TlsAreaIsZeroedAtCreation) {
  kernel_boot();
  guest_thread *probe = thread_new(0x200040, 0, 0x7000000, 12, 0);
  // Areas are consecutive, so the next thread's area is known in advance and can be soiled before
  // that thread exists. The ASSERT on t->tls guards this prediction.
  uint32_t next = probe->tls + KTLS_SIZE;
  memset(kmem(next), 0xAB, KTLS_SIZE);
  guest_thread *t = thread_new(0x200040, 0, 0x7000000, 12, 0);
  ASSERT_EQ(t->tls, next);
  for (uint32_t i = 0; i < KTLS_SIZE; i += 4) EXPECT_EQ(kmem_read32(t->tls + i), 0u);
}

TEST(KernelThreads, HostThreadHas32MiBStackAndExitSignals) {
  kernel_boot();
  std::atomic<size_t> stack{0};
  guest_thread *t = make_thread([&](guest_cpu *) {
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is what the host really gave it
    // and not what was requested.
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    stack = size;
  });
  ASSERT_TRUE(finished(t));
  EXPECT_GE(stack.load(), (size_t)KHOST_STACK);
  EXPECT_EQ(t->signalled, 1);
  EXPECT_EQ(t->started, 1);
  EXPECT_EQ(handle_get(t->handle), t);  // the record and its handle stay
}

static void nested_exit(guest_cpu *ctx, int depth) {
  if (depth == 0) {
    // Ends the guest thread from several host frames down. If the call came back, the frames would
    // return normally and the caller's after++ would run.
    svc(ctx, 0x0A);
    return;
  }
  nested_exit(ctx, depth - 1);
}

TEST(KernelThreads, ExitThreadFromNestedCallAndStartOnce) {
  kernel_boot();
  std::atomic<int> runs{0}, after{0};
  guest_thread *t = make_thread(
      [&](guest_cpu *ctx) {
        runs++;
        nested_exit(ctx, 5);
        after++;
      },
      44, false);
  guest_cpu host{};
  EXPECT_EQ(svc(&host, 0x09, {t->handle}), 0u);
  EXPECT_EQ(svc(&host, 0x09, {t->handle}), (uint32_t)KRESULT_BAD_STATE);  // never a second host thread
  ASSERT_TRUE(finished(t));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(after.load(), 0);
  EXPECT_EQ(svc(&host, 0x09, {0x10FF}), (uint32_t)KRESULT_BAD_HANDLE);
}

TEST(KernelThreads, MainThreadStackAndArguments) {
  child_result r = run_child([] {
    kernel_boot();
    static std::atomic<uint32_t> args[4];
    // Statics let the callback reach its results without capturing anything.
    static uint32_t entry = hle_register("<kernel test main>", [](guest_cpu *ctx) {
      for (int i = 0; i < 4; i++) args[i] = ctx->r[i];
    });
    guest_thread *t = kernel_create_main_thread(entry, 0x100001, 44);
    // The requested size 0x100001 is rounded up to 0x110000, so one byte over 1 MiB costs another
    // 64 KiB. The second check shows that the stack is no larger than that.
    if (!kernel_mapped(0xF0000000 - 0x110000, 0x110000) || kernel_mapped(0xF0000000 - 0x120000, 0x120000)) return 1;
    if (handle_get(t->handle) != t || t->cpu.r[GUEST_SP] != 0xF0000000) return 2;
    kernel_run_main(t, t->handle, 0, 0x3000010, 0x3000020);
    if (!finished(t)) return 3;
    if (args[0] != t->handle || args[1] != 0 || args[2] != 0x3000010 || args[3] != 0x3000020) return 4;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(KernelThreads, UnwindPointPassesValueOnHostThreads) {
  kernel_boot();
  EXPECT_EQ(rt_unwind_point(0x1234), 0x1234u);
}

TEST(KernelThreads, UnwindFlagEndsGuestThreadsAtTheirNextCall) {
  // g_rt_unwind is global and is never lowered here, so it would end guest threads of later tests
  // if it were raised in the main process.
  child_result r = run_child([] {
    kernel_boot();
    static std::atomic<int> started{0}, reached{0}, passed{0};
    static std::atomic<bool> go{false};
    // The dispatcher passes the unwind point on its way into a host stub (the threads' entries), so the
    // flag goes up only once both bodies run.
    guest_thread *by_svc = make_thread([](guest_cpu *ctx) {
      started++;
      while (!go) std::this_thread::yield();
      reached++;
      svc(ctx, 0x24);
      passed++;
    });
    guest_thread *by_point = make_thread([](guest_cpu *) {
      started++;
      while (!go) std::this_thread::yield();
      reached++;
      rt_unwind_point(0);
      passed++;
    });
    while (started != 2) std::this_thread::yield();
    // The flag is stored before `go`, so a thread that sees `go` also sees the flag at its next
    // call.
    __atomic_store_n(&g_rt_unwind, 1, __ATOMIC_RELEASE);
    go = true;
    if (!finished(by_svc) || !finished(by_point)) return 1;
    if (reached != 2 || passed != 0) return 2;
    // Waits of threads that are no guest threads end as cancelled; host threads pass the unwind point.
    guest_cpu host{};
    uint32_t arr = scratch_word(2000);
    kmem_write32(arr, 0x10FF);
    // With count 0 and no time limit there is nothing that could signal this wait, so cancellation
    // is its only way out.
    if (svc(&host, 0x18, {0xFFFFFFFF, arr, 0, 0xFFFFFFFF}) != KRESULT_CANCELLED) return 3;
    if (rt_unwind_point(5) != 5) return 4;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}
