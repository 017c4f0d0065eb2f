/* A Forge test plugin that draws through the ImGui bridge: compiled against the plugins' ImGui
   declarations, it takes a block from the title's heap through the allocation functions its ImGui set-up
   is given and frees it again, then draws its free window's texts every frame. Its counters tell the
   host's tests what ran. */
#include "imgui_guest.h"

ImGuiContext *fi_context;
unsigned fi_block, fi_block_word;
int fi_inits, fi_renders;

void forge_onLoad(unsigned char *info) {
  static const char name[] = "ImGui Plugin";
  info[0] = 2, info[1] = 0, info[2] = 0, info[3] = 0;
  for (int i = 0; i < (int)sizeof name; i++) info[6 + i] = (unsigned char)name[i];
}

void forge_onImGuiInit(ImGuiContext *context, ImGuiMemAllocFunc alloc, ImGuiMemFreeFunc release) {
  fi_inits++;
  fi_context = context;
  unsigned *block = alloc(24, 0);
  fi_block = (unsigned)block;
  if (block) {
    block[5] = 0x1234abcd;
    fi_block_word = block[5];
    release(block, 0);
  }
}

void forge_onImGuiFreeRender(void) {
  ImVec4 colour = {1.0f, 0.5f, 0.0f, 1.0f};
  fi_renders++;
  igText("count %d", fi_renders);
  igTextColored(colour, "%.2f m", 3.25);
}
