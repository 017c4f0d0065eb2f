// Stand-ins for the plugin host's share of the overlay frame, until the plugin host lands: no plugin has
// ImGui windows, titles or menu sections.
#include "mods/forge_imgui.h"

bool forge_plugins_have(int) { return false; }  // stand-in until the plugin host lands
int forge_plugin_titles(char **, int) { return 0; }  // stand-in until the plugin host lands
void forge_imgui_init(guest_cpu *) {}  // stand-in until the plugin host lands
void forge_imgui_run(guest_cpu *, int) {}  // stand-in until the plugin host lands
