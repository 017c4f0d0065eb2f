// A fake renderer and plugin host for the headless runner: each submitted command list is read back by
// the test-side reader of the record format and described in one log line, and every present, pause
// step and plugin call is logged, so the test sees the records and the call order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvn/nvn_deps.h"
#include "nvn/nvn_frame.h"
#include "nvn/nvn_device.h"
#include "nvn/nvn_reader.h"
#include "shell/log.h"

namespace {

uint64_t s_seq;

// With VORN_FAKE_LISTS naming a folder, each list is also written there as one contiguous run of its
// records (calls inlined, jumps left out) ending in the end record: seeds for the executor's fuzz target.
void save_list(const read_result &list) {
  static const char *dir = getenv("VORN_FAKE_LISTS");
  if (!dir || !*dir || !list.error.empty()) return;
  std::string bytes;
  for (const read_record &r : list.records) {
    if (r.op == NVN_OP_JUMP || r.op == NVN_OP_CALL) continue;
    nvn_cmd h = {};
    h.op = r.op;
    h.length = (uint32_t)(NVN_CMD_HEADER + r.payload.size());
    memcpy(h.w, r.w, sizeof h.w);
    memcpy(h.f, r.f, sizeof h.f);
    bytes.append((const char *)&h, sizeof h);
    bytes.append((const char *)r.payload.data(), r.payload.size());
  }
  std::string path = std::string(dir) + "/list_" + std::to_string(s_seq);
  if (FILE *f = fopen(path.c_str(), "wb")) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

void fake_execute(uint64_t handle) {
  read_result list = read_list(handle);
  std::string ops;
  for (const read_record &r : list.records) {
    ops += (ops.empty() ? "" : ",") + std::to_string(r.op);
    if (r.op == NVN_OP_BIND_BLEND && r.payload.size() >= 8) {
      char t[40];
      snprintf(t, sizeof t, "[blend %02x%02x%02x%02x%02x%02x%02x%02x]", r.payload[0], r.payload[1], r.payload[2],
               r.payload[3], r.payload[4], r.payload[5], r.payload[6], r.payload[7]);
      ops += t;
    }
    if (r.op == NVN_OP_BIND_VERTEX_BUFFERS && r.payload.size() >= 16) {
      uint64_t range[2];
      memcpy(range, r.payload.data(), 16);
      ops += "[" + std::to_string(r.w[0]) + ":" + std::to_string(range[0]) + "+" + std::to_string(range[1]) + "]";
    }
    if (r.op == NVN_OP_SET_DEPTH_RANGES) {
      char t[48];
      snprintf(t, sizeof t, "[%g-%g]", r.f[0], r.f[1]);
      ops += t;
    }
    if (r.op == NVN_OP_DRAW_ELEMENTS) ops += "[" + std::to_string(r.w[3]) + "]";
    if (r.op == NVN_OP_DRAW_ARRAYS) {
      char t[48];
      snprintf(t, sizeof t, "[mode %llu:%llu+%llu]", (unsigned long long)r.w[0], (unsigned long long)r.w[1],
               (unsigned long long)r.w[2]);
      ops += t;
    }
    if (r.op == NVN_OP_CLEAR_COLOR && r.payload.size() >= 16) {
      float c[4];
      memcpy(c, r.payload.data(), 16);
      char t[80];
      snprintf(t, sizeof t, "[%g,%g,%g,%g]", c[0] * 255, c[1] * 255, c[2] * 255, c[3] * 255);
      ops += t;
    }
    if (r.op == NVN_OP_BIND_TEXTURES && r.payload.size() >= 8) {
      uint64_t handle;
      memcpy(&handle, r.payload.data(), 8);
      char t[48];
      snprintf(t, sizeof t, "[stage %llu:%llu %#llx]", (unsigned long long)r.w[0], (unsigned long long)r.w[1],
               (unsigned long long)handle);
      ops += t;
    }
    if (r.op == NVN_OP_FENCE_SYNC) nvn_sync_set_seq((uint32_t)r.w[0], s_seq + 1);
  }
  s_seq++;
  log_printf("[fake] execute %s%s%s\n", ops.c_str(), list.error.empty() ? "" : " error ", list.error.c_str());
  save_list(list);
}

struct install {
  install() {
    g_nvn_world.backend_init = [] { log_printf("[fake] backend_init\n"); };
    g_nvn_world.backend_execute = fake_execute;
    g_nvn_world.backend_present = [](void *p) { log_printf("[fake] present %p\n", p); };
    g_nvn_world.renderer_sync = [] { log_printf("[fake] finish %llu\n", (unsigned long long)s_seq); };
    g_nvn_world.renderer_fence_seq = [] { return s_seq; };
    g_nvn_world.renderer_wait_seq = [](uint64_t n) { log_printf("[fake] wait %llu\n", (unsigned long long)n); };
    // The plugin host's graphics hooks are logged, then run as in the program (the title's plugins).
    g_nvn_world.forge_nvn_device = [](uint32_t device) {
      log_printf("[fake] plugins device\n");
      forge_nvn_device(device);
    };
    g_nvn_world.forge_nvn_window_textures = [](uint32_t textures, int32_t n) {
      log_printf("[fake] plugins textures %d\n", n);
      forge_nvn_window_textures(textures, n);
    };
    g_nvn_world.forge_nvn_present = [](guest_cpu *cpu, uint32_t queue, uint32_t window, int32_t i) {
      log_printf("[fake] plugins present %d\n", i);
      forge_nvn_present(cpu, queue, window, i);
    };
    g_nvn_world.pause_frame = [](guest_cpu *, void (*again)(void *), void *frame) {
      log_printf("[fake] pause\n");
      again(frame);
    };
  }
} s_install;

}  // namespace
