// Stand-ins for the plugin host's share of the overlay frame, until the plugin host lands: no plugin has
// ImGui windows, titles or menu sections (the bridge's own entry points are in imgui_bridge_calls.cpp).
#include "mods/forge_imgui.h"

bool forge_plugins_have(int) { return false; }  // stand-in until the plugin host lands
int forge_plugin_titles(char **, int) { return 0; }  // stand-in until the plugin host lands
