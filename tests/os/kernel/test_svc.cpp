// Supervisor calls row by row on host-built contexts: memory layout and heap, threads, events, handles,
// information, debugging output and the fatal ends.
#include <atomic>
#include <climits>
#include <set>
#include <unistd.h>

#include "kernel_fixture.h"
#include "support/child.h"

static guest_cpu fresh() { return guest_cpu{}; }

// The field order and widths mirror the record the call writes: two 64-bit and six 32-bit fields
// make 40 bytes with no padding, so query can copy it in one piece.
struct query_result {
  uint64_t base, size;
  uint32_t state, attr, perm, ipc, dev, reserved;
};

// Asks call 0x06 about one address and returns the record it wrote. The record is filled with 0xCC
// first, so a field the call leaves unwritten reads 0xCCCCCCCC instead of a believable zero.
static query_result query(uint32_t address) {
  const uint32_t rec = 0x7E00000;
  memset(kmem(rec), 0xCC, 40);
  guest_cpu c = fresh();
  EXPECT_EQ(svc(&c, 0x06, {rec, 0, address}), 0u);
  EXPECT_EQ(c.r[1], 0u);
  query_result q;
  memcpy(&q, kmem(rec), 40);
  return q;
}

TEST(SvcMemory, HeapSize) {
  kernel_boot();
  guest_cpu c = fresh();
  EXPECT_EQ(svc(&c, 0x01, {0, 0xA0000000}), 0u);
  EXPECT_EQ(c.r[1], (uint32_t)KHEAP_BASE);
  query_result q = query(KHEAP_BASE + 0x1000);
  EXPECT_EQ(q.base, (uint64_t)KHEAP_BASE);
  EXPECT_EQ(q.size, 0xA0000000u);
  EXPECT_EQ(q.state, (uint32_t)MEM_HEAP);
  EXPECT_EQ(q.perm, (uint32_t)PERM_RW);
  // Id 7 counts 0x4000000 on top of the heap: 0xA0000000 + 0x4000000 = 0xA4000000. The 64-bit
  // answer is split, with the low half in r1 and the high half in r2.
  EXPECT_EQ(svc(&c, 0x29, {0, 7, 0, 0}), 0u);
  EXPECT_EQ(c.r[1] | (uint64_t)c.r[2] << 32, 0xA4000000u);

  // One byte more than the size accepted above. The refusal must not touch the heap that is
  // already set.
  EXPECT_EQ(svc(&c, 0x01, {0, 0xA0000001}), (uint32_t)KRESULT_OUT_OF_MEMORY);
  EXPECT_EQ(kernel_heap_size(), 0xA0000000u);  // left alone

  EXPECT_EQ(svc(&c, 0x01, {0, 0x200000}), 0u);
  EXPECT_EQ(query(KHEAP_BASE).size, 0x200000u);
  // Size zero still succeeds and answers the base, but no byte of the heap stays mapped.
  EXPECT_EQ(svc(&c, 0x01, {0, 0}), 0u);
  EXPECT_EQ(c.r[1], (uint32_t)KHEAP_BASE);
  EXPECT_FALSE(kernel_mapped(KHEAP_BASE, 1));
}

TEST(SvcMemory, QueryGapsAndRegions) {
  // The region table is emptied here, which would ruin the process for later tests, so it happens
  // in a child.
  child_result r = run_child([] {
    kernel_boot();
    // The lock covers the edits to the region table and is released before the queries, which must
    // be free to take it themselves.
    pthread_mutex_lock(&g_klock);
    while (g_nregions) region_remove(g_regions[0].address);
    // Two regions leave three gaps: 0 to 0x100000, then 0x110000 to 0x200000 (0xF0000 bytes), then
    // 0x201000 up to 4 GiB (0x100000000 - 0x201000 = 0xFFDFF000). A query inside a gap must answer
    // the whole gap, not just the part from the queried address.
    region_add(0x100000, 0x10000, MEM_CODE, PERM_RX);
    region_add(0x200000, 0x1000, MEM_DATA, PERM_RW);
    pthread_mutex_unlock(&g_klock);
    struct row {
      uint32_t address;
      uint64_t base, size;
      uint32_t state, perm;
    } rows[] = {
        {0, 0, 0x100000, 0, 0},                    // below the first region: from 0
        {0x100000, 0x100000, 0x10000, MEM_CODE, PERM_RX},
        {0x10FFFF, 0x100000, 0x10000, MEM_CODE, PERM_RX},
        {0x110000, 0x110000, 0xF0000, 0, 0},       // between two regions
        {0x200800, 0x200000, 0x1000, MEM_DATA, PERM_RW},
        {0x201000, 0x201000, 0xFFDFF000ull, 0, 0},  // above the last: ends at 4 GiB
        {0xFFFFFFFF, 0x201000, 0xFFDFF000ull, 0, 0},
    };
    // The child reports through its exit code, so wrong rows are printed and counted, and the
    // parent shows the output when the count is not zero.
    int bad = 0;
    for (const row &w : rows) {
      query_result q = query(w.address);
      if (q.base != w.base || q.size != w.size || q.state != w.state || q.perm != w.perm || q.attr || q.ipc || q.dev ||
          q.reserved) {
        fprintf(stderr, "row %x: %llx %llx %u %u\n", w.address, (unsigned long long)q.base, (unsigned long long)q.size,
                q.state, q.perm);
        bad++;
      }
    }
    return bad;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(SvcMemory, MapUnmapRoundTrip) {
  kernel_boot();
  const uint32_t src = 0x7D00000, dst = 0xA0000000, size = 0x3000;
  // Each word gets a value of its own, so a page mapped in the wrong order or at a wrong offset
  // shows up in the comparison below.
  for (uint32_t i = 0; i < size; i += 4) kmem_write32(src + i, i * 7);
  guest_cpu c = fresh();
  EXPECT_EQ(svc(&c, 0x04, {dst, src, size}), 0u);
  for (uint32_t i = 0; i < size; i += 4) ASSERT_EQ(kmem_read32(dst + i), i * 7);
  query_result q = query(dst + 0x100);
  EXPECT_EQ(q.base, dst);
  EXPECT_EQ(q.state, (uint32_t)MEM_STACK);
  // A change made through dst must be found at src after the unmap; an unmap that only dropped the
  // mapping's contents would lose it.
  kmem_write32(dst + 8, 0x55);
  EXPECT_EQ(svc(&c, 0x05, {dst, src, size}), 0u);
  EXPECT_EQ(kmem_read32(src + 8), 0x55u);
  EXPECT_FALSE(kernel_mapped(dst, 4));
  EXPECT_EQ(svc(&c, 0x05, {dst, src, size}), 0u);  // nothing mapped there: still 0
}

// Ranges that pass the end of the window, and synchronisation words at its end or not aligned.
TEST(SvcMemory, BadRangesAndWordsAreRefused) {
  kernel_boot();
  // The ranges are chosen so that a 32-bit sum wraps: 0xFFFFF000 + 0x2000 gives 0x1000, which
  // looks harmless unless the end is computed in 64 bits. The 40-byte query record at 0xFFFFFFF0
  // passes the end by 24 bytes, and a four-byte word at 0xFFFFFFFE by two. Addresses such as
  // 0x7F00002 lie inside the window and fail on alignment alone. Calls that take two addresses get
  // a bad one in each position.
  struct row {
    uint32_t number;
    std::vector<uint32_t> args;
  } rows[] = {
      {0x04, {0xFFFFF000, 0x7D00000, 0x2000}},
      {0x04, {0x7D00000, 0xFFFFF000, 0x2000}},
      {0x05, {0xFFFFF000, 0x7D00000, 0x2000}},
      {0x06, {0xFFFFFFF0, 0, 0}},
      {0x15, {0, 0xFFFFF000, 0x2000, 0}},
      {0x2C, {0xFFFFF000, 0x2000}},
      {0x27, {0xFFFFFFF0, 0x20}},
      {0x1A, {0x101, 0xFFFFFFFE, 0x102}},
      {0x1A, {0x101, 0x7F00002, 0x102}},
      {0x1B, {0xFFFFFFFE}},
      {0x1B, {0x7F00001}},
      {0x1C, {0xFFFFFFFE, 0x7F00000, 0x102, 0, 0}},
      {0x1C, {0x7F00000, 0xFFFFFFFF, 0x102, 0, 0}},
      {0x1D, {0xFFFFFFFD, 1}},
      {0x34, {0xFFFFFFFE, 0, 0, 0, 0}},
      {0x34, {0x7F00003, 2, 0, 0, 0}},
      {0x35, {0xFFFFFFFE, 0, 0, 1}},
      {0x35, {0x7F00002, 1, 0, 1}},
  };
  for (const row &r : rows) {
    guest_cpu c = fresh();
    EXPECT_EQ(svc(&c, r.number, r.args), (uint32_t)KRESULT_BAD_RANGE) << std::hex << r.number;
  }
  // This case needs a live handle, so it cannot sit in the table: with a wrong handle the call
  // could fail for that reason instead of for the range.
  uint32_t h;
  kernel_create_shared_memory(0x2000, nullptr, &h);
  guest_cpu c = fresh();
  EXPECT_EQ(svc(&c, 0x13, {h, 0xFFFFF000, 0x2000, 3}), (uint32_t)KRESULT_BAD_RANGE);
}

// The map callback captures nothing and reports through these.
static std::atomic<int> s_maps{0};
static std::atomic<uint32_t> s_mapped_at{0};
static std::atomic<bool> s_lock_free{false};

TEST(SvcMemory, SharedTransferAndPhysicalMemory) {
  kernel_boot();
  uint32_t h;
  kernel_shmem *shm = kernel_create_shared_memory(0x2000, [](kernel_shmem *s) {
    s_maps++;
    s_mapped_at = s->mapped_at;
    // The callback runs without the kernel lock: a kernel query from it must not deadlock.
    s_lock_free = pthread_mutex_trylock(&g_klock) == 0;
    // A trylock that succeeds holds the lock, so it has to be given back at once or the next
    // kernel call would block.
    if (s_lock_free) pthread_mutex_unlock(&g_klock);
  }, &h);
  const uint32_t at = 0xA1000000;
  // The target is committed and filled with 0xEE before the mapping, so the zeros read afterwards
  // prove that mapping clears the memory.
  plat_commit(kmem(at), 0x2000);
  memset(kmem(at), 0xEE, 0x2000);
  guest_cpu c = fresh();
  EXPECT_EQ(svc(&c, 0x13, {h, at, 0x2000, 1}), 0u);
  EXPECT_EQ(shm->mapped_at, at);
  EXPECT_EQ(s_maps.load(), 1);
  EXPECT_EQ(s_mapped_at.load(), at);
  EXPECT_TRUE(s_lock_free.load());
  for (uint32_t i = 0; i < 0x2000; i += 4) ASSERT_EQ(kmem_read32(at + i), 0u);
  EXPECT_EQ(query(at).state, (uint32_t)MEM_SHARED);
  // The handle argument is 0 here, so the mapping has to be found by its address.
  EXPECT_EQ(svc(&c, 0x14, {0, at}), 0u);
  EXPECT_FALSE(kernel_mapped(at, 1));
  // An event handle is open but of the wrong kind, and must be refused just like an unknown one.
  uint32_t w, r;
  kernel_create_event_pair(&w, &r);
  EXPECT_EQ(svc(&c, 0x13, {w, at, 0x2000, 1}), (uint32_t)KRESULT_BAD_HANDLE);

  // The new handle comes back in r1. Looking it up by kind proves the object's type before the
  // cast reads its fields.
  EXPECT_EQ(svc(&c, 0x15, {0, 0xA2000000, 0x4000, 0}), 0u);
  kernel_transfer *tm = (kernel_transfer *)handle_get_kind(c.r[1], KOBJ_TRANSFER);
  ASSERT_NE(tm, nullptr);
  EXPECT_EQ(tm->address, 0xA2000000u);
  EXPECT_EQ(tm->size, 0x4000u);

  const uint32_t phys = 0xA3000000;
  plat_commit(kmem(phys), 0x10000);
  // Same idea as the 0xEE fill: 0xFFFC is the offset of the last word in the 64 KiB, so clearing
  // must reach the very end.
  memset(kmem(phys), 0x11, 0x10000);
  EXPECT_EQ(svc(&c, 0x2C, {phys, 0x10000}), 0u);
  EXPECT_EQ(kmem_read32(phys + 0xFFFC), 0u);
  EXPECT_EQ(query(phys).state, (uint32_t)MEM_PHYSICAL);
  EXPECT_EQ(svc(&c, 0x2D, {phys}), 0u);
  EXPECT_FALSE(kernel_mapped(phys, 1));
}

TEST(SvcEvents, CreateSignalResetClose) {
  kernel_boot();
  guest_cpu c = fresh();
  EXPECT_EQ(svc(&c, 0x45), 0u);
  // Two handles, w and r, lead to one object: what is signalled through w is seen and reset
  // through r.
  uint32_t w = c.r[1], r = c.r[2];
  kernel_object *ev = handle_get_kind(w, KOBJ_EVENT);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(handle_get(r), ev);
  // Call 0x17 resets only an event that is signalled and otherwise answers a bad state. That is
  // why it fails here, succeeds once after the signal, and fails again straight after. Call 0x12
  // clears the event as well.
  EXPECT_EQ(svc(&c, 0x17, {r}), (uint32_t)KRESULT_BAD_STATE);
  EXPECT_EQ(svc(&c, 0x11, {w}), 0u);
  EXPECT_EQ(ev->signalled, 1);
  EXPECT_EQ(svc(&c, 0x17, {r}), 0u);
  EXPECT_EQ(svc(&c, 0x17, {r}), (uint32_t)KRESULT_BAD_STATE);
  EXPECT_EQ(svc(&c, 0x11, {w}), 0u);
  EXPECT_EQ(svc(&c, 0x12, {r}), 0u);
  EXPECT_EQ(ev->signalled, 0);
  for (uint32_t n : {0x11u, 0x12u, 0x17u}) EXPECT_EQ(svc(&c, n, {0x10FF}), (uint32_t)KRESULT_BAD_HANDLE) << n;
  // Closing w must drop exactly one reference. The object can still be read through ev afterwards
  // because r keeps it alive.
  uint32_t refs = ev->refs;
  EXPECT_EQ(svc(&c, 0x16, {w}), 0u);
  EXPECT_EQ(ev->refs, refs - 1);
  EXPECT_EQ(handle_get(w), nullptr);
  EXPECT_EQ(svc(&c, 0x16, {w}), 0u);  // closing twice is no failure
  // The current-thread constant is accepted as a handle to close.
  EXPECT_EQ(svc(&c, 0x16, {KHANDLE_CURRENT_THREAD}), 0u);
  EXPECT_EQ(svc(&c, 0x11, {w}), (uint32_t)KRESULT_BAD_HANDLE);
}

TEST(SvcThreads, CreateQueryAndStart) {
  kernel_boot();
  // core_seen starts at 99 so that a thread which never ran cannot pass for one on a real core.
  // Both are static, which lets the thread function use them without a capture.
  static std::atomic<uint32_t> ran_arg{0}, core_seen{99};
  uint32_t entry = hle_register("<svc test thread>", [](guest_cpu *ctx) {
    ran_arg = ctx->r[0];
    // The core is asked for with an empty context, so the answer has to come from the running
    // thread and not from registers left by its creator.
    guest_cpu probe{};
    core_seen = svc(&probe, 0x10);
  });
  // Creation runs once in a child just to catch its log line. The expected text stops at the
  // arrow, so the value printed after it is not compared.
  child_result out = run_child([&] {
    guest_cpu c = fresh();
    svc(&c, 0x08, {30, entry, 0xBEEF, 0x7C00004, 2});
    return 0;
  });
  EXPECT_TRUE(out.has_line("[kernel] CreateThread entry=" + [&] {
    char b[16];
    snprintf(b, sizeof b, "%x", entry);
    return std::string(b);
  }() + " arg=beef stack=7c00004 prio=30 core=2 -> ")) << out.output;

  guest_cpu c = fresh();
  EXPECT_EQ(svc(&c, 0x08, {30, entry, 0xBEEF, 0x7C00004, 2}), 0u);
  uint32_t h = c.r[1];
  guest_thread *t = (guest_thread *)handle_get_kind(h, KOBJ_THREAD);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->handle, h);
  EXPECT_FALSE(t->started);  // not until StartThread
  // The requested stack top 0x7C00004 is rounded down to an aligned address, 0x7C00000.
  EXPECT_EQ(t->cpu.r[GUEST_SP], 0x7C00000u);

  EXPECT_EQ(svc(&c, 0x0C, {0, h}), 0u);
  EXPECT_EQ(c.r[1], 30u);
  EXPECT_EQ(svc(&c, 0x0D, {h, 12}), 0u);
  EXPECT_EQ(svc(&c, 0x0C, {0, h}), 0u);
  EXPECT_EQ(c.r[1], 12u);
  // r1 holds the core given at creation, and r2 and r3 hold a 64-bit core mask: 0xF stands for
  // cores 0 to 3.
  EXPECT_EQ(svc(&c, 0x0E, {0, 0, h}), 0u);
  EXPECT_EQ(c.r[1], 2u);
  EXPECT_EQ(c.r[2], 0xFu);
  EXPECT_EQ(c.r[3], 0u);
  EXPECT_EQ(svc(&c, 0x25, {0, h}), 0u);
  uint64_t id = c.r[1] | (uint64_t)c.r[2] << 32;
  EXPECT_GE(id, 80u);
  // A core of -1 is accepted and ends up as core 0. Ids are handed out in sequence, so no other
  // thread may be created between these two or the id + 1 check fails.
  EXPECT_EQ(svc(&c, 0x08, {30, entry, 0, 0x7C00000, -1u}), 0u);
  guest_thread *t2 = (guest_thread *)handle_get(c.r[1]);
  EXPECT_EQ(t2->id, id + 1);
  EXPECT_EQ(t2->core, 0);

  // Not a thread: results and zeroed outputs.
  uint32_t w, r;
  // An event handle stands in for the wrong kind. Outputs are zeroed on failure, except the core
  // mask, which stays 0xF.
  kernel_create_event_pair(&w, &r);
  EXPECT_EQ(svc(&c, 0x0C, {0, w}), (uint32_t)KRESULT_BAD_HANDLE);
  EXPECT_EQ(c.r[1], 0u);
  EXPECT_EQ(svc(&c, 0x0D, {w, 1}), (uint32_t)KRESULT_BAD_HANDLE);
  EXPECT_EQ(svc(&c, 0x0E, {0, 0, w}), (uint32_t)KRESULT_BAD_HANDLE);
  EXPECT_EQ(c.r[1], 0u);
  EXPECT_EQ(c.r[2], 0xFu);
  EXPECT_EQ(svc(&c, 0x25, {0, w}), (uint32_t)KRESULT_BAD_HANDLE);
  EXPECT_EQ(c.r[1] | c.r[2], 0u);
  EXPECT_EQ(svc(&c, 0x19, {w}), (uint32_t)KRESULT_BAD_HANDLE);
  EXPECT_EQ(svc(&c, 0x10), 0u);  // no guest thread: core 0

  EXPECT_EQ(svc(&c, 0x09, {h}), 0u);
  // The thread must have finished before its results are read, otherwise the two checks below
  // would race with it.
  ASSERT_TRUE(finished(t));
  EXPECT_EQ(ran_arg.load(), 0xBEEFu);
  EXPECT_EQ(core_seen.load(), 2u);
}

TEST(SvcMisc, NoOpsTicksProcessAndSleep) {
  kernel_boot();
  guest_cpu c = fresh();
  for (uint32_t n : {0x02u, 0x03u, 0x0Fu, 0x2Au, 0x5Fu}) {
    // With 77 in r0, a call that forgets to set its result cannot pass for success.
    c.r[0] = 77;
    EXPECT_EQ(svc(&c, n), 0u) << n;
  }
  uint64_t before = rt_ticks();
  // This call answers a 64-bit value in r0 and r1 with no result code. Host readings taken before
  // and after must enclose it.
  svc(&c, 0x1E);
  uint64_t got = c.r[0] | (uint64_t)c.r[1] << 32;
  EXPECT_LE(before, got);
  EXPECT_LE(got, rt_ticks());
  EXPECT_EQ(svc(&c, 0x24), 0u);
  EXPECT_EQ(c.r[1], 0x81u);
  EXPECT_EQ(c.r[2], 0u);
  uint64_t t0 = plat_now_ns();
  // The duration is 64-bit nanoseconds with the low half first, so this is 3 ms.
  svc(&c, 0x0B, {3000000, 0});
  EXPECT_GE(plat_now_ns() - t0, 3000000u);  // a positive sleep never returns early
  EXPECT_EQ(c.r[0], 3000000u);              // registers unchanged
  svc(&c, 0x0B, {UINT32_MAX, UINT32_MAX});  // -1: a yield
  // Seven bytes, so that the terminator is copied along with the six letters.
  memcpy(kmem(0x7E00100), "nosuch", 7);
  EXPECT_EQ(svc(&c, 0x1F, {0, 0x7E00100}), (uint32_t)KRESULT_NO_PORT);
  EXPECT_EQ(c.r[1], 0u);
}

TEST(SvcMisc, UserBufferRequestRestoresMessageBuffer) {
  kernel_boot();
  guest_cpu c = fresh();
  c.tpidruro = 0x3100000;
  // The call works on a buffer of its own, passed as address and size. Whatever its result, which
  // is not checked here, the thread's message buffer pointer must be back in place.
  svc(&c, 0x22, {0x7E00000, 0x1000, 0x10FF});
  EXPECT_EQ(c.tpidruro, 0x3100000u);
}

TEST(SvcInfo, GetInfoTable) {
  kernel_boot();
  // Several values depend on each other: those of ids 4 and 5 add up to that of id 2, ids 2 and 3
  // to id 14, and ids 12 and 13 to exactly 4 GiB. Changing one usually means changing its
  // neighbours.
  struct row {
    uint32_t id;
    uint64_t value;
  } rows[] = {
      {0, 0xF}, {1, UINT64_MAX}, {2, 0xA8000000}, {3, 0x28000000}, {4, 0x8000000}, {5, 0xA0000000},
      {6, 0xA4000000}, {21, 0xA4000000}, {8, 0}, {9, 0}, {10, 0}, {16, 0}, {17, 0}, {20, 0},
      {12, 0x200000}, {13, 0xFFE00000}, {14, 0xD0000000}, {15, 0x20000000},
      {18, strtoull(VORN_GAME_PROGRAM_ID, nullptr, 16)},
  };
  guest_cpu c = fresh();
  for (const row &r : rows) {
    EXPECT_EQ(svc(&c, 0x29, {5, r.id, 0, 0}), 0u) << r.id;
    EXPECT_EQ(c.r[1] | (uint64_t)c.r[2] << 32, r.value) << r.id;
  }
  svc(&c, 0x29, {0, 7, 0, 0});
  uint64_t used7 = c.r[1] | (uint64_t)c.r[2] << 32;
  svc(&c, 0x29, {0, 22, 0, 0});
  EXPECT_EQ(c.r[1] | (uint64_t)c.r[2] << 32, used7);
  // Compared with the current heap size and not a constant, so the check holds whatever size is
  // set.
  EXPECT_EQ(used7, (uint64_t)kernel_heap_size() + 0x4000000);
  // Id 11 must give a different value on each of two calls in a row.
  svc(&c, 0x29, {0, 11, 0, 0});
  uint64_t e1 = c.r[1] | (uint64_t)c.r[2] << 32;
  svc(&c, 0x29, {0, 11, 0, 0});
  EXPECT_NE(e1, c.r[1] | (uint64_t)c.r[2] << 32);

  child_result out = run_child([] {
    int bad = 0;
    for (uint32_t id : {19u, 23u, 0xF0000000u}) {
      guest_cpu c{};
      // The sub-id is 64 bits split over the first and last argument: 1 << 32 | 3 = 4294967299,
      // the number in the log lines below. An unknown id must also leave both output registers
      // zero.
      if (svc(&c, 0x29, {3, id, 0, 1}) != KRESULT_UNKNOWN || c.r[1] || c.r[2]) bad++;
    }
    return bad;
  });
  EXPECT_EQ(out.exit_code, 0) << out.output;
  EXPECT_TRUE(out.has_line("[kernel] GetInfo unknown id 19/4294967299\n")) << out.output;
  EXPECT_TRUE(out.has_line("[kernel] GetInfo unknown id 4026531840/4294967299\n")) << out.output;
}

TEST(SvcDebug, OutputDebugStringAndBreakNotification) {
  kernel_boot();
  // A missing final newline is added and an existing one is not doubled, while empty text logs the
  // bare prefix. The 3000 letters followed by an escape make sure long text is neither cut nor
  // left unescaped at its end.
  struct row {
    std::string text;
    std::string logged;
  } rows[] = {
      {"hello", "[guest] hello\n"},
      {"line\n", "[guest] line\n"},
      {"", "[guest] "},
      {"\n", "[guest] \n"},
      // Guest text cannot break the line or forge the runtime's own lines.
      {"a\nFATAL: x\n", "[guest] a\\nFATAL: x\n"},
      {"bell\a tab\t\x7f\\", "[guest] bell\\x07 tab\\t\\x7f\\\\\n"},
      {std::string(3000, 'x') + "\x01", "[guest] " + std::string(3000, 'x') + "\\x01\n"},
      // The C string's terminator counted in the length ends the text; an inner NUL is escaped.
      {std::string("save read back\0", 15), "[guest] save read back\n"},
      {std::string("done\n\0\0", 7), "[guest] done\n"},
      {std::string("a\0b\0", 4), "[guest] a\\x00b\n"},
      {std::string("\0", 1), "[guest] \n"},
  };
  for (const row &r : rows) {
    child_result out = run_child([&] {
      // Only the text's own bytes are copied, without a terminator, so the call has to go by the
      // length it is given.
      memcpy(kmem(0x7E00200), r.text.data(), r.text.size());
      guest_cpu c{};
      // The brackets pin the output exactly: a missing or extra newline would fall between them
      // and break the match.
      fprintf(stderr, "<");
      uint32_t res = svc(&c, 0x27, {0x7E00200, (uint32_t)r.text.size()});
      fprintf(stderr, ">");
      return (int)res;
    });
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_NE(out.output.find(std::string("<") + r.logged + ">"), std::string::npos) << out.output;
  }
  child_result out = run_child([] {
    // With the top bit set in the reason, the break only logs a notification and returns 0.
    // Without it the same call ends the program, as SvcFatal checks.
    guest_cpu c{};
    return (int)svc(&c, 0x26, {0x80000003, 1, 2});
  });
  EXPECT_EQ(out.exit_code, 0) << out.output;
  EXPECT_TRUE(out.has_line("[kernel] Break notification 80000003\n")) << out.output;
  // A port name is guest text too.
  out = run_child([] {
    memcpy(kmem(0x7E00300), "sm\n[x", 6);
    guest_cpu c{};
    // A result code may not survive in an exit status, which keeps eight bits, so the child
    // returns the comparison: 1 means the expected result.
    return (int)(svc(&c, 0x1F, {0, 0x7E00300}) == KRESULT_NO_PORT);
  });
  EXPECT_EQ(out.exit_code, 1) << out.output;
  EXPECT_TRUE(out.has_line("[ipc] ConnectToNamedPort('sm\\n[x') unsupported\n")) << out.output;
}

TEST(SvcFatal, BreakAndExitProcess) {
  kernel_boot();
  child_result out = run_child([] {
    // rt_svc is called directly so that the test chooses the call address, which the fatal line
    // must print.
    guest_cpu c{};
    c.r[0] = 5, c.r[1] = 0x1234, c.r[2] = 8;
    rt_svc(&c, 0x26, 0x2001230);
    return 0;
  });
  EXPECT_EQ(out.exit_code, 21) << out.output;
  EXPECT_TRUE(out.has_line("FATAL: svcBreak(reason=5, info=1234, size=8) at 2001230\n")) << out.output;

  out = run_child([] {
    guest_cpu c{};
    c.r[GUEST_LR] = 0x2004567;
    c.r[GUEST_SP] = 0x7E00400;
    rt_svc(&c, 0x07, 0x200100);
    // A clean exit gives 0, so the child returns 3 if the call ever comes back.
    return 3;
  });
  EXPECT_EQ(out.exit_code, 0) << out.output;
  EXPECT_TRUE(out.has_line("ExitProcess (the game quit): lr 2004567 (?+2004567), callers:\n")) << out.output;
  EXPECT_TRUE(out.has_line("[exit] code 0")) << out.output;
}

TEST(SvcFatal, UnservedNumbersEndTheProgram) {
  kernel_boot();
  // Comparing the whole set catches both a served number missing from the list and a new one not
  // yet added to it.
  std::set<uint32_t> served;
  for (uint32_t n = 0; n < 0x100; n++)
    if (svc_name(n)) served.insert(n);
  const std::set<uint32_t> want = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                                   0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                   0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x24, 0x25, 0x26,
                                   0x27, 0x29, 0x2A, 0x2C, 0x2D, 0x34, 0x35, 0x45, 0x5F};
  EXPECT_EQ(served, want);
  // A set swallows duplicates, so the count catches a number typed twice in the list above.
  EXPECT_EQ(want.size(), 45u);
  // Many of these sit right beside served numbers, to catch ranges that reach one too far. Each
  // ends its process, hence a child per number.
  std::vector<uint32_t> fatal = {0x00, 0x20, 0x23, 0x28, 0x2B, 0x36, 0x44, 0x46, 0x5E, 0x60, 0x70, 0x72, 0xFF};
  for (uint32_t n = 0x2E; n <= 0x33; n++) fatal.push_back(n);
  for (uint32_t n : fatal) {
    child_result out = run_child([n] {
      guest_cpu c{};
      c.r[0] = 1, c.r[1] = 2, c.r[2] = 3;
      rt_svc(&c, n, 0x24c0788);
      return 0;
    });
    char line[96];
    snprintf(line, sizeof line, "FATAL: unimplemented svc 0x%x at 24c0788 (r0=1 r1=2 r2=3)\n", n);
    EXPECT_EQ(out.exit_code, 20) << std::hex << n;
    EXPECT_TRUE(out.has_line(line)) << out.output;
  }
}

// Runs only as the child of SvcTrace.LinePerCall, whose environment turns the trace on before any call.
TEST(SvcTrace, Child) {
  // In an ordinary run of the suite the variable is not set and this test skips itself.
  if (!getenv("VORN_TEST_TRACE_CHILD")) GTEST_SKIP();
  kernel_boot();
  guest_cpu c{};
  c.r[GUEST_LR] = 0x200200;
  svc(&c, 0x24, {1, 2, 3, 4, 5});
}

TEST(SvcTrace, LinePerCall) {
  char self[4096];
  // readlink writes no terminator, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  child_result out = run_program({self, "--gtest_filter=SvcTrace.Child"}, {"VORN_TRACE_SVC=1", "VORN_TEST_TRACE_CHILD=1"});
  EXPECT_EQ(out.exit_code, 0) << out.output;
  // The values after the arrow are what call 0x24 leaves in r0 to r2, in hex: success, 0x81 and 0.
  EXPECT_TRUE(out.has_line("[svc] 24(1, 2, 3, 4, 5) -> 0 81 0  @200100 lr=200200\n")) << out.output;
}
