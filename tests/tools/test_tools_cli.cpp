// The command-line tools' manners, one table for all of them: --help, bad usage (the usage on stderr,
// exit code 2), errors that name the file (exit code 1, one line), "-" for standard input and output, and
// outputs that are no regular file (a device, a FIFO, a symbolic link to one) written in place, never
// renamed over, while a symbolic link to a regular file is followed and stays a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "nvn/maxwell/maxwell_asm.h"
#include "support/child.h"

namespace {

struct tool {
  const char *name, *path;
  // The command that reads `in` and writes `out`.
  std::function<std::vector<std::string>(const std::string &in, const std::string &out)> command;
};

// The fixtures each tool reads, in one folder.
struct inputs {
  temp_dir dir;
  std::string astc = dir / "tex.astc", shader = dir / "frag.bin", elf = std::string(VORN_BUILD_DIR) + "/guest/main.elf";
  inputs() {
    // One 4x4 ASTC block.
    std::string astc_file = {'\x13', '\xAB', '\xA1', '\x5C', 4, 4, 1, 4, 0, 0, 4, 0, 0, 1, 0, 0};
    write_file(astc, astc_file + std::string(16, '\0'));
    mxa_program p;
    p.stage = 1;
    p.output_map = 0xF;
    p.op("LDC", {{"rd", 0}, {"off", 32}});
    std::vector<uint8_t> b = p.bytes();
    write_file(shader, std::string(b.begin(), b.end()));
  }
};

const tool k_tools[] = {
    {"vorntex", VORNTEX, [](const std::string &in, const std::string &out) {
       return std::vector<std::string>{VORNTEX, in, out};
     }},
    {"vornshader", VORNSHADER, [](const std::string &in, const std::string &out) {
       return std::vector<std::string>{VORNSHADER, "--stage", "fragment", "--spv", out, in};
     }},
    {"elf2nso", ELF2NSO, [](const std::string &in, const std::string &out) {
       return std::vector<std::string>{ELF2NSO, in, out};
     }},
    {"elf2nro", ELF2NRO, [](const std::string &in, const std::string &out) {
       return std::vector<std::string>{ELF2NRO, in, out};
     }},
};

std::string input_of(const inputs &f, const tool &t) {
  std::string n = t.name;
  return n == "vorntex" ? f.astc : n == "vornshader" ? f.shader : f.elf;
}

// Runs argv under sh with its streams sent where `redirect` says (e.g. "2>&1 >/dev/null": stderr only).
child_result run_redirected(const std::vector<std::string> &argv, const std::string &redirect) {
  std::vector<std::string> sh = {"sh", "-c", "exec \"$0\" \"$@\" " + redirect};
  sh.insert(sh.end(), argv.begin(), argv.end());
  return run_program(sh);
}

std::string quoted(const std::vector<std::string> &argv) {
  std::string s;
  for (const std::string &a : argv) s += (s.empty() ? "'" : " '") + a + "'";
  return s;
}

bool is_kind(const std::string &path, mode_t kind, bool follow = true) {
  struct stat st;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  return (st.st_mode & S_IFMT) == kind;
}

// What the tool writes for its fixture into a plain new file.
std::string expected_output(const inputs &f, const tool &t, const temp_dir &dir) {
  std::string out = dir / (std::string(t.name) + ".want");
  child_result r = run_program(t.command(input_of(f, t), out));
  EXPECT_EQ(r.exit_code, 0) << t.name << ": " << r.output;
  return read_file(out);
}

}  // namespace

TEST(ToolsCli, HelpGoesToStdoutWithCodeZero) {
  for (const tool &t : k_tools) {
    child_result r = run_redirected({t.path, "--help"}, "2>/dev/null");
    EXPECT_EQ(r.exit_code, 0) << t.name;
    EXPECT_EQ(r.output.rfind(std::string("usage: ") + t.name, 0), 0u) << t.name << ": " << r.output;
  }
}

TEST(ToolsCli, BadUsagePrintsTheUsageToStderrWithCodeTwo) {
  inputs f;
  const struct {
    const char *tool;
    std::vector<std::string> args;
    const char *says;
  } rows[] = {
      {"vorntex", {}, "no input file given"},
      {"vorntex", {"--bogus", "IN", "OUT"}, "unknown option --bogus"},
      {"vorntex", {"IN"}, "expected an input file and an output PNG"},
      {"vorntex", {"--format"}, "--format needs a value"},
      {"vorntex", {"--format", "bc1", "IN", "OUT"}, "--format and --size go together"},
      {"vorntex", {"--format", "bc1", "--size", "12", "IN", "OUT"}, "bad --size"},
      {"vorntex", {"--format", "bc7", "--size", "4x4", "IN", "OUT"}, "unknown --format"},
      {"vornshader", {}, "--stage is required"},
      {"vornshader", {"--stage"}, "--stage needs a value"},
      {"vornshader", {"--stage", "compute"}, "no program file given"},
      {"vornshader", {"--stage", "compute", "--frob", "IN"}, "unknown option --frob"},
      {"vornshader", {"--stage", "geometry", "IN"}, "unknown stage \"geometry\""},
      {"elf2nso", {}, "expected an input ELF and an output file"},
      {"elf2nso", {"IN"}, "expected an input ELF and an output file"},
      {"elf2nso", {"--bogus", "IN", "OUT"}, "unknown option --bogus"},
      {"elf2nro", {"--no-compress", "IN", "OUT"}, "unknown option --no-compress"},
  };
  for (const auto &row : rows) {
    const tool *t = nullptr;
    for (const tool &k : k_tools)
      if (std::string(k.name) == row.tool) t = &k;
    ASSERT_NE(t, nullptr);
    temp_dir out;
    std::vector<std::string> argv = {t->path};
    for (const std::string &a : row.args) argv.push_back(a == "IN" ? input_of(f, *t) : a == "OUT" ? out / "o" : a);
    std::string what = quoted(argv);
    child_result err = run_redirected(argv, "2>&1 >/dev/null");
    EXPECT_EQ(err.exit_code, 2) << what << "\n" << err.output;
    EXPECT_EQ(err.output.rfind(std::string(row.tool) + ": " + row.says, 0), 0u) << what << "\n" << err.output;
    EXPECT_NE(err.output.find(std::string("\nusage: ") + row.tool), std::string::npos) << what << "\n" << err.output;
    child_result std_out = run_redirected(argv, "2>/dev/null");
    EXPECT_EQ(std_out.output, "") << what;
    EXPECT_EQ(access((out / "o").c_str(), F_OK), -1) << what;
  }
}

// A failure is one line that names the file and says why.
TEST(ToolsCli, FailuresNameTheFile) {
  temp_dir d;
  write_file(d / "short.astc", std::string{'\x13', '\xAB', '\xA1', '\x5C', 4, 4, 1, 8, 0, 0, 8, 0, 0, 1, 0, 0} +
                                   std::string(16, '\0'));
  std::string dds(128, '\0');
  dds.replace(0, 4, "DDS ");
  dds[4] = 124, dds[76] = 32, dds[80] = 4, dds[12] = 4, dds[16] = 4;
  dds.replace(84, 4, "DXT9");
  write_file(d / "odd.dds", dds + std::string(16, '\0'));
  write_file(d / "ok.astc", std::string{'\x13', '\xAB', '\xA1', '\x5C', 4, 4, 1, 4, 0, 0, 4, 0, 0, 1, 0, 0} +
                                std::string(16, '\0'));
  mkdir((d / "folder").c_str(), 0755);
  const struct {
    std::vector<std::string> argv;
    std::string line;
  } rows[] = {
      {{VORNTEX, d / "folder", d / "o.png"}, "vorntex: cannot read " + d / "folder" + ": Is a directory\n"},
      {{VORNTEX, d / "missing", d / "o.png"}, "vorntex: cannot read " + d / "missing" + ": No such file or directory\n"},
      {{VORNTEX, d / "short.astc", d / "o.png"}, "vorntex: " + d / "short.astc" + ": truncated: 16 bytes of block data"},
      {{VORNTEX, d / "odd.dds", d / "o.png"}, "vorntex: " + d / "odd.dds" + ": DDS FourCC \"DXT9\" is not BC1-BC5\n"},
      {{VORNTEX, d / "ok.astc", d / "folder"}, "vorntex: cannot write " + d / "folder" + ": Is a directory\n"},
      {{VORNSHADER, "--stage", "compute", d / "folder"}, "vornshader: " + d / "folder" + ": Is a directory\n"},
      {{ELF2NSO, d / "folder", d / "o.nso"}, "elf2nso: cannot read " + d / "folder" + ": Is a directory\n"},
      {{ELF2NSO, d / "missing", d / "o.nso"}, "elf2nso: cannot read " + d / "missing" + ": No such file or directory\n"},
      {{ELF2NRO, d / "short.astc", d / "o.nro"}, "elf2nro: " + d / "short.astc" + ": not a little-endian ELF32 file\n"},
  };
  for (const auto &row : rows) {
    child_result r = run_program(row.argv);
    EXPECT_EQ(r.exit_code, 1) << quoted(row.argv) << "\n" << r.output;
    EXPECT_EQ(r.output.rfind(row.line, 0), 0u) << quoted(row.argv) << "\n" << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
  for (const char *left : {"o.png", "o.nso", "o.nro"}) EXPECT_EQ(access((d / left).c_str(), F_OK), -1) << left;
}

// "-" reads standard input and writes standard output, with the same bytes as files give.
TEST(ToolsCli, DashIsStandardInputAndOutput) {
  inputs f;
  temp_dir d;
  for (const tool &t : k_tools) {
    std::string want = expected_output(f, t, d);
    child_result r = run_redirected(t.command("-", "-"), "<'" + input_of(f, t) + "' >'" + d / "got" + "'");
    EXPECT_EQ(r.exit_code, 0) << t.name << ": " << r.output;
    EXPECT_FALSE(want.empty()) << t.name;
    EXPECT_EQ(read_file(d / "got"), want) << t.name;
  }
}

// A device and a link to one (as /dev/stdout is a link), and a FIFO are written in place and stay what
// they are; a link to a regular file is followed: the file gets the output, the link stays a link. The
// device is a null device node of the test's own where the file system allows one, so that a tool that
// renames over its output replaces nothing of the machine's.
TEST(ToolsCli, OutputsThatAreNoRegularFileAreWrittenInPlace) {
  inputs f;
  for (const tool &t : k_tools) {
    SCOPED_TRACE(t.name);
    temp_dir d;
    std::string want = expected_output(f, t, d);
    std::vector<std::string> devices = {d / "null-link"};
    ASSERT_EQ(symlink("/dev/null", (d / "null-link").c_str()), 0);
    if (mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) devices.push_back(d / "null");
    for (const std::string &out : devices) {
      child_result r = run_program(t.command(input_of(f, t), out));
      EXPECT_EQ(r.exit_code, 0) << out << ": " << r.output;
      EXPECT_TRUE(is_kind(out, S_IFCHR)) << out << " was replaced";
    }
    EXPECT_TRUE(is_kind(d / "null-link", S_IFLNK, false)) << "the link to the device was replaced";
    // A FIFO with a reader on the other end.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    std::string line = "cat '" + d / "fifo" + "' > '" + d / "from-fifo" + "' & " + quoted(t.command(input_of(f, t), d / "fifo")) +
                       "; s=$?; wait; exit $s";
    child_result r = run_program({"sh", "-c", line});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(is_kind(d / "fifo", S_IFIFO, false)) << "the FIFO was replaced";
    EXPECT_EQ(read_file(d / "from-fifo"), want);
    // A link to a regular file.
    write_file(d / "target", "old");
    chmod((d / "target").c_str(), 0640);
    ASSERT_EQ(symlink("target", (d / "file-link").c_str()), 0);
    r = run_program(t.command(input_of(f, t), d / "file-link"));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(is_kind(d / "file-link", S_IFLNK, false)) << "the link was replaced";
    EXPECT_EQ(read_file(d / "target"), want);
    struct stat st;
    ASSERT_EQ(stat((d / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
  }
}
