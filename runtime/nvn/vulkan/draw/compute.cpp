// Compute dispatches (see compute.h). Entries live for the run: the game has a handful of compute
// shaders, and the table only keeps the first 256 code addresses; a shader beyond them gets an entry made
// anew at each dispatch, as the console would still run it.
#include "nvn/vulkan/draw/compute.h"

#include <cstring>

#include "nvn/nvn_live.h"
#include "nvn/nvn_program.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/draw/stage_binding.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

cs_entry g_cs_tab[CS_TAB_MAX];
uint32_t g_cs_n;
std::atomic<uint64_t> stat_dispatches;

namespace {

vk_compute *find_entry(uint64_t code) {
  for (uint32_t k = 0; k < g_cs_n; k++)
    if (g_cs_tab[k].code == code) return g_cs_tab[k].compute;
  return nullptr;
}

// Translates a new entry's code and queues its pipeline build; a failed translation leaves the entry
// failed, so the dispatches of that code are dropped without translating it again.
void start_entry(vk_compute *c, uint64_t code, uint64_t size) {
  c->result = translate_compute(code, size);
  if (!c->result->text) {
    log_printf("[compute] translate failed: %s (code %llx)\n", c->result->error, (unsigned long long)code);
    set_status(c->prog.status, PROG_FAILED);
    return;
  }
  if (c->result->uses_gmem) log_printf("[compute] %llx uses global memory (not available: zeros)\n", (unsigned long long)code);
  // The program record gives no workgroup size: one invocation per group.
  for (uint32_t &l : c->local_size) l = 1;
  vk_run_job(build_compute, c);
}

}  // namespace

void dispatch_compute(uint64_t x, uint64_t y, uint64_t z) {
  const nvn_program *po = (const nvn_program *)nvn_live_find(NVN_KIND_PROGRAM, st.program);
  if (!x || !y || !z || !po) return;
  const nvn_program_stage &cs = po->stages[NVN_STAGE_COMPUTE];
  if (!(po->stage_mask & (1u << NVN_STAGE_COMPUTE))) {
    stat_skipped++;
    return;
  }
  // Counts past the device's limits cannot be recorded (Vulkan leaves such a dispatch undefined).
  const uint32_t *max = g_vk.props.limits.maxComputeWorkGroupCount;
  if (x > max[0] || y > max[1] || z > max[2]) {
    if (LOG_FIRST_TIME()) log_printf("[compute] dispatch %llux%llux%llu beyond the device's limits: dropped\n",
                                     (unsigned long long)x, (unsigned long long)y, (unsigned long long)z);
    return;
  }
  vk_compute *c = find_entry(cs.code);
  if (!c) {
    c = new vk_compute();
    if (g_cs_n < CS_TAB_MAX) g_cs_tab[g_cs_n++] = {cs.code, c};
    start_entry(c, cs.code, cs.code_size ? cs.code_size : PROG_CODE_DEFAULT);
  }
  if (!await_build(c->prog.status, c, 0, g_present_count)) {
    skip_draw(stat_skip_pipe, g_present_count);
    return;
  }
  vk_end_pass();
  st.targets_changed = 1;
  stage_resolve_sampled(NVN_STAGE_COMPUTE, c->result);
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  // A dispatch samples with the plain anisotropy and has no render targets to take copies of.
  draw_aniso = 1;
  nfeedback = 0;
  vk_program &p = c->prog;
  VkDescriptorSet set = stage_set(p.binding_count, p.bindings, p.set_layouts[0], 0, NVN_STAGE_COMPUTE, c->result,
                                  (uint32_t)x, (uint32_t)y, (uint32_t)z);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c->pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set, 0, nullptr);
  vkCmdDispatch(cb, (uint32_t)x, (uint32_t)y, (uint32_t)z);
  stat_dispatches++;
}
