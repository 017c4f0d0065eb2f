// Guest-code fixtures for interpreter tests: assembling A32 source with Debian's ARM toolchain, loading
// the resulting ELF's segments into the guest window, and running it under qemu-arm as the oracle.
#pragma once
#include <cstdint>
#include <map>
#include <string>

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
