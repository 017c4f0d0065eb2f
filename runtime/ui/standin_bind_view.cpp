// Stand-in for the binding editor's diagram: the room it is given stays empty.
#include <imgui.h>

#include <algorithm>

#include "game/standin_record.h"
#include "ui/settings_internal.h"

namespace sp {

void draw_bind_view(float width, float height_limit, bool) {  // stand-in until the binding editor view lands
  standin_record("draw_bind_view");
  ImGui::Dummy(ImVec2(std::max(width, 1.0f), std::max(std::min(height_limit, ImGui::GetFontSize()), 1.0f)));
}

}  // namespace sp
