// A Dear ImGui 1.86 context with the built-in font at 13 px (ProggyClean: monospace, 7 px a character at
// 13 px, so chip widths can be worked by hand) and requests for the binding diagram built by the test.
#pragma once
#include <gtest/gtest.h>
#include <imgui.h>

#include <deque>
#include <string>
#include <vector>

#include "ui/binding_view_internal.h"
#include "ui/bv_context.h"

struct BvRequest {
  struct Bind {
    int code;
    std::vector<std::string> labels;
    bool conflict = false;
    int first_target = 0;
  };
  std::deque<std::string> texts;  // labels stay in place
  std::vector<std::vector<BVAction>> actions;
  std::vector<BVInput> inputs;
  BVParams p;

  BvRequest(int kind, const std::vector<Bind> &binds, float max_height = 0) {
    p.kind = kind;
    p.max_height = max_height;
    p.colors[BV_SURFACE] = 0xFF201810;
    p.colors[BV_LINE] = 0xFF807060;
    p.colors[BV_BOUND] = 0xFF40C0E0;
    p.colors[BV_TEXT] = 0xFFF0F0F0;
    p.colors[BV_FOCUS] = 0xFF30A0FF;
    p.colors[BV_ACCENT] = 0xFF00E0FF;
    p.colors[BV_CONFLICT] = 0xFF3030E0;
    p.colors[BV_HELD] = 0xFF40FF40;
    actions.reserve(binds.size());
    for (const Bind &b : binds) {
      std::vector<BVAction> a;
      for (size_t i = 0; i < b.labels.size(); i++) {
        texts.push_back(b.labels[i]);
        a.push_back(BVAction{b.first_target + (int)i, texts.back().c_str(), false});
      }
      actions.push_back(a);
      inputs.push_back(BVInput{b.code, nullptr, (int)b.labels.size(), b.conflict});
    }
    for (size_t i = 0; i < inputs.size(); i++) inputs[i].actions = actions[i].data();
    p.inputs = inputs.data();
    p.input_count = (int)inputs.size();
  }
  BvRequest(const BvRequest &) = delete;
};

struct BvTest : testing::Test {
  static ImGuiContext *ctx;
  static void SetUpTestSuite() { ctx = bv_context_create(); }
  static void TearDownTestSuite() {
    ImGui::DestroyContext(ctx);
    ctx = nullptr;
  }
  void SetUp() override {
    ImGui::SetCurrentContext(ctx);
    bv::cache_reset();
  }
  // One frame: a window at (0, 0) filling the display without padding, the body inside it.
  template <class F>
  void frame(F body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("diagram", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
  }
};
inline ImGuiContext *BvTest::ctx;
