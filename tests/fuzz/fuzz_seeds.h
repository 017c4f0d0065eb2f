// What every fuzz target shares: the seed corpus it writes of itself at build time, and temporary
// folders that go away when the run ends.
//
// The build runs each target once with VORN_FUZZ_SEEDS=<folder>: its LLVMFuzzerInitialize calls
// fuzz_seeds_or_fuzz(), which then writes the target's seeds (its fuzz_write_seeds(), made with the
// project's own writers where it has them) into that folder and ends the process. The short runs of the
// tests start from those seeds.
#pragma once
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Defined by each target.
void fuzz_write_seeds();

inline void fuzz_seed(const std::string &name, const void *data, size_t size) {
  std::string path = std::string(getenv("VORN_FUZZ_SEEDS")) + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
    fprintf(stderr, "cannot write seed %s\n", path.c_str());
    _exit(1);
  }
}
inline void fuzz_seed(const std::string &name, const std::string &bytes) { fuzz_seed(name, bytes.data(), bytes.size()); }
inline void fuzz_seed(const std::string &name, const std::vector<uint8_t> &bytes) {
  fuzz_seed(name, bytes.data(), bytes.size());
}

// A whole file's bytes; the process stops when it cannot be read.
inline std::string fuzz_read_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    _exit(1);
  }
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  fclose(f);
  return bytes;
}

inline void fuzz_seeds_or_fuzz() {
  if (!getenv("VORN_FUZZ_SEEDS")) return;
  fuzz_write_seeds();
  exit(0);  // the exit handlers remove the temporary folders
}

// A fresh folder under TMPDIR (or /tmp) named <prefix>XXXXXX, removed with its contents at exit.
inline std::string fuzz_temp_dir(const char *prefix) {
  static std::vector<std::string> *made = new std::vector<std::string>;
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back(0);
  if (!mkdtemp(path.data())) {
    perror("mkdtemp");
    abort();
  }
  if (made->empty())
    atexit([] {
      for (const std::string &dir : *made)
        nftw(dir.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    });
  made->push_back(path.data());
  return path.data();
}
