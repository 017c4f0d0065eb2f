// vornshader as a user runs it: --help, one error line and exit code 1 on every failure (bad usage: 2), no output file
// unless everything succeeded, and SPIR-V that the spirv-val program accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "nvn/maxwell/maxwell_asm.h"
#include "support/child.h"

// Any stat failure counts as absent, so a path that cannot be reached reads the same as a missing
// file.
static bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The iterator range keeps zero bytes in the string; building it from a char pointer would stop at
// the first one.
static void write_program(const std::string &path, const std::vector<uint8_t> &bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Counts newline characters, so a last line without its newline is not counted: "a\nb" gives 1.
static int lines(const std::string &s) {
  int n = 0;
  for (char ch : s) n += ch == '\n';
  return n;
}

TEST(MaxwellTool, Help) {
  auto r = run_program({VORNSHADER, "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.has_line("usage: vornshader --stage vertex|fragment|compute [--spv FILE] PROGRAM"));
}

// Bad usage gives its reason and the usage, with exit code 2; a file that cannot be used one line naming
// it, with exit code 1.
TEST(MaxwellTool, BadUseIsOneErrorLine) {
  temp_dir d;
  // 64 zero bytes are half a program header, so the file opens but fails on its length.
  write_file(d / "short", std::string(64, '\0'));
  struct row {
    std::vector<std::string> args;
    // With code 2 this is the exact start of the output, newline included; with code 1 it is only
    // a piece of the single error line.
    const char *line;
    int code;
  } rows[] = {
      {{}, "vornshader: --stage is required\n", 2},
      {{"--stage", "geometry", "x"}, "vornshader: unknown stage \"geometry\" (vertex, fragment or compute)\n", 2},
      {{"--stage", "compute"}, "vornshader: no program file given\n", 2},
      {{"--stage"}, "vornshader: --stage needs a value\n", 2},
      {{"--stage", "compute", "--frob", "x"}, "vornshader: unknown option --frob\n", 2},
      {{"--stage", "compute", d / "missing"}, "No such file or directory", 1},
      {{"--stage", "fragment", d / "short"}, "shorter than the 128-byte program header", 1},
  };
  for (const auto &r : rows) {
    std::vector<std::string> argv = {VORNSHADER};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    auto res = run_program(argv);
    EXPECT_EQ(res.exit_code, r.code) << r.line;
    if (r.code == 1) {
      EXPECT_EQ(lines(res.output), 1) << res.output;
      EXPECT_TRUE(res.has_line(r.line)) << res.output;
    } else {
      // rfind with position 0 can match only at the very start, so 0 means the output begins with
      // the reason.
      EXPECT_EQ(res.output.rfind(r.line, 0), 0u) << res.output;
      EXPECT_TRUE(res.has_line("\nusage: vornshader ")) << res.output;
    }
  }
}

TEST(MaxwellTool, FailedTranslationLeavesNoSpirvFile) {
  temp_dir d;
  mxa_program p;
  p.op(0x0000000000000001ull);
  write_program(d / "bad.bin", p.bytes());
  auto r = run_program({VORNSHADER, "--stage", "compute", "--spv", d / "out.spv", d / "bad.bin"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.output), 1) << r.output;
  // In Maxwell code a scheduling word opens each 32-byte group, so the first instruction sits at
  // 0x8, not 0.
  EXPECT_TRUE(r.has_line("translation failed: unknown instruction 0000000000000001 at 0x8")) << r.output;
  EXPECT_FALSE(exists(d / "out.spv"));
}

TEST(MaxwellTool, WritesTextSummaryAndValidSpirv) {
  temp_dir d;
  mxa_program p;
  p.stage = 1;
  p.output_map = 0xF;
  // A fixed offset into buffer 0 sets bit 0 of cbuf_mask and leaves the indexed mask at zero.
  p.op("LDC", {{"rd", 0}, {"off", 32}});
  write_program(d / "frag.bin", p.bytes());
  auto r = run_program({VORNSHADER, "--stage", "fragment", "--spv", d / "frag.spv", d / "frag.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("void main() {"));
  EXPECT_TRUE(r.has_line("// cbuf_mask 0x00001 cbuf_indexed_mask 0x00000"));
  EXPECT_TRUE(r.has_line("// cbuf_bytes[0] 256"));
  EXPECT_TRUE(r.has_line("// input_mask 0x00000000 output_mask 0x0000000f"));
  // Stops the test here if the file is missing, since the validator would have nothing to read.
  ASSERT_TRUE(exists(d / "frag.spv"));
  auto v = run_program({"spirv-val", "--target-env", "vulkan1.1", d / "frag.spv"});
  EXPECT_EQ(v.exit_code, 0) << v.output;
}

TEST(MaxwellTool, RandomFilesNeverCrashIt) {
  temp_dir d;
  // The fixed seed produces the same files on every run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 12; i++) {
    // Sizes run from 128 to 632 bytes in steps of 8, so no file is rejected merely for being
    // shorter than the header.
    std::vector<uint8_t> bytes(128 + 8 * (rng() % 64));
    for (auto &b : bytes) b = (uint8_t)rng();
    write_program(d / "r.bin", bytes);
    for (const char *stage : {"vertex", "compute"}) {
      auto r = run_program({VORNSHADER, "--stage", stage, d / "r.bin"});
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "exit " << r.exit_code << " signal " << r.signal;
    }
  }
}
