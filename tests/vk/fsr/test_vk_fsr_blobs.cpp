// The upscaler's shader blobs: the source table and its hash (which enters the compile key), the
// permutation defines and cache slots, every pass's blob checked by spirv-val with its bindings against
// spirv-cross's reflection, the scanner's refusals, and the blob cache building each permutation once
// (warm-up threads included, and without them when no thread can be started).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "ffx_fsr3_shaderblobs.h"
#include "nvn/vulkan/vk.h"
#include "support/child.h"

namespace {

// Compiles run in a fresh folder (the SPIR-V cache goes there) in a child process: the blob cache and
// its warm-up threads live once per process.
child_result in_child(const temp_dir &dir, const std::function<int()> &body, bool no_cache = false) {
  return run_child(
      [&] {
        // A failed chdir exits with 99 where a failed CHILD_CHECK exits with 1, so the exit code
        // alone tells a folder problem from a failed test. The change of folder stays in the
        // child.
        if (chdir(dir.path.c_str()) != 0) return 99;
        // Set before body() runs, because the first blob request in there already starts
        // compiling. The variable dies with the child, so other tests do not see it.
        if (no_cache) setenv("VORN_VK_NO_SPIRV_CACHE", "1", 1);
        return body();
      },
      120);
}

// The failed condition leaves through `return 1`, so this works only directly in a body that
// returns int, not inside a nested lambda with another result type. The parent sees just the exit
// code and the printed line. The do/while makes it one statement, which the unbraced for loops
// below rely on.
#define CHILD_CHECK(cond)                                                      \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);       \
      return 1;                                                                \
    }                                                                          \
  } while (0)

TEST(FsrBlobs, SourcesAreFoundByNameOrLastComponent) {
  size_t n = 0;
  const char *t = ffxFsr3GlslFile("vorn_tu_common.h", &n);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(n, strlen(t));
  // EXPECT_EQ on two char pointers compares addresses: the look-up must hand out the table's own
  // text, not a copy, whichever path precedes the name. The size pointer may be null.
  EXPECT_EQ(ffxFsr3GlslFile("some/dir/vorn_tu_common.h", nullptr), t);
  EXPECT_EQ(ffxFsr3GlslFile("c:\\x\\vorn_tu_common.h", nullptr), t);
  EXPECT_EQ(ffxFsr3GlslFile("vorn_tu_missing.h", nullptr), nullptr);
  EXPECT_EQ(ffxFsr3GlslFile(nullptr, nullptr), nullptr);
  // A pass whose entry is missing from the table would have no source to compile.
  for (const fsr3_pass &p : fsr3_passes) EXPECT_NE(ffxFsr3GlslFile(p.entry, nullptr), nullptr) << p.entry;
}

TEST(FsrBlobs, SourceHashCoversEveryTextAndEntersTheCompileKey) {
  uint64_t h = ffxFsr3GlslHash();
  // The lowest bit is forced on, so a hash can never be 0.
  EXPECT_EQ(h & 1, 1u);
  EXPECT_EQ(h, fsr3_glsl_hash_of(ffx_fsr3_glsl_files, ffx_fsr3_glsl_file_count));
  // FNV-1a 64 of a known table, by hand: "a" then "b".
  ffx_glsl_file one[] = {{"a", "b"}};
  // `*` binds tighter than `^`, and `^` tighter than `|`, so this is xor, multiply, xor, multiply,
  // then set bit 0. The first xor turns the basis's low byte 0x25 into 0x44 ('a' is 0x61). Name
  // and text follow each other directly, with no separator or terminator hashed between them.
  uint64_t want = ((0xCBF29CE484222325ull ^ 'a') * 0x100000001B3ull ^ 'b') * 0x100000001B3ull | 1;
  EXPECT_EQ(fsr3_glsl_hash_of(one, 1), want);
  // One changed character in any file changes the hash, and so the key of every blob compile.
  std::vector<ffx_glsl_file> files(ffx_fsr3_glsl_files, ffx_fsr3_glsl_files + ffx_fsr3_glsl_file_count);
  const char *entry = ffxFsr3GlslFile("vorn_tu_accumulate_pass.glsl", nullptr);
  const char *defs[] = {"FFX_GPU=1"};
  for (size_t i = 0; i < files.size(); i++) {
    std::string changed = files[i].text;
    // Flipping the lowest bit of the middle character keeps the length, so only the content can
    // account for a new hash. The text must not be empty, or this would write to the string's
    // terminator.
    changed[changed.size() / 2] ^= 1;
    // Each round starts from the untouched table, so exactly one text differs. `changed` owns the
    // new text and must outlive the hashing below.
    std::vector<ffx_glsl_file> copy = files;
    copy[i].text = changed.c_str();
    uint64_t h2 = fsr3_glsl_hash_of(copy.data(), (uint32_t)copy.size());
    EXPECT_NE(h2, h) << files[i].name;
    // Both keys are taken over the same entry text and defines, even when the changed file is a
    // different one. Only the hash argument can separate them, and without it an edit to an
    // included file would find the blob compiled from the old text.
    EXPECT_NE(spirv_key(entry, strlen(entry), 5, defs, 1, true, h2, 1), spirv_key(entry, strlen(entry), 5, defs, 1, true, h, 1));
  }
}

TEST(FsrBlobs, DefinesAndSlotsFromThePermutationWord) {
  // Sixteen rows hold the 14 defines. The longest, the POSTPROCESSLOCKSTATUS one, takes 70
  // characters and its terminator, which fits in 80.
  char d[16][80];
  int n = fsr3_defines(6, 0x80 | FSR3_OPT_HDR | FSR3_OPT_SHARPENING, d);
  // Only the first n rows are read, as the rest of the array is uninitialised. The comparison
  // below also fixes the order of the defines.
  std::vector<std::string> got(d, d + n);
  std::vector<std::string> want = {
      "FFX_GPU=1",
      "FFX_GLSL=1",
      "FFX_HALF=1",
      "FFX_FSR3UPSCALER_OPTION_UPSAMPLE_SAMPLERS_USE_DATA_HALF=0",
      "FFX_FSR3UPSCALER_OPTION_ACCUMULATE_SAMPLERS_USE_DATA_HALF=0",
      "FFX_FSR3UPSCALER_OPTION_REPROJECT_SAMPLERS_USE_DATA_HALF=1",
      "FFX_FSR3UPSCALER_OPTION_POSTPROCESSLOCKSTATUS_SAMPLERS_USE_DATA_HALF=0",
      "FFX_FSR3UPSCALER_OPTION_UPSAMPLE_USE_LANCZOS_TYPE=2",
      "FFX_FSR3UPSCALER_OPTION_REPROJECT_USE_LANCZOS_TYPE=0",
      "FFX_FSR3UPSCALER_OPTION_HDR_COLOR_INPUT=1",
      "FFX_FSR3UPSCALER_OPTION_LOW_RESOLUTION_MOTION_VECTORS=0",
      "FFX_FSR3UPSCALER_OPTION_JITTERED_MOTION_VECTORS=0",
      "FFX_FSR3UPSCALER_OPTION_INVERTED_DEPTH=0",
      "FFX_FSR3UPSCALER_OPTION_APPLY_SHARPENING=1",
  };
  EXPECT_EQ(got, want);
  // Pass 0 has no half-precision form: bit 7 compiles without it and shares the slot.
  fsr3_defines(0, 0x80, d);
  // Row 2 is the FFX_HALF define, the third in the list above.
  EXPECT_STREQ(d[2], "FFX_HALF=0");
  EXPECT_EQ(fsr3_slot(0, 0x80 | 5), fsr3_slot(0, 5));
  EXPECT_NE(fsr3_slot(3, 0x80), fsr3_slot(3, 0));
  EXPECT_EQ(fsr3_slot(6, 7), fsr3_slot(7, 7)) << "passes 6 and 7 share their entry";
  EXPECT_EQ(fsr3_slot(2, 0x40 | 3), fsr3_slot(2, 3)) << "wave64 does not change the code";
  EXPECT_EQ(fsr3_slot(11, 0), -1);
  // The largest word on the last pass must stay inside the table: each entry has two precisions
  // times the 64 combinations of the six option bits, and 0x40 adds no slots.
  EXPECT_LT(fsr3_slot(10, 0xFF), FSR3_ENTRY_COUNT * 2 * 64);
  bool wave = false;
  EXPECT_EQ(fsr3UpscalerIsWave64(0x40, &wave), 0u);
  EXPECT_TRUE(wave);
  // 0xBF is every bit of the byte except 0x40, so an answer drawn from any other bit would show
  // here. `wave` is still true from the call before, which proves that the function writes false
  // and does not just leave it alone.
  EXPECT_EQ(fsr3UpscalerIsWave64(0xBF, &wave), 0u);
  EXPECT_FALSE(wave);
}

std::string save(const temp_dir &dir, const uint32_t *w, size_t bytes, const std::string &name) {
  std::string path = dir / name;
  // The length is passed explicitly because SPIR-V words contain zero bytes, at which a plain C
  // string would end.
  write_file(path, std::string((const char *)w, bytes));
  return path;
}

// (set, binding, class) of every resource spirv-cross reflects.
typedef std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> binding_list;
binding_list spirv_cross(const std::string &path) {
  child_result r = run_program({"spirv-cross", path, "--reflect"});
  // The quotes belong to the search text: without them "images" would also be found inside
  // "separate_images". The class numbers are the ones of_blob gives its four lists, so the two
  // results can be compared directly.
  struct {
    const char *section;
    uint32_t cls;
  } kinds[] = {{"\"ubos\"", 0}, {"\"separate_images\"", 1}, {"\"images\"", 2}, {"\"separate_samplers\"", 3}};
  binding_list out;
  std::istringstream in(r.output);
  std::string line;
  int cls = -1;
  long set = 0;
  while (std::getline(in, line)) {
    // A quote after exactly four spaces opens a new section of the JSON. The class drops to -1
    // first, so the entries of sections not listed above are skipped.
    if (line.rfind("    \"", 0) == 0) {
      cls = -1;
      for (auto &k : kinds)
        if (line.find(k.section) == 4) cls = (int)k.cls;
    }
    if (cls < 0) continue;
    size_t s = line.find("\"set\" : "), b = line.find("\"binding\" : ");
    // `set` is remembered until the binding line completes the entry, so this depends on
    // spirv-cross printing "set" before "binding" for each resource. The offsets 8 and 12 are the
    // lengths of the two search texts.
    if (s != std::string::npos) set = atol(line.c_str() + s + 8);
    if (b != std::string::npos) out.emplace_back((uint32_t)set, (uint32_t)atol(line.c_str() + b + 12), (uint32_t)cls);
  }
  // Both lists are sorted by set, binding and class, so the order in which either side reports its
  // resources does not matter.
  std::sort(out.begin(), out.end());
  return out;
}

// Buffers have no class here. The caller requires their counts to be 0 instead, or one would go
// unnoticed in the comparison.
binding_list of_blob(const ffx_shader_blob &b) {
  binding_list out;
  for (uint32_t i = 0; i < b.cbv_count; i++) out.emplace_back(b.cbv_sets[i], b.cbv_bindings[i], 0);
  for (uint32_t i = 0; i < b.srv_texture_count; i++) out.emplace_back(b.srv_texture_sets[i], b.srv_texture_bindings[i], 1);
  for (uint32_t i = 0; i < b.uav_texture_count; i++) out.emplace_back(b.uav_texture_sets[i], b.uav_texture_bindings[i], 2);
  for (uint32_t i = 0; i < b.sampler_count; i++) out.emplace_back(b.sampler_sets[i], b.sampler_bindings[i], 3);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FsrBlobs, EveryPassValidatesAndItsBindingsMatchSpirvCross) {
  temp_dir dir;
  child_result r = in_child(dir, [&] {
    // The options the runtime's passes use, and every option on, for each pass.
    const uint32_t option_sets[] = {FSR3_OPT_LANCZOS | FSR3_OPT_LOW_RES_MV, 0xBF};
    for (uint32_t options : option_sets)
      for (uint32_t pass = 0; pass < FSR3_PASS_COUNT; pass++) {
        ffx_shader_blob b;
        CHILD_CHECK(fsr3UpscalerGetPermutationBlobByIndex(pass, options, &b) == 0);
        // A SPIR-V header is five 4-byte words, so a blob of 20 bytes would hold no instruction at
        // all.
        CHILD_CHECK(b.size > 20 && b.size % 4 == 0);
        std::string name = "p" + std::to_string(pass) + "_" + std::to_string(options) + ".spv";
        std::string path = save(dir, (const uint32_t *)b.data, b.size, name);
        child_result v = run_program({"spirv-val", "--target-env", "vulkan1.2", path});
        // CHILD_CHECK prints just its condition, so the tool's own message has to be printed
        // before it.
        if (v.exit_code != 0) fprintf(stderr, "%s: %s\n", name.c_str(), v.output.c_str());
        CHILD_CHECK(v.exit_code == 0);
        binding_list want = spirv_cross(path), got = of_blob(b);
        if (want != got) fprintf(stderr, "%s: bindings differ from spirv-cross\n", name.c_str());
        CHILD_CHECK(want == got);
        // spirv_cross() ignores the tool's exit code, and a failed run gives an empty list.
        // Without this check that would pass as equal to a blob reporting no bindings.
        CHILD_CHECK(!want.empty());
        for (uint32_t i = 0; i < b.srv_texture_count; i++) CHILD_CHECK(b.srv_texture_names[i][0] == 'r');
        for (uint32_t i = 0; i < b.uav_texture_count; i++) CHILD_CHECK(strncmp(b.uav_texture_names[i], "rw_", 3) == 0);
        for (uint32_t i = 0; i < b.sampler_count; i++) CHILD_CHECK(b.sampler_names[i][0] == 's');
        CHILD_CHECK(b.srv_buffer_count == 0 && b.uav_buffer_count == 0);
      }
    // The accumulate pass with sharpening to follow writes no output of its own.
    ffx_shader_blob acc, acc_sharp;
    CHILD_CHECK(fsr3UpscalerGetPermutationBlobByIndex(6, 0, &acc) == 0);
    CHILD_CHECK(fsr3UpscalerGetPermutationBlobByIndex(7, FSR3_OPT_SHARPENING, &acc_sharp) == 0);
    // Passes 6 and 7 share one entry, so the missing storage image comes from the sharpening
    // option alone.
    CHILD_CHECK(acc.uav_texture_count == acc_sharp.uav_texture_count + 1);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[shader] fsr3 vorn_tu_accumulate_pass.glsl half options 63: ready")) << r.output;
}

TEST(FsrBlobs, ScannerRefusesStorageBuffersRuntimeArraysAndBrokenModules) {
  temp_dir dir;
  child_result r = in_child(dir, [] {
    auto compile = [](const char *text) {
      size_t n = 0;
      uint32_t *w = vk_glsl_to_spirv(text, 2, "scan test", &n);
      // The words are copied into a vector so that the malloc'd buffer can be freed here. A null
      // result with a count of 0 becomes an empty vector.
      std::vector<uint32_t> v(w, w + n);
      free(w);
      return v;
    };
    fsr3_var vars[16];
    uint32_t n = 0;
    // One variable of each class, with an array, an explicit set beside default ones, and a
    // texture that main never reads.
    std::vector<uint32_t> ok = compile(
        "#version 450\nlayout(local_size_x = 1) in;\n"
        "layout(set = 1, binding = 3) uniform C { vec4 k; } cb;\n"
        "layout(binding = 4) uniform texture2D tex[3];\n"
        "layout(binding = 5) uniform sampler smp;\n"
        "layout(binding = 6, r32f) uniform image2D img;\n"
        "layout(binding = 7) uniform texture2D unused_tex;\n"
        "void main() { imageStore(img, ivec2(0), texelFetch(sampler2D(tex[1], smp), ivec2(0), 0) + cb.k); }\n");
    CHILD_CHECK(fsr3_scan(ok.data(), ok.size(), vars, 16, &n));
    // The unused texture is counted too: the scan reports it and leaves `used` false.
    CHILD_CHECK(n == 5);
    // Returns a pointer into `vars`, which the next scan may overwrite.
    auto find = [&](const char *name) -> fsr3_var * {
      for (uint32_t i = 0; i < n; i++)
        if (strcmp(vars[i].name, name) == 0) return &vars[i];
      return nullptr;
    };
    // The block is reported under its instance name `cb`, not its type name `C`.
    CHILD_CHECK(find("cb") && find("cb")->cls == 0 && find("cb")->set == 1 && find("cb")->binding == 3);
    CHILD_CHECK(find("tex") && find("tex")->cls == 1 && find("tex")->count == 3 && find("tex")->used);
    CHILD_CHECK(find("smp") && find("smp")->cls == 3);
    CHILD_CHECK(find("img") && find("img")->cls == 2 && find("img")->set == 0);
    CHILD_CHECK(find("unused_tex") && !find("unused_tex")->used);

    std::vector<uint32_t> ssbo = compile(
        "#version 450\nlayout(local_size_x = 1) in;\nlayout(binding = 0) buffer B { float v[]; } b;\n"
        "void main() { b.v[0] = 1.0; }\n");
    // The module must be non-empty first, so that a failed compile cannot pass for a refusal by
    // the scanner.
    CHILD_CHECK(!ssbo.empty() && !fsr3_scan(ssbo.data(), ssbo.size(), vars, 16, &n));
    std::vector<uint32_t> runtime_array = compile(
        "#version 450\n#extension GL_EXT_nonuniform_qualifier : require\nlayout(local_size_x = 1) in;\n"
        "layout(binding = 0) uniform texture2D t[];\nlayout(binding = 1) uniform sampler s;\n"
        "layout(binding = 2, r32f) uniform image2D o;\n"
        "void main() { int i = int(gl_GlobalInvocationID.x);\n"
        "  imageStore(o, ivec2(0), texelFetch(sampler2D(t[nonuniformEXT(i)], s), ivec2(0), 0)); }\n");
    CHILD_CHECK(!runtime_array.empty() && !fsr3_scan(runtime_array.data(), runtime_array.size(), vars, 16, &n));

    std::vector<uint32_t> broken = ok;
    // The SPIR-V magic number 0x07230203 with its bytes reversed, as in a module of the other byte
    // order.
    broken[0] = 0x03022307;
    CHILD_CHECK(!fsr3_scan(broken.data(), broken.size(), vars, 16, &n));
    // Four words are one short of the header.
    CHILD_CHECK(!fsr3_scan(ok.data(), 4, vars, 16, &n));
    broken = ok;
    // Word 5 is the first after the header: the high 16 bits are the instruction's length in
    // words, the low 16 its opcode. A length of 0 would keep a walk over the instructions on the
    // same spot for ever.
    broken[5] &= 0xFFFF;  // word count 0
    CHILD_CHECK(!fsr3_scan(broken.data(), broken.size(), vars, 16, &n));
    broken = ok;
    broken[5] = 0xFFFF0000u | (broken[5] & 0xFFFF);  // the first instruction runs past the end
    CHILD_CHECK(!fsr3_scan(broken.data(), broken.size(), vars, 16, &n));
    // The intact module has five variables, so a limit of 2 must make the scan fail instead of
    // returning a shortened list.
    CHILD_CHECK(!fsr3_scan(ok.data(), ok.size(), vars, 2, &n));  // more variables than room
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(FsrBlobs, UnknownPassGivesTheBackendErrorAndAnEmptyBlob) {
  temp_dir dir;
  child_result r = in_child(dir, [] {
    ffx_shader_blob b;
    // The fill makes a blob that the call never touched differ from the zeroed one. As memcmp also
    // compares padding, the whole struct has to be cleared.
    memset(&b, 0xAB, sizeof b);
    // 11 is the first index past the last pass, 10.
    CHILD_CHECK(fsr3UpscalerGetPermutationBlobByIndex(11, 0, &b) == 0x8000000Du);
    ffx_shader_blob zero = {};
    CHILD_CHECK(memcmp(&b, &zero, sizeof b) == 0);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(FsrBlobs, EachPermutationIsCompiledOnceWhoeverAsks) {
  temp_dir dir;
  child_result r = in_child(
      dir,
      [] {
        // Two threads ask for the same permutation while the warm-up threads build theirs.
        const uint32_t options = FSR3_OPT_HDR | FSR3_OPT_INVERTED_DEPTH;
        ffx_shader_blob a = {}, b = {};
        // Both start as failures, so a thread that stored no result cannot pass as a success.
        uint32_t ra = 1, rb = 1;
        std::thread t1([&] { ra = fsr3UpscalerGetPermutationBlobByIndex(2, options, &a); });
        std::thread t2([&] { rb = fsr3UpscalerGetPermutationBlobByIndex(2, options, &b); });
        t1.join();
        t2.join();
        CHILD_CHECK(ra == 0 && rb == 0);
        // Equal pointers show that both callers got the one stored blob, not two equal compiles.
        CHILD_CHECK(a.data == b.data && a.data != nullptr);
        // Bit 7 on pass 0 shares the slot of the request without it.
        ffx_shader_blob h = {}, p = {};
        CHILD_CHECK(fsr3UpscalerGetPermutationBlobByIndex(0, 0x80 | options, &h) == 0);
        CHILD_CHECK(fsr3UpscalerGetPermutationBlobByIndex(0, options, &p) == 0);
        CHILD_CHECK(h.data == p.data);
        // The warm-up threads' permutations: every pass with the first request's options, pass 7
        // with sharpening, are ready without another compile.
        for (uint32_t pass = 0; pass < FSR3_PASS_COUNT; pass++) {
          ffx_shader_blob w;
          // The options are 18, and sharpening adds 32, which gives pass 7 the label "options 50"
          // counted below.
          uint32_t o = pass == 7 ? options | FSR3_OPT_SHARPENING : options;
          CHILD_CHECK(fsr3UpscalerGetPermutationBlobByIndex(pass, o, &w) == 0);
        }
        return 0;
      },
      true);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Each permutation was compiled once (twice over: for the code and for the names): the seven
  // pass-through passes share a label, pass 2 among them.
  EXPECT_EQ(count(r.output, "[shader] fsr3 vorn_tu_passthrough_pass.glsl options 18: ready"), 7u) << r.output;
  EXPECT_EQ(count(r.output, "[shader] fsr3 vorn_tu_passthrough_pass.glsl options 18 (names): ready"), 7u);
  EXPECT_EQ(count(r.output, "[shader] fsr3 vorn_tu_dilate_pass.glsl options 18: ready"), 1u);
  EXPECT_EQ(count(r.output, "[fsr] upscaler shaders: the runtime's own temporal upscaler (dilate, accumulate, "
                            "sharpen), not AMD FSR 3.1, which this platform lacks\n"), 1u);
  EXPECT_EQ(count(r.output, "[shader] fsr3 vorn_tu_accumulate_pass.glsl options 50: ready"), 1u);
}

void no_threads(void (*)(uint32_t, uint32_t), uint32_t, uint32_t) {
  // The same exception std::thread's constructor throws when the system cannot start a thread.
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(FsrBlobs, WithoutWarmUpThreadsTheCallerBuildsTheBlobs) {
  temp_dir dir;
  child_result r = in_child(dir, [] {
    // Replaced before the first request, since that is what starts the warm-up. It needs no
    // restoring, because the child ends after this test.
    fsr3_start_thread = no_threads;
    ffx_shader_blob b;
    CHILD_CHECK(fsr3UpscalerGetPermutationBlobByIndex(8, 0, &b) == 0);
    // Every warm-up permutation was built on this thread, before the answer.
    CHILD_CHECK(fsr3_builds() == 11);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
