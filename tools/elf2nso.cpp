// elf2nso / elf2nro: packs an ARM ELF with three loadable segments (text, read-only, data plus bss) into
// an NSO (segments as single LZ4 blocks, or stored with --no-compress) or an NRO (the flat image with
// its header written over the 0x80 bytes the module's start leaves free).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <lz4.h>
#include <string>
#include <vector>

#include "tool_io.h"

namespace {

struct segment {
  uint32_t file_offset, vaddr, filesz, memsz;
};

// Goes through memcpy because header fields may sit at any alignment, and takes the bytes in host
// order. Nothing is bounds-checked here, so a caller must first know that at + 4 lies within the
// vector.
uint32_t rd32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t rd16(const std::vector<uint8_t> &b, size_t at) {
  uint16_t v;
  memcpy(&v, b.data() + at, 2);
  return v;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// The three PT_LOAD segments of a little-endian ELF32 ARM file, in file order.
bool load_segments(const std::vector<uint8_t> &elf, segment seg[3], const char **why) {
  // 52 is the size of an ELF32 header, so the fixed reads at 18, 28, 42 and 44 below stay inside
  // the file.
  if (elf.size() < 52 || memcmp(elf.data(), "\x7f" "ELF", 4) != 0 || elf[4] != 1 || elf[5] != 1) {
    *why = "not a little-endian ELF32 file";
    return false;
  }
  if (rd16(elf, 18) != 40) {
    *why = "not an ARM file";
    return false;
  }
  uint32_t phoff = rd32(elf, 28);
  uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
  int loads = 0;
  for (uint32_t i = 0; i < phnum; i++) {
    size_t at = (size_t)phoff + (size_t)i * phentsize;
    // 32 is the size of an ELF32 program header. The sum is taken in size_t, so a table offset
    // near 4 GiB does not wrap on a 64-bit host.
    if (at + 32 > elf.size()) {
      *why = "program headers outside the file";
      return false;
    }
    if (rd32(elf, at) != 1) continue;
    if (loads == 3) {
      *why = "more than three loadable segments";
      return false;
    }
    segment &s = seg[loads++];
    s.file_offset = rd32(elf, at + 4);
    s.vaddr = rd32(elf, at + 8);
    s.filesz = rd32(elf, at + 16);
    s.memsz = rd32(elf, at + 20);
    // The sum is 64 bits wide because in 32 bits an offset of 0xFFFFFFFF with a size of 2 would
    // wrap to 1 and pass.
    if ((uint64_t)s.file_offset + s.filesz > elf.size()) {
      *why = "a segment outside the file";
      return false;
    }
  }
  if (loads != 3) {
    *why = "not three loadable segments";
    return false;
  }
  // Only the third segment may be larger in memory than in the file, since the one bss field of
  // each output header is filled from seg[2]. The ascending order matters to make_nro, which takes
  // the end of seg[2] as the size of its image.
  if (seg[0].vaddr != 0 || seg[0].memsz != seg[0].filesz || seg[1].memsz != seg[1].filesz ||
      seg[1].vaddr % 4096 || seg[2].vaddr % 4096 || seg[1].vaddr < seg[0].vaddr + seg[0].memsz ||
      seg[2].vaddr < seg[1].vaddr + seg[1].memsz) {
    *why = "segments not laid out as text at 0, then read-only, then data, each 4 KiB aligned";
    return false;
  }
  return true;
}

// A module id derived from the file's bytes, so that different modules get different ids.
void module_id(const std::vector<uint8_t> &elf, uint8_t id[32]) {
  // FNV-1a over the file, then 32 further rounds that each mix in the index and give their top
  // byte, so the same input yields the same id on each run.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : elf) h = (h ^ b) * 0x100000001b3ull;
  for (int i = 0; i < 32; i++) {
    h = (h ^ (uint64_t)i) * 0x100000001b3ull;
    id[i] = (uint8_t)(h >> 56);
  }
}

std::vector<uint8_t> make_nso(const std::vector<uint8_t> &elf, const segment seg[3], bool compress) {
  std::vector<uint8_t> out(0x100, 0);
  memcpy(out.data(), "NSO0", 4);
  uint32_t flags = 0;
  for (int i = 0; i < 3; i++) {
    const uint8_t *src = elf.data() + seg[i].file_offset;
    std::vector<uint8_t> stored(src, src + seg[i].filesz);
    if (compress && seg[i].filesz) {
      std::vector<uint8_t> packed((size_t)LZ4_compressBound((int)seg[i].filesz));
      int n = LZ4_compress_default((const char *)src, (char *)packed.data(), (int)seg[i].filesz, (int)packed.size());
      // When LZ4 gives no result, the plain bytes stay in stored and bit i stays clear, so flags
      // matches what is written. Three compressed segments give 7.
      if (n > 0) {
        packed.resize((size_t)n);
        stored = packed;
        flags |= 1u << i;
      }
    }
    // out.size() is the segment's file offset only before the insert below; the first is 0x100,
    // just past the header. Records are 16 bytes apart, so segment 1 has its record at 0x20.
    put32(out, 0x10 + 16 * i, (uint32_t)out.size());
    put32(out, 0x14 + 16 * i, seg[i].vaddr);
    put32(out, 0x18 + 16 * i, seg[i].filesz);
    put32(out, 0x60 + 4 * i, (uint32_t)stored.size());
    out.insert(out.end(), stored.begin(), stored.end());
  }
  put32(out, 0x0C, flags);
  // The third record covers 0x30 to 0x3B, which leaves 0x3C for the bss size.
  put32(out, 0x3C, seg[2].memsz - seg[2].filesz);
  module_id(elf, out.data() + 0x40);
  return out;
}

std::vector<uint8_t> make_nro(const std::vector<uint8_t> &elf, const segment seg[3]) {
  // The image ends with the data segment's file bytes; bss is given as a size at 0x38. Gaps
  // between segments stay zero.
  std::vector<uint8_t> out(seg[2].vaddr + seg[2].filesz, 0);
  // The segments go in before the header, because text starts at 0 and would otherwise overwrite
  // it.
  for (int i = 0; i < 3; i++) memcpy(out.data() + seg[i].vaddr, elf.data() + seg[i].file_offset, seg[i].filesz);
  // The module's start keeps 0x80 bytes for this header after its branch and MOD0 offset.
  memset(out.data() + 0x10, 0, 0x70);
  memcpy(out.data() + 0x10, "NRO0", 4);
  put32(out, 0x18, (uint32_t)out.size());
  for (int i = 0; i < 3; i++) {
    put32(out, 0x20 + 8 * i, seg[i].vaddr);
    put32(out, 0x24 + 8 * i, seg[i].filesz);
  }
  put32(out, 0x38, seg[2].memsz - seg[2].filesz);
  module_id(elf, out.data() + 0x40);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
#ifdef ELF2_NRO
  const bool nro = true;
  const char *name = "elf2nro";
  const char *usage = "usage: elf2nro INPUT.elf OUTPUT.nro\n"
                      "Packs an ARM ELF with three loadable segments into an NRO. \"-\" is standard input or output.\n";
#else
  const bool nro = false;
  const char *name = "elf2nso";
  const char *usage = "usage: elf2nso [--no-compress] INPUT.elf OUTPUT.nso\n"
                      "Packs an ARM ELF with three loadable segments into an NSO (LZ4 segments unless --no-compress).\n"
                      "\"-\" is standard input or output.\n";
#endif
  bool compress = true;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(usage, stdout);
      return 0;
    }
    // In the NRO build this option falls through to the unknown-option branch. A lone "-" counts
    // as a file name, because its a[1] is zero.
    if (!nro && !strcmp(a, "--no-compress")) {
      compress = false;
    } else if (a[0] == '-' && a[1]) {
      fprintf(stderr, "%s: unknown option %s\n%s", name, a, usage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) {
    fprintf(stderr, "%s: expected an input ELF and an output file\n%s", name, usage);
    return 2;
  }
  std::vector<uint8_t> elf;
  std::string err;
  if (!tool_read(files[0], size_t(1) << 31, &elf, &err)) {
    fprintf(stderr, "%s: cannot read %s\n", name, err.c_str());
    return 1;
  }
  segment seg[3];
  const char *why = "";
  if (!load_segments(elf, seg, &why)) {
    fprintf(stderr, "%s: %s: %s\n", name, tool_shown(files[0], false).c_str(), why);
    return 1;
  }
  std::vector<uint8_t> out = nro ? make_nro(elf, seg) : make_nso(elf, seg, compress);
  if (!tool_write(files[1], out.data(), out.size(), &err)) {
    fprintf(stderr, "%s: %s\n", name, err.c_str());
    return 1;
  }
  return 0;
}
