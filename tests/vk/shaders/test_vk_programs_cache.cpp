// The program disk cache: files built here byte by byte from the file format (not from the code's
// records), damaged in the ways a crash or another build leaves them, are cut at the last good record;
// and two runs of this program on lavapipe, the first translating and writing the cache, the second
// finding the programs there (status cached) and rebuilding them from the stored texts when drawn.
#include "vk/spirv_seal.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/contract.h"
#include "nvn/maxwell/maxwell.h"
#include "nvn/maxwell/maxwell_asm.h"
#include "nvn/nvn_program.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "support/child.h"
#include "vk/vk_fixture.h"
#include "vk/vk_programs.h"

namespace {

void put32(std::string &s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }
void put64(std::string &s, size_t at, uint64_t v) { memcpy(&s[at], &v, 8); }

std::string header(uint64_t version) {
  std::string h("VORNPRG\0", 8);
  h.resize(16);
  put64(h, 8, version);
  return h;
}

std::string record(uint64_t content_key, uint64_t src_offset, uint32_t vs_len, uint32_t fs_len) {
  std::string r(3512, '\0');
  memcpy(&r[0], "PRG1", 4);
  put32(r, 4, 3512);
  put64(r, 8, content_key);
  put64(r, 32, 0x1000);
  put64(r, 40, 0x2000);
  put64(r, 3496, src_offset);
  put32(r, 3504, vs_len);
  put32(r, 3508, fs_len);
  return r;
}

long size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

int cached_programs() {
  int n = 0;
  for (const prog_slot &s : progcache_tab) n += s.program && s.program->status.load() == PROG_CACHED;
  return n;
}

struct damage {
  const char *name;
  int bad_record;  // index of the damaged record among four, -1 none
  void (*harm)(std::string &bin, std::string &rec);
  int programs;    // read back
  long bin_size;   // programs.bin after opening
};

TEST(VkProgramCache, DamagedFilesAreCutAtTheLastGoodRecord) {
  const long R = 3512;
  damage cases[] = {
      {"whole", -1, nullptr, 4, 16 + 4 * R},
      {"wrong magic", -1, [](std::string &bin, std::string &) { bin[0] = 'X'; }, 0, 16},
      {"foreign build id", -1,
       [](std::string &bin, std::string &) {
         uint64_t one = 1;
         put64(bin, 8, hash_words(hash_words(3512, &one, 8), "0123456789abcdef", 16));
       },
       0, 16},
      {"truncated record", 3, [](std::string &, std::string &rec) { rec.resize(1000); }, 3, 16 + 3 * R},
      {"wrong tag", 1, [](std::string &, std::string &rec) { rec[0] = 'Q'; }, 1, 16 + R},
      {"wrong size word", 2, [](std::string &, std::string &rec) { put32(rec, 4, 3511); }, 2, 16 + 2 * R},
      {"oversized text", 2, [](std::string &, std::string &rec) { put32(rec, 3504, 0x1000001); }, 2, 16 + 2 * R},
      {"texts past the end", 1, [](std::string &, std::string &rec) { put64(rec, 3496, 95); }, 1, 16 + R},
      {"offset past the end", 1, [](std::string &, std::string &rec) { put64(rec, 3496, 1ull << 62); }, 1, 16 + R},
      {"texture count past its table", 0, [](std::string &, std::string &rec) { put32(rec, 168 + 96, 65); }, 0, 16},
  };
  for (const damage &d : cases) {
    temp_dir dir;
    child_result r = run_child([&] {
      if (chdir(dir.path.c_str()) != 0) return 90;
      setenv("VORN_NO_PIPELIST", "1", 1);
      mkdir("cache", 0755);
      std::string bin = header(progcache_version());
      for (int i = 0; i < 4; i++) {
        std::string rec = record(100 + i, 10 * i, 4, 6);
        if (i == d.bad_record) d.harm(bin, rec);
        bin += rec;
      }
      if (d.bad_record < 0 && d.harm) {
        std::string unused;
        d.harm(bin, unused);
      }
      write_file("cache/programs.bin", bin);
      write_file("cache/programs.src", std::string(100, 'x'));
      progcache_open();
      if (!progcache_on()) return 91;
      printf("programs %d size %ld src %ld\n", cached_programs(), size_of("cache/programs.bin"),
             size_of("cache/programs.src"));
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << d.name << "\n" << r.output;
    long src = d.programs == 0 && d.bin_size == 16 && d.bad_record < 0 ? 0 : 100;  // recreated with the header
    std::string want = "programs " + std::to_string(d.programs) + " size " + std::to_string(d.bin_size) + " src " +
                       std::to_string(src);
    EXPECT_TRUE(r.has_line(want)) << d.name << ": want " << want << "\n" << r.output;
  }
}

// Each switch that keeps the cache off.
TEST(VkProgramCache, SwitchesKeepItOff) {
  for (const char *env : {"VORN_NO_PROGRAM_CACHE", "VORN_SAVE_GLSL", "VORN_SAVE_MSL", "VORN_NO_DISCARD"}) {
    temp_dir dir;
    child_result r = run_child([&] {
      if (chdir(dir.path.c_str()) != 0) return 90;
      setenv(env, "1", 1);
      progcache_open();
      return progcache_on() || size_of("cache/programs.bin") >= 0 ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << env << "\n" << r.output;
  }
}

int draw_once(int want_first_status) {
  nvn_program po = test_program();
  translation_key vk = {}, fk = {};
  vk.form = fk.form = 1;
  vk_program *p = get_program(&po, vk, fk);
  CHILD_CHECK(p != nullptr);
  CHILD_CHECK(get_program(&po, vk, fk) == p);  // the identity key finds it again
  int first = p->status.load();
  log_printf("first status %d\n", first);
  // From the cache: found by content key, turned from cached to building, and loaded from its texts.
  CHILD_CHECK(stat_prog_cached.load() == (want_first_status == PROG_CACHED ? 1u : 0u));
  CHILD_CHECK(first == PROG_BUILDING || first == PROG_READY);
  CHILD_CHECK(await_build(p->status, p, 30000000000ull, 1));
  CHILD_CHECK(p->vs_module && p->fs_module && p->layout);
  CHILD_CHECK(p->in_cache == 1);
  CHILD_CHECK(stat_spirv_n.load() == 1 && stat_spirv_max.load() > 0);  // its compile, timed
  return 0;
}

// Runs with the one program the body draws: no pipeline list, no prewarm.
vk_case one_program_case() {
  vk_case c;
  c.env = {"VORN_NO_PIPELIST=1", "VORN_NO_PREWARM=1"};
  return c;
}

TEST(VkProgramCache, TwoRunsWriteThenLoad) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c = one_program_case();
  child_result first = vk_run(dir, c, [] { return draw_once(-1); });
  EXPECT_VK_OK(first);
  EXPECT_TRUE(first.has_line("[shader] program cache: 0 programs (0 used before")) << first.output;
  EXPECT_EQ(size_of(dir / "cache/programs.bin"), 16 + 3512);
  child_result second = vk_run(dir, c, [] { return draw_once(PROG_CACHED); });
  EXPECT_VK_OK(second);
  EXPECT_TRUE(second.has_line("[shader] program cache: 1 programs (0 used before")) << second.output;
  EXPECT_EQ(size_of(dir / "cache/programs.bin"), 16 + 3512);  // found, not written again
}

// Bytes that are not text: a damaged file's, which must never reach the log.
size_t binary_bytes(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c >= 0x7f;
  return n;
}

// Damaged cache files of a drawn program never lose its picture for good: texts in programs.src that do
// not compile drop their record and the program is translated again (and stored anew, so the run after
// loads it); SPIR-V files that fail their checks are compiled again.
TEST(VkProgramCache, DamagedTextsAndSpirvAreRebuilt) {
  VK_NEED_DISPLAY();
  enum harm { RANDOM_SRC, FRAGMENT_TEXT, CUT_SPIRV };
  struct row {
    const char *what;
    harm how;
    const char *says;
  } rows[] = {
      {"random programs.src", RANDOM_SRC, "its stored texts do not compile: dropped, translating it again"},
      // The vertex text whole: only the fragment text, which is compiled inside the NaN guard, fails.
      {"a damaged fragment text", FRAGMENT_TEXT, "its stored texts do not compile: dropped, translating it again"},
      {"cut SPIR-V files", CUT_SPIRV, "is damaged or not this shader's: compiling again"}};
  for (const row &w : rows) {
    SCOPED_TRACE(w.what);
    bool texts = w.how != CUT_SPIRV;
    temp_dir dir;
    vk_case c;
    c.env = {"VORN_NO_PIPELIST=1", "VORN_NO_PREWARM=1"};
    EXPECT_VK_OK(vk_run(dir, c, [] { return draw_once(-1); }));
    if (w.how == RANDOM_SRC) {
      std::string src = read_file(dir / "cache/programs.src");
      ASSERT_FALSE(src.empty());
      uint32_t x = 12345;
      for (char &ch : src) ch = (char)((x = x * 1103515245u + 12345u) >> 16);
      write_file(dir / "cache/programs.src", src);
    } else if (w.how == FRAGMENT_TEXT) {
      std::string bin = read_file(dir / "cache/programs.bin"), src = read_file(dir / "cache/programs.src");
      ASSERT_EQ(bin.size(), 16u + 3512);
      uint64_t offset;
      uint32_t vs_len, fs_len;
      memcpy(&offset, &bin[16 + 3496], 8);
      memcpy(&vs_len, &bin[16 + 3504], 4);
      memcpy(&fs_len, &bin[16 + 3508], 4);
      ASSERT_LE(offset + vs_len + fs_len, src.size());
      size_t fs_at = offset + vs_len, body = src.find("void main()", fs_at);
      ASSERT_LT(body + 20, fs_at + fs_len) << src;
      src.replace(body + 11, 8, "@damage@");
      write_file(dir / "cache/programs.src", src);
    } else {
      child_result ls = run_program({"ls", dir / "cache/spirv"});
      std::istringstream names(ls.output);
      std::string name;
      int cut = 0;
      while (std::getline(names, name)) {
        std::string path = dir / ("cache/spirv/" + name);
        write_file(path, read_file(path).substr(0, 24));
        cut++;
      }
      ASSERT_GE(cut, 2) << ls.output;
    }
    child_result second = vk_run(dir, c, [] { return draw_once(PROG_CACHED); });
    EXPECT_VK_OK(second);
    EXPECT_TRUE(second.has_line(w.says)) << second.output;
    EXPECT_EQ(binary_bytes(second.output), 0u) << second.output;
    if (w.how == RANDOM_SRC) {
      EXPECT_TRUE(second.has_line("(the text is unreadable: ")) << second.output;
    }
    // The run after finds the program stored whole: nothing is dropped or compiled again.
    child_result third = vk_run(dir, c, [] { return draw_once(PROG_CACHED); });
    EXPECT_VK_OK(third);
    EXPECT_TRUE(third.has_line("[shader] program cache: 1 programs (0 used before")) << third.output;
    EXPECT_FALSE(third.has_line(w.says)) << third.output;
    EXPECT_EQ(size_of(dir / "cache/programs.bin"), 16 + 3512 * (texts ? 2 : 1));
  }
}

// The program of draw_once, loaded from the cache, and four pipelines of it queued at once, so that
// several compile workers build with its modules together.
int pipelines_at_once() {
  if (int r = draw_once(PROG_CACHED)) return r;
  nvn_program po = test_program();
  translation_key vk = {}, fk = {};
  vk.form = fk.form = 1;
  vk_program *p = get_program(&po, vk, fk);
  VkRenderPass rp = vk_test_colour_pass(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  pipeline_entry *e[4];
  for (int i = 0; i < 4; i++) {
    e[i] = new pipeline_entry();
    pipeline_state &s = e[i]->state;
    s.color_count = 1;
    s.samples = 1;
    s.topology = (uint8_t)(VK_PRIMITIVE_TOPOLOGY_LINE_LIST + i);
    s.fill = 1;
    s.write_mask[0] = 0xf;
    s.program = (uint64_t)p;
    s.render_pass = (uint64_t)rp;
  }
  for (pipeline_entry *x : e) vk_run_job(build_pipeline, x);
  for (pipeline_entry *x : e) CHILD_CHECK(await_build(x->status, x, 30000000000ull, 2) && x->pipeline);
  return 0;
}

// Words in cache/spirv that pass every file check but make no pipeline (here: entry points of another
// name) are dropped when a pipeline fails from them, and the stages compiled again from their texts
// within the run: pipelines built at once on several workers all end built, each file is dropped once
// and replaced by the fresh result, and the run after builds from it without dropping anything.
TEST(VkProgramCache, SpirvThatMakesNoPipelineIsCompiledAgainInTheRun) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c = one_program_case();
  EXPECT_VK_OK(vk_run(dir, c, [] { return draw_once(-1); }));
  child_result ls = run_program({"ls", dir / "cache/spirv"});
  std::istringstream names(ls.output);
  std::map<std::string, std::string> good;
  for (std::string name; std::getline(names, name);) {
    std::string path = dir / ("cache/spirv/" + name), words = read_file(path);
    good[path] = words;
    size_t at = words.find(std::string("main\0", 5));
    ASSERT_NE(at, std::string::npos) << path;
    words[at + 3] = 'x';  // the entry point's name, the first "main" of the words
    reseal_spirv(words);
    write_file(path, words);
  }
  ASSERT_EQ(good.size(), 2u) << ls.output;
  c.validation = false;  // the layer rightly reports the pipelines that cannot be made
  child_result second = vk_run(dir, c, pipelines_at_once);
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(second.times(".spv does not build: dropped"), 2u) << second.output;
  EXPECT_TRUE(second.has_line("[shader] vs: cache/spirv/")) << second.output;
  EXPECT_TRUE(second.has_line("[shader] fs: cache/spirv/")) << second.output;
  EXPECT_FALSE(second.has_line("[vk] pipeline creation failed")) << second.output;
  for (const auto &[path, words] : good) EXPECT_EQ(read_file(path), words) << path << " replaced by the fresh result";
  c.validation = true;
  child_result third = vk_run(dir, c, pipelines_at_once);
  EXPECT_VK_OK(third);
  EXPECT_EQ(third.times("does not build: dropped"), 0u) << third.output;
}

// The table of programs holds 16,384 for the run: the next distinct program is refused, not probed for
// ever, and says so once.
TEST(VkProgramCache, TableFullRefusesTheNextProgram) {
  child_result r = run_child([] {
    setenv("VORN_NO_PROGRAM_CACHE", "1", 1);
    for (uint32_t i = 0; i < PROG_SLOTS; i++) prog_tab[i].key = 2 + i;
    nvn_program po = {};
    po.stage_mask = 3;
    translation_key k = {};
    if (get_program(&po, k, k) != nullptr) return 1;
    if (get_program(&po, k, k) != nullptr) return 2;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[shader] program table full (16384 programs): further programs are not drawn")) << r.output;
}

}  // namespace
