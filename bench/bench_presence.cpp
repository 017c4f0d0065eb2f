// Rich presence on the fake game: presence_tick outside its pass (the early return every poll takes) and
// one full pass on a quest with both message files held, beside an empty function; and gmd_load of an
// 8 MiB message file beside reading the file with read().
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "fakegame_enh_fixture.h"
#include "game/discord.h"
#include "game/game_constants.h"
#include "game/presence.h"
#include "game/presence_addrs.h"
#include "mods/mods.h"
#include "support/gmd_files.h"

namespace {
namespace pa = presence_addr;
constexpr uint32_t SAVE = FGE_SCRATCH + 0x4000;
std::string g_big;

// Builds the shared game state once, on the first call. A failure is remembered too, so each later
// benchmark that asks is skipped instead of trying again.
bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    fakegame_page(pa::monster_index);
    fakegame_page(pa::monster_messages);
    // Static so that the folder outlives this lambda; the benchmarks read the files in it later.
    static temp_dir dir;
    std::string romfs = dir.path + "/romfs";
    gmd_write(romfs + "/" VORN_PRESENCE_MONSTER_NAMES, gmd_file_bytes({"", "Wyvern", "Ape"}));
    char q[256];
    // The quest number here has to match the one given to fakegame_set_quest below, since the file
    // is named after it.
    snprintf(q, sizeof q, VORN_PRESENCE_QUEST_MESSAGES, 1005001u);
    gmd_write(romfs + "/" + q, gmd_file_bytes({"The Big Hunt"}));
    // 8192 messages of 1000 characters make 8,192,000 bytes of text, a little under 8 MiB.
    std::vector<std::string> many(8192, std::string(1000, 'n'));
    g_big = romfs + "/big.gmd";
    gmd_write(g_big, gmd_file_bytes(many));
    if (!romfs_open(romfs.c_str(), nullptr, 0)) return false;
    // Two small tables link a monster to its name: id 10 has index 0, whose message number is 1,
    // "Wyvern"; id 11 has index 1 and message 2, "Ape". The quest's two targets below use these
    // ids.
    for (uint32_t i = 0; i < 2; i++) {
      game_wr32(pa::monster_index + 8 * i, 10 + i);
      game_wr32(pa::monster_index + 8 * i + 4, i);
      game_wr32(pa::monster_messages + 4 * i, 1 + i);
    }
    fakegame_set_hunters(1, 0);
    fakegame_set_area(0xFF);
    game_wr32(fakegame_hunter_at(0) + pa::hunter_save, SAVE);
    game_wr8(fakegame_hunter_at(0) + pa::hunter_area, 3);
    memcpy(g_guest_base + SAVE + pa::save_name, "Hunter", 6);
    fakegame_set_quest(1005001, 2);
    game_wr8(FGE_QUEST + pa::quest_map, 3);
    game_wr8(FGE_QUEST + pa::target1_kind, 1);
    game_wr16(FGE_QUEST + pa::target1_id, 10);
    game_wr8(FGE_QUEST + pa::target2_kind, 2);
    game_wr16(FGE_QUEST + pa::target2_id, 11);
    // From here on the time is set by hand, so a benchmark decides whether a pass is due.
    enh_clock_fake(true, 1000000000ull);
    return true;
  }();
  return ok;
}

void BM_TickEarlyReturn(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  presence_reset();
  presence_tick();  // the pass; the next is a second later on the fake clock
  // Nothing moves the fake clock in this loop, so no further pass comes due however long it runs.
  for (auto _ : state) presence_tick();
}

void BM_TickFullPass(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  presence_reset();
  presence_tick();  // loads both files
  for (auto _ : state) {
    // Moves the fake clock on by the second that makes the next pass due. The call is inside the
    // timed loop, so its own small cost is counted with the pass.
    enh_sleep_ns(1000000000ull);
    presence_tick();
  }
}

// noinline alone would still let the compiler drop a call without effects; the empty asm statement
// counts as one and keeps the call in the loop.
__attribute__((noinline)) void empty_fn() { asm volatile(""); }
void BM_EmptyFunction(benchmark::State &state) {
  for (auto _ : state) empty_fn();
}

// The name is relative to the romfs folder opened in started(), while the read() benchmark opens
// the same file by its full path. Freeing is timed along with loading.
void BM_GmdLoad8MiB(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  for (auto _ : state) {
    gmd_file f;
    if (!gmd_load(&f, "big.gmd")) return state.SkipWithError("not read");
    benchmark::DoNotOptimize(f.count);
    gmd_free(&f);
  }
}

void BM_Read8MiB(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  for (auto _ : state) {
    int fd = open(g_big.c_str(), O_RDONLY | O_CLOEXEC);
    // Allocated anew and zero-filled on every iteration, so the baseline pays for a fresh buffer
    // as well as for open, read and close.
    std::vector<char> buf(8 << 20);
    ssize_t n = read(fd, buf.data(), buf.size());
    close(fd);
    benchmark::DoNotOptimize(n);
  }
}

BENCHMARK(BM_TickEarlyReturn);
BENCHMARK(BM_TickFullPass);
BENCHMARK(BM_EmptyFunction);
BENCHMARK(BM_GmdLoad8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read8MiB)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
