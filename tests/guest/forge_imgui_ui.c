/* A Forge test plugin that builds a window through the ImGui bridge in 1.92.8's forms: a button in its
   own colour (set in the style by 1.92.8's colour index), a slider, a text input with a callback, a combo
   with an item getter, a plot with a value getter, a list clipper, a rectangle with a thickness and a
   corner flag, a font loaded from the game's files, and one refused frame call. */
#include "imgui_guest_fns.h"

int fu_renders, fu_input_calls, fu_item_calls, fu_value_calls, fu_rows, fu_newframe;
unsigned fu_font;
float fu_value = 2.5f;
char fu_text[64] = "hello";
int fu_current = 1;

void forge_onLoad(unsigned char *info) {
  static const char name[] = "ImGui UI Plugin";
  info[0] = 2, info[1] = 0, info[2] = 0, info[3] = 0;
  for (int i = 0; i < (int)sizeof name; i++) info[6 + i] = (unsigned char)name[i];
}

void forge_onImGuiInit(ImGuiContext *context, ImGuiMemAllocFunc alloc, ImGuiMemFreeFunc release) {
  ImGuiIO *io = igGetIO_Nil();
  fu_font = (unsigned)ImFontAtlas_AddFontFromFileTTF(io->Fonts, "app:/nativeNX/forge/fonts/DejaVuSans.ttf", 16.0f,
                                                     0, 0);
}

static int on_text(ImGuiInputTextCallbackData *data) {
  fu_input_calls++;
  return 0;
}
static const char *item(void *user, int idx) {
  static const char *const names[] = {"zero", "one", "two", "three"};
  fu_item_calls++;
  return idx >= 0 && idx < 4 ? names[idx] : 0;
}
static float wave(void *data, int idx) {
  static const float values[8] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 1.5f, 1.0f, 0.5f};
  fu_value_calls++;
  return values[idx & 7];
}

void forge_onImGuiFreeRender(void) {
  static const ImVec4 red = {0.8f, 0.1f, 0.1f, 1.0f};
  fu_renders++;
  igGetStyle()->Colors[ImGuiCol_Button] = red;
  if (fu_renders == 1) igNewFrame();
  igSetNextWindowPos((ImVec2){40.0f, 30.0f}, ImGuiCond_Always, (ImVec2){0.0f, 0.0f});
  igSetNextWindowSize((ImVec2){400.0f, 500.0f}, ImGuiCond_Always);
  igBegin("Plugin UI", 0, 0);
  igButton("Press", (ImVec2){0.0f, 0.0f});
  igSliderFloat("value", &fu_value, 0.0f, 10.0f, "%.2f", 0);
  if (fu_renders == 1) igSetKeyboardFocusHere(0);
  igInputText("text", fu_text, sizeof fu_text, ImGuiInputTextFlags_CallbackAlways, on_text, 0);
  igCombo_FnStrPtr("combo", &fu_current, item, 0, 4, -1);
  igPlotLines_FnFloatPtr("plot", wave, 0, 16, 0, 0, __FLT_MAX__, __FLT_MAX__, (ImVec2){0.0f, 40.0f});
  ImGuiListClipper *clip = ImGuiListClipper_ImGuiListClipper();
  ImGuiListClipper_Begin(clip, 100, -1.0f);
  fu_rows = 0;
  while (ImGuiListClipper_Step(clip))
    for (int i = clip->DisplayStart; i < clip->DisplayEnd; i++) {
      igText("row %d", i);
      fu_rows++;
    }
  ImGuiListClipper_End(clip);
  ImGuiListClipper_destroy(clip);
  ImDrawList_AddRect(igGetWindowDrawList(), (ImVec2){50.0f, 40.0f}, (ImVec2){200.0f, 120.0f}, 0xFF00FF00u, 6.0f, 3.0f,
                     ImDrawFlags_RoundCornersTopLeft);
  igEnd();
}
