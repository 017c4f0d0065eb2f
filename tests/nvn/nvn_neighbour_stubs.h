// For the programs that build the graphics API sources on their own (ThreadSanitizer, libFuzzer): the
// renderer, plugin-host and pause entries the sources call, as stand-ins that do nothing. Include it in
// exactly one file of such a program.
#pragma once
#include <cstdint>

struct guest_cpu;

void backend_init() {}
void backend_execute(uint64_t) {}
void backend_present(void *) {}
void backend_pool_written(uint64_t, uint64_t) {}
void renderer_sync() {}
uint64_t renderer_fence_seq() { return 3; }
void renderer_wait_seq(uint64_t) {}
void forge_nvn_device(uint32_t) {}
void forge_nvn_window_textures(uint32_t, int32_t) {}
void forge_nvn_present(guest_cpu *, uint32_t, uint32_t, int32_t) {}
void pause_frame(guest_cpu *, void (*again)(void *), void *frame) { again(frame); }
void backend_texture_destroyed(void *) {}
void backend_program_created(void *) {}
void backend_desc_pool_destroyed(void *) {}
