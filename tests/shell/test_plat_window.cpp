// The guest address window against the real kernel: mmap, SIGSEGV and the process's own memory maps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/exit.h"
#include "shell/plat.h"
#include "support/child.h"

// Reserves the 4 GiB guest window once per process and hands out its base, which the cases below
// use to commit, protect and touch memory. Chunk states and the commit counter show what the calls
// did, and the kernel's memory maps confirm it. Cases in the same process share the window, so
// they work at separate guest addresses and compare counters with a value read beforehand. Cases
// that crash, hang or need the log run in a child process and are judged by its exit code and
// output.
static uint8_t *window() {
  static bool ok = plat_reserve_guest(g_guest_base, 1ull << 32);
  EXPECT_TRUE(ok);
  return g_guest_base;
}

// The state table has one entry per chunk, indexed by guest address divided by the chunk size.
static size_t chunk_state(uintptr_t guest) { return g_chunk[guest / PLAT_CHUNK].load(); }

TEST(GuestWindow, CommitRanges) {
  uint8_t *w = window();
  uint64_t before = plat_commit_count();
  // A length of zero commits nothing, not even the chunk the address lies in.
  plat_commit(w + 0x100000, 0);
  EXPECT_EQ(plat_commit_count(), before);
  EXPECT_EQ(chunk_state(0x100000), (size_t)CHUNK_FREE);

  // A range inside one chunk commits exactly that chunk.
  plat_commit(w + 0x110010, 0x100);
  EXPECT_EQ(chunk_state(0x110000), (size_t)CHUNK_COMMITTED);
  EXPECT_EQ(chunk_state(0x100000), (size_t)CHUNK_FREE);
  EXPECT_EQ(chunk_state(0x120000), (size_t)CHUNK_FREE);
  EXPECT_EQ(plat_commit_count(), before + 1);

  // Committing again maps nothing new.
  plat_commit(w + 0x110000, PLAT_CHUNK);
  EXPECT_EQ(plat_commit_count(), before + 1);

  // Unaligned range spanning a chunk boundary commits both chunks.
  plat_commit(w + 0x12FFFF, 2);
  EXPECT_EQ(chunk_state(0x120000), (size_t)CHUNK_COMMITTED);
  EXPECT_EQ(chunk_state(0x130000), (size_t)CHUNK_COMMITTED);
  w[0x12FFFF] = 1;
  w[0x130000] = 2;
}

TEST(GuestWindow, CommitPastTheWindowLogsAndCommitsTheLastChunk) {
  child_result r = run_child([] {
    uint8_t *w = window();
    // The range ends at 0x100008000, which is 0x8000 past the 4 GiB window. The part inside is
    // still committed, and the excess is logged.
    plat_commit(w + 0xFFFF8000ull, 0x10000);
    return chunk_state(0xFFFF0000ull) == CHUNK_COMMITTED ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("past the guest window")) << r.output;
}

TEST(GuestWindow, CommittedRuns) {
  uint8_t *w = window();
  uintptr_t base = (uintptr_t)w;
  // Chunks are 64 KiB, so three of them run from 0x200000 to 0x230000. Outside the window the end
  // is simply 4,096 past the address asked about, so a caller that steps from end to end keeps
  // moving.
  plat_commit(w + 0x200000, 3 * PLAT_CHUNK);
  struct row {
    uintptr_t address;
    bool committed;
    uintptr_t end;
  } rows[] = {
      {base + 0x200000, true, base + 0x230000},      // first byte of a run of three
      {base + 0x21FFFF, true, base + 0x230000},      // inside the run: to the run's end
      {base + 0x230000, false, base + 0x240000},     // uncommitted: start of the next chunk
      {base - 0x10, false, base - 0x10 + 4096},      // below the window
      {base + (1ull << 32), false, base + (1ull << 32) + 4096},  // one past the window
  };
  for (const row &r : rows) {
    uintptr_t end = 0;
    EXPECT_EQ(plat_committed(r.address, &end), r.committed) << std::hex << r.address - base;
    EXPECT_EQ(end, r.end) << std::hex << r.address - base;
  }
}

TEST(GuestWindow, ConcurrentFirstTouchCommitsOnce) {
  uint8_t *w = window();
  for (int round = 0; round < 20; round++) {
    // Each round needs a chunk not touched before, or there would be no first touch to race for.
    uint8_t *chunk = w + 0x10000000ull + (uint64_t)round * PLAT_CHUNK;
    uint64_t before = plat_commit_count();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
      threads.emplace_back([&, t] {
        ready++;
        // The threads spin until all eight are ready, so that their first writes come as close
        // together as possible.
        while (!go.load()) {}
        ((volatile uint8_t *)chunk)[t * 4096 + 7] = (uint8_t)(t + 1);
      });
    while (ready.load() < 8) {}
    go = true;
    for (auto &th : threads) th.join();
    // All eight may fault on the same chunk, but only one commit may be counted.
    EXPECT_EQ(plat_commit_count(), before + 1) << "round " << round;
    // Each thread wrote to its own page. A second mapping over the chunk would have wiped the
    // values stored before it.
    for (int t = 0; t < 8; t++) EXPECT_EQ(chunk[t * 4096 + 7], t + 1);
  }
}

// Resident bytes of the mappings inside the guest window, from the kernel's own accounting.
static uint64_t window_rss() {
  std::ifstream f("/proc/self/smaps");
  std::string line;
  uintptr_t lo = (uintptr_t)g_guest_base, hi = lo + (1ull << 32);
  bool inside = false;
  uint64_t kb = 0;
  while (std::getline(f, line)) {
    unsigned long long a, b;
    // Tells a mapping's header from the detail lines below it: two hexadecimal addresses, a colon
    // from the device number, and the dash within the first 17 characters, since an address has at
    // most 16 digits.
    if (sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2 && line.find(':') != std::string::npos &&
        line.find('-') < 17) {
      // This holds for the Rss lines that follow, until the next header. A mapping that reaches
      // beyond the window is not counted.
      inside = a >= lo && b <= hi;
      continue;
    }
    unsigned long long v;
    if (inside && sscanf(line.c_str(), "Rss: %llu kB", &v) == 1) kb += v;
  }
  return kb * 1024;
}

TEST(GuestWindow, ResidentMemoryFollowsTouchedChunks) {
  uint8_t *w = window();
  uint64_t before = window_rss();
  const int chunks = 64;
  for (int i = 0; i < chunks; i++) {
    // One chunk in every 1 MiB, so 64 MiB of addresses are spanned but only 4 MiB touched.
    uint8_t *c = w + 0x40000000ull + (uint64_t)i * 16 * PLAT_CHUNK;  // sparse: every 16th chunk
    memset(c, 0x5A, PLAT_CHUNK);
  }
  uint64_t grown = window_rss() - before;
  EXPECT_GE(grown, (uint64_t)chunks * PLAT_CHUNK);
  // The slack is 64 pages, or 256 KiB. Committing even one neighbour along with each touched chunk
  // would double the growth and fail here if that memory became resident.
  EXPECT_LE(grown, (uint64_t)chunks * PLAT_CHUNK + 64 * 4096);
}

TEST(GuestWindow, ProtectCommitsThenMakesReadOnly) {
  uint8_t *w = window();
  // The last argument is the access: 0 none, 1 read only, 2 read and write. The chunk was not
  // committed before, so the call has to do that first.
  ASSERT_EQ(plat_protect(w + 0x300000, 0x1000, 1), 0);
  EXPECT_EQ(chunk_state(0x300000), (size_t)CHUNK_COMMITTED);
  EXPECT_EQ(((volatile uint8_t *)w)[0x300000], 0);  // readable
  EXPECT_EQ(plat_protect(w + 0x300000, 0x1000, 2), 0);
  w[0x300000] = 9;
  EXPECT_EQ(plat_written_pages(w, 4096, nullptr, 0, nullptr), -1);
}

// Crashes end in CRASH.txt and the fatal report, never in a fault loop or a signal death.
struct crash_case {
  const char *name;
  void (*crash)();
  // Compared with the start of CRASH.txt. Where the window's host address decides the number, the
  // text stops after "0x".
  const char *crash_line;
};

static void write_read_only_chunk() {
  uint8_t *w = window();
  plat_protect(w + 0x500000, PLAT_CHUNK, 1);
  ((volatile uint8_t *)w)[0x500010] = 1;
}
static void write_no_access_chunk() {
  uint8_t *w = window();
  // Committed first, so the fault comes from the protection and not from a first touch, which
  // would be answered by committing the chunk.
  plat_commit(w + 0x510000, 1);
  plat_protect(w + 0x510000, PLAT_CHUNK, 0);
  ((volatile uint8_t *)w)[0x510000] = 1;
}
static void touch_outside_window() {
  window();
  // Volatile hides the constant from the compiler, so the store to address 16 is really made.
  volatile uintptr_t where = 16;
  *(volatile int *)where = 1;
}
static void touch_past_window() {
  uint8_t *w = window();
  ((volatile uint8_t *)w)[(1ull << 32) + 8] = 1;  // the guard after the window
}
static void host_abort() {
  window();
  crash_handler_install();
  abort();
}
static int deep(int n) {
  // Takes at least 4 KiB of stack per level. Reading it after the inner call keeps the recursion
  // from being turned into a loop.
  volatile char pad[4096];
  pad[0] = (char)n;
  return n == 0 ? pad[0] : deep(n - 1) + pad[0];
}
static void thread_stack_overflow() {
  window();
  crash_handler_install();
  std::thread t([] {
    // A signal handler cannot run on a stack that is used up, so this thread needs a separate one
    // before it overflows.
    plat_thread_signal_stack();
    // 2^30 levels of 4 KiB would need 4 TiB, so the stack runs out long before the recursion ends.
    deep(1 << 30);
  });
  t.join();
}

TEST(GuestWindow, CrashesWriteCrashFileAndEndWithTheirCode) {
  const crash_case cases[] = {
      {"read-only chunk", write_read_only_chunk, "FATAL SIGNAL: SIGSEGV (11) at address 0x"},
      {"no-access chunk", write_no_access_chunk, "FATAL SIGNAL: SIGSEGV (11) at address 0x"},
      {"outside the window", touch_outside_window, "FATAL SIGNAL: SIGSEGV (11) at address 0x10\n"},
      {"past the window", touch_past_window, "FATAL SIGNAL: SIGSEGV (11) at address 0x"},
      {"host abort", host_abort, "FATAL SIGNAL: SIGABRT (6) at address 0x0\n"},
      {"stack overflow on a thread", thread_stack_overflow, "FATAL SIGNAL: SIGSEGV (11) at address 0x"},
  };
  for (const crash_case &c : cases) {
    temp_dir dir;
    child_result r = run_child([&] {
      // The report folder must be set before the crash, as nothing after it runs.
      plat_crash_report_in(dir.path.c_str());
      c.crash();
      return 98;
    }, 20);
    EXPECT_FALSE(r.timed_out) << c.name;
    // No signal and code 20 together mean that the process reported the crash and then exited by
    // itself. Code 98 would mean that the crash function returned.
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.exit_code, 20) << c.name << "\n" << r.output;
    std::string crash = read_file(dir / "CRASH.txt");
    EXPECT_EQ(crash.rfind(c.crash_line, 0), 0u) << c.name << ": " << crash;
    EXPECT_NE(crash.find("\npc=0x"), std::string::npos) << c.name;
    EXPECT_TRUE(r.has_line("[exit] code 20 (a crash in the port's own code)")) << c.name << r.output;
    EXPECT_TRUE(r.has_line("host backtrace (guest functions are f_<addr>):")) << c.name;
  }
}

TEST(GuestWindow, FaultReportNamesTheGuestAddress) {
  temp_dir dir;
  child_result r = run_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 99;
    write_read_only_chunk();
    return 98;
  });
  EXPECT_TRUE(r.has_line("accessing")) << r.output;
  // The write went to 0x500000 + 0x10, shown as eight hexadecimal digits without the window's host
  // base.
  EXPECT_TRUE(r.has_line("(guest 00500010)")) << r.output;
}

TEST(GuestWindow, WatchdogEndsAHangingReport) {
  child_result r = run_child([] {
    plat_crash_watchdog(21);
    plat_crash_watchdog(23);  // the first deadline and code stay
    // The child never ends by itself, so only the watchdog can produce the exit code. Code 21
    // rather than 23 shows that the second call changed nothing.
    for (;;) pause();
    return 0;
  }, 20);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 21) << r.output;
}
