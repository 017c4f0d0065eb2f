// The binding diagram's pointer wish, handed on by the overlay's frame after it is built (the diagram sets
// the hand and not-allowed shapes on the main thread).
#pragma once
#include <imgui.h>

void bv_cursor_publish(ImGuiMouseCursor cursor);
