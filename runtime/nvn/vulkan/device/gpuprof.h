// The developer's GPU profile: on request, timestamps of every submission and pass over the next two
// presented frames, printed as a timeline with the GPU's idle gaps and the CPU's submit times.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

// Set by the debug channel; taken at the next present while no profile runs.
extern std::atomic<int> g_gpuprof_request;
// Text the draw path may append for the next pass mark (emptied when a pass takes it).
extern char gp_pass_note[128];

bool gp_running();
// Counts one more pass of the running profile; its number.
int gp_count_pass();
// A bottom-of-pipe mark (kind 0) with a printf-style label, while a profile runs and room is left.
void gp_mark(VkCommandBuffer cb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A point mark at the current command buffer and a note for the next pass mark (the draw rules' texts).
void vk_gpuprof_mark(const char *label);
void vk_gpuprof_note(const char *note);
// Submission marks: 1 start (top of pipe, into `cb`, the command buffer being begun), 2 end, 3 end of
// the present submission (into `cb`), 4 CPU submit time, 5 CPU submit time of the present submission.
void gp_submission(int kind, VkCommandBuffer cb);
// Once per present: ends a profile after its second frame and prints it, or starts a requested one.
void vk_gpuprof_frame();
