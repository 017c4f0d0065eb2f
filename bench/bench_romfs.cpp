// The layered romfs: random 4 KiB to 1 MiB reads over 35,000 small files on tmpfs through romfs_read
// (descriptor cache with reader counts, and with the lock held across the read) beside plain pread of the
// same files in the same pattern (every file it can keep open, the rest opened per read), with 1, 4 and 8 threads, over a working set that fits the cache (hit)
// and over the whole image (miss); romfs_open of that tree with 3 layers of 5,000 files beside
// `find -type f` over the same trees; 40 archive checks on the 16 check threads beside one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mods/mods.h"

namespace {

struct tree {
  std::string root;
  std::vector<std::string> layers;
  std::vector<std::string> files;  // the game's, in image order
  std::vector<uint64_t> at;         // each file's image offset
  std::vector<uint64_t> size;
  std::vector<int> fds;             // plain pread's descriptors
  uint64_t image_size = 0;
};

void mkdirs(const std::string &p) {
  for (size_t i = 1; i <= p.size(); i++)
    if (i == p.size() || p[i] == '/') mkdir(p.substr(0, i).c_str(), 0755);
}

void put(const std::string &path, size_t n, int seed) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; i++) b[i] = (char)(seed + i * 7);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, b.data(), n) != (ssize_t)n) abort();
  close(fd);
}

tree &fixture() {
  static tree t = [] {
    tree t;
    char tmpl[] = "/dev/shm/bench_romfs_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    t.root = tmpl;
    const int files = 35000;
    for (int i = 0; i < files; i++) {
      std::string dir = t.root + "/game/romfs/d" + std::to_string(i / 500);
      if (i % 500 == 0) mkdirs(dir);
      put(dir + "/f" + std::to_string(i), (size_t)(i * 7919) % 4097, i);
    }
    for (int l = 0; l < 3; l++) {
      std::string layer = t.root + "/mod" + std::to_string(l) + "/romfs";
      for (int i = 0; i < 5000; i++) {
        std::string dir = layer + "/d" + std::to_string((i * 7 + l) % 70);
        if (i < 70) mkdirs(dir);
        put(dir + "/m" + std::to_string(l) + "_" + std::to_string(i), 100, i);
      }
      t.layers.push_back(layer);
    }
    if (!romfs_open((t.root + "/game/romfs").c_str(), nullptr, 0)) abort();
    t.image_size = romfs_size();
    // Where each file lies, from the image itself.
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    for (uint64_t off = 0x200; off < t.image_size;) {
      const char *p = romfs_file_at(off);
      if (!p) {
        off++;
        continue;
      }
      std::string host = romfs_host_path(p);
      struct stat st;
      stat(host.c_str(), &st);
      t.files.push_back(host);
      t.at.push_back(off);
      t.size.push_back((uint64_t)st.st_size);
      // Plain pread keeps every file open that the descriptor limit allows; the rest are opened per read.
      t.fds.push_back(t.fds.size() + 256 < rl.rlim_cur ? open(host.c_str(), O_RDONLY) : -1);
      off += (uint64_t)st.st_size;
    }
    return t;
  }();
  return t;
}

// Which image romfs_read reads: the game's alone (what the read cases measure), or the one the open or
// check cases left. Each case opens the one it needs, so a filter or interleaving changes nothing.
enum { IMAGE_GAME, IMAGE_OTHER };
int g_image = IMAGE_GAME;

bool open_quiet(const std::string &root, char **layers, int n) {
  int saved = dup(2), null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  bool ok = romfs_open(root.c_str(), layers, n);
  dup2(saved, 2);
  close(saved);
  close(null);
  return ok;
}

// The same pattern of reads for both ways: offsets and sizes from one seeded generator per thread.
struct pattern {
  std::mt19937_64 rng;
  uint64_t lo, hi;
  explicit pattern(int thread, bool hit) : rng(99 + thread) {
    tree &t = fixture();
    lo = 0x200;
    hi = hit ? t.at[48] : t.image_size;  // hit: 48 files, inside the 64-slot cache
  }
  void next(uint64_t *off, uint64_t *n) {
    *off = lo + rng() % (hi - lo);
    *n = std::min<uint64_t>(4096 + rng() % (1u << 20), hi - *off);
  }
};

void plain_read(tree &t, char *dst, uint64_t off, uint64_t n) {
  auto it = std::upper_bound(t.at.begin(), t.at.end(), off);
  size_t i = it == t.at.begin() ? 0 : (size_t)(it - t.at.begin()) - 1;
  for (uint64_t done = 0; done < n && i < t.at.size(); i++) {
    uint64_t pos = off + done;
    if (pos < t.at[i]) {
      uint64_t gap = std::min(n - done, t.at[i] - pos);
      memset(dst + done, 0, gap);
      done += gap;
      pos += gap;
    }
    if (done >= n) break;
    uint64_t in = pos - t.at[i];
    if (in >= t.size[i]) continue;  // in the padding after it
    uint64_t len = std::min(n - done, t.size[i] - in);
    int fd = t.fds[i] >= 0 ? t.fds[i] : open(t.files[i].c_str(), O_RDONLY);
    if (pread(fd, dst + done, len, (off_t)in) != (ssize_t)len) abort();
    if (fd != t.fds[i]) close(fd);
    done += len;
  }
}

void BM_read(benchmark::State &state, int way, bool hit) {
  tree &t = fixture();
  // The other threads wait at the loop's start, so they read the game's image too.
  if (state.thread_index() == 0 && g_image != IMAGE_GAME) {
    if (!open_quiet(t.root + "/game/romfs", nullptr, 0) || romfs_size() != t.image_size) abort();
    g_image = IMAGE_GAME;
  }
  romfs_hold_lock_across_reads(way == 2);
  pattern p(state.thread_index(), hit);
  std::vector<char> buf(1 << 21);
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint64_t off, n;
    p.next(&off, &n);
    if (way == 0) plain_read(t, buf.data(), off, n);
    else romfs_read(buf.data(), off, n);
    bytes += n;
  }
  state.SetBytesProcessed((int64_t)bytes);
}

void BM_open_with_layers(benchmark::State &state) {
  tree &t = fixture();
  for (auto _ : state) {
    std::vector<char *> l;
    for (std::string &s : t.layers) l.push_back(&s[0]);
    g_image = IMAGE_OTHER;
    if (!open_quiet(t.root + "/game/romfs", l.data(), (int)l.size())) abort();
  }
}

void BM_find(benchmark::State &state) {
  tree &t = fixture();
  std::string cmd = "find '" + t.root + "/game/romfs'";
  for (const std::string &l : t.layers) cmd += " '" + l + "'";
  cmd += " -type f > /dev/null";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) abort();
}

// 40 archives of 20,000 entries and a mod archive of each with one entry more (whole, so it replaces the
// game's: the open then costs its scan, the checks and no merge).
std::string checks_root() {
  static std::string root = [] {
    std::string r = fixture().root + "/checks";
    mkdirs(r + "/game/romfs/arc");
    mkdirs(r + "/mod/arc");
    for (int a = 0; a < 40; a++) {
      for (int side = 0; side < 2; side++) {
        int n = side ? 20001 : 20000;
        std::string b(12 + 80 * (size_t)n, '\0');
        memcpy(&b[0], "ARC", 4);
        b[4] = 1;
        memcpy(&b[6], &n, 2);
        for (int i = 0; i < n; i++) {
          char *p = &b[12 + 80 * (size_t)i];
          snprintf(p, 64, "entry/%d", i);
          uint32_t off = (uint32_t)b.size();
          memcpy(p + 76, &off, 4);
        }
        std::string path = side ? r + "/mod/arc/a" + std::to_string(a) + ".arc" : r + "/game/romfs/arc/a" + std::to_string(a) + ".arc";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (write(fd, b.data(), b.size()) != (ssize_t)b.size()) abort();
        close(fd);
      }
    }
    return r;
  }();
  return root;
}

void BM_checks_one_thread(benchmark::State &state) {
  std::string r = checks_root();
  for (auto _ : state)
    for (int a = 0; a < 40; a++)
      benchmark::DoNotOptimize(arc_partial((r + "/game/romfs/arc/a" + std::to_string(a) + ".arc").c_str(),
                                           (r + "/mod/arc/a" + std::to_string(a) + ".arc").c_str()));
}

// romfs_open with the layer: its 40 checks run on the 16 check threads.
void BM_checks_sixteen_threads(benchmark::State &state) {
  std::string r = checks_root();
  char saved_dir[4096];
  if (!getcwd(saved_dir, sizeof saved_dir) || chdir(r.c_str()) != 0) abort();
  std::string layer = r + "/mod";
  for (auto _ : state) {
    char *l[1] = {&layer[0]};
    g_image = IMAGE_OTHER;
    open_quiet(r + "/game/romfs", l, 1);
  }
  if (chdir(saved_dir) != 0) abort();
}

}  // namespace

BENCHMARK_CAPTURE(BM_read, pread_miss, 0, false)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_read, romfs_miss, 1, false)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_read, romfs_locked_miss, 2, false)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_read, pread_hit, 0, true)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_read, romfs_hit, 1, true)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_read, romfs_locked_hit, 2, true)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_open_with_layers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_find)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_checks_one_thread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_checks_sixteen_threads)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  system(("rm -rf '" + fixture().root + "'").c_str());
  return 0;
}
