// A test buffer whose end touches an inaccessible page, so that a decoder writing (or reading) past it
// faults at once instead of corrupting the heap quietly.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

struct guarded {
  uint8_t *base = nullptr, *data = nullptr;
  size_t total = 0;
  explicit guarded(size_t n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    total = (n + page - 1) / page * page + page;
    base = static_cast<uint8_t *>(mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base + total - page, page, PROT_NONE);
    data = base + total - page - n;
    memset(base, 0xCD, total - page);
  }
  ~guarded() { munmap(base, total); }
  guarded(const guarded &) = delete;
  guarded &operator=(const guarded &) = delete;
};
