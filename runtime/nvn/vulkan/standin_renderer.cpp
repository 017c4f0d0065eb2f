// The renderer's entry points, stages and frame words that later renderer stages build, and what
// backend_init and its exit path use of the engine modules until they are built. Each call logs that it
// is not built yet, so the start-up order can be read from the log.
#include <cstring>

#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/standin_stages.h"
#include "shell/log.h"

uint64_t g_present_count;          // stand-in until the present stage lands
uint64_t g_preview_cam_present;    // stand-in until the present stage lands


// The graphics API's entries into the later stages.
void backend_pool_written(uint64_t, uint64_t) {}
