// GLSL to SPIR-V costs: a shaderc compile of a translated-style fragment shader (a cache miss, which also
// writes the cache file), a SPIR-V cache hit for the same text, and as the peer the same compile made
// directly through shaderc in this process, with the options the renderer uses by default (Vulkan 1.2,
// no optimisation) and no cache.
#include <benchmark/benchmark.h>

#include <shaderc/shaderc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "nvn/vulkan/vk.h"

namespace {

// The shape of a translated game fragment shader: constant buffers and textures in set 1, registers as
// locals, a lighting-like body.
const char k_translated[] = R"(#version 450
layout(set = 1, binding = 1, std140) uniform CB1 { vec4 c[64]; } cb1;
layout(set = 1, binding = 3, std140) uniform CB3 { vec4 sys[8]; } cb3;
layout(set = 1, binding = 32) uniform sampler2D t0;
layout(set = 1, binding = 33) uniform sampler2D t1;
layout(set = 1, binding = 34) uniform sampler2D t2;
layout(location = 1) in vec4 v1;
layout(location = 2) in vec4 v2;
layout(location = 3) in vec4 v3;
layout(location = 0) out vec4 c0;
void main() {
  float r0 = v1.x, r1 = v1.y, r2 = 0.0, r3 = 0.0, r4 = 0.0, r5 = 0.0, r6 = 0.0, r7 = 0.0;
  bool p0 = false, p1 = false;
  vec4 a = texture(t0, vec2(r0, r1));
  vec4 n = texture(t1, vec2(r0, r1)) * 2.0 - 1.0;
  vec4 s = textureLod(t2, v1.zw, 0.0);
  r2 = inversesqrt(dot(n.xyz, n.xyz));
  r3 = n.x * r2; r4 = n.y * r2; r5 = n.z * r2;
  for (int i = 0; i < 4; i++) {
    vec3 l = cb1.c[i * 2].xyz - v2.xyz;
    float d = inversesqrt(dot(l, l));
    l *= d;
    float ndl = max(dot(vec3(r3, r4, r5), l), 0.0);
    p0 = ndl > cb1.c[i * 2 + 1].w;
    r6 += p0 ? ndl * cb1.c[i * 2 + 1].x : 0.0;
    vec3 h = normalize(l + normalize(cb3.sys[0].xyz - v2.xyz));
    r7 += pow(max(dot(vec3(r3, r4, r5), h), 0.0), cb1.c[40].x) * s.x;
  }
  p1 = a.w < cb1.c[41].x;
  if (p1) discard;
  vec3 col = a.rgb * (cb1.c[42].rgb + r6 * cb1.c[43].rgb) + r7 * cb1.c[44].rgb;
  col = mix(col, cb1.c[45].rgb, clamp(v3.w * cb1.c[46].x + cb1.c[46].y, 0.0, 1.0));
  c0 = vec4(col, a.w * cb1.c[47].x);
}
)";

struct work_dir {
  std::string path;
  work_dir() {
    char tmpl[] = "/tmp/bench_vk_shaders.XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
    if (chdir(path.c_str()) != 0) path = "";
  }
  ~work_dir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
  }
};
work_dir &dir() {
  static work_dir d;
  return d;
}

void BM_ShadercCompile(benchmark::State &state) {
  dir();
  static uint64_t n;  // across repetitions too: every text is new
  for (auto _ : state) {
    // A comment of its own makes every text a new key: always a miss.
    std::string text = std::string(k_translated) + "// " + std::to_string(n++) + "\n";
    size_t words = 0;
    uint32_t *w = vk_glsl_to_spirv(text.c_str(), 1, "bench", &words);
    if (!w) state.SkipWithError("compile failed");
    free(w);
    benchmark::DoNotOptimize(words);
  }
  state.SetLabel("cache miss: compile and cache write");
}
BENCHMARK(BM_ShadercCompile)->Unit(benchmark::kMillisecond);

void BM_SpirvCacheHit(benchmark::State &state) {
  dir();
  size_t words = 0;
  free(vk_glsl_to_spirv(k_translated, 1, "bench", &words));  // fills the cache
  for (auto _ : state) {
    uint32_t *w = vk_glsl_to_spirv(k_translated, 1, "bench", &words);
    if (!w) state.SkipWithError("compile failed");
    free(w);
    benchmark::DoNotOptimize(words);
  }
  state.SetLabel("key hash and one file read");
}
BENCHMARK(BM_SpirvCacheHit)->Unit(benchmark::kMicrosecond);

void BM_ShadercDirect(benchmark::State &state) {
  shaderc_compiler_t c = shaderc_compiler_initialize();
  shaderc_compile_options_t opts = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(opts, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
  shaderc_compile_options_set_optimization_level(opts, shaderc_optimization_level_zero);
  static uint64_t n;
  for (auto _ : state) {
    std::string text = std::string(k_translated) + "// " + std::to_string(n++) + "\n";
    shaderc_compilation_result_t r =
        shaderc_compile_into_spv(c, text.data(), text.size(), shaderc_glsl_fragment_shader, "peer", "main", opts);
    if (shaderc_result_get_compilation_status(r) != shaderc_compilation_status_success)
      state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(shaderc_result_get_length(r));
    shaderc_result_release(r);
  }
  shaderc_compile_options_release(opts);
  shaderc_compiler_release(c);
  state.SetLabel("shaderc alone, same text and options");
}
BENCHMARK(BM_ShadercDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
