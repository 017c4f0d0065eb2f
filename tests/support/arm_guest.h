// Guest-code fixtures for interpreter tests: assembling A32 source with Debian's ARM toolchain, loading
// the resulting ELF's segments into the guest window, and running it under qemu-arm as the oracle.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "core/guest_cpu.h"

struct arm_elf {
  bool ok = false;
  std::string error;
  uint32_t entry = 0;
  uint32_t text_lo = 0, text_hi = 0;  // the executable segment
  std::map<std::string, uint32_t> symbols;
  uint32_t sym(const std::string &name) const;  // 0 when absent
};

// Reserves the guest window once per process (tests call it first).
void arm_guest_window();

// Assembles `source` (GNU as syntax, ARMv8-A with CRC, ARM state) and links it with the text at
// `text_at` and any extra section starts ("--section-start=.scratch=0x700000"). Returns the ELF path
// in `dir`, or "" with the tool's output in *log.
std::string arm_build(const std::string &dir, const std::string &name, const std::string &source,
                      uint32_t text_at, const std::string &ld_extra, std::string *log);
// The same with C code compiled freestanding at -O2 in ARM state and linked after the assembly.
std::string arm_build_c(const std::string &dir, const std::string &name, const std::string &source,
                        const std::string &c_source, uint32_t text_at, std::string *log);

// Reads an ELF32 ARM executable: its symbols and segments; loads the segments into the guest window.
arm_elf arm_load(const std::string &path);

// Runs the program under qemu-arm and returns what it wrote to stdout ("" and *ok false on failure).
std::string arm_qemu(const std::string &path, bool *ok);

// The common steps of a differential run: builds the runner source at 0x200000 with the scratch section at
// `scratch`, runs it in qemu-arm (its output, of expected_size bytes, goes to *expected), loads the same ELF
// into the guest window with a 64 KiB stack below stack_top and makes its code interpreted. Returns ""
// or what failed. VORN_KEEP_ARM keeps a failing ELF in /tmp.
std::string arm_run_cases(const std::string &dir, const std::string &name, const std::string &source, uint32_t scratch,
                          size_t expected_size, uint32_t stack_top, std::string *expected, arm_elf *img);

// The driver both differential runners share: it calls run_case(in record, out record, case address) for
// every case listed at `cases` (count at `ncases`, records of REC bytes at in_recs/out_recs), writes the
// out records to stdout and exits. Spliced into each runner's assembly text.
#define ARM_CASE_DRIVER \
  "_start:\n" \
  "  ldr r4, =cases\n" \
  "  ldr r5, =ncases\n" \
  "  ldr r5, [r5]\n" \
  "  ldr r6, =in_recs\n" \
  "  ldr r7, =out_recs\n" \
  "1:\n" \
  "  cmp r5, #0\n" \
  "  beq 2f\n" \
  "  mov r0, r6\n" \
  "  mov r1, r7\n" \
  "  ldr r2, [r4], #4\n" \
  "  bl run_case\n" \
  "  add r6, r6, #REC\n" \
  "  add r7, r7, #REC\n" \
  "  sub r5, r5, #1\n" \
  "  b 1b\n" \
  "2:\n" \
  "  ldr r1, =out_recs\n" \
  "  ldr r2, =ncases\n" \
  "  ldr r2, [r2]\n" \
  "  mov r3, #REC\n" \
  "  mul r2, r2, r3\n" \
  "3:\n" \
  "  mov r0, #1\n" \
  "  mov r7, #4\n" \
  "  svc #0\n" \
  "  cmp r0, #0\n" \
  "  ble 4f\n" \
  "  add r1, r1, r0\n" \
  "  subs r2, r2, r0\n" \
  "  bgt 3b\n" \
  "4:\n" \
  "  mov r0, #0\n" \
  "  mov r7, #1\n" \
  "  svc #0\n" \
  ""

// The C text of a freestanding caller program's cmain (for the capture-stub tests): it runs run_case(k)
// for k below `count`, writes the capture record `cap` to stdout after each, then exits.
inline std::string arm_c_case_main(size_t count) {
  return "static void out(const void *p, u32 n) {\n"
         "  register u32 r0 __asm__(\"r0\") = 1; register const void *r1 __asm__(\"r1\") = p;\n"
         "  register u32 r2 __asm__(\"r2\") = n; register u32 r7 __asm__(\"r7\") = 4;\n"
         "  __asm__ volatile(\"svc 0\" : \"+r\"(r0) : \"r\"(r1), \"r\"(r2), \"r\"(r7) : \"memory\");\n"
         "}\n"
         "void cmain(void) {\n"
         "  for (u32 k = 0; k < " + std::to_string(count) + "; k++) { run_case(k); out(cap, sizeof cap); }\n"
         "  register u32 r0 __asm__(\"r0\") = 0; register u32 r7 __asm__(\"r7\") = 1;\n"
         "  __asm__ volatile(\"svc 0\" :: \"r\"(r0), \"r\"(r7));\n"
         "  for (;;) {}\n"
         "}\n";
}

// The APSR word of the harness records (N Z C V Q in bits 31-27, GE in 19-16) to and from the context's
// separate flag words.
inline uint32_t arm_apsr(const guest_cpu &c) {
  return c.n << 31 | c.z << 30 | c.c << 29 | c.v << 28 | c.q << 27 | c.ge << 16;
}
inline void arm_set_apsr(guest_cpu &c, uint32_t apsr) {
  c.n = apsr >> 31;
  c.z = (apsr >> 30) & 1;
  c.c = (apsr >> 29) & 1;
  c.v = (apsr >> 28) & 1;
  c.q = (apsr >> 27) & 1;
  c.ge = (apsr >> 16) & 15;
}
