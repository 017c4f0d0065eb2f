/*
 * Builds small ARM programs with external tools, runs them under qemu-arm and places the same
 * image in the guest window for the interpreter. Sources are written to a folder, assembled,
 * optionally joined by compiled C, and linked; an empty path signals failure, with the tool's
 * output in the log. arm_run_cases chains the steps: build, collect the reference output, load the
 * segments, commit a stack, then register the code range with the interpreter. The window is
 * process-wide state, so a later load overwrites an earlier one at the same addresses.
 */
#include "support/arm_guest.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/interp.h"
#include "shell/plat.h"
#include "support/child.h"

uint32_t arm_elf::sym(const std::string &name) const {
  auto it = symbols.find(name);
  return it == symbols.end() ? 0 : it->second;
}

void arm_guest_window() {
  // The static initialiser runs once, and 1 << 32 bytes cover every 32-bit guest address.
  static bool done = g_guest_base || plat_reserve_guest(nullptr, 1ull << 32);  // a fixture may have made it
  if (!done) abort();
}

static std::string build(const std::string &dir, const std::string &name, const std::string &source,
                         const std::string &c_source, uint32_t text_at, const std::string &ld_extra,
                         std::string *log) {
  std::string src = dir + "/" + name + ".S", obj = dir + "/" + name + ".o", elf = dir + "/" + name + ".elf";
  std::string c_obj;
  if (!c_source.empty()) {
    std::string c_src = dir + "/" + name + "_c.c";
    c_obj = dir + "/" + name + "_c.o";
    write_file(c_src, c_source);
    // The loop-pattern flag stops gcc from turning loops into memset or memcpy calls, which this
    // link has no C library to resolve.
    child_result cc = run_program({"arm-none-eabi-gcc", "-O2", "-marm", "-march=armv7-a", "-ffreestanding",
                                   "-fno-tree-loop-distribute-patterns", "-c", "-o", c_obj, c_src});
    if (cc.exit_code != 0) {
      *log = cc.output;
      return "";
    }
  }
  write_file(src, source);
  child_result as = run_program({"arm-none-eabi-as", "-march=armv8-a+crc", "-mfpu=crypto-neon-fp-armv8",
                                 "-o", obj, src});
  if (as.exit_code != 0) {
    *log = as.output;
    return "";
  }
  char at[32];
  snprintf(at, sizeof at, "0x%x", text_at);
  std::vector<std::string> ld = {"ld.lld", "-static", "-z", "norelro", "-Ttext", at, "-e", "_start", "-o", elf, obj};
  // No shell splits the arguments, so ld_extra reaches the linker as one single option.
  if (!ld_extra.empty()) ld.insert(ld.begin() + 1, ld_extra);
  if (!c_obj.empty()) ld.push_back(c_obj);
  child_result l = run_program(ld);
  if (l.exit_code != 0) {
    *log = l.output;
    return "";
  }
  return elf;
}

std::string arm_build(const std::string &dir, const std::string &name, const std::string &source,
                      uint32_t text_at, const std::string &ld_extra, std::string *log) {
  return build(dir, name, source, "", text_at, ld_extra, log);
}

std::string arm_build_c(const std::string &dir, const std::string &name, const std::string &source,
                        const std::string &c_source, uint32_t text_at, std::string *log) {
  return build(dir, name, source, c_source, text_at, "", log);
}

arm_elf arm_load(const std::string &path) {
  arm_elf r;
  std::string bytes = read_file(path);
  // Gives null when the range runs past the end of the file, so a truncated file is noticed before
  // its headers or segment data are read.
  auto at = [&](size_t off, size_t len) { return off + len <= bytes.size() ? bytes.data() + off : nullptr; };
  const Elf32_Ehdr *eh = (const Elf32_Ehdr *)at(0, sizeof(Elf32_Ehdr));
  if (!eh || memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS32 || eh->e_machine != EM_ARM) {
    r.error = "not an ARM ELF32 file";
    return r;
  }
  arm_guest_window();
  r.entry = eh->e_entry;
  for (int i = 0; i < eh->e_phnum; i++) {
    const Elf32_Phdr *ph = (const Elf32_Phdr *)at(eh->e_phoff + (size_t)i * eh->e_phentsize, sizeof(Elf32_Phdr));
    if (!ph || ph->p_type != PT_LOAD) continue;
    const char *data = at(ph->p_offset, ph->p_filesz);
    if (!data) { r.error = "truncated segment"; return r; }
    plat_commit(g_guest_base + ph->p_vaddr, ph->p_memsz);
    memcpy(g_guest_base + ph->p_vaddr, data, ph->p_filesz);
    // Bytes beyond the file's part (.bss) must read as zero even if an earlier load left data
    // there. With p_filesz 0x100 and p_memsz 0x180, the last 0x80 bytes are cleared.
    memset(g_guest_base + ph->p_vaddr + ph->p_filesz, 0, ph->p_memsz - ph->p_filesz);
    // If several segments are executable, the range of the last one is kept.
    if (ph->p_flags & PF_X) {
      r.text_lo = ph->p_vaddr;
      r.text_hi = ph->p_vaddr + ph->p_memsz;
    }
  }
  for (int i = 0; i < eh->e_shnum; i++) {
    const Elf32_Shdr *sh = (const Elf32_Shdr *)at(eh->e_shoff + (size_t)i * eh->e_shentsize, sizeof(Elf32_Shdr));
    if (!sh || sh->sh_type != SHT_SYMTAB) continue;
    // The symbol table's sh_link is the section index of the string table that holds its names.
    const Elf32_Shdr *strs = (const Elf32_Shdr *)at(eh->e_shoff + (size_t)sh->sh_link * eh->e_shentsize, sizeof(Elf32_Shdr));
    if (!strs) break;
    for (uint32_t k = 0; k < sh->sh_size / sizeof(Elf32_Sym); k++) {
      const Elf32_Sym *s = (const Elf32_Sym *)at(sh->sh_offset + k * sizeof(Elf32_Sym), sizeof(Elf32_Sym));
      if (!s || !s->st_name || s->st_name >= strs->sh_size) continue;
      r.symbols[std::string(bytes.data() + strs->sh_offset + s->st_name)] = s->st_value;
    }
  }
  r.ok = true;
  return r;
}

// A program that exits with a nonzero status still has its partial output returned, so callers
// must test *ok and not the string.
std::string arm_qemu(const std::string &path, bool *ok) {
  std::string cmd = "qemu-arm -cpu max " + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) { *ok = false; return out; }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *ok = pclose(p) == 0;
  return out;
}

std::string arm_run_cases(const std::string &dir, const std::string &name, const std::string &source, uint32_t scratch,
                          size_t expected_size, uint32_t stack_top, std::string *expected, arm_elf *img) {
  char section[64];
  snprintf(section, sizeof section, "--section-start=.scratch=0x%x", scratch);
  std::string log;
  std::string elf = arm_build(dir, name, source, 0x200000, section, &log);
  if (elf.empty()) return "build failed: " + log.substr(0, 4000);
  bool ok = false;
  *expected = arm_qemu(elf, &ok);
  // Copies the ELF only when the qemu run itself fails, not when the output has the wrong size.
  if (!ok && getenv("VORN_KEEP_ARM")) {
    std::string keep = "cp '" + elf + "' /tmp/";
    if (system(keep.c_str()) != 0) {}
  }
  if (!ok) return "qemu-arm failed";
  // ARM_CASE_DRIVER exits with 0 even when its write call fails, so the exit status alone would
  // not show a short output.
  if (expected->size() != expected_size)
    return "qemu-arm wrote " + std::to_string(expected->size()) + " bytes, not " + std::to_string(expected_size);
  *img = arm_load(elf);
  if (!img->ok) return img->error;
  // The stack grows down from stack_top, which is itself outside the range: 0x8010000 commits
  // 0x8000000 to 0x800ffff.
  plat_commit(g_guest_base + (stack_top - 0x10000), 0x10000);
  interp_add_range(img->text_lo, img->text_hi);
  return "";
}
