// libFuzzer target for the module loader on outside input. The first byte picks the road: a plugin image
// for loader_load_nro (which must skip malformed plugins without any fault), an exefs NSO for load_nso and
// relocate, or a mod's exefs/subsdk0 beside the test title's main and sdk for loader_load (the framework
// filter, placement, load and relocation of a mod's module). LZ4 segments must decode inside their bounds;
// the fatal stops return here. Every input starts from a fresh guest window and an empty module table.
#include <cstdint>
#include <unistd.h>

#include "../support/loader_alone.h"
#include "fuzz_seeds.h"

static bool s_verbose = getenv("FUZZ_LOADER_LOG") != nullptr;
static void log_to_stderr(const char *line) { fputs(line, stderr); }

static uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The input as a file the loader can open by name.
struct input_file {
  int fd;
  char path[64];
  input_file(const uint8_t *data, size_t size) : fd(memfd_create("input", 0)) {
    if (fd < 0 || write(fd, data, size) != (ssize_t)size) abort();
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  ~input_file() { close(fd); }
};

static void plugin_road(const uint8_t *body, size_t length) {
  // Images that ask for more than 16 MiB only cost time here: the checks they reach are the same.
  if (length >= 0x40 && (uint64_t)rd32(body + 0x30) + rd32(body + 0x34) + rd32(body + 0x38) > (16u << 20)) return;
  guest_module *m = loader_load_nro("fuzz", body, length, 0x9000000);
  if (m && (m->base != 0x9000000 || loader_count() != 1)) abort();
}

static void nso_road(const uint8_t *body, size_t length) {
  if (length >= 0x40 && (uint64_t)rd32(body + 0x34) + rd32(body + 0x38) + rd32(body + 0x3C) > (16u << 20)) return;
  input_file in(body, length);
  static guest_module module;
  memset(&module, 0, sizeof module);
  strcpy(module.name, "main");
  if (setjmp(loader_alone_fatal) == 0) {
    load_nso(&module, in.path, 0x200000);
    g_modules[0] = module;
    __atomic_store_n(&g_nmodules, 1, __ATOMIC_RELEASE);
    relocate(&g_modules[0], false);
    uint32_t offset;
    loader_symbol_at(0x200010, &offset);
  }
}

static void mod_road(const uint8_t *body, size_t length) {
  static const char *exefs = getenv("FUZZ_LOADER_EXEFS");  // the test title's exefs folder
  if (!exefs) return;
  input_file in(body, length);
  loader_alone_mod_file = in.path;
  if (setjmp(loader_alone_fatal) == 0) loader_load(exefs);
  loader_alone_mod_file = nullptr;
}

// Seeds: the test title's modules behind their road byte (the guest build's fuzz_seeds folder, copied
// by the build's seed script); none of its own.
void fuzz_write_seeds() {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  loader_alone_log = s_verbose ? log_to_stderr : nullptr;
  loader_alone_window();
  __atomic_store_n(&g_nmodules, 0, __ATOMIC_RELEASE);
  g_nexefs = 0;
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: nso_road(data + 1, size - 1); break;
    case 1: plugin_road(data + 1, size - 1); break;
    default: mod_road(data + 1, size - 1); break;
  }
  return 0;
}
