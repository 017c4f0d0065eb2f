// Test helper for the bottom HUD: makes a Panels text and a Background the settings the module reads,
// and the list it places (its log lines go to the captured error stream).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include "ui/bottom_hud.h"

inline void use_panels(const char *text, int background = 1) {
  bottom_hud_settings s;
  bottom_hud_settings_get(&s);
  snprintf(s.panels, sizeof s.panels, "%s", text);
  s.background = background;
  bottom_hud_settings_set(s);
  testing::internal::CaptureStderr();
  bottom_hud_panels_check();
  bottom_hud_panels();
  testing::internal::GetCapturedStderr();
}
