// Command buffers: the host record behind each guest command-buffer object and the placement of
// command records in the game's own command memory.
#pragma once
#include <cstdint>

#include "nvn/nvn_records.h"

struct guest_cpu;

// Places one record of `op` with `payload` bytes after its header: zeroes the whole record (header,
// payload and alignment bytes), fills opcode and length and returns it. When the block has no room for
// it plus the 88-byte reserve, asks the game's memory callback (at most twice, r0-r15 saved and
// restored); with no room after that the fatal stop. Null when the record would be absurdly large
// (refused with a log line) or the command buffer was finalized inside its own callback.
nvn_cmd *nvn_rec(guest_cpu *cpu, nvn_cmdbuf *cb, uint32_t op, uint64_t payload);

// API limits on what one call may name; larger counts are capped with a log line.
enum : uint32_t {
  NVN_MAX_VERTEX_ATTRIBS = 16,
  NVN_MAX_VERTEX_STREAMS = 16,
  NVN_MAX_VERTEX_BUFFERS = 16,
  NVN_MAX_UNIFORM_BUFFERS = 18,
  NVN_MAX_STORAGE_BUFFERS = 16,
  NVN_MAX_TEXTURES = 32,
  NVN_MAX_IMAGES = 8,
  NVN_MAX_VIEWPORTS = 16,
  NVN_MAX_COLOR_TARGETS = 8,
  NVN_MAX_UNIFORM_UPDATE = 65536,
  NVN_MAX_PAYLOAD = 1u << 24,  // no record of any call comes near it
};

// The process-wide copy strides that opcode 58 captures.
uint64_t nvn_copy_row_stride();
uint64_t nvn_copy_image_stride();
