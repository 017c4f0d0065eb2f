// What the settings panel's tests and benchmarks share: a headless ImGui 1.86 context with its built-in
// font atlas built, and a user folder of their own (settings file, mods and cheats folders) in the
// environment the panel's stores read.
#pragma once
#include <imgui.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "support/child.h"

// A fresh context (the old one, if any, destroyed) with a display of w x h and no ini file.
inline void settings_imgui_context(float w, float h) {
  if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(w, h);
  io.DeltaTime = 1.0f / 60;
  unsigned char *pixels;
  int pw, ph;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &pw, &ph);
}

// VORN_CONFIG, VORN_MODS_DIR, VORN_CHEATS_DIR and VORN_SAVE_DIR (where the Friends tab's friend code is
// kept) inside the folder, the settings file holding `ini`.
inline void settings_user_folder(const temp_dir &t, const std::string &ini) {
  write_file(t / "vornrecomp.ini", ini);
  mkdir((t / "mods").c_str(), 0755);
  mkdir((t / "cheats").c_str(), 0755);
  setenv("VORN_CONFIG", (t / "vornrecomp.ini").c_str(), 1);
  setenv("VORN_MODS_DIR", (t / "mods").c_str(), 1);
  setenv("VORN_CHEATS_DIR", (t / "cheats").c_str(), 1);
  setenv("VORN_SAVE_DIR", (t / "save").c_str(), 1);
}
inline void settings_user_folder_end() {
  unsetenv("VORN_CONFIG");
  unsetenv("VORN_MODS_DIR");
  unsetenv("VORN_CHEATS_DIR");
  unsetenv("VORN_SAVE_DIR");
}
