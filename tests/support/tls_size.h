// The static thread-local storage of the program and its libraries: glibc carves it out of each thread's
// stack, so a test that runs code on a small thread stack asks for that much more.
#pragma once
#include <cstddef>
#include <link.h>

inline size_t static_tls_bytes() {
  size_t total = 0;
  dl_iterate_phdr([](dl_phdr_info *info, size_t, void *out) {
    for (int i = 0; i < info->dlpi_phnum; i++)
      if (info->dlpi_phdr[i].p_type == PT_TLS) *(size_t *)out += info->dlpi_phdr[i].p_memsz + info->dlpi_phdr[i].p_align;
    return 0;
  }, &total);
  return total;
}
