// The command-list executor: the renderer's copy of the console GPU state that the state records fill,
// and the walk over a submitted list's records. The draw, pass and clear stages read `st`; only the walk
// (under the renderer lock) writes it.
#pragma once
#include <cstdint>

#include "nvn/nvn_records.h"

struct nvn_state {
  uint64_t color[8];  // texture record addresses as the list names them: looked up live at each use
  nvn_view_copy color_view[8];
  uint8_t color_has_view[8];
  uint32_t ncolor;
  uint64_t depth;
  nvn_view_copy depth_view;
  uint8_t depth_has_view;
  uint8_t targets_changed;
  uint64_t program;
  uint64_t blend[8];
  uint32_t channel_mask;
  uint32_t color_state;
  uint64_t depth_stencil;
  uint8_t multisample[24];
  uint32_t polygon;
  float polygon_offset[3];
  uint32_t vertex_attribs[16];
  uint32_t nvertex_attribs;
  uint64_t vertex_streams[16];
  uint32_t nvertex_streams;
  uint8_t vertex_buffers[16][16];
  uint8_t uniform_buffers[6][18][16];
  uint8_t storage_buffers[6][16][16];
  uint64_t textures[6][32];
  uint64_t images[6][8];
  uint64_t texture_pool;
  uint64_t sampler_pool;
  float viewports[16][4];
  int32_t scissors[16][4];
  float depth_ranges[16][2];
  float blend_color[4];
  uint32_t stencil_ref[2];
  uint32_t stencil_write_mask[2];
  uint32_t stencil_value_mask[2];
  uint8_t restart_enable;
  uint8_t depth_clamp_on;
  uint32_t restart_index;
  float alpha_ref;
  uint64_t copy_row_stride;
  uint64_t copy_image_stride;
};
extern nvn_state st;
extern uint64_t cur_rec;  // guest address of the record being executed

// Resets `st` to its defaults (start-up only: the state carries over between lists and frames).
void vk_exec_init();
// Executes the records from guest address `addr`; `depth` is 0 for a submitted list.
void exec_list(uint64_t addr, int depth);
// Records executed by the last exec_list at depth 0 (jumps and nested records included).
uint64_t exec_records_run();
