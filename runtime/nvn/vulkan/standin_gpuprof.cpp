// The GPU profile's marks until the profile is built: the texts the renderer's stages give are dropped.
#include "nvn/vulkan/draw_rules.h"

void vk_gpuprof_mark(const char *) {}
void vk_gpuprof_note(const char *) {}
