// The save commit of a 5,159,100-byte save beside dd conv=fsync of the same bytes on the same file
// system (goal: at most 1.5x), and romfs reads through IStorage in 1 MiB requests beside plain reads of
// the same file (goal: within 10 %). Run from a folder on the file system to be measured (the current
// directory holds the scratch files).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/hle.h"
#include "os/fs/fs_fixture.h"
#include "os/ipc/ipc_fixture.h"

namespace {

// k_romfs is exactly 64 chunks, so both read loops make 64 full requests per pass and never need a
// short one at the end.
const size_t k_save = 5159100, k_romfs = 64u << 20, k_chunk = 1 << 20;

// The folder is made on the first call and its name kept, so all the benchmarks and the final
// cleanup in main share one path, relative to the current directory.
std::string scratch() {
  static std::string dir = [] {
    char tmpl[] = "./bench-fs-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

void BM_save_commit(benchmark::State &s) {
  std::string dir = scratch() + "/saves";
  mkdir(dir.c_str(), 0755);
  // The library may enter a benchmark function several times while it settles on an iteration
  // count. The static string keeps the pointer given to fs_fresh valid after each return, and a
  // repeated mkdir simply finds the folder there.
  static std::string keep = dir;
  fs_fresh(keep.c_str());
  std::string bytes = generation_bytes(1, k_save);
  stderr_capture quiet;
  host_fs *fs = fs_mount("save_1", true);
  for (auto _ : s) {
    // Staging happens with the clock stopped, so only fs_commit is timed, and each commit has a
    // freshly staged save to write.
    s.PauseTiming();
    fs_stage(fs, "/system", bytes);
    s.ResumeTiming();
    if (fs_commit(fs)) s.SkipWithError("commit failed");
  }
  fs_unmount(fs);
  quiet.finish();
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)k_save);
}

void BM_dd_fsync(benchmark::State &s) {
  std::string src = scratch() + "/dd.in", dst = scratch() + "/dd.out";
  write_file(src, generation_bytes(1, k_save));
  // conv=fsync makes dd flush the output file before it exits. The measured time also holds the
  // start of the shell and of dd, and the reading of the source file.
  std::string cmd = "dd if=" + src + " of=" + dst + " bs=1M conv=fsync status=none";
  for (auto _ : s)
    if (system(cmd.c_str()) != 0) s.SkipWithError("dd failed");
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)k_save);
}

// The 64 MiB file is written once, by whichever romfs benchmark runs first, and both then read it.
std::string romfs_file() {
  static std::string path = [] {
    std::string game = scratch() + "/game";
    mkdir(game.c_str(), 0755);
    mkdir((game + "/romfs").c_str(), 0755);
    std::string p = game + "/romfs/big.bin";
    write_file(p, std::string(k_romfs, 'r'));
    return p;
  }();
  return path;
}

void BM_romfs_istorage(benchmark::State &s) {
  static std::string game = scratch() + "/game";
  romfs_file();
  g_game_dir = game.c_str();
  uint64_t name = 0;
  // The name is seven characters, so the eighth byte of the word keeps the zero it was initialised
  // with.
  memcpy(&name, "fsp-srv", 7);
  ipc_reply service = ipc_send(ipc_sm(), ipc_cmd(1).u64(name));
  if (service.moves.empty()) return s.SkipWithError("no fsp-srv");
  uint32_t storage = ipc_sub(service.moves[0], 200);
  // Static, so that repeated entries into this function reuse one guest buffer instead of
  // allocating another.
  static uint32_t buffer = hle_alloc(k_chunk);
  uint64_t offset = 512;
  for (auto _ : s) {
    ipc_msg m = ipc_cmd(0).u64(offset).u64(k_chunk);
    m.b.push_back({buffer, k_chunk});
    if (ipc_send(storage, m).result) s.SkipWithError("read failed");
    offset += k_chunk;
    // The loop reads the 64 MiB that start at byte 512. The last request begins at 512 + 63 MiB;
    // the next would end past 512 + 64 MiB, so the offset returns to 512.
    if (offset + k_chunk > 512 + k_romfs) offset = 512;
  }
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)k_chunk);
}

void BM_romfs_plain_pread(benchmark::State &s) {
  int fd = open(romfs_file().c_str(), O_RDONLY);
  std::string buf(k_chunk, 0);
  uint64_t offset = 0;
  for (auto _ : s) {
    // A short read counts as a failure too, since the throughput below assumes full chunks.
    if (pread(fd, &buf[0], k_chunk, (off_t)offset) != (ssize_t)k_chunk) s.SkipWithError("pread failed");
    offset += k_chunk;
    if (offset + k_chunk > k_romfs) offset = 0;
  }
  close(fd);
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)k_chunk);
}

BENCHMARK(BM_save_commit)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_dd_fsync)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_romfs_istorage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_romfs_plain_pread)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // If a filter left out every benchmark that uses the folder, this call creates it, so rm still
  // gets a real path.
  std::string cmd = "rm -rf " + scratch();
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
