// The 4 GiB guest address window: reserved without access at start-up, committed in 64 KiB chunks
// either explicitly (plat_commit) or on first touch through the access-fault handler. A chunk is
// committed exactly once, whoever touches it first; committing never gives memory back.
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

#include "core/contract.h"  // g_guest_base is read by the generated code
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/plat_internal.h"

uint8_t *g_guest_base;
std::atomic<uint8_t *> g_lo{nullptr}, g_hi{nullptr};
std::atomic<uint8_t> g_chunk[PLAT_NCHUNKS];
static std::atomic<uint64_t> s_commits{0};

// A thread whose fault found its chunk already committed retries the access once: another thread may
// have finished the commit between the fault and the handler. A second fault at the same address is a
// real protection fault (plat_protect made the chunk read-only or no-access) and goes to the report.
static thread_local uintptr_t t_retry_addr;

uint64_t plat_commit_count() { return s_commits.load(std::memory_order_relaxed); }

static bool in_window(uintptr_t a) {
  uintptr_t lo = (uintptr_t)g_lo.load(std::memory_order_acquire);
  uintptr_t hi = (uintptr_t)g_hi.load(std::memory_order_acquire);
  return lo != 0 && a >= lo && a < hi;
}

enum commit_result { COMMIT_WON, COMMIT_WAITED, COMMIT_ALREADY, COMMIT_FAILED };

// Async-signal-safe: one compare-and-swap, one mapping call, spinning on the state otherwise.
static commit_result commit_chunk(size_t index) {
  std::atomic<uint8_t> &st = g_chunk[index];
  uint8_t expect = CHUNK_FREE;
  if (st.compare_exchange_strong(expect, CHUNK_BUSY, std::memory_order_acq_rel)) {
    uint8_t *addr = g_lo.load(std::memory_order_acquire) + index * (size_t)PLAT_CHUNK;
    void *p = mmap(addr, PLAT_CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    bool ok = p == addr || mprotect(addr, PLAT_CHUNK, PROT_READ | PROT_WRITE) == 0;
    s_commits.fetch_add(1, std::memory_order_relaxed);
    st.store(ok ? CHUNK_COMMITTED : CHUNK_FREE, std::memory_order_release);
    return ok ? COMMIT_WON : COMMIT_FAILED;
  }
  if (expect == CHUNK_COMMITTED) return COMMIT_ALREADY;
  uint8_t s;
  while ((s = st.load(std::memory_order_seq_cst)) == CHUNK_BUSY) std::atomic_thread_fence(std::memory_order_seq_cst);
  return s == CHUNK_COMMITTED ? COMMIT_WAITED : COMMIT_FAILED;
}

bool plat_reserve_guest(void *preferred, size_t length) {
  void *p = mmap(preferred, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    int e = errno;
    log_printf("[plat] FATAL: failed to reserve 4 GB virtual guest space: %s (errno %d)\n", strerror(e), e);
    return false;
  }
  log_printf("[plat] Successfully dynamically reserved 4 GB guest space at %p\n", p);
  // A no-access guard after the window: a host access that runs past 4 GiB (a guest address plus an
  // offset) faults there instead of touching whatever the host mapped next.
  uint8_t *guard = (uint8_t *)p + length;
  void *g = mmap(guard, PLAT_CHUNK, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (g != guard) {
    if (g != MAP_FAILED) munmap(g, PLAT_CHUNK);
    log_printf("[plat] no guard page after the guest window (errno %d)\n", errno);
  }
  g_guest_base = (uint8_t *)p;
  g_lo.store((uint8_t *)p, std::memory_order_release);
  g_hi.store((uint8_t *)p + length, std::memory_order_release);
  log_printf("[plat] Guest memory active: 0x%llx - 0x%llx\n", (unsigned long long)(uintptr_t)p,
             (unsigned long long)((uintptr_t)p + length));
  plat_install_signal(SIGSEGV);
  plat_install_signal(SIGBUS);
  return true;
}

void plat_commit(void *address, size_t length) {
  if (length == 0) return;
  uintptr_t lo = (uintptr_t)g_lo.load(std::memory_order_acquire);
  uintptr_t hi = (uintptr_t)g_hi.load(std::memory_order_acquire);
  uintptr_t a = (uintptr_t)address;
  if (!lo) return;
  uintptr_t last = a + length - 1;
  if (last < a) last = UINTPTR_MAX;  // wrapped
  bool failed = false;
  if (a < hi && last >= lo) {
    uintptr_t from = a < lo ? lo : a;
    uintptr_t to = last >= hi ? hi - 1 : last;
    for (size_t i = (from - lo) / PLAT_CHUNK; i <= (to - lo) / PLAT_CHUNK; i++)
      if (commit_chunk(i) == COMMIT_FAILED) failed = true;
  }
  if (last >= hi)
    log_printf("[plat] commit %llx+%llx past the guest window\n", (unsigned long long)a, (unsigned long long)length);
  // A failed commit would otherwise surface later as an unrelated crash.
  if (failed) log_printf("[plat] commit %llx+%llx failed: %s\n", (unsigned long long)a, (unsigned long long)length, strerror(errno));
}

bool plat_committed(uintptr_t address, uintptr_t *end) {
  uintptr_t lo = (uintptr_t)g_lo.load(std::memory_order_acquire);
  if (!in_window(address)) {
    if (end) *end = address + 4096;
    return false;
  }
  size_t i = (address - lo) / PLAT_CHUNK;
  if (g_chunk[i].load(std::memory_order_acquire) != CHUNK_COMMITTED) {
    if (end) *end = lo + (i + 1) * (uintptr_t)PLAT_CHUNK;
    return false;
  }
  size_t j = i + 1;
  while (j < PLAT_NCHUNKS && j - i <= 4096 && g_chunk[j].load(std::memory_order_acquire) == CHUNK_COMMITTED) j++;
  if (end) *end = lo + j * (uintptr_t)PLAT_CHUNK;
  return true;
}

int plat_protect(void *address, size_t length, int mode) {
  if (in_window((uintptr_t)address)) plat_commit(address, length);
  int prot = mode == 0 ? PROT_NONE : mode == 1 ? PROT_READ : PROT_READ | PROT_WRITE;
  uintptr_t a = (uintptr_t)address & ~(uintptr_t)4095;
  size_t len = (uintptr_t)address + length - a;
  return mprotect((void *)a, len, prot) == 0 ? 0 : -1;
}

int plat_written_pages(void *, size_t, uintptr_t *, size_t, size_t *) { return -1; }

void fault_handler(int sig, siginfo_t *info, void *context) {
  if ((sig == SIGSEGV || sig == SIGBUS) && info && in_window((uintptr_t)info->si_addr)) {
    uintptr_t a = (uintptr_t)info->si_addr;
    size_t index = (a - (uintptr_t)g_lo.load(std::memory_order_acquire)) / PLAT_CHUNK;
    switch (commit_chunk(index)) {
      case COMMIT_WON:
      case COMMIT_WAITED:
        return;
      case COMMIT_ALREADY:
        if (t_retry_addr != a) {
          t_retry_addr = a;
          return;
        }
        break;
      case COMMIT_FAILED:
        break;
    }
  }
  plat_crash(sig, info, context);
}
