// The renderer's frame clock and its notes on menu 3D preview boxes, shared with the camera values of
// the patched game code (which read the clock and the boxes and write g_preview_cam_present).
#pragma once
#include <atomic>
#include <cstdint>

extern uint64_t g_present_count;           // frames presented so far
// Written by the render thread while the game thread's camera patch reads them, hence atomic.
extern std::atomic<float> g_preview_box_aspect[4];      // aspect of a preview box the renderer drew
extern std::atomic<uint64_t> g_preview_box_present[4];  // g_present_count when it last drew it
extern uint64_t g_preview_cam_present;     // g_present_count when a preview camera was last corrected

// The renderer's entries that the graphics API calls.
void backend_init();
void backend_execute(uint64_t list);                       // runs one command list (guest address)
void backend_present(void *picture);                       // presents the API texture record
void backend_pool_written(uint64_t address, uint64_t size);  // the game wrote that guest range
void renderer_sync();                                      // waits for everything submitted
uint64_t renderer_fence_seq();                             // the number covering all work recorded so far
void renderer_wait_seq(uint64_t seq);                      // waits for that submission (0: at once)
void backend_texture_destroyed(void *texture);              // a texture record is about to be freed
void backend_program_created(void *program);                // a program record got its shaders
void backend_desc_pool_destroyed(void *pool);               // a texture or sampler pool left the registry
