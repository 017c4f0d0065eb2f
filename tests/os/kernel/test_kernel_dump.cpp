// Guest stack scans and thread dumps. The call instructions come from the ARM assembler, so the scan's
// recognisers are checked against real encodings (BL, conditional BL, BLX immediate, BLX register) and
// against their look-alikes (B, BX, loads, data).
#include <atomic>
#include <string>
#include <thread>
#include <poll.h>
#include <unistd.h>

#include "kernel_fixture.h"
#include "shell/log.h"
#include "support/child.h"

// Checks how the kernel picks return addresses out of a guest stack and prints them in thread
// dumps. probe() assembles real ARM instructions into guest memory at CODE, stack_at() lays words
// out as a stack, and items() builds the text the scanners are expected to produce. The dump tests
// run in a child so that its log can be compared, after parking threads in known waits. Callers
// boot the kernel before probe(), since it writes to guest memory, and each scan uses a stack
// address of its own.
static const uint32_t CODE = 0x300000;

// Assembles the probe code into guest memory at CODE once; answers the guest addresses just after each
// instruction that is a call, and just after each that is not.
struct probe_code {
  // A return address is the address of the call plus 4, so the calls at offsets 0x00 to 0x0C give
  // CODE + 4 to CODE + 0x10, and the rest give CODE + 0x14 to CODE + 0x24.
  std::vector<uint32_t> after_calls, after_others;
};

static const probe_code &probe() {
  // The static is initialised by calling the lambda, so the assembler runs on the first use only
  // and later tests share the result.
  static probe_code p = [] {
    probe_code out;
    temp_dir dir;
    write_file(dir / "p.s",
               ".arm\n.text\n"
               "bl target\n"    // 0x00 call
               "blx r3\n"       // 0x04 call
               "blx target\n"   // 0x08 call (immediate form)
               "blne target\n"  // 0x0C call (conditional)
               "ldr r0, [r1]\n" // 0x10
               "b target\n"     // 0x14
               "bx r3\n"        // 0x18
               ".word 0x12345678\n"  // 0x1C
               "target: bx lr\n");   // 0x20
    child_result as = run_program({"arm-none-eabi-as", "-o", dir / "p.o", dir / "p.s"});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // one.
    EXPECT_EQ(as.exit_code, 0) << as.output;
    // Extracts the bare .text bytes, so that an offset in the file is also the offset from CODE.
    child_result cp = run_program({"arm-none-eabi-objcopy", "-O", "binary", "-j", ".text", dir / "p.o", dir / "p.bin"});
    EXPECT_EQ(cp.exit_code, 0) << cp.output;
    std::string bin = read_file(dir / "p.bin");
    // Nine words of 4 bytes. A different size would mean that the offsets in the two loops below
    // no longer match the instructions.
    EXPECT_EQ(bin.size(), 0x24u);
    plat_commit(kmem(CODE), 0x10000);
    memcpy(kmem(CODE), bin.data(), bin.size());
    for (uint32_t off = 0; off < 0x10; off += 4) out.after_calls.push_back(CODE + off + 4);
    for (uint32_t off = 0x10; off < 0x24; off += 4) out.after_others.push_back(CODE + off + 4);
    return out;
  }();
  return p;
}

static std::string items(const std::vector<uint32_t> &words) {
  std::string s;
  char b[16];
  for (uint32_t w : words) {
    // The leading space belongs to the format the scanners write. The longest item is a space,
    // eight digits and the terminator, 10 bytes, so 16 is enough.
    snprintf(b, sizeof b, " %x", w);
    s += b;
  }
  return s;
}

static uint32_t stack_at(uint32_t sp, const std::vector<uint32_t> &words) {
  plat_commit(kmem(sp), words.size() * 4 + 4);
  // words[0] lands at sp itself, the lowest address, which is where a scan begins. Returning sp
  // lets a call be used inside an expression.
  for (size_t i = 0; i < words.size(); i++) kmem_write32(sp + 4 * (uint32_t)i, words[i]);
  return sp;
}

TEST(KernelStackScan, RecognisesCallsOnly) {
  kernel_boot();
  const probe_code &p = probe();
  std::vector<uint32_t> words;
  // Mixes the five non-calls with the four calls, so that the scan has to skip words in between
  // and still keep the order.
  for (size_t i = 0; i < p.after_others.size(); i++) {
    words.push_back(p.after_others[i]);
    if (i < p.after_calls.size()) words.push_back(p.after_calls[i]);
  }
  words.push_back(CODE + 2);            // not 4-aligned
  words.push_back(0x200000);            // below the code range
  words.push_back(0x2800000 + 4);       // above it
  words.push_back(0x7E00000);           // a data pointer
  uint32_t sp = stack_at(0x7A00000, words);
  char out[200];
  // 13 words go in and only the four that follow a call come out.
  EXPECT_EQ(kernel_stack_callers(sp, out, sizeof out), 4);
  EXPECT_EQ(std::string(out), items(p.after_calls));
}

TEST(KernelStackScan, Limits) {
  kernel_boot();
  uint32_t ret = probe().after_calls[0];
  char out[400];
  // Ten callers at most.
  uint32_t sp = stack_at(0x7A10000, std::vector<uint32_t>(12, ret));
  EXPECT_EQ(kernel_stack_callers(sp, out, sizeof out), 10);
  EXPECT_EQ(std::string(out), items(std::vector<uint32_t>(10, ret)));
  // 384 words of stack at most.
  std::vector<uint32_t> deep(386, 0);
  // Index 383 is the 384th word, the last one scanned. The word after it holds ret + 4, which
  // follows `blx r3` and would count as a caller, so nothing but the limit keeps it out.
  deep[383] = ret;
  deep[384] = ret + 4;
  sp = stack_at(0x7A20000, deep);
  EXPECT_EQ(kernel_stack_callers(sp, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), items({ret}));
  // Text size: below 13 nothing; 13 holds one item.
  sp = stack_at(0x7A30000, std::vector<uint32_t>(4, ret));
  // One item such as " 300004" would fit in 12 bytes, but the room check does not go by the real
  // length. Below 13 the scan writes just an empty string.
  EXPECT_EQ(kernel_stack_callers(sp, out, 12), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(kernel_stack_callers(sp, out, 13), 1);
  // 384 words are 0x600 bytes, so a scan from 0xFFFFFA00 would run right up to 4 GiB. It gives up
  // with an empty text.
  EXPECT_EQ(kernel_stack_callers(0xFFFFFA00, out, sizeof out), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(KernelStackScan, GameCallersStopAtUnmappedMemory) {
  kernel_boot();
  uint32_t ret = probe().after_calls[1];
  const uint32_t sp = 0xB0000000;
  // The region covers 0x10 bytes, four words, while a whole page is committed below. Words 4 to 7
  // can therefore be written and read, and only the region table can stop the scan at 4.
  kernel_map_region(sp, 0x10, MEM_STACK, PERM_RW);
  plat_commit(kmem(sp), 0x1000);
  for (uint32_t i = 0; i < 8; i++) kmem_write32(sp + 4 * i, ret);  // words 4..7 lie outside the region
  char out[200];
  EXPECT_EQ(kernel_game_callers(sp, out, sizeof out), 4);
  EXPECT_EQ(std::string(out), items(std::vector<uint32_t>(4, ret)));
  const uint32_t sp2 = 0xB0010000;
  kernel_map_region(sp2, 0x1000, MEM_STACK, PERM_RW);
  for (uint32_t i = 0; i < 12; i++) kmem_write32(sp2 + 4 * i, ret);
  EXPECT_EQ(kernel_game_callers(sp2, out, sizeof out), 8);  // eight at most
  EXPECT_EQ(kernel_game_callers(sp2, out, 12), 0);
  EXPECT_EQ(kernel_game_callers(0xFFFFF000, out, sizeof out), 0);
}

TEST(KernelStackScan, LogGuestStackLine) {
  kernel_boot();
  const probe_code &p = probe();
  // The 5 is no code address and must be missing from the callers. The link register is printed on
  // its own and not taken from the stack.
  uint32_t sp = stack_at(0x7A40000, {p.after_calls[0], 5, p.after_calls[2]});
  child_result out = run_child([&] {
    guest_cpu c{};
    c.r[GUEST_SP] = sp;
    c.r[GUEST_LR] = 0x2001000;
    kernel_log_guest_stack("nvn check", &c);
    return 0;
  });
  EXPECT_TRUE(out.has_line("nvn check: lr 2001000 (?+2001000), callers:" + items({p.after_calls[0], p.after_calls[2]}) + "\n"))
      << out.output;
}

TEST(KernelDump, ThreadLines) {
  kernel_boot();
  uint32_t ret = probe().after_calls[0];
  child_result out = run_child([&] {
    uint32_t m = scratch_word(900);
    kmem_store_release(m, 0x1FF | 0x40000000);
    // The word holds owner 0x1FF with bit 30 set, which is what the lock call expects, so this
    // thread blocks. No thread really owns the mutex.
    auto locker = spawn_svc(0x1A, {0x1FF, m, 0x222}, 17);
    uint32_t w, r;
    kernel_create_event_pair(&w, &r);
    uint32_t arr = scratch_word(901);
    kmem_write32(arr, r);
    kmem_write32(arr + 4, w);
    auto syncer = spawn_svc(0x18, {0xFFFFFFFF, arr, 2, 0xFFFFFFFF}, 20);
    std::atomic<bool> stop{false};
    guest_thread *runner = make_thread([&](guest_cpu *) {
      while (!stop) std::this_thread::yield();
    });
    // The dump shows whatever state it finds, so both threads must really be asleep before it is
    // taken.
    if (!blocked_as(locker->t, WAIT_MUTEX) || !in_sync_wait(syncer->t)) return 1;
    // The dump reads the registers under g_klock, so they are changed under it too. The blocked
    // thread gets a prepared stack and link register, which make its lines predictable.
    pthread_mutex_lock(&g_klock);
    locker->t->cpu.r[GUEST_SP] = stack_at(0x7A50000, {ret});
    locker->t->cpu.r[GUEST_LR] = 0x2000123;
    pthread_mutex_unlock(&g_klock);
    kernel_dump_threads("window closed", false);
    // Also marks the border between the two dumps: the text before it is the first dump, the text
    // from it on is the second.
    fprintf(stderr, "[test] ids %llu %llu %llu handles %x %x %x\n", (unsigned long long)locker->t->id,
            (unsigned long long)syncer->t->id, (unsigned long long)runner->id, locker->t->handle, syncer->t->handle,
            runner->handle);
    kernel_dump_threads("all", true);
    stop = true;
    return 0;
  });
  ASSERT_EQ(out.exit_code, 0) << out.output;
  unsigned long long id1, id2, id3;
  unsigned h1, h2, h3;
  size_t at = out.output.find("[test] ids ");
  ASSERT_NE(at, std::string::npos) << out.output;
  ASSERT_EQ(sscanf(out.output.c_str() + at, "[test] ids %llu %llu %llu handles %x %x %x", &id1, &id2, &id3, &h1, &h2, &h3), 6);
  std::string first = out.output.substr(0, at);
  char line[200];
  EXPECT_TRUE(out.has_line("[threads] ---- dump (window closed)\n"));
  snprintf(line, sizeof line, "[threads] id %llu handle %x entry %x prio 17 mutex addr %x lr 2000123 (?+2000123) sp 7a50000\n",
           id1, h1, 0x3000000u, scratch_word(900));
  // The entry is the test's host function: compare everything after it instead.
  std::string mutex_line = line;
  // Cuts off the id, handle and entry, leaving the part from " prio" on, which is fully known.
  std::string tail = mutex_line.substr(mutex_line.find(" prio"));
  EXPECT_NE(first.find(tail), std::string::npos) << first;
  snprintf(line, sizeof line, "[threads]     mutex word %x\n", 0x1FF | 0x40000000);
  EXPECT_NE(first.find(line), std::string::npos) << first;
  snprintf(line, sizeof line, "[threads]     callers: %x\n", ret);
  EXPECT_NE(first.find(line), std::string::npos) << first;
  // A thread in WaitSynchronization is listed as running, with the call's name added, and not as
  // blocked on an address. It was given no stack of its own, so sp still has its starting value.
  snprintf(line, sizeof line, "prio 20 running (WaitSynchronization) addr 0 lr 0 (?+0) sp e0000000\n");
  EXPECT_NE(first.find(line), std::string::npos) << first;
  EXPECT_NE(first.find("[threads]     handle "), std::string::npos) << first;
  // Without the all flag, a running thread gets no callers line; with it, every thread does.
  snprintf(line, sizeof line, "[threads] id %llu handle %x ", id3, h3);
  size_t run_line = first.find(line);
  ASSERT_NE(run_line, std::string::npos) << first;
  // Start of the line after the runner's own. The 19 characters compared there are the length of
  // "[threads]     calle".
  size_t next = first.find('\n', run_line) + 1;
  EXPECT_NE(first.compare(next, 19, "[threads]     calle"), 0) << first.substr(run_line);
  std::string second = out.output.substr(at);
  EXPECT_NE(second.find("[threads] ---- dump (all)\n"), std::string::npos);
  run_line = second.find(line);
  ASSERT_NE(run_line, std::string::npos);
  next = second.find('\n', run_line) + 1;
  EXPECT_EQ(second.compare(next, 19, "[threads]     calle"), 0) << second.substr(run_line);
}

TEST(KernelDump, GivesUpAfterOneSecondOfHeldLock) {
  kernel_boot();
  child_result out = run_child([] {
    std::atomic<bool> held{false}, release{false};
    // The lock has to be held by another thread for the dump to run into it. `release` must be set
    // before the join, or the holder would never finish.
    std::thread holder([&] {
      pthread_mutex_lock(&g_klock);
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pthread_mutex_unlock(&g_klock);
    });
    while (!held) std::this_thread::yield();
    uint64_t t0 = plat_now_ns();
    kernel_dump_threads("stuck", true);
    uint64_t took = plat_now_ns() - t0;
    release = true;
    holder.join();
    // The lower bound shows that the dump really waited about a second, and the wide upper one
    // leaves room for a busy machine.
    return took >= 900000000ull && took < 5000000000ull ? 0 : 1;
  });
  EXPECT_EQ(out.exit_code, 0) << out.output;
  EXPECT_TRUE(out.has_line("[threads] ---- no dump (stuck): the kernel lock stayed held for 1 s\n")) << out.output;
  EXPECT_FALSE(out.has_line("---- dump (stuck)")) << out.output;
}

// Runs only as the child of KernelDump.PeriodicDumpFromTheEnvironment. The guest thread runs before the
// kernel starts, so the first dump (at once, for 0 s) must list it; the child ends once it has.
TEST(KernelDump, PeriodicChild) {
  // In an ordinary run the variable is not set and the test skips itself.
  if (!getenv("VORN_TEST_DUMP_CHILD")) GTEST_SKIP();
  // kernel_boot is not used here: the guest address space is reserved by hand, so that a thread
  // can exist before kernel_init runs.
  ASSERT_TRUE(plat_reserve_guest(g_guest_base, 1ull << 32));
  std::atomic<bool> running{false}, stop{false};
  make_thread([&](guest_cpu *) {
    running = true;
    while (!stop) std::this_thread::yield();
  });
  while (!running) std::this_thread::yield();
  int tee[2];
  ASSERT_EQ(pipe(tee), 0);
  // Sends a copy of the log into the pipe, which lets the test wait for a dump line instead of
  // sleeping for a guessed time.
  log_set_tee(tee[1]);
  kernel_init();
  std::string seen;
  pollfd p{tee[0], POLLIN, 0};
  // The text is collected and searched as a whole, since a read may end in the middle of a line.
  // If 10 seconds pass without output the loop just ends, and the parent notices the missing line.
  while (seen.find(" running addr 0 lr 0 (?+0) sp e0000000\n") == std::string::npos && poll(&p, 1, 10000) == 1) {
    char buf[4096];
    ssize_t n = read(tee[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, (size_t)n);
  }
  stop = true;
}

TEST(KernelDump, PeriodicDumpFromTheEnvironment) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate the string, which is why one byte of the buffer was kept free.
  self[n] = 0;
  // Starts this same test program again, limited to PeriodicChild. The settings go in through the
  // environment because that is where the kernel picks up the dump interval.
  child_result out =
      run_program({self, "--gtest_filter=KernelDump.PeriodicChild"}, {"VORN_DUMP_THREADS=0", "VORN_TEST_DUMP_CHILD=1"});
  EXPECT_EQ(out.exit_code, 0) << out.output;
  EXPECT_TRUE(out.has_line("[threads] ---- dump (VORN_DUMP_THREADS)\n")) << out.output;
  EXPECT_TRUE(out.has_line(" running addr 0 lr 0 (?+0) sp e0000000\n")) << out.output;
}
