// pipelines.list read and exported in its file format (built here byte by byte): headers of another
// version or with a huge count are refused with one line, a count beyond the file reads only what is
// there, records of programs not yet known wait for the prewarm, and the export writes each record once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/vk.h"
#include "support/child.h"

namespace {

void put32(std::string &s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

std::string list_header(uint32_t count) {
  std::string h("VORNPL1\0", 8);
  h.resize(24);
  put32(h, 8, 52);
  put32(h, 12, 672);
  put32(h, 16, 840);
  put32(h, 20, count);
  return h;
}

std::string list_record(uint8_t tag_byte) {
  std::string r(840, '\0');
  memcpy(&r[0], "PPL1", 4);
  r[8] = (char)tag_byte;  // the vertex code hash tells records apart
  put32(r, 184, 1);       // color_count
  return r;
}

// Opens the program cache (which loads and exports the list) in a child working in dir.
child_result open_with_list(const temp_dir &dir, const std::string &list, bool do_export) {
  write_file(dir / "pipelines.list", list);
  return run_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 90;
    setenv("VORN_PIPELIST", (dir / "pipelines.list").c_str(), 1);
    if (do_export) setenv("VORN_PIPELIST_EXPORT", (dir / "out.list").c_str(), 1);
    progcache_open();
    return 0;
  });
}

TEST(VkPipelineList, ForeignHeadersAreRefused) {
  struct row {
    const char *name;
    void (*harm)(std::string &);
  } rows[] = {
      {"short header", [](std::string &h) { h.resize(20); }},
      {"other magic", [](std::string &h) { h[6] = '2'; }},
      {"key size", [](std::string &h) { put32(h, 8, 53); }},
      {"state size", [](std::string &h) { put32(h, 12, 671); }},
      {"record size", [](std::string &h) { put32(h, 16, 839); }},
      {"more than a million", [](std::string &h) { put32(h, 20, 1000001); }},
  };
  for (const row &r : rows) {
    temp_dir dir;
    std::string list = list_header(1) + list_record(1);
    r.harm(list);
    child_result c = open_with_list(dir, list, false);
    EXPECT_EQ(c.exit_code, 0) << r.name;
    EXPECT_TRUE(c.has_line("pipelines.list: not a pipeline list of this version, not used")) << r.name << c.output;
  }
}

// A count of a million over two records allocates for two; bad records are handled, unknown programs wait.
TEST(VkPipelineList, CountBoundedByTheFile) {
  temp_dir dir;
  std::string bad = list_record(3);
  put32(bad, 184, 9);  // nine colour targets
  child_result c = open_with_list(dir, list_header(1000000) + list_record(1) + list_record(2) + bad, false);
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line(": 3 pipelines, 0 new to build now, 2 when the prewarm meets their programs")) << c.output;
}

// The export holds each record once: the list repeats one record, and the export drops the repeat.
TEST(VkPipelineList, ExportWritesEachRecordOnce) {
  temp_dir dir;
  child_result c =
      open_with_list(dir, list_header(4) + list_record(1) + list_record(2) + list_record(1) + list_record(3), true);
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("[vk] pipeline list exported: " + dir / "out.list" + " (3 pipelines)")) << c.output;
  std::string out = read_file(dir / "out.list");
  ASSERT_EQ(out.size(), 24u + 3 * 840);
  EXPECT_EQ(out.substr(0, 24), list_header(3));
  EXPECT_EQ(out.substr(24, 840), list_record(1));
  EXPECT_EQ(out.substr(24 + 840, 840), list_record(2));
  EXPECT_EQ(out.substr(24 + 2 * 840, 840), list_record(3));
  struct stat st;
  EXPECT_NE(stat((dir / "out.list.tmp").c_str(), &st), 0);  // no temporary file is left
}

// pipelines.bin records carry formats of one device: a file written under another driver version is
// recreated, one of this device keeps its good records and loses a damaged tail.
TEST(VkPipelineCache, VersionWordHoldsTheDeviceAndDriver) {
  struct row {
    const char *name;
    uint32_t written_driver;
    bool damaged_tail;
    long size_after;
  } rows[] = {{"same driver", 4, false, 16 + 2 * 728},
              {"other driver", 5, false, 16},
              {"same driver, torn record", 4, true, 16 + 2 * 728}};
  for (const row &r : rows) {
    temp_dir dir;
    child_result c = run_child([&] {
      if (chdir(dir.path.c_str()) != 0) return 90;
      setenv("VORN_NO_PIPELIST", "1", 1);
      mkdir("cache", 0755);
      g_vk.props.driverVersion = r.written_driver;
      std::string bin("VORNPRG\0", 8);
      bin.resize(16);
      uint64_t v = pipecache_version(progcache_version());
      memcpy(&bin[8], &v, 8);
      for (int i = 0; i < 2; i++) {
        std::string rec(728, '\0');
        memcpy(&rec[0], "PIP1", 4);
        rec[8] = (char)(i + 1);
        bin += rec;
      }
      if (r.damaged_tail) bin += std::string("PIP1", 4) + std::string(100, '\0');
      write_file("cache/pipelines.bin", bin);
      g_vk.props.driverVersion = 4;
      progcache_open();
      struct stat st;
      return stat("cache/pipelines.bin", &st) == 0 && st.st_size == r.size_after ? 0 : 1;
    });
    EXPECT_EQ(c.exit_code, 0) << r.name << "\n" << c.output;
  }
}

}  // namespace
