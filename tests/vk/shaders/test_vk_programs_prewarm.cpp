// Shader prewarm: programs the game creates are translated and compiled in the background, once each;
// a program without a fragment stage is left alone; the progress reports done when all are finished,
// and a later draw of a prewarmed program finds it in the cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "shell/config.h"
#include "vk/vk_fixture.h"
#include "vk/vk_programs.h"

namespace {

int prewarm_twice() {
  nvn_program po = test_program();
  nvn_program vertex_only = po;
  vertex_only.stage_mask = 1;
  progcache_open();
  backend_program_created(&vertex_only);
  backend_program_created(&po);
  backend_program_created(&po);
  uint64_t done = 0, created = 0;
  while (shader_prewarm_progress(&done, &created)) std::this_thread::yield();
  CHILD_CHECK(created == 2 && done == 2);
  translation_key k = {};
  k.form = 1;
  vk_program *p = get_program(&po, k, k);
  CHILD_CHECK(p && stat_prog_cached.load() == 1);  // the prewarm's record, found by content
  CHILD_CHECK(await_build(p->status, p, 30000000000ull, 1));
  return 0;
}

TEST(VkPrewarm, OncePerProgramAndOnlyWithBothStages) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.env = {"VORN_NO_PIPELIST=1"};
  child_result r = vk_run(dir, c, prewarm_twice);
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[shader] prewarm: 1 programs translated, 1 already cached, 0 failed, ")) << r.output;
}

// With VORN_SYNC_SHADERS the prewarm is off: nothing is counted.
TEST(VkPrewarm, OffWithSyncShaders) {
  child_result r = run_child([] {
    setenv("VORN_SYNC_SHADERS", "1", 1);
    g_config.ShaderPrewarm = 1;  // the setting alone would turn it on
    nvn_program po = test_program();
    backend_program_created(&po);
    uint64_t done = 0, created = 0;
    return !shader_prewarm_progress(&done, &created) && created == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}


// A one-record pipelines.list for the test program, keyed by its code hashes as a fresh installation
// has it; `flip_y` goes into the record's vertex key (a render state the prewarm's empty keys lack).
void write_list(const std::string &list_path, const nvn_program &po, uint8_t flip_y) {
  uint64_t hashes[2] = {code_hash(po.stages[0].code, po.stages[0].code_size),
                        code_hash(po.stages[1].code, po.stages[1].code_size)};
  std::string r(840, '\0');
  memcpy(&r[0], "PPL1", 4);
  memcpy(&r[8], hashes, 16);
  r[24 + 48] = 1;  // form byte of both keys
  r[76 + 48] = 1;
  r[24 + 41] = (char)flip_y;
  uint32_t words[][2] = {{128, VK_FORMAT_R8G8B8A8_UNORM}, {184, 1}, {188, 1}, {168 + 616, 0xf}};
  for (auto &w : words) memcpy(&r[w[0]], &w[1], 4);
  r[168 + 650] = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  r[168 + 651] = 1;
  std::string h("VORNPL1\0", 8);
  h.resize(24);
  uint32_t hw[4] = {52, 672, 840, 1};
  memcpy(&h[8], hw, 16);
  write_file(list_path, h + r);
  setenv("VORN_PIPELIST", list_path.c_str(), 1);
}

// The list's record is unknown at load; the prewarm meets the program and the executor takes the match.
bool prewarm_meets_list(const std::string &list_path, nvn_program &po, uint8_t flip_y) {
  write_list(list_path, po, flip_y);
  progcache_open();
  if (plist_left != 1) return false;
  backend_program_created(&po);
  uint64_t done = 0, created = 0;
  while (shader_prewarm_progress(&done, &created)) std::this_thread::yield();
  plist_drain_matches();
  return plist_left == 0;
}

// The record is attached to the program the prewarm made, which was left in the cache (nobody drew it):
// it is loaded for the record, and the record's pipeline built.
int list_meets_prewarm(const std::string &list_path) {
  nvn_program po = test_program();
  CHILD_CHECK(prewarm_meets_list(list_path, po, 0));
  pipeline_entry *e = nullptr;
  int entries = 0;
  for (const pipe_slot &s : pipe_tab)
    if (s.entry) e = s.entry, entries++;
  CHILD_CHECK(entries == 1);
  CHILD_CHECK(await_build(e->status, e, 30000000000ull, 1) && e->pipeline);
  CHILD_CHECK(!((vk_program *)e->state.program)->from_list);
  return 0;
}

TEST(VkPrewarm, ListRecordsAttachWhenThePrewarmMeetsTheirProgram) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  std::string path = dir / "pipelines.list";
  child_result r = vk_run(dir, c, [&] { return list_meets_prewarm(path); });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line(": 1 pipelines, 0 new to build now, 1 when the prewarm meets their programs")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] pipeline list: every program met")) << r.output;
}

// A record whose keys name a program the run has not met (the prewarm made the one with empty keys):
// the match makes that program from the prewarm's code and the record's keys, translates and compiles
// it, and builds the record's pipeline, before any draw asks for it.
int list_makes_its_program(const std::string &list_path) {
  nvn_program po = test_program();
  CHILD_CHECK(prewarm_meets_list(list_path, po, 1));
  uint64_t hashes[2] = {code_hash(po.stages[0].code, po.stages[0].code_size),
                        code_hash(po.stages[1].code, po.stages[1].code_size)};
  translation_key vk = {}, fk = {};
  vk.form = fk.form = 1;
  vk.flip_y = 1;
  uint64_t ck = prog_content_key(hashes, vk, fk);
  prog_slot *s = prog_probe(progcache_tab, ck);
  CHILD_CHECK(s && s->key == ck && s->program && s->program->from_list && !s->program->requested);
  CHILD_CHECK(await_build(s->program->status, s->program, 30000000000ull, 1));
  pipeline_entry *e = nullptr;
  for (const pipe_slot &ps : pipe_tab)
    if (ps.entry) e = ps.entry;
  CHILD_CHECK(e && e->state.program == (uint64_t)(uintptr_t)s->program);
  CHILD_CHECK(await_build(e->status, e, 30000000000ull, 1) && e->pipeline);
  // The draw that asks for it later finds it by content, ready.
  vk_program *drawn = get_program(&po, vk, fk);
  CHILD_CHECK(drawn == s->program && stat_prog_cached.load() == 1);
  return 0;
}

TEST(VkPrewarm, ListRecordsOfUnmetProgramsMakeThem) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  std::string path = dir / "pipelines.list";
  child_result r = vk_run(dir, c, [&] { return list_makes_its_program(path); });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] pipeline list: every program met")) << r.output;
  EXPECT_TRUE(r.has_line("[shader] prewarm: 1 programs translated, 0 already cached, 0 failed")) << r.output;
}

}  // namespace
