// The second display's cost per update at 1280 x 720: a new panel picture composed over a wallpaper
// (the game's pixels inside the default panels, the wallpaper outside) and uploaded into the window's
// streaming texture, beside a memcpy of the same bytes. SDL's dummy video driver with its software
// renderer; no display needed.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/child.h"
#include "ui/bottom_hud.h"
#include "ui/second_display.h"

namespace {

const uint32_t W = 1280, H = 720;
std::vector<uint32_t> g_picture(W *H), g_frame(W *H), g_copy(W *H);
uint64_t g_seq;

bool fake_take(void (*fn)(const uint32_t *, uint32_t, uint32_t, void *), void *user, uint64_t *last) {
  fn(g_picture.data(), W, H, user);
  *last = ++g_seq;
  return true;
}

void BM_ComposeAndUpload(benchmark::State &st) {
  SDL_Window *w = SDL_CreateWindow("bench", 0, 0, (int)W, (int)H, 0);
  SDL_Renderer *r = SDL_CreateRenderer(w, -1, 0);
  SDL_Texture *t = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, (int)W, (int)H);
  second_display_state s = {};
  bool wp;
  if (!second_display_wallpaper(W, H, &wp)) st.SkipWithError("no wallpaper");
  for (auto _ : st) {
    second_display_compose(g_frame.data(), W, H, &s);
    SDL_UpdateTexture(t, nullptr, g_frame.data(), (int)W * 4);
  }
  SDL_DestroyTexture(t);
  SDL_DestroyRenderer(r);
  SDL_DestroyWindow(w);
}
BENCHMARK(BM_ComposeAndUpload)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State &st) {
  for (auto _ : st) {
    memcpy(g_copy.data(), g_picture.data(), (size_t)W * H * 4);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  temp_dir dir;
  dir.remove_when_process_ends();  // the process ends with _exit
  if (chdir(dir.path.c_str()) != 0) return 1;
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  SDL_Init(SDL_INIT_VIDEO);
  mkdir("wallpapers", 0755);
  SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_RGBA32);
  for (int y = 0; y < s->h; y++)
    for (int x = 0; x < s->w; x++) ((uint32_t *)((uint8_t *)s->pixels + y * s->pitch))[x] = 0xFF000000u | (uint32_t)(x * y);
  SDL_SaveBMP(s, "wallpapers/one.bmp");
  SDL_FreeSurface(s);
  bottom_hud_settings set;
  bottom_hud_settings_get(&set);
  set.background = 0;
  set.panels[0] = 0;  // the default panels
  bottom_hud_settings_set(set);
  for (uint32_t i = 0; i < W * H; i++) g_picture[i] = i * 2654435761u;
  second_display_take = fake_take;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fflush(stdout);
  _exit(0);
}
