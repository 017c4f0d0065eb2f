// GLSL to SPIR-V through shaderc, checked by independent tools: spirv-val for every result, spirv-dis for
// the NoContraction pass, spirv-cross --reflect for the reflected bindings. The disk cache: its key, its
// file checks (truncated, short and foreign files are compiled again and replaced) and its switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "nvn/vulkan/vk.h"
#include "support/child.h"

namespace {

// Each case works in a fresh folder, where the cache goes.
struct VkShaders : ::testing::Test {
  // Built before SetUp and destroyed after TearDown, so the process has already left the folder
  // when this member goes.
  temp_dir dir;
  std::string old_cwd;
  void SetUp() override {
    char buf[4096];
    // If the current folder can't be read, TearDown still needs a place to return to, hence the
    // root.
    old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
    // Cache paths are relative, so this change of folder is what gives each case an empty cache. A
    // fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // The variable enters the cache key, so a value inherited from the shell would change the keys
    // and the compiled words.
    unsetenv("VORN_VK_OPT");
  }
  void TearDown() override {
    // A non-fatal failure, so the two resets below still happen.
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd;
    unsetenv("VORN_VK_OPT");
    // The flag is global to the process. A case that stops while it is 1 would otherwise hand the
    // Vulkan 1.1 mode to the next one.
    g_vk.api11 = 0;
  }
};

// Gives an empty vector when compilation fails. The count `n` is in 32-bit words, not bytes, and
// the returned buffer belongs to the caller, who releases it with free().
std::vector<uint32_t> compile(const char *text, int stage, const char *name = "test") {
  size_t n = 0;
  uint32_t *w = vk_glsl_to_spirv(text, stage, name, &n);
  std::vector<uint32_t> v;
  if (w) v.assign(w, w + n);
  free(w);
  return v;
}

// Writes four bytes per word under a fixed name, so a second call with the same name and folder
// reuses the path. Use the file before saving again.
std::string save_words(const temp_dir &dir, const std::vector<uint32_t> &w, const char *name) {
  std::string path = dir / name;
  write_file(path, std::string((const char *)w.data(), w.size() * 4));
  return path;
}

// spirv-val's verdict on the words ("" when valid).
std::string spirv_val(const temp_dir &dir, const std::vector<uint32_t> &w) {
  // The exit code is appended to the output so that a failure of a silent tool still gives a
  // non-empty verdict.
  child_result r = run_program({"spirv-val", "--target-env", "vulkan1.2", save_words(dir, w, "val.spv")});
  return r.exit_code == 0 ? "" : r.output + "(exit " + std::to_string(r.exit_code) + ")";
}

// The name is the key as 16 hex digits with leading zeros: key 0xab becomes
// cache/spirv/00000000000000ab.spv. The path is relative and depends on the chdir in SetUp.
std::string cache_file(uint64_t key) {
  char b[64];
  snprintf(b, sizeof b, "cache/spirv/%016llx.spv", (unsigned long long)key);
  return b;
}

// The key under which a plain compile() of the same text and stage is stored: no defines, variant
// or size optimisation. The length leaves out the closing zero byte.
uint64_t key_of(const char *text, int stage) { return spirv_key(text, strlen(text), stage, nullptr, 0, false, 0, 0); }

// The multiply and add are deliberate material: without arithmetic here, finding no NoContraction
// in a fragment shader would prove nothing.
const char k_frag[] =
    "#version 450\nlayout(location = 0) out vec4 o;\nlayout(location = 0) in vec4 v;\n"
    "void main() { o = v * 2.0 + vec4(1.0); }\n";
// Mixes matrix, scalar and vector products with negation, addition, subtraction, division, dot and
// fma, so that VertexArithmeticIsExact meets many kinds of arithmetic instruction.
const char k_vert[] =
    "#version 450\nlayout(location = 0) in vec4 a;\nlayout(location = 1) in vec4 b;\n"
    "layout(set = 0, binding = 0) uniform U { mat4 m; vec4 k; } u;\n"
    "void main() { vec4 p = u.m * a + b * u.k.x - a / u.k.y; gl_Position = vec4(-p.xyz, dot(a, b)) + fma(a, b, p); }\n";

TEST_F(VkShaders, KeyTakesStageTextModeDefinesAndOptimisation) {
  const char *t = k_frag;
  size_t n = strlen(t);
  const char *d1[] = {"A=1", "B"};
  const char *d2[] = {"A=2", "B"};
  const char *d3[] = {"B", "A=1"};
  uint64_t base = key_of(t, 1);
  std::vector<uint64_t> keys = {
      base,
      key_of(t, 0),                                     // the stage enters the key
      spirv_key(t, n - 1, 1, nullptr, 0, false, 0, 0),  // every byte of the text
      spirv_key(t, n, 1, d1, 2, false, 0, 0),
      spirv_key(t, n, 1, d2, 2, false, 0, 0),  // another define value
      spirv_key(t, n, 1, d3, 2, false, 0, 0),  // another define order
      spirv_key(t, n, 1, d1, 2, false, 7, 0),  // the variant
      spirv_key(t, n, 1, d1, 2, false, 0, 1),  // size optimisation
  };
  g_vk.api11 = 1;
  keys.push_back(key_of(t, 1));  // the Vulkan 1.1 mode
  // Put back before the next key is made, so that one differs from `base` through the environment
  // alone and the later comparisons with `base` hold.
  g_vk.api11 = 0;
  // Keys were already made in this process, so this case also requires the variable to be read
  // anew for each key, not once at start.
  setenv("VORN_VK_OPT", "1", 1);
  keys.push_back(key_of(t, 1));  // optimisation asked for in the environment
  unsetenv("VORN_VK_OPT");
  // Sorting puts equal keys side by side, so std::unique reaches the end only if all ten keys
  // differ.
  std::vector<uint64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "every case has a key of its own";
  EXPECT_EQ(key_of(t, 1), base) << "the same inputs give the same key";
  // Without defines the variant and the optimise argument do not enter it.
  EXPECT_EQ(spirv_key(t, n, 1, nullptr, 0, false, 99, 1), base);
}

TEST_F(VkShaders, EveryStageCompilesValidAndLandsInTheCache) {
  const char comp[] = "#version 450\nlayout(local_size_x = 8) in;\nlayout(set = 0, binding = 0) buffer B { uint v[]; } b;\n"
                      "void main() { b.v[gl_GlobalInvocationID.x] *= 3u; }\n";
  struct row {
    const char *text;
    int stage;
  } rows[] = {{k_vert, 0}, {k_frag, 1}, {comp, 2}};
  for (const row &r : rows) {
    std::vector<uint32_t> w = compile(r.text, r.stage);
    ASSERT_FALSE(w.empty()) << r.text;
    EXPECT_EQ(spirv_val(dir, w), "") << r.text;
    // The file must hold the returned words byte for byte, with no header of its own, so any pass
    // over the compiler's result has to run before the store.
    EXPECT_EQ(read_file(cache_file(key_of(r.text, r.stage))), std::string((const char *)w.data(), w.size() * 4));
  }
}

// A stored file is served only when it is this key's valid result: files that fail a check (cut, junk,
// another shader's valid words, another stage's entry point, damaged inside, changed in place but still
// valid) are compiled again and replaced.
TEST_F(VkShaders, CacheFilesAreCheckedAndBadOnesReplaced) {
  std::vector<uint32_t> good = compile(k_frag, 1);
  ASSERT_FALSE(good.empty());
  std::string path = cache_file(key_of(k_frag, 1));
  EXPECT_EQ(compile(k_frag, 1), good) << "a cache hit returns the file's words";
  const char other[] = "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(0.25); }\n";
  // This compile also stores its result, under a key of its own, which is why the folder holds two
  // files at the end.
  std::vector<uint32_t> planted = compile(other, 1);
  std::string good_bytes((const char *)good.data(), good.size() * 4);
  std::string vertex_model = good_bytes, damaged = good_bytes, junk = good_bytes;
  // Walks the instructions: five header words come first, then each instruction starts with a word
  // holding its length in the upper 16 bits and its opcode in the lower 16. Opcode 15 is
  // OpEntryPoint, and the word after it is the execution model, where 0 means Vertex. The walk
  // needs well-formed words, since a length of 0 would not advance.
  for (size_t i = 5; i < good.size(); i += good[i] >> 16)
    if ((good[i] & 0xffff) == 15) memset(&vertex_model[(i + 1) * 4], 0, 4);  // OpEntryPoint Vertex
  // Overwrites the sixth and fifth words from the end, leaving the size and the header as they
  // were.
  memset(&damaged[damaged.size() - 24], 0xff, 8);  // inside the function, after the tag
  // Changed in place and still valid: an output's location moved (OpDecorate Location).
  std::string moved = good_bytes;
  bool has_location = false;
  // OpDecorate is opcode 71 and takes four words here: opcode, target, decoration, value.
  // Decoration 30 is Location, so word i + 3 is the location number. Both `v` and `o` go from 0 to
  // 3.
  for (size_t i = 5; i < good.size(); i += good[i] >> 16)
    if ((good[i] & 0xffff) == 71 && (good[i] >> 16) == 4 && good[i + 2] == 30) {
      uint32_t three = 3;
      memcpy(&moved[(i + 3) * 4], &three, 4);
      has_location = true;
    }
  // If no decoration had been found, `moved` would equal the good bytes and its row would test
  // nothing.
  ASSERT_TRUE(has_location);
  std::vector<uint32_t> moved_words(good.size());
  memcpy(moved_words.data(), moved.data(), moved.size());
  // Being valid SPIR-V is therefore not enough to be served: the same bytes appear in the table
  // below and must be replaced.
  EXPECT_EQ(spirv_val(dir, moved_words), "") << "the altered module is still valid";
  // Starts at byte 4 to keep the magic number, so the reader has to look further than the first
  // word. The pattern is fixed, which makes each run the same.
  for (size_t i = 4; i < junk.size(); i++) junk[i] = (char)(i * 37 + 11);
  // The short rows sit around the header size: 20 bytes is the five header words with no
  // instruction, 24 bytes is one word more.
  struct row {
    const char *what;
    std::string bytes;
  } rows[] = {
      {"not a multiple of 4", good_bytes.substr(0, good_bytes.size() - 3)},
      {"20 bytes", good_bytes.substr(0, 20)},
      {"cut to 24 bytes", good_bytes.substr(0, 24)},
      {"foreign magic", std::string("\x03\x02\x23\x07", 4) + good_bytes.substr(4)},
      {"junk after the magic", junk},
      {"another shader's valid words", std::string((const char *)planted.data(), planted.size() * 4)},
      {"another stage's entry point", vertex_model},
      {"damaged inside", damaged},
      {"a location moved, still valid", moved},
      {"empty", ""},
      {"text", std::string(64, 'x')},
  };
  for (const row &r : rows) {
    // Written straight to the path of k_frag's key, so the next compile finds this content in
    // place of its own. Each row overwrites the file and doesn't depend on the row before.
    write_file(path, r.bytes);
    EXPECT_EQ(compile(k_frag, 1), good) << r.what;
    EXPECT_EQ(read_file(path), good_bytes) << r.what << ": replaced by the new result";
  }
  // Nothing half-written is left beside the results.
  child_result ls = run_program({"ls", "cache/spirv"});
  // ls prints one name per line when its output is captured: one file for k_frag and one for
  // `other`. A leftover temporary file would make it three.
  EXPECT_EQ(std::count(ls.output.begin(), ls.output.end(), '\n'), 2) << ls.output;
}

// The switch is read once per process: the check runs this program again with it set.
TEST(VkShadersChild, CompileWithTheCacheSwitch) {
  // Does nothing in an ordinary run. It is a plain TEST without the fixture, because SetUp would
  // move to another folder than the one the parent inspects.
  if (!getenv("VORN_VK_NO_SPIRV_CACHE")) GTEST_SKIP() << "run by TheCacheSwitchLeavesNoFiles";
  size_t n = 0;
  uint32_t *w = vk_glsl_to_spirv(k_frag, 1, "x", &n);
  // Five words are just the header, so more than five means the module has instructions.
  EXPECT_TRUE(w && n > 5);
  free(w);
}

TEST_F(VkShaders, TheCacheSwitchLeavesNoFiles) {
  char self[4096];
  // readlink does not add a closing zero, so one byte is kept free for it.
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = 0;
  child_result r = run_program({self, "--gtest_filter=VkShadersChild.CompileWithTheCacheSwitch"},
                               {"VORN_VK_NO_SPIRV_CACHE=1"}, dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // A skipped test also exits with 0 but is not counted as passed, so this line shows that the
  // child really compiled.
  EXPECT_TRUE(r.has_line("[  PASSED  ] 1 test")) << r.output;
  struct stat st;
  // The child ran in `dir`, which is also this process's current folder, so the relative path
  // names the place where it would have put its cache.
  EXPECT_NE(stat("cache/spirv", &st), 0) << "no cache folder was made";
}

// Raw ids print as numbers such as %12 in place of names, so no name from the shader can be taken
// for an opcode in the text searches.
std::string disassemble(const temp_dir &dir, const std::vector<uint32_t> &w) {
  return run_program({"spirv-dis", "--raw-id", save_words(dir, w, "dis.spv")}).output;
}

// Each arithmetic result of a vertex shader carries NoContraction exactly once; a fragment shader is
// left as the compiler made it; running the pass again changes nothing.
TEST_F(VkShaders, VertexArithmeticIsExact) {
  std::vector<uint32_t> w = compile(k_vert, 0);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(spirv_val(dir, w), "");
  std::string dis = disassemble(dir, w);
  std::istringstream in(dis);
  std::string line;
  std::vector<std::string> results, decorated;
  // The names are looked for as whole words in the disassembly. Fma has no opcode of its own: it
  // appears as the operation name within an OpExtInst line.
  const char *ops[] = {"OpFNegate", "OpFAdd", "OpFSub", "OpFMul", "OpFDiv", "OpVectorTimesScalar",
                       "OpMatrixTimesVector", "OpDot", "Fma"};
  while (std::getline(in, line)) {
    size_t eq = line.find(" = ");
    if (line.find("OpDecorate") != std::string::npos && line.find("NoContraction") != std::string::npos) {
      // The line reads "OpDecorate %12 NoContraction", so the second token is the decorated id.
      std::istringstream l(line);
      std::string op, id;
      l >> op >> id;
      decorated.push_back(id);
    } else if (eq != std::string::npos) {
      for (const char *op : ops)
        if (line.find(std::string(" ") + op + " ") != std::string::npos || line.find(std::string(" ") + op) + strlen(op) + 1 == line.size())
          results.push_back(line.substr(line.find_first_not_of(' '), eq - line.find_first_not_of(' ')));
    }
  }
  std::sort(results.begin(), results.end());
  // Duplicates are dropped here because one line may match two names. `decorated` keeps its
  // duplicates on purpose: an id decorated twice makes the lists differ, which is how "exactly
  // once" is checked.
  results.erase(std::unique(results.begin(), results.end()), results.end());
  std::sort(decorated.begin(), decorated.end());
  // Keeps the comparison below from passing on two empty lists.
  EXPECT_GE(results.size(), 6u) << dis;
  EXPECT_EQ(decorated, results) << dis;
  // Header word 3 is the id bound, and a NoContraction decoration takes three words, so this is
  // room for one on each id: a bound of 50 adds 150 words. The returned count then trims the
  // buffer.
  std::vector<uint32_t> again(w.size() + 3 * w[3]);
  again.resize(spirv_no_contraction(w.data(), w.size(), again.data()));
  EXPECT_EQ(again, w) << "already decorated: stored unchanged";
  EXPECT_EQ(disassemble(dir, compile(k_frag, 1)).find("NoContraction"), std::string::npos);
}

// An invariant gl_Position reaches the driver as Invariant on the output block's variable, not on the
// block's member (which drivers and layers warn about), and the words stay valid.
TEST_F(VkShaders, InvariantPositionDecoratesTheOutputVariable) {
  const char vert[] = "#version 450\nlayout(location = 0) in vec4 a;\ninvariant gl_Position;\n"
                      "void main() { gl_Position = a * 2.0; gl_PointSize = 1.0; }\n";
  std::vector<uint32_t> w = compile(vert, 0);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(spirv_val(dir, w), "");
  std::string dis = disassemble(dir, w);
  std::istringstream in(dis);
  std::string line, invariant_target, output_var;
  int invariants = 0;
  while (std::getline(in, line)) {
    EXPECT_FALSE(line.find("OpMemberDecorate") != std::string::npos && line.find("Invariant") != std::string::npos)
        << line;
    if (line.find("OpDecorate") != std::string::npos && line.find(" Invariant") != std::string::npos) {
      std::istringstream l(line);
      std::string op;
      l >> op >> invariant_target;
      invariants++;
    }
    // Keeps the last output variable found. That is unambiguous here because the shader declares
    // no output of its own, which leaves the built-in block; a test shader with more outputs would
    // need a stricter match.
    size_t eq = line.find(" = OpVariable ");
    if (eq != std::string::npos && line.find(" Output") != std::string::npos)
      output_var = line.substr(line.find_first_not_of(' '), eq - line.find_first_not_of(' '));
  }
  EXPECT_EQ(invariants, 1) << dis;
  EXPECT_EQ(invariant_target, output_var) << dis;
  // Words without an invariant member pass unchanged.
  std::vector<uint32_t> f = compile(k_frag, 1), out(f.size());
  // The buffer is just as long as the input, which is enough because nothing is to be added.
  out.resize(spirv_invariant_variables(f.data(), f.size(), out.data()));
  EXPECT_EQ(out, f);
}

// (set, binding, descriptor type) triples, sorted.
typedef std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> binding_list;

// Reads the tool's JSON line by line instead of parsing it, so it relies on the layout: sections
// are indented by four spaces, and "set" comes before "binding" within a resource.
binding_list spirv_cross_bindings(const temp_dir &dir, const std::vector<uint32_t> &w) {
  child_result r = run_program({"spirv-cross", save_words(dir, w, "refl.spv"), "--reflect"});
  binding_list out;
  // The numbers are VkDescriptorType values: 0 sampler, 1 combined image sampler, 2 sampled image,
  // 6 uniform buffer, 7 storage buffer.
  struct kind {
    const char *section;
    uint32_t type;
  } kinds[] = {{"\"textures\"", 1}, {"\"separate_images\"", 2}, {"\"separate_samplers\"", 0},
               {"\"ubos\"", 6},     {"\"ssbos\"", 7}};
  std::istringstream in(r.output);
  std::string line;
  int type = -1;
  long set = -1;
  while (std::getline(in, line)) {
    if (line.rfind("    \"", 0) == 0) {  // a top-level section
      // Sections outside the table, such as the types or the stage inputs, leave this at -1 and
      // their lines are skipped.
      type = -1;
      for (const kind &k : kinds)
        if (line.find(k.section) == 4) type = (int)k.type;
    }
    if (type < 0) continue;
    size_t s = line.find("\"set\" : "), b = line.find("\"binding\" : ");
    // The offsets 8 and 12 are the lengths of the searched texts. atol stops at the comma, so
    // "binding" : 32, gives 32. The triple is added at the binding line, using the set remembered
    // from before.
    if (s != std::string::npos) set = atol(line.c_str() + s + 8);
    if (b != std::string::npos) out.emplace_back((uint32_t)set, (uint32_t)atol(line.c_str() + b + 12), (uint32_t)type);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Sorted like the tool's list, so the order in which vk_reflect finds the bindings doesn't matter.
binding_list reflected(const std::vector<uint32_t> &w) {
  spirv_binding rec[64];
  uint32_t n = vk_reflect(w.data(), w.size(), rec, 64);
  binding_list out;
  for (uint32_t i = 0; i < n; i++) out.emplace_back(rec[i].set, rec[i].binding, rec[i].type);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(VkShaders, ReflectionAgreesWithSpirvCross) {
  const char *shaders[] = {
      // uniform block, storage blocks (an unsized array of them), multisampled, separate image and
      // sampler, an array of combined samplers
      "#version 450\n#extension GL_EXT_nonuniform_qualifier : require\n"
      "layout(set = 0, binding = 1) uniform U { vec4 a; } u;\n"
      "layout(set = 1, binding = 2) buffer S { vec4 b[]; } s[];\n"
      "layout(set = 0, binding = 3) uniform sampler2DMS ms;\n"
      "layout(set = 2, binding = 4) uniform texture2D tex;\n"
      "layout(set = 2, binding = 5) uniform sampler smp;\n"
      "layout(set = 0, binding = 6) uniform sampler2D arr[4];\n"
      "layout(location = 0) flat in int k;\n"
      "layout(location = 0) out vec4 o;\n"
      "void main() { o = u.a + s[nonuniformEXT(k)].b[0] + texelFetch(ms, ivec2(0), 0) +\n"
      "  texture(sampler2D(tex, smp), vec2(0)) + texture(arr[2], vec2(0)); }\n",
      // the translated-shader interface: constant buffers and textures in set 1
      "#version 450\nlayout(set = 1, binding = 1) uniform CB1 { vec4 p; } cb1;\n"
      "layout(set = 1, binding = 3) uniform CB3 { vec4 sys[2]; } cb3;\n"
      "layout(set = 1, binding = 32) uniform sampler2D t;\n"
      "layout(set = 0, binding = 0, std430) readonly buffer G { uint g[]; } gmem;\n"
      "layout(location = 0) out vec4 c0;\n"
      "void main() { c0 = cb1.p + cb3.sys[1] + texture(t, vec2(0.5)) + float(gmem.g[3]); }\n",
  };
  for (const char *text : shaders) {
    std::vector<uint32_t> w = compile(text, 1);
    ASSERT_FALSE(w.empty()) << text;
    binding_list want = spirv_cross_bindings(dir, w);
    // The first shader has six bindings and the second four: (0,0,7), (1,1,6), (1,3,6) and
    // (1,32,1). The minimum stops an empty tool result from agreeing with an empty reflection.
    EXPECT_GE(want.size(), 4u);
    EXPECT_EQ(reflected(w), want) << text;
  }
  std::vector<uint32_t> w = compile(shaders[0], 1);
  spirv_binding rec[2];
  // The return value is the number of records written, not the six bindings the shader has.
  EXPECT_EQ(vk_reflect(w.data(), w.size(), rec, 2), 2u) << "at most the records asked for";
  EXPECT_EQ(vk_reflect(w.data(), 4, rec, 2), 0u) << "fewer than five words";
  // The SPIR-V magic number with its bytes in reverse order, followed by an otherwise plausible
  // header.
  uint32_t junk[8] = {0x03022307, 0, 0, 8, 0, 0, 0, 0};
  EXPECT_EQ(vk_reflect(junk, 8, rec, 2), 0u) << "no magic";
  // Damaged words end the pass without reading past them.
  std::vector<uint32_t> cut(w.begin(), w.begin() + w.size() / 2);
  // An OpDecorate (opcode 0x47) that claims 65535 words, far more than are left.
  cut.push_back(0xffff0047);
  vk_reflect(cut.data(), cut.size(), rec, 2);
}

TEST_F(VkShaders, CompileErrorsAreLoggedAtMostTwentyTimes) {
  child_result r = run_child([] {
    // The number makes each source different, so these are 25 separate failures, not one text
    // repeated.
    for (int i = 0; i < 25; i++) {
      size_t n;
      char text[64];
      snprintf(text, sizeof text, "#version 450\nvoid main() { nonsense%d; }\n", i);
      if (vk_glsl_to_spirv(text, 1, "bad", &n)) return 1;
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  size_t count = 0;
  // Stepping one character past each match lets the next search find the following message.
  for (size_t at = 0; (at = r.output.find("[shader] bad: GLSL compile failed:\n", at)) != std::string::npos; at++) count++;
  // The last five of the 25 failures must return null without logging.
  EXPECT_EQ(count, 20u) << r.output;
  EXPECT_TRUE(r.has_line("void main() { nonsense0; }")) << "the source text follows the message";
}

// Serves a single header and answers null for other names, which makes the include fail; `len` is
// then left unset. The text is static, so it outlives the call, and SCALE in it is filled in by
// the caller's defines.
const char *resolve(const char *name, size_t *len) {
  static const char body[] = "vec4 shade() { return vec4(SCALE); }\n";
  if (strcmp(name, "shade.h")) return nullptr;
  *len = sizeof body - 1;
  return body;
}

TEST_F(VkShaders, DefinesIncludesAndTheTimedComputeCompile) {
  const char text[] = "#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"shade.h\"\n"
                      "layout(local_size_x = 1) in;\nlayout(set = 0, binding = 0) buffer B { vec4 v; } b;\n"
                      "void main() { b.v = shade() * float(EXTRA); }\n";
  // EXTRA has no value, yet float(EXTRA) must compile, so a bare define has to expand to something
  // usable as an expression.
  const char *defs[] = {"SCALE=2.0", "EXTRA"};
  // The exit code tells the two steps apart: 1 if the good shader fails, 2 if the one with the
  // missing header compiles.
  child_result r = run_child([&] {
    size_t n = 0;
    uint32_t *w = vk_glsl_to_spirv_ex(text, strlen(text), "shade", defs, 2, resolve, 1, 1, &n);
    if (!w) return 1;
    const char missing[] = "#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"gone.h\"\n"
                           "layout(local_size_x = 1) in;\nvoid main() {}\n";
    return vk_glsl_to_spirv_ex(missing, strlen(missing), "gone", defs, 2, resolve, 0, 0, &n) ? 2 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[shader] shade: ready in ")) << r.output;
  EXPECT_TRUE(r.has_line("[shader] gone: FAILED in ")) << r.output;
  EXPECT_TRUE(r.has_line("file not found")) << r.output;
}

}  // namespace
