// libFuzzer target for the guest-varargs formatter: any format text over any register words and guest
// memory (strings and stack words) gives a terminated text within the output's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "forge_guest.h"
#include "fuzz_seeds.h"
#include "mods/forge.h"

// Input: 16 bytes of r0-r3, one byte of the first register, 4 KiB of guest memory (the stack and strings
// at guest 0x10000), then the format.
void fuzz_write_seeds() {
  std::string head(17 + 4096, '\0');
  uint32_t regs[4] = {kFuzzGuest + 64, 7, 0x40000000, 0x12345678};
  memcpy(head.data(), regs, 16);
  memcpy(head.data() + 17 + 64, "hunter", 7);
  fuzz_seed("strings", head + "%s|%-8.3s|%c|%p|%%");
  fuzz_seed("numbers", head + "%d %lld %*d %.*f %+08.3e %#llx %o %u");
  fuzz_seed("unknown", head + "a%nb%qc%-0");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  fuzz_guest_window();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 17 + 4096) return 0;
  forge_args a;
  memcpy(a.r, data, 16);
  a.next = data[16] % 5;
  a.stack = kFuzzGuest;
  memset(fuzz_guest_mem, 0, sizeof fuzz_guest_mem);
  memcpy(fuzz_guest_mem, data + 17, 4096);
  std::string format((const char *)data + 17 + 4096, size - 17 - 4096);
  char out[300];
  memset(out, 0x55, sizeof out);
  size_t n = gformat(out, 257, format.c_str(), &a);
  if (n > 256 || out[n] != 0 || strlen(out) > n) abort();  // %c of 0 puts a NUL inside
  return 0;
}
