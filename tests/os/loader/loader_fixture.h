// Shared helpers of the loader tests: the guest modules built for the tests, what llvm-readelf and
// llvm-nm say about their ELF files, byte patches of module files, and a capture of the error stream.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "os/loader/loader.h"
#include "shell/plat.h"
#include "support/child.h"

inline std::string guest_file(const std::string &name) { return std::string(VORN_BUILD_DIR) + "/guest/" + name; }

// The function-local static makes the reservation once per process, and later calls only check the
// stored result again. A failed ASSERT_TRUE returns from this helper alone, so the calling test
// runs on.
inline void guest_window() {
  static bool ok = plat_reserve_guest(g_guest_base, 1ull << 32);
  ASSERT_TRUE(ok);
}

// Copying with memcpy lets the address be unaligned. The page behind it must already be readable,
// since a reservation by itself promises no memory.
inline uint32_t gword(uint32_t address) {
  uint32_t v;
  memcpy(&v, g_guest_base + address, 4);
  return v;
}

// Formats in two passes: the first measures, the second writes. A va_list cannot be read again
// once vsnprintf has used it, hence the copy taken before the first pass.
inline std::string strf(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  // One byte more than the text leaves room for the terminator, which pop_back removes again. For
  // "%x" with 255, n is 2, the buffer holds 3 bytes and the result is "ff". A negative n gives an
  // empty string.
  std::string out((size_t)(n > 0 ? n : 0) + 1, '\0');
  vsnprintf(out.data(), out.size(), fmt, again);
  va_end(again);
  out.pop_back();
  return out;
}

using bytes = std::vector<uint8_t>;
inline bytes load_bytes(const std::string &path) {
  std::string s = read_file(path);
  return bytes(s.begin(), s.end());
}
inline void save_bytes(const std::string &path, const bytes &b) { write_file(path, std::string(b.begin(), b.end())); }
// There is no bounds check, so the caller must make sure that at + 4 lies within the vector. The
// word is read in host byte order.
inline uint32_t get32(const bytes &b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
inline void set32(bytes &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

inline std::string tool_output(const std::vector<std::string> &argv) {
  child_result r = run_program(argv);
  // EXPECT rather than ASSERT, because the function returns a value. After a failed run the caller
  // goes on with whatever the tool printed.
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.output;
  return r.output;
}

// ---- What the ELF tools report ----
struct dyn_symbol {
  std::string name;
  uint32_t value = 0;
  bool defined = false;
  bool weak = false;
  bool function = false;
};
struct elf_reloc {
  uint32_t offset, type;
  std::string symbol;
};
struct elf_facts {
  std::vector<dyn_symbol> symbols;  // in table order
  // Leaves out nameless symbols, and a repeated name keeps the last entry seen.
  std::map<std::string, dyn_symbol> by_name;
  std::vector<elf_reloc> relocs;
  std::vector<std::pair<uint32_t, std::string>> nm_sorted;  // llvm-nm -n -D --defined-only
  bytes file;
};

inline elf_facts elf_facts_of(const std::string &elf) {
  elf_facts f;
  f.file = load_bytes(elf);
  std::istringstream syms(tool_output({"llvm-readelf", "--dyn-syms", "-W", elf}));
  for (std::string line; std::getline(syms, line);) {
    unsigned num, value, size;
    char type[32], bind[32], vis[32], ndx[32], name[256] = "";
    int n = sscanf(line.c_str(), " %u: %x %u %31s %31s %31s %31s %255s", &num, &value, &size, type, bind, vis, ndx, name);
    // Headings fail at the first number and are dropped. Seven fields are enough because a symbol
    // without a name, such as entry 0, ends after its section index; keeping it makes the position
    // in symbols equal to the table index.
    if (n < 7) continue;
    dyn_symbol s{name, value, strcmp(ndx, "UND") != 0, strcmp(bind, "WEAK") == 0, strcmp(type, "FUNC") == 0};
    f.symbols.push_back(s);
    if (!s.name.empty()) f.by_name[s.name] = s;
  }
  std::istringstream rels(tool_output({"llvm-readelf", "-r", "-W", elf}));
  for (std::string line; std::getline(rels, line);) {
    unsigned offset, info, value;
    char type[64], name[256] = "";
    // Three fields are enough, since a relative relocation names no symbol. The count is tested
    // first, so type is read only after sscanf has filled it.
    if (sscanf(line.c_str(), "%x %x %63s %x %255s", &offset, &info, type, &value, name) < 3 ||
        strncmp(type, "R_ARM_", 6) != 0)
      continue;
    // The info word holds the symbol index above an 8-bit type: 0x516 means type 0x16 against
    // symbol 5.
    f.relocs.push_back({offset, info & 0xFF, name});
  }
  std::istringstream nm(tool_output({"llvm-nm", "-n", "-D", "--defined-only", elf}));
  for (std::string line; std::getline(nm, line);) {
    unsigned value;
    char kind, name[256];
    if (sscanf(line.c_str(), "%x %c %255s", &value, &kind, name) == 3) f.nm_sorted.push_back({value, name});
  }
  return f;
}

// The word at a virtual address of the ELF file, read through its program headers.
inline uint32_t elf_word(const elf_facts &f, uint32_t vaddr) {
  const bytes &e = f.file;
  // Offsets 28, 42 and 44 of a 32-bit ELF header are e_phoff, e_phentsize and e_phnum.
  uint32_t phoff = get32(e, 28);
  uint16_t phnum, phentsize;
  memcpy(&phentsize, e.data() + 42, 2);
  memcpy(&phnum, e.data() + 44, 2);
  for (uint32_t i = 0; i < phnum; i++) {
    size_t at = phoff + (size_t)i * phentsize;
    uint32_t off = get32(e, at + 4), va = get32(e, at + 8), filesz = get32(e, at + 16);
    // Type 1 is PT_LOAD. All four bytes must lie in the part of the segment stored in the file, so
    // a word in zero-filled memory gives 0, as does an address outside the segments.
    if (get32(e, at) == 1 && vaddr >= va && vaddr + 4 <= va + filesz) return get32(e, off + vaddr - va);
  }
  return 0;
}

// ---- Places inside an uncompressed NSO or an NRO: image offsets mapped to file offsets ----
inline size_t nso_file_pos(const bytes &nso, uint32_t image_offset) {
  for (int i = 0; i < 3; i++) {
    // The three segment headers are 16 bytes apart and begin with file offset, image offset and
    // size. With file offset 0x100, image offset 0 and size 0x50, image offset 0x20 is at 0x120,
    // while 0x50 is already outside.
    uint32_t foff = get32(nso, 0x10 + 16 * i), moff = get32(nso, 0x14 + 16 * i), size = get32(nso, 0x18 + 16 * i);
    if (image_offset >= moff && image_offset < moff + size) return foff + image_offset - moff;
  }
  return SIZE_MAX;
}
// The unused parameter gives this the same shape as nso_file_pos, so either can be passed to
// dyn_entry.
inline size_t nro_file_pos(const bytes &, uint32_t image_offset) { return image_offset; }

// File position of the dynamic entry with the given tag (value at +4), or SIZE_MAX.
template <typename Pos>
size_t dyn_entry(const bytes &b, Pos pos, int32_t tag) {
  // Image offset 4 holds the offset of the module header, whose second word is the distance from
  // that header to the dynamic table. Both words must be mapped by pos.
  uint32_t mod0 = get32(b, pos(b, 4));
  uint32_t dyn = mod0 + get32(b, pos(b, mod0 + 4));
  for (uint32_t at = dyn;; at += 8) {
    size_t p = pos(b, at);
    if (p == SIZE_MAX || p + 8 > b.size()) return SIZE_MAX;
    int32_t t = (int32_t)get32(b, p);
    // Tested before the terminator, so a search for tag 0 finds the terminating entry itself.
    if (t == tag) return p;
    if (t == 0) return SIZE_MAX;
  }
}

// ---- The error stream of in-process calls ----
struct stderr_capture {
  int saved = -1;
  FILE *tmp = nullptr;
  // Text already buffered is flushed first so that it goes to the old stream. Redirecting
  // descriptor 2 itself also catches output that does not pass through the stderr object.
  stderr_capture() {
    fflush(stderr);
    tmp = tmpfile();
    saved = dup(2);
    dup2(fileno(tmp), 2);
  }
  // Call this once for each capture: it restores descriptor 2 and releases both the saved copy and
  // the temporary file. Until then error output keeps going to the file.
  std::string finish() {
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // The redirected descriptor shares its file offset with tmp, so after the writes the offset
    // stands at the end and must be moved back before reading.
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
  }
};
