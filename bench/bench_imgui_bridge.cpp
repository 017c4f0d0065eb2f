// The ImGui bridge beside native ImGui on the same headless context: one igText through its wrapper (with
// the hot sync every bridge call makes) against ImGui::Text, a 500-call plugin interface per frame against
// the same interface built natively, and m_in lookups after many create/drop cycles.
#include <benchmark/benchmark.h>

#include "mods/imgui_headless.h"

namespace {

headless_overlay &overlay() {
  static headless_overlay *ov = [] {
    auto *o = new headless_overlay;
    mirror_of(&ImGui::GetIO(), mtype_id("ImGuiIO"), true);
    mirror_of(&ImGui::GetStyle(), mtype_id("ImGuiStyle"), true);
    return o;
  }();
  return *ov;
}

uint32_t g_fmt;
// The wrapper as a plugin reaches it: bound once (it makes the hot sync of every bridge call itself).
void bridged_text(guest_cpu *c, uint32_t n) {
  static host_fn text = hle_lookup_impl("igText");
  c->r[0] = g_fmt, c->r[1] = n;
  text(c);
}

void BM_TextNative(benchmark::State &state) {
  headless_overlay &ov = overlay();
  ImGui::NewFrame();
  uint32_t n = 0;
  for (auto _ : state) {
    ImGui::Text("count %d", (int)n);
    if (++n % 1000 == 0) {
      ImGui::Render();
      ImGui::NewFrame();
    }
  }
  ImGui::Render();
  (void)ov;
}
BENCHMARK(BM_TextNative);

void BM_TextBridged(benchmark::State &state) {
  headless_overlay &ov = overlay();
  as_plugin_callback inside;
  g_fmt = gstr("count %d");
  ImGui::NewFrame();
  uint32_t n = 0;
  for (auto _ : state) {
    bridged_text(&ov.cpu, n);
    if (++n % 1000 == 0) {
      ImGui::Render();
      ImGui::NewFrame();
    }
  }
  ImGui::Render();
}
BENCHMARK(BM_TextBridged);

void plugin_ui(guest_cpu *c) {
  for (uint32_t i = 0; i < 500; i++) bridged_text(c, i);
}

void BM_Frame500Native(benchmark::State &state) {
  headless_overlay &ov = overlay();
  for (auto _ : state)
    ov.frame(false, [] {
      for (int i = 0; i < 500; i++) ImGui::Text("count %d", i);
    });
}
BENCHMARK(BM_Frame500Native)->Unit(benchmark::kMicrosecond);

void BM_Frame500Bridged(benchmark::State &state) {
  headless_overlay &ov = overlay();
  static uint32_t fn = guest_fn("bench:ui", plugin_ui);
  g_fmt = gstr("count %d");
  set_plugin_imgui(2, fn);
  for (auto _ : state) ov.frame();
  set_plugin_imgui(2, 0);
}
BENCHMARK(BM_Frame500Bridged)->Unit(benchmark::kMicrosecond);

// A button and a slider through their generated wrappers (the guest words as a plugin's call leaves them,
// the hot sync included) beside the same calls made natively, inside one window.
template <bool bridged>
void widgets(benchmark::State &state, const char *which) {
  headless_overlay &ov = overlay();
  as_plugin_callback inside;
  static uint32_t label = gstr("Press"), slider = gstr("value"), format = gstr("%.3f"), value = gmem(4);
  static float native_value;
  bool button = !strcmp(which, "button");
  host_fn fn = hle_lookup_impl(button ? "igButton" : "igSliderFloat");
  ImGui::NewFrame();
  ImGui::Begin("bench");
  uint32_t n = 0;
  for (auto _ : state) {
    if (bridged) {
      guest_cpu c = ov.cpu;
      if (button) {
        c.r[0] = label, c.r[1] = c.r[2] = 0;
      } else {
        c.r[0] = slider, c.r[1] = value, c.r[2] = fbits(0), c.r[3] = fbits(10);
        gput32(c.r[GUEST_SP], format), gput32(c.r[GUEST_SP] + 4, 0);
      }
      fn(&c);
    } else if (button) {
      benchmark::DoNotOptimize(ImGui::Button("Press", ImVec2(0, 0)));
    } else {
      benchmark::DoNotOptimize(ImGui::SliderFloat("value", &native_value, 0, 10, "%.3f", 0));
    }
    if (++n % 500 == 0) {
      ImGui::End();
      ImGui::Render();
      ImGui::NewFrame();
      ImGui::Begin("bench");
    }
  }
  ImGui::End();
  ImGui::Render();
}
void BM_ButtonNative(benchmark::State &state) { widgets<false>(state, "button"); }
void BM_ButtonBridged(benchmark::State &state) { widgets<true>(state, "button"); }
void BM_SliderFloatNative(benchmark::State &state) { widgets<false>(state, "slider"); }
void BM_SliderFloatBridged(benchmark::State &state) { widgets<true>(state, "slider"); }
BENCHMARK(BM_ButtonNative)->Repetitions(3);
BENCHMARK(BM_ButtonBridged)->Repetitions(3);
BENCHMARK(BM_SliderFloatNative)->Repetitions(3);
BENCHMARK(BM_SliderFloatBridged)->Repetitions(3);

// m_in of 64 live mirrors after `cycles` create/drop cycles at varying host addresses.
void BM_MirrorLookup(benchmark::State &state) {
  overlay();
  mirrors_reset();
  const uint32_t vec4 = (uint32_t)mtype_id("ImVec4");
  static ImVec4 live[64];
  static ImVec4 churn[4096];
  for (int64_t i = 0; i < state.range(0); i++) mirror_drop(mirror_new(&churn[i % 4096], vec4, 0, 0));
  uint32_t g[64];
  for (int i = 0; i < 64; i++) g[i] = mirror_of(&live[i], vec4, false);
  uint32_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m_in(g[k++ & 63], vec4));
  mirrors_reset();
}
BENCHMARK(BM_MirrorLookup)->Arg(0)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
