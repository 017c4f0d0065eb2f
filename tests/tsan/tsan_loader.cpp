// Built with ThreadSanitizer: one thread loads plugins, most of which fail to relocate, while readers ask
// loader_symbol_at and loader_find_symbol about them, as crash traces and the profiler do without a lock.
// A query made during loading must answer nothing or what it answers once loading is over (a failed
// plugin answers nothing ever). Then threads make their first copies at once with the copy watch set:
// each watched copy is logged.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/loader/hle_libc.h"
#include "support/loader_alone.h"

namespace {

std::vector<uint8_t> load(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    exit(2);
  }
  std::vector<uint8_t> b;
  for (int c; (c = fgetc(f)) != EOF;) b.push_back((uint8_t)c);
  fclose(f);
  return b;
}

uint32_t word(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}

// The plugin with the last entry of its REL table made a type the loader refuses: it fails only after
// binding all its other relocations, while it is in the table.
std::vector<uint8_t> failing_late(std::vector<uint8_t> b) {
  uint32_t mod0 = word(b, 4), rel = 0, relsz = 0;
  for (size_t at = mod0 + word(b, mod0 + 4); word(b, at) != 0; at += 8) {
    if (word(b, at) == 17) rel = word(b, at + 4);
    if (word(b, at) == 18) relsz = word(b, at + 4);
  }
  if (relsz < 8) exit(2);
  b[rel + (relsz & ~7u) - 8 + 4] = 3;
  return b;
}

const uint32_t GOOD_BASE = 0x9000000, BAD_BASE = 0xB000000, STEP = 0x100000;
const int GOOD = 12, ROUNDS = 600;

struct answer {
  uint32_t address;
  std::string name;  // empty: no answer
};

// Queries the readers have finished; while a failing plugin binds its first import, the loader waits
// for a few more, so that they are asked while the plugin is being relocated. Relaxed: the handshake
// must not order the readers' table reads before the loader's writes for the sanitizer.
std::atomic<uint64_t> s_queries{0};
std::atomic<bool> s_stop{false};
std::atomic<int> s_failed_answers{0};  // answers about the failing plugin's addresses
bool s_first_import;
void wait_for_queries(const char *) {
  if (!s_first_import) return;
  s_first_import = false;
  uint64_t until = s_queries.load(std::memory_order_relaxed) + 8;
  while (s_queries.load(std::memory_order_relaxed) < until && !s_stop.load(std::memory_order_relaxed))
    std::this_thread::yield();
}

std::atomic<int> s_watch_lines{0};
void count_watch_lines(const char *line) {
  if (strncmp(line, "[memcpy] ", 9) == 0) s_watch_lines++;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tsan_loader GUEST_FIXTURE_DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  const std::vector<uint8_t> good = load(dir + "/plugin.nro"), bad = failing_late(good);
  loader_alone_window();

  std::vector<std::vector<answer>> seen(4);
  std::vector<std::thread> readers;
  for (size_t t = 0; t < seen.size(); t++)
    readers.emplace_back([&, t] {
      for (uint32_t i = 0; !s_stop.load(std::memory_order_relaxed); i++) {
        uint32_t slot = i % (GOOD + 1), address = (slot < GOOD ? GOOD_BASE + slot * STEP : BAD_BASE) + 0x10 + (i & 0x3C);
        uint32_t offset;
        const char *name = loader_symbol_at(address, &offset);
        if (slot == GOOD && name) s_failed_answers.fetch_add(1, std::memory_order_relaxed);
        if (slot < GOOD && seen[t].size() < 20000) seen[t].push_back({address, name ? name : ""});
        loader_find_symbol("no_such_symbol");  // reads every counted module
        s_queries.fetch_add(1, std::memory_order_relaxed);
      }
    });
  if (setjmp(loader_alone_fatal) != 0) {
    fprintf(stderr, "a plugin stopped the program\n");
    return 3;
  }
  int loaded = 0;
  for (int round = 0; round < ROUNDS; round++) {
    s_first_import = true;
    loader_alone_on_lookup = wait_for_queries;
    if (loader_load_nro("bad", bad.data(), bad.size(), BAD_BASE)) return 4;
    loader_alone_on_lookup = nullptr;
    if (round % (ROUNDS / GOOD) == 0 && loaded < GOOD) {
      if (!loader_load_nro("good", good.data(), good.size(), GOOD_BASE + loaded * STEP)) return 5;
      loaded++;
    }
  }
  s_stop = true;
  for (auto &r : readers) r.join();
  int wrong = 0;
  for (const auto &answers : seen)
    for (const answer &a : answers) {
      uint32_t offset;
      const char *now = loader_symbol_at(a.address, &offset);
      if (!a.name.empty() && a.name != (now ? now : "")) wrong++;
    }
  if (loader_count() != (uint32_t)GOOD || wrong || s_failed_answers) {
    fprintf(stderr, "%u modules, %d answers that loading changed, %d about a plugin that failed\n", loader_count(),
            wrong, s_failed_answers.load());
    return 1;
  }

  // The copy watch: its bounds are read by the first copy, whichever thread makes it.
  setenv("VORN_MEMCPY_WATCH", "1000-2000", 1);
  loader_alone_log = count_watch_lines;
  plat_commit(g_guest_base + 0x1000, 0x2000);
  std::atomic<int> ready{0};
  std::vector<std::thread> copiers;
  for (int t = 0; t < 8; t++)
    copiers.emplace_back([&, t] {
      guest_cpu c{};
      c.r[0] = 0x2400 + 16 * t, c.r[1] = 0x1800, c.r[2] = 8;
      ready++;
      while (ready.load() < 8) std::this_thread::yield();
      hle_memcpy(&c);
    });
  for (auto &c : copiers) c.join();
  if (s_watch_lines != 8) {
    fprintf(stderr, "%d of 8 watched copies logged\n", s_watch_lines.load());
    return 1;
  }
  puts("queries saw whole modules only; every watched copy logged");
  return 0;
}
