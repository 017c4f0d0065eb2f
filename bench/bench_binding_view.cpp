// The binding diagram's costs: a cold fit (the layouts a binding change costs) for a keyboard with 40
// bound inputs and for a controller with a height limit, the same in a room the drawing fits only when
// drawn smaller (the scale search and the fit at its scale: reported, no goal; it runs once per change and
// only there), and a steady frame that draws the diagram, beside a frame of as many vertices drawn by
// ImGui's own draw-list calls (filled boxes, outlines and labels, as the diagram draws) in the same run.
// Goals: a cold fit within one 60 Hz frame (16.7 ms); a steady diagram frame no slower than that list
// frame. ImGui's demo window is there for scale only: it draws a small fraction of the diagram's vertices.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/binding_view_internal.h"
#include "ui/bv_context.h"

namespace {

void context() {
  static ImGuiContext *ctx = bv_context_create();
  (void)ctx;
}

struct Request {
  std::vector<std::string> labels;
  std::vector<BVAction> acts;
  std::vector<BVInput> inputs;
  BVParams p;
  Request(int kind, const std::vector<int> &codes, int lines, float max_height) {
    labels.reserve(codes.size() * lines);
    acts.reserve(codes.size() * lines);
    for (size_t i = 0; i < codes.size(); i++) {
      size_t first = acts.size();
      for (int j = 0; j < lines; j++) {
        labels.push_back("Action " + std::to_string(i) + "." + std::to_string(j));
        acts.push_back(BVAction{(int)(i * 4 + j), labels.back().c_str(), false});
      }
      inputs.push_back(BVInput{codes[i], &acts[first], lines, i % 11 == 5});
    }
    p.kind = kind;
    p.inputs = inputs.data();
    p.input_count = (int)inputs.size();
    p.max_height = max_height;
    for (int i = 0; i < 8; i++) p.colors[i] = 0xFF404040u + 0x101010u * (uint32_t)i;
  }
};

std::vector<int> keyboard_codes() {
  std::vector<bv::KeyDef> keys;
  bv::keyboard_keys(keys);
  std::vector<int> codes;
  for (size_t i = 0; codes.size() < 40; i += 2) codes.push_back(keys[i % keys.size()].scancode);
  return codes;
}

void BM_FitKeyboardCold(benchmark::State &state) {
  context();
  Request r(1, keyboard_codes(), 1, 0);
  for (auto _ : state) {
    bv::cache_reset();
    float w = bv_fit_width(r.p, 1200);
    benchmark::DoNotOptimize(bv_height(r.p, w));
  }
}
BENCHMARK(BM_FitKeyboardCold)->Unit(benchmark::kMillisecond);

void BM_FitControllerCold(benchmark::State &state) {
  context();
  const std::vector<int> codes = {8256, 8257, 8201, 8202, 8199, 8200, 8264, 8265,
                                  8203, 8204, 8205, 8206, 8192, 8193, 8194, 8195};
  Request r(0, codes, 3, 400);
  for (auto _ : state) {
    bv::cache_reset();
    float w = bv_fit_width(r.p, 1200);
    benchmark::DoNotOptimize(bv_height(r.p, w));
  }
}
BENCHMARK(BM_FitControllerCold)->Unit(benchmark::kMillisecond);

// The same in a room no width brings the drawing within (arg: kind), as above the settings panel on a
// tall narrow screen: the font scale at which it fits and the fit at that scale.
void BM_FitScaleCold(benchmark::State &state) {
  context();
  int kind = (int)state.range(0);
  const std::vector<int> pad = {8256, 8257, 8201, 8202, 8199, 8200, 8264, 8265,
                                8203, 8204, 8205, 8206, 8192, 8193, 8194, 8195};
  Request r(kind, kind ? keyboard_codes() : pad, kind ? 1 : 3, 300);
  float scale = 1;
  for (auto _ : state) {
    bv::cache_reset();
    scale = bv_fit_scale(r.p, 700);
    BVParams q = r.p;
    q.font_size *= scale;
    benchmark::DoNotOptimize(bv_height(q, bv_fit_width(q, 700)));
  }
  state.counters["scale"] = scale;
}
BENCHMARK(BM_FitScaleCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

template <class F>
void frame(F body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("diagram", nullptr, ImGuiWindowFlags_NoDecoration);
  body();
  ImGui::End();
  ImGui::Render();
}

// The steady diagram's frame (its vertex count is the list frame's target).
struct Steady {
  Request r{1, keyboard_codes(), 1, 0};
  float w, h;
  Steady() {
    r.p.focus_code = r.inputs[3].code;
    ImGui::GetIO().MousePos = ImVec2(300, 300);
    w = bv_fit_width(r.p, 1200), h = bv_height(r.p, w);
  }
  void draw() {
    frame([&] { benchmark::DoNotOptimize(bv_draw("##bv", w, h, r.p)); });
  }
};

// Arg 1: the steady parts copied from frame to frame as the program draws them; 0: every part tessellated
// anew each frame, for comparison.
void BM_DrawSteady(benchmark::State &state) {
  context();
  bv::draw_pieces(state.range(0) != 0);
  Steady d;
  for (auto _ : state) d.draw();
  state.counters["vertices"] = (double)ImGui::GetDrawData()->TotalVtxCount;
  bv::draw_pieces(true);
}
BENCHMARK(BM_DrawSteady)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// As many vertices as the diagram's frame, from ImGui's list calls alone: a box, its outline and a label
// per input until the count is reached.
void BM_ListFrameSameVertices(benchmark::State &state) {
  context();
  Steady d;
  d.draw();
  const int target = ImGui::GetDrawData()->TotalVtxCount;
  for (auto _ : state)
    frame([&] {
      ImDrawList *dl = ImGui::GetWindowDrawList();
      ImVec2 o = ImGui::GetCursorScreenPos();
      char label[32];
      for (int i = 0; dl->VtxBuffer.Size < target; i++) {
        ImVec2 a(o.x + (float)(i % 12) * 96, o.y + (float)(i / 12 % 40) * 24), b(a.x + 90, a.y + 20);
        dl->AddRectFilled(a, b, 0xFF404040u + (uint32_t)(i % 8) * 0x101010u, 3.0f);
        dl->AddRect(a, b, 0xFFA0A0A0u, 3.0f);
        snprintf(label, sizeof label, "Action %d.0", i);
        dl->AddText(ImVec2(a.x + 4, a.y + 3), 0xFFFFFFFFu, label);
      }
    });
  state.counters["vertices"] = (double)ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_ListFrameSameVertices)->Unit(benchmark::kMicrosecond);

void BM_EmptyFrame(benchmark::State &state) {
  context();
  for (auto _ : state) frame([] {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_DemoWindowFrame(benchmark::State &state) {
  context();
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::ShowDemoWindow();
    ImGui::Render();
  }
  state.counters["vertices"] = (double)ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_DemoWindowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
