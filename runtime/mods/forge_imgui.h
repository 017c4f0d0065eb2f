// What the overlay frame asks of the plugin host: whether plugins draw ImGui windows of their own, their
// titles, and the plugins' ImGui set-up and callbacks (mode 1 the plugin menu's sections, 2 free windows).
#pragma once

struct guest_cpu;

bool forge_plugins_have(int kind);
int forge_plugin_titles(const char **titles, int max);
void forge_imgui_init(guest_cpu *ctx);
void forge_imgui_run(guest_cpu *ctx, int mode);
