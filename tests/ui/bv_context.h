// A Dear ImGui 1.86 context of its own with the built-in font at 13 px (ProggyClean: 7 px a character),
// a 1280 x 720 display and no ini file: what the binding diagram's tests and benchmark measure text with.
#pragma once
#include <imgui.h>

inline ImGuiContext *bv_context_create() {
  ImGuiContext *ctx = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.Fonts->AddFontDefault();
  unsigned char *px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60;
  return ctx;
}
