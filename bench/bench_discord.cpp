// Rich presence's hand-over from the game thread: discord_set_activity with every field filled (two
// records in turn, so every call builds, compares and copies), beside snprintf of the same fields.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "game/discord.h"

static discord_activity full(const char *state) {
  discord_activity a{};
  snprintf(a.details, sizeof a.details, "Hunting a large monster in the northern forest");
  snprintf(a.state, sizeof a.state, "%s", state);
  snprintf(a.large_image, sizeof a.large_image, "logo");
  snprintf(a.large_text, sizeof a.large_text, "the game");
  snprintf(a.small_image, sizeof a.small_image, "rank");
  snprintf(a.small_text, sizeof a.small_text, "Hunter rank 7");
  a.start = 1700000000;
  a.party_size = 2;
  a.party_max = 4;
  snprintf(a.party_id, sizeof a.party_id, "0123456789abcdef0123456789abcdef");
  snprintf(a.join_secret, sizeof a.join_secret, "ABCD1234|hub.example:39500");
  return a;
}

static void BM_SnprintfAnchor(benchmark::State &s) {
  discord_activity a = full("In a hub, 2 of 4");
  char out[2048];
  for (auto _ : s) {
    int n = snprintf(out, sizeof out,
                     "{\"details\":\"%s\",\"state\":\"%s\",\"timestamps\":{\"start\":%lld},\"assets\":{\"large_image\":\"%s\","
                     "\"large_text\":\"%s\",\"small_image\":\"%s\",\"small_text\":\"%s\"},\"party\":{\"id\":\"%s\","
                     "\"size\":[%d,%d]},\"secrets\":{\"join\":\"%s\"}}",
                     a.details, a.state, (long long)a.start, a.large_image, a.large_text, a.small_image, a.small_text,
                     a.party_id, a.party_size, a.party_max, a.join_secret);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnprintfAnchor);

static void BM_SetActivity(benchmark::State &s) {
  discord_activity a = full("In a hub, 2 of 4"), b = full("In a hub, 3 of 4");
  bool flip = false;
  for (auto _ : s) {
    discord_set_activity((flip = !flip) ? &a : &b);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetActivity);

BENCHMARK_MAIN();
