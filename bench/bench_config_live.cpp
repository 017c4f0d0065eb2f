// Live settings getters against a plain atomic load (they are read per frame, some per draw and per
// glyph), and the monster-HP block copy with and without a concurrent writer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "shell/config.h"

// Baseline for the getters: one relaxed load of a word that nothing here writes.
static std::atomic<uint32_t> plain_word{1};

static void BM_plain_atomic_load(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_word.load(std::memory_order_relaxed));
}
BENCHMARK(BM_plain_atomic_load);

// Defines and registers one benchmark per getter, so GETTER(config_live_fps) becomes
// BM_config_live_fps. The getter must take no arguments and return a value, since its result goes
// straight into DoNotOptimize; those that need arguments have their own functions below.
#define GETTER(fn)                                                     \
  static void BM_##fn(benchmark::State &state) {                       \
    for (auto _ : state) benchmark::DoNotOptimize(fn());               \
  }                                                                    \
  BENCHMARK(BM_##fn);

GETTER(config_live_fps)
GETTER(config_live_fov)
GETTER(config_live_mouse_sensitivity)
GETTER(config_live_mouse_sensitivity_y)
GETTER(config_live_mouse_smoothing)
GETTER(config_live_mouse_invert_y)
GETTER(config_live_mouse_capture)
GETTER(config_live_menu_mouse)
GETTER(config_live_draw_distance)
GETTER(config_live_fxaa)
GETTER(config_live_msaa)
GETTER(config_live_vsync)
GETTER(config_live_menu_confirm)
GETTER(config_live_face_buttons)
GETTER(config_live_kbm_prompts)
GETTER(config_live_background_input)
GETTER(config_live_combo_window)
GETTER(config_live_chat_key)
GETTER(config_live_pause_key)
GETTER(config_live_fxaa_mode)
GETTER(config_live_smooth_gradients)
GETTER(config_live_fix_kerning)
GETTER(config_live_bold_text)
GETTER(config_live_aniso)
GETTER(config_live_hdr)
GETTER(config_live_hdr_format)
GETTER(config_live_hdr_gamma)
GETTER(config_live_hdr_tonemap)
GETTER(config_live_hdr_scene)
GETTER(config_live_hdr_analysis)
GETTER(config_live_hdr_peak)
GETTER(config_live_hdr_game)
GETTER(config_live_hdr_ui)
GETTER(config_live_hdr_exposure)
GETTER(config_live_hdr_highlights)
GETTER(config_live_hdr_shadows)
GETTER(config_live_hdr_contrast)
GETTER(config_live_hdr_saturation)
GETTER(config_live_hdr_highlight_saturation)
GETTER(config_live_hdr_flare)
GETTER(config_live_hdr_bloom)
GETTER(config_live_fsr_sharpness)
GETTER(config_live_fsr_reactive)
GETTER(config_live_village_in_hub)
GETTER(config_live_quest_hold_send)
GETTER(config_live_bonus_content)
GETTER(config_live_ldn_port)
GETTER(config_live_ldn_direct)
GETTER(config_live_sync_small_monsters)
GETTER(config_live_lag_compensation)
GETTER(config_live_friend_requests)
GETTER(config_live_friend_online_notices)
GETTER(config_live_friend_hub_notices)
GETTER(config_live_share_urgent)
GETTER(config_live_share_deviant)
GETTER(config_live_hp_village)
GETTER(config_live_save_backups)
GETTER(config_live_discord)
GETTER(config_live_discord_hunter)
GETTER(config_language)
GETTER(config_audio_gain)
GETTER(config_audio_output)
GETTER(config_confirm_exit)
GETTER(config_menu_chord)
GETTER(config_title_back_exit)
GETTER(config_show_fps)
GETTER(config_show_battery)
GETTER(config_show_temperature)
GETTER(config_second_display_available)

static void BM_config_live_bind(benchmark::State &state) {
  // The same two arguments go in on each pass, so this times one lookup repeated, not a walk over
  // the bindings.
  for (auto _ : state) benchmark::DoNotOptimize(config_live_bind(5, 0));
}
BENCHMARK(BM_config_live_bind);

static void BM_camera_aspect(benchmark::State &state) {
  float x = 1.7778f;
  for (auto _ : state) benchmark::DoNotOptimize(camera_aspect(x));
}
BENCHMARK(BM_camera_aspect);

static void BM_npc_fade_dist2(benchmark::State &state) {
  // A fixed distance, so the input is the same on every pass.
  for (auto _ : state) benchmark::DoNotOptimize(npc_fade_dist2(100.0f));
}
BENCHMARK(BM_npc_fade_dist2);

// The HP block copy, alone and while another thread republishes the block as fast as it can.
static void BM_config_live_hp(benchmark::State &state) {
  // Two configs that differ in the HP block, so that switching between them changes what the
  // reader copies. The first is published before the timing starts, which gives both variants the
  // same starting block.
  Config a = config_defaults(), b = a;
  b.hp.HubHP = 3;
  b.hp.count = 256;
  config_store_loaded(&a);
  std::atomic<bool> stop{false};
  std::thread writer;
  // With argument 0 no thread is started and writer stays empty, which gives the uncontended time.
  if (state.range(0))
    writer = std::thread([&] {
      // Even passes store b and odd ones a, so the very first store already replaces the block
      // published above. There is no pause between stores, to keep the contention as high as one
      // writer can make it.
      for (int i = 0; !stop.load(std::memory_order_relaxed); i++) config_store_loaded(i % 2 ? &a : &b);
    });
  hp_settings hp;
  for (auto _ : state) {
    // Copies into the same hp each time, so its construction stays out of the measured loop.
    config_live_hp(&hp);
    benchmark::DoNotOptimize(hp);
  }
  // The writer uses stop, a and b by reference, so it has to finish before they go out of scope.
  // Stop is set first because the loop has no other exit. The joinable test covers argument 0,
  // where joining a thread that was never started would throw, and destroying a running one
  // without a join would end the process.
  stop = true;
  if (writer.joinable()) writer.join();
}
// The argument is the writer switch: 0 copies alone, 1 copies against the republishing thread.
BENCHMARK(BM_config_live_hp)->Arg(0)->Arg(1)->ArgName("writer");

BENCHMARK_MAIN();
