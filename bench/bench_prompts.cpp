// The button prompts on the renderer's threads: prompts_texture_seen over 1,000 sheet-sized textures
// (random ones, and ones sharing all but their last block with a version) beside a plain memcmp of the
// same bytes (goal: within 1.5x); a full redraw of the four sets at 4x beside libsquish compressing and
// decompressing the same blocks (goal: within 2x).
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <string>

#include "input/prompts.h"
#include "os/fs/fs_deps.h"
#include "support/child.h"
#include "support/prompts_files.h"

namespace {

struct sheets {
  temp_dir dir;
  prompts_game_data data;
  std::vector<std::string> textures;  // 1,000 of the 1x font sheet's size
  sheets() {
    data = prompts_write_game_data(dir.path + "/romfs");
    romfs_open((dir.path + "/romfs").c_str(), nullptr, 0);
    std::mt19937 rng(3);
    for (int i = 0; i < 1000; i++) {
      std::string t(256 * 256, '\0');
      if (i % 2) {
        t = data.sheet[0];
        t[t.size() - 1 - (size_t)(i % 16)] ^= 0x40;  // differs in the last block
      } else {
        for (char &c : t) c = (char)rng();
      }
      textures.push_back(t);
    }
    prompts_texture_seen(0, textures[0].data(), textures[0].size());  // reads the sheets
  }
};
sheets &fixture() {
  static sheets s;
  return s;
}

void BM_TextureSeen(benchmark::State &state) {
  sheets &s = fixture();
  for (auto _ : state)
    for (const std::string &t : s.textures) prompts_texture_seen(0x9000000, t.data(), t.size());
  state.SetBytesProcessed((int64_t)state.iterations() * 1000 * 65536);
}
BENCHMARK(BM_TextureSeen)->Unit(benchmark::kMicrosecond);

void BM_Memcmp(benchmark::State &state) {
  sheets &s = fixture();
  const std::string &v = s.data.sheet[0];
  for (auto _ : state) {
    int sum = 0;
    for (const std::string &t : s.textures) sum += memcmp(t.data(), v.data(), t.size()) != 0;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 1000 * 65536);
}
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMicrosecond);

// The four sets at 4x, each a version of its own, and a key for every button.
struct redraw {
  std::vector<uint8_t> work[PROMPTS_SETS];
  const uint32_t keys[PROMPTS_KEYS] = {0x1001, 0x1002, 0x1003, 0x1010, 0x1011, 4, 9, 16, 22, 6,
                                       58, 68, 82, 81, 80, 79, 0x1004, 30, 31, 44};
  std::vector<std::array<uint8_t, 64>> blocks;  // the blocks under the cells, decoded
  redraw() {
    fixture();
    std::vector<prompts_letter> letters(g_letters, g_letters + g_nletters);
    prompts_sets_clear();  // the synthetic folder's versions go; its letters are put back
    memcpy(g_letters, letters.data(), letters.size() * sizeof letters[0]);
    g_nletters = (int)letters.size();
    for (int set = 0; set < PROMPTS_SETS; set++) {
      const prompts_set &s = g_prompt_sets[set];
      std::string texels = prompts_sheet_texels(s.width * 4, s.height * 4, (uint32_t)set);
      std::string file = prompts_tex_file(s.width * 4, s.height * 4, 0x17, texels);
      add_version(set, (const uint8_t *)file.data(), file.size(), "bench");
      work[set].assign(texels.begin(), texels.end());
      for (uint32_t c = 0; c < s.ncells; c++)
        for (int by = s.cells[c].y; by < (s.cells[c].y + s.cells[c].h) * 4 / 4; by++)
          for (int bx = s.cells[c].x; bx < (s.cells[c].x + s.cells[c].w) * 4 / 4; bx++) {
            std::array<uint8_t, 64> px;
            bc3_decode_block(work[set].data() + prompts_block_offset(s.width * 4, s.height * 4, (uint32_t)bx, (uint32_t)by), px.data());
            px[3] = (uint8_t)(bx * 7), px[20] = (uint8_t)(by * 5);  // not all solid
            blocks.push_back(px);
          }
    }
  }
};
redraw &redraw_fixture() {
  static redraw r;
  return r;
}

void BM_RedrawFourSets4x(benchmark::State &state) {
  redraw &r = redraw_fixture();
  int drawn = 0;
  for (auto _ : state)
    for (int set = 0; set < PROMPTS_SETS; set++) drawn += prompts_draw_sheet(set, 4, r.work[set].data(), r.keys, true);
  state.counters["cells"] = benchmark::Counter((double)drawn, benchmark::Counter::kAvgIterations);
  state.counters["blocks"] = (double)r.blocks.size();
}
BENCHMARK(BM_RedrawFourSets4x)->Unit(benchmark::kMillisecond);

void BM_SquishSameBlocks(benchmark::State &state) {
  redraw &r = redraw_fixture();
  uint8_t block[16], px[64];
  for (auto _ : state)
    for (const auto &b : r.blocks) {
      squish::Compress(b.data(), block, squish::kDxt5 | squish::kColourRangeFit);
      squish::Decompress(px, block, squish::kDxt5);
      benchmark::DoNotOptimize(px);
    }
  state.counters["blocks"] = (double)r.blocks.size();
}
BENCHMARK(BM_SquishSameBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
