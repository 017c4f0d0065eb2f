// HDR output's shader side: the display values and the parameter rules, the colour helpers as a table
// against a double-precision reference written from the formulas (IEC 61966-2-1, BT.2087, OKLab, ACES
// AP1) and the same table through the GLSL library on lavapipe, and the HDR variants and the NaN guard as
// rewrites of translated fragment shaders that compile and pass spirv-val.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "support/child.h"
#include "vk/fsr/fsr_scene.h"
#include "vk/vk_fixture.h"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The effective peak is the configured one limited by headroom times 203: with 1000 and 2.0 that
// is 406, while 300 with 4.0 stays 300 because 812 is higher. A headroom of exactly 1 sets no
// limit, otherwise the second line would give 203.
TEST(Hdr, DisplayValuesAndGamma) {
  EXPECT_FLOAT_EQ(vk_hdr_effective_peak(1000, 2.0f), 406);
  EXPECT_FLOAT_EQ(vk_hdr_effective_peak(1000, 1.0f), 1000);
  EXPECT_FLOAT_EQ(vk_hdr_effective_peak(300, 4.0f), 300);
  float g, ref;
  // Choices 1 and 2 select 2.2 and 2.4. Choice 0 and the out-of-range 3 both give 0, which the
  // encoding formula below reads as "use the sRGB curve". The reference gamma stays 2.2 for all
  // four.
  const float want[4] = {0, 2.2f, 2.4f, 0};
  for (int c = 0; c < 4; c++) {
    vk_hdr_gamma(c, &g, &ref);
    EXPECT_FLOAT_EQ(g, want[c]);
    EXPECT_FLOAT_EQ(ref, 2.2f);
  }
  EXPECT_EQ(g_hdr_headroom, 1.0f) << "SDL2 has no HDR window properties";
  EXPECT_EQ(g_hdr_sdr_white, 1.0f);
}

// ---- The reference, in double precision ----

struct params {
  // Six rows of four numbers in the order of the shader's uniform block; the GLSL comparison
  // uploads them row by row as 24 floats. Row 0 holds tone mapper, gamma, brightness ratio and
  // peak; row 1 exposure, highlights, shadows and contrast; row 2 starts with saturation, blowout
  // and flare.
  double p[6][4] = {};
};
// Values that make grading and tone mapping do nothing: factors of 1, no blowout, no flare. Tone
// mapper 1 lies between the two thresholds in tonemap, so neither branch runs, and gamma 0 selects
// the plain sRGB encoding.
params neutral() {
  params q;
  q.p[0][0] = 1, q.p[0][1] = 0, q.p[0][2] = 1, q.p[0][3] = 1;
  q.p[1][0] = q.p[1][1] = q.p[1][2] = q.p[1][3] = 1;
  q.p[2][0] = 1, q.p[2][1] = 0, q.p[2][2] = 0, q.p[2][3] = 1;
  q.p[3][0] = 1;
  return q;
}
// Moves the settings off neutral so that the comparison reaches the other branches: tone mapper 2
// takes the roll-off, gamma 2.2 the power path, and saturation and blowout the OKLab part of the
// grading.
params graded() {
  params q = neutral();
  q.p[0][0] = 2, q.p[0][1] = 2.2, q.p[0][2] = 1.5, q.p[0][3] = 3.0;
  q.p[1][0] = 1.2, q.p[1][1] = 0.8, q.p[1][2] = 1.1, q.p[1][3] = 1.05;
  q.p[2][0] = 1.2, q.p[2][1] = 0.3, q.p[2][2] = 0.01;
  return q;
}

typedef std::array<double, 3> v3;
double sgn(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }
// Raises the magnitude and puts the sign back. Colours outside the gamut have negative channels,
// and pow of a negative number with a fractional exponent would give NaN.
double spow(double c, double e) { return sgn(c) * pow(fabs(c), e); }
v3 each(v3 c, double (*f)(double)) { return {f(c[0]), f(c[1]), f(c[2])}; }
// The curve is mirrored around zero, so negative channels decode like positive ones. An input of
// 0.5 takes the power branch and gives about 0.214.
double srgb_dec(double c) {
  double a = fabs(c);
  return sgn(c) * (a <= 0.04045 ? a / 12.92 : pow((a + 0.055) / 1.055, 2.4));
}
double srgb_enc(double c) {
  double a = fabs(c);
  return sgn(c) * (a <= 0.0031308 ? a * 12.92 : 1.055 * pow(a, 1 / 2.4) - 0.055);
}
// The weights add up to 1, so white has luminance 1; a test below checks that to 1e-9.
double lum(v3 c) { return 0.2126390059 * c[0] + 0.7151686788 * c[1] + 0.0721923154 * c[2]; }
// The matrices are stored by rows and multiply a column vector, so each row gives one output
// channel.
v3 mul(const double m[3][3], v3 c) {
  return {m[0][0] * c[0] + m[0][1] * c[1] + m[0][2] * c[2], m[1][0] * c[0] + m[1][1] * c[1] + m[1][2] * c[2],
          m[2][0] * c[0] + m[2][1] * c[1] + m[2][2] * c[2]};
}
// Each row sums to 1, which keeps white and greys neutral through the conversion. encode_ref uses
// this matrix as well.
const double BT2087[3][3] = {{0.6274039, 0.3292830, 0.0433131}, {0.0690973, 0.9195404, 0.0113623}, {0.0163914, 0.0880133, 0.8955953}};
// Negative results are cut to zero after the matrix, because they lie outside BT.2020. This makes
// the step irreversible for such colours.
v3 to2020(v3 c) {
  v3 r = mul(BT2087, c);
  for (double &x : r) x = std::max(x, 0.0);
  return r;
}
v3 oklab(v3 c) {
  const double lms[3][3] = {{0.4122214708, 0.5363325363, 0.0514459929}, {0.2119034982, 0.6806995451, 0.1073969566},
                            {0.0883024619, 0.2817188376, 0.6299787005}};
  const double lab[3][3] = {{0.2104542553, 0.7936177850, -0.0040720468}, {1.9779984951, -2.4285922050, 0.4505937099},
                            {0.0259040371, 0.7827717662, -0.8086757660}};
  v3 l = mul(lms, c);
  // The cube root goes through spow because the first matrix can give negative values for colours
  // outside the gamut.
  for (double &x : l) x = spow(x, 1.0 / 3);
  return mul(lab, l);
}
v3 from_oklab(v3 c) {
  const double lms[3][3] = {{1, 0.3963377774, 0.2158037573}, {1, -0.1055613458, -0.0638541728}, {1, -0.0894841775, -1.2914855480}};
  const double rgb[3][3] = {{4.0767416621, -3.3077115913, 0.2309699292}, {-1.2684380046, 2.6097574011, -0.3413193965},
                            {-0.0041960863, -0.7034186147, 1.7076147010}};
  v3 l = mul(lms, c);
  // Cubing keeps the sign by itself, so no signed power is needed on the way back.
  for (double &x : l) x = x * x * x;
  return mul(rgb, l);
}
// Goes to AP1, drops what is negative there and comes back. A colour already inside AP1 returns
// unchanged but for rounding. The result can still have negative BT.709 channels, since AP1 is the
// wider gamut.
v3 clamp_ap1(v3 c) {
  const double to[3][3] = {{0.6130973, 0.3395229, 0.0473793}, {0.0701942, 0.9163556, 0.0134526}, {0.0206156, 0.1095698, 0.8698151}};
  const double from[3][3] = {{1.7050515, -0.6217907, -0.0832587}, {-0.1302564, 1.1408047, -0.0105483}, {-0.0240033, -0.1289690, 1.1529722}};
  v3 a = mul(to, c);
  for (double &x : a) x = std::max(x, 0.0);
  return mul(from, a);
}
// Exposure scales the colour first. Contrast, highlights and shadows then work on luminance alone,
// and the colour is scaled by the resulting ratio, which keeps the proportions between its
// channels. Blowout and saturation come last, in OKLab, followed by the clamp to AP1.
v3 grade(v3 color, const params &q) {
  double exposure = q.p[1][0], highlights = q.p[1][1], shadows = q.p[1][2], contrast = q.p[1][3];
  double saturation = q.p[2][0], blowout = q.p[2][1], flare = q.p[2][2];
  // With neutral settings the input goes back bit for bit, so the identity test can compare
  // exactly. Running the steps below would add rounding and would turn a colour of zero or
  // negative luminance black.
  if (exposure == 1 && highlights == 1 && shadows == 1 && contrast == 1 && flare == 0 && saturation == 1 && blowout == 0)
    return color;
  for (double &x : color) x *= exposure;
  // Luminance is measured against mid grey, so 0.18 becomes 1. A power leaves 1 unchanged, which
  // makes mid grey the pivot of the curves that follow.
  double y = lum(color), yn = std::max(y, 0.0) / 0.18;
  // Flare strengthens the contrast exponent mostly in the dark: with flare 0.01, a value of 0.01
  // doubles the exponent, while a value of 1 raises it by 1 percent. The test for zero avoids a
  // division by zero on black.
  double fl = yn > 0 ? (yn + flare) / yn : 1;
  double yc = yn > 0 ? pow(yn, contrast * fl) : 0;
  double yh = yc > 0 ? pow(yc, highlights) : 0;
  double t = std::min(std::max(yc, 0.0), 1.0);
  // Blends by brightness: near black the value before the highlights curve is kept, and from mid
  // grey upwards the curve applies in full.
  yh = yc + (yh - yc) * t;
  double ys = yh > 0 ? pow(yh, 2 - shadows) : 0;
  t = std::min(std::max(yh, 0.0), 1.0);
  // The opposite blend: the shadows curve applies in full near black and is gone from mid grey up.
  // Its exponent is 2 less the setting, so 1.1 gives 0.9, which lifts values below 1.
  ys = ys + (yh - ys) * t;
  // Black and negative luminance get a factor of 0, which avoids dividing by zero and makes the
  // colour black.
  double k = y > 0 ? ys * 0.18 / y : 0;
  for (double &x : color) x *= k;
  if (saturation != 1 || blowout != 0) {
    v3 lab = oklab(color);
    if (blowout != 0) {
      // Blowout takes chroma away as luminance rises. At a luminance of 1 and a setting of 0.3 the
      // factor is 0.99 to the power 30, about 0.74, while near black it stays close to 1. A
      // negative setting mirrors it around 1 and adds chroma instead. The luminance used is the
      // one after exposure but before the curves.
      double change = pow(1 - std::min(std::max(y * 100 / 10000, 0.0), 1.0), 100 * fabs(blowout));
      double m = blowout < 0 ? 2 - change : change;
      lab[1] *= m, lab[2] *= m;
    }
    // Only the two chroma channels are scaled; lightness in lab[0] stays as the curves left it.
    lab[1] *= saturation, lab[2] *= saturation;
    // Scaling chroma can push the colour out of any real gamut, so the result is brought back into
    // AP1.
    color = clamp_ap1(from_oklab(lab));
  }
  return color;
}
// The mode decides: below 0.5 channels are clipped to 0..1, from 1.5 up they roll off towards the
// peak, and in between they pass unchanged. With a peak of 3, an input of 8 becomes 24 / sqrt(73),
// about 2.81. The roll-off keeps the sign, so negative channels remain negative.
v3 tonemap(v3 c, const params &q) {
  double p = q.p[0][3];
  for (double &x : c) {
    if (q.p[0][0] < 0.5) x = std::min(std::max(x, 0.0), 1.0);
    else if (q.p[0][0] >= 1.5) x = p * x / sqrt(x * x + p * p);
  }
  return c;
}
// Turns linear light into the encoded signal, scaled by the brightness ratio. With a gamma the
// signal is decoded by that power, scaled and encoded again, so the ratio applies to the light
// that gamma describes. With gamma 0 the linear value is scaled and takes the sRGB curve.
v3 intermediate(v3 lin, const params &q) {
  double g = q.p[0][1], ratio = q.p[0][2];
  for (double &x : lin) x = g > 0 ? spow(spow(srgb_enc(x), g) * ratio, 1 / g) : srgb_enc(x * ratio);
  return lin;
}

// The helpers the table covers, by number (the GLSL harness switches on the same numbers).
const char *const k_helpers[] = {"hdr_clean", "hdr_spow 2.2", "hdr_srgb_dec", "hdr_srgb_enc", "hdr_y", "hdr_to2020",
                                 "hdr_oklab", "hdr_from_oklab", "hdr_clamp_ap1", "hdr_grade", "hdr_tonemap",
                                 "hdr_intermediate"};
// Must match the length of k_helpers and the numbering in both switches, here and in the GLSL
// harness. The last helper, 11, is handled by the default branch in each.
const int HELPERS = 12;

// The expected answer of one helper. Luminance is a single number, so it goes in the first channel
// with zeros after it, as the harness writes it. The parameters matter to helpers 9, 10 and 11.
v3 reference(int f, v3 c, const params &q) {
  switch (f) {
    case 0: return {std::isfinite(c[0]) ? c[0] : 0, std::isfinite(c[1]) ? c[1] : 0, std::isfinite(c[2]) ? c[2] : 0};
    case 1: return {spow(c[0], 2.2), spow(c[1], 2.2), spow(c[2], 2.2)};
    case 2: return each(c, srgb_dec);
    case 3: return each(c, srgb_enc);
    case 4: return {lum(c), 0, 0};
    case 5: return to2020(c);
    case 6: return oklab(c);
    case 7: return from_oklab(c);
    case 8: return clamp_ap1(c);
    case 9: return grade(c, q);
    case 10: return tonemap(c, q);
    default: return intermediate(c, q);
  }
}

// Eight colours chosen for their branches: black for the zero guards, white, a dark channel below
// the sRGB threshold, a negative channel, mid grey as the grading pivot, and values above 1 for
// the roll-off.
std::vector<v3> inputs() {
  std::vector<v3> in = {{0, 0, 0},       {1, 1, 1},        {0.5, 0.25, 0.125}, {0.02, 0.003, 0.9},
                        {2.0, 0.7, 0.1}, {-0.3, 0.4, 0.6}, {0.18, 0.18, 0.18},  {8.0, 4.0, 1.0}};
  return in;
}

// Checks the reference itself before anything is compared with it: neutral grading must be exact,
// white must survive the matrices, and the pairs of conversions must undo each other.
TEST(Hdr, NeutralGradingIsTheIdentityAndTheMatricesKeepWhite) {
  params q = neutral();
  for (v3 c : inputs()) EXPECT_EQ(grade(c, q), c);
  v3 w = to2020({1, 1, 1});
  for (double x : w) EXPECT_NEAR(x, 1.0, 1e-6);
  v3 back = from_oklab(oklab({0.3, 0.6, 0.1}));
  EXPECT_NEAR(back[0], 0.3, 1e-6);
  EXPECT_NEAR(back[1], 0.6, 1e-6);
  EXPECT_NEAR(oklab({1, 1, 1})[0], 1.0, 1e-6);
  EXPECT_NEAR(srgb_dec(srgb_enc(0.4)), 0.4, 1e-12);
  // The threshold value itself belongs to the linear branch.
  EXPECT_NEAR(srgb_enc(0.0031308), 0.0031308 * 12.92, 1e-12);
  EXPECT_NEAR(lum({1, 1, 1}), 1.0, 1e-9);
  // Grading moves a mid grey when it is asked to.
  EXPECT_NE(grade({0.18, 0.18, 0.18}, graded())[0], 0.18);
}

// The GLSL library evaluated on lavapipe: one invocation per (helper, input), results into a buffer.
std::string harness() {
  // Each invocation owns two consecutive vectors in the buffer: the even one holds the colour with
  // the helper number in w, and the odd one receives the result. With a local size of 1, the
  // invocation index is the index of that pair.
  std::string s = "#version 450\nlayout(local_size_x = 1) in;\n"
                  "layout(std430, set = 0, binding = 0) buffer IO { vec4 v[]; } io;\n";
  // The library has to come after the version line and before main, which calls its functions. Its
  // parameters are supplied by the test at set 1, binding 23, apart from the harness buffer in set
  // 0.
  s += vk_hdr_library_glsl();
  s += "void main() {\n  uint i = gl_GlobalInvocationID.x;\n  vec4 in4 = io.v[2 * i];\n  vec3 c = in4.rgb;\n"
       "  vec3 r = vec3(0.0);\n  switch (int(in4.w)) {\n"
       "  case 0: r = hdr_clean(c); break;\n  case 1: r = hdr_spow(c, 2.2); break;\n"
       "  case 2: r = hdr_srgb_dec(c); break;\n  case 3: r = hdr_srgb_enc(c); break;\n"
       "  case 4: r = vec3(hdr_y(c), 0.0, 0.0); break;\n  case 5: r = hdr_to2020(c); break;\n"
       "  case 6: r = hdr_oklab(c); break;\n  case 7: r = hdr_from_oklab(c); break;\n"
       "  case 8: r = hdr_clamp_ap1(c); break;\n  case 9: r = hdr_grade(c); break;\n"
       "  case 10: r = hdr_tonemap(c); break;\n  default: r = hdr_intermediate(c); break;\n  }\n"
       "  io.v[2 * i + 1] = vec4(r, 0.0);\n}\n";
  return s;
}

struct host_buffer {
  VkBuffer buf;
  VmaAllocation mem;
  void *ptr;
};
// The buffer stays mapped for its whole life, so ptr can be written before the dispatch and read
// after it. Random host access is requested because results are read back; memory meant for
// sequential writes could be very slow to read.
host_buffer make_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = usage;
  VmaAllocationCreateInfo ai = {VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT,
                                VMA_MEMORY_USAGE_AUTO};
  host_buffer b;
  VmaAllocationInfo info;
  VK_CHECK(vmaCreateBuffer(g_vk.vma, &bi, &ai, &b.buf, &b.mem, &info));
  b.ptr = info.pMappedData;
  return b;
}

// Runs all helpers over all inputs in one dispatch for each parameter set, then compares each
// result with reference. The loop indexes decide both the input and the helper, so the filling and
// checking loops must use the same arithmetic.
TEST(Hdr, TheGlslLibraryAgreesWithTheReference) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    VkShaderModule m = vk_compile_glsl(harness().c_str(), 2, "hdr library harness");
    CHILD_CHECK(m);
    // Two sets with one binding each: the harness buffer in set 0 and the library's parameter
    // block in set 1. The order of the layouts array is what gives them those set numbers.
    VkDescriptorSetLayoutBinding b0 = {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutBinding b1 = {23, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayout layouts[2];
    VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.bindingCount = 1;
    li.pBindings = &b0;
    VK_CHECK(vkCreateDescriptorSetLayout(g_vk.dev, &li, nullptr, &layouts[0]));
    li.pBindings = &b1;
    VK_CHECK(vkCreateDescriptorSetLayout(g_vk.dev, &li, nullptr, &layouts[1]));
    VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 2;
    pl.pSetLayouts = layouts;
    VkPipelineLayout layout;
    VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &pl, nullptr, &layout));
    VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = m;
    ci.stage.pName = "main";
    ci.layout = layout;
    VkPipeline pipe;
    VK_CHECK(vkCreateComputePipelines(g_vk.dev, VK_NULL_HANDLE, 1, &ci, nullptr, &pipe));
    std::vector<v3> in = inputs();
    // Eight inputs times twelve helpers make 96 invocations.
    const uint32_t n = (uint32_t)in.size() * HELPERS;
    double worst = 0;
    for (const params &q : {neutral(), graded()}) {
      // Two vectors of 16 bytes for each invocation: 96 times 32 is 3072 bytes.
      host_buffer io = make_buffer((VkDeviceSize)n * 32, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      host_buffer ub = make_buffer(96, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      float *f = (float *)io.ptr;
      for (uint32_t i = 0; i < n; i++) {
        v3 c = in[i % in.size()];
        // All inputs for one helper come together, so index 59 is helper 7 with input 3.
        int helper = (int)(i / in.size());
        if (helper == 7) c = oklab(c);  // from_oklab is given OKLab values
        if (helper == 0 && i % in.size() == 0) c = {NAN, INFINITY, -INFINITY};  // cleaned to zeros
        f[8 * i] = (float)c[0], f[8 * i + 1] = (float)c[1], f[8 * i + 2] = (float)c[2], f[8 * i + 3] = (float)helper;
      }
      // Fills the block as six tightly packed vec4, 96 bytes in all. Layout rules for uniform
      // blocks add no padding between vec4 members, so the plain float order is right.
      for (int k = 0; k < 24; k++) ((float *)ub.ptr)[k] = (float)q.p[k / 4][k % 4];
      VkDescriptorSet sets[2] = {vk_alloc_set(layouts[0]), vk_alloc_set(layouts[1])};
      VkDescriptorBufferInfo bi[2] = {{io.buf, 0, VK_WHOLE_SIZE}, {ub.buf, 0, 96}};
      VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      w[0].dstSet = sets[0], w[0].dstBinding = 0, w[0].descriptorCount = 1;
      w[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, w[0].pBufferInfo = &bi[0];
      w[1].dstSet = sets[1], w[1].dstBinding = 23, w[1].descriptorCount = 1;
      w[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, w[1].pBufferInfo = &bi[1];
      vkUpdateDescriptorSets(g_vk.dev, 2, w, 0, nullptr);
      VkCommandBuffer cb = vk_cmd();
      // One barrier stands before the dispatch and one after it, so that the shader's writes are
      // made available before the host looks at them.
      vk_full_barrier(cb);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipe);
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 2, sets, 0, nullptr);
      vkCmdDispatch(cb, n, 1, 1);
      vk_full_barrier(cb);
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      renderer_sync();
      // The allocator may have chosen memory that is not coherent. Without the invalidation the
      // host could read old cache contents in place of the shader's results.
      vmaInvalidateAllocation(g_vk.vma, io.mem, 0, VK_WHOLE_SIZE);
      for (uint32_t i = 0; i < n; i++) {
        int helper = (int)(i / in.size());
        // The input is read back from the buffer, so the formulas start from the same float the
        // shader saw and the rounding of, say, 0.1 to float is not counted as an error.
        v3 c = {f[8 * i], f[8 * i + 1], f[8 * i + 2]};
        v3 want = reference(helper, c, q);
        // The cleaned values need a test of their own. A NaN left in the result would make the
        // error NaN, and a comparison such as err > 1e-4 is false for NaN, while NaN != 0 is true.
        if (helper == 0 && !std::isfinite(c[0]) && (f[8 * i + 4] != 0 || f[8 * i + 5] != 0 || f[8 * i + 6] != 0)) {
          log_printf("hdr_clean left a non-finite component\n");
          return 1;
        }
        for (int k = 0; k < 3; k++) {
          // The error is absolute for expected values up to 1 and relative above. For an expected
          // 8, a result of 8.0004 counts as 5e-5 and passes.
          double got = f[8 * i + 4 + k], err = fabs(got - want[k]) / std::max(1.0, fabs(want[k]));
          worst = std::max(worst, err);
          if (err > 1e-4) {
            log_printf("%s of (%g, %g, %g): channel %d is %.7f, the formula gives %.7f\n", k_helpers[helper], c[0], c[1],
                       c[2], k, got, want[k]);
            return 1;
          }
        }
      }
    }
    log_printf("largest error of the GLSL helpers against the double formulas: %.2e\n", worst);
    return 0;
  });
  EXPECT_VK_OK(r);
  // Shows the measured margin even when the test passes, so a slow drift towards the limit can be
  // seen.
  size_t at = r.output.find("largest error");
  if (at != std::string::npos) fprintf(stderr, "%s", r.output.substr(at, r.output.find('\n', at) - at + 1).c_str());
}

// ---- The rewrites ----

// Fragment shaders in the translated interface: outputs c0.. at their locations, the game's main.
const char k_frag[] =
    "#version 450\nlayout(location = 0) in vec4 v0;\nlayout(location = 0) out vec4 c0;\n"
    "layout(location = 2) out vec4 c2;\n"
    "void main() {\n  c0 = v0 * 2.0;\n  c2 = v0 / v0.w;\n}\n";
// A shader without c0. It can be guarded, since it has an output, but the wrapper must refuse it.
const char k_frag_c1[] =
    "#version 450\nlayout(location = 0) in vec4 v0;\nlayout(location = 1) out vec4 c1;\n"
    "void main() {\n  c1 = v0;\n}\n";

// Compiles the text and runs spirv-val on it. An empty string means success, and anything else is
// the reason for failure. The compiler counts 32-bit words, hence n * 4 bytes, and its buffer is
// released with free. The file name is fixed, so each call overwrites the last module.
std::string spirv_val(const temp_dir &dir, const char *glsl, int stage) {
  size_t n = 0;
  uint32_t *w = vk_glsl_to_spirv(glsl, stage, "hdr rewrite", &n);
  if (!w) return "did not compile";
  write_file(dir / "r.spv", std::string((const char *)w, n * 4));
  free(w);
  child_result r = run_program({"spirv-val", "--target-env", "vulkan1.2", dir / "r.spv"});
  return r.exit_code == 0 ? "" : r.output;
}

// Each step returns its own exit code, which tells which rewrite failed. The texts and messages go
// to stderr, because the parent checks them in the child's output.
TEST(Hdr, VariantsTheGuardAndTheAnalysisCompileAndValidate) {
  temp_dir dir;
  child_result r = run_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 99;
    setenv("VORN_VK_NO_SPIRV_CACHE", "1", 1);
    for (int kind = 1; kind <= 3; kind++) {
      char *t = vk_hdr_wrap_fs(k_frag, kind);
      // The game's main must survive under the name hdr_game_main, so that the new main can call
      // it and then change what it wrote.
      if (!t || !strstr(t, "void hdr_game_main()") || strstr(t, "void main()") == strstr(t, "void hdr_game_main()")) return 1;
      std::string v = spirv_val(dir, t, 1);
      free(t);
      if (!v.empty()) {
        fprintf(stderr, "kind %d: %s\n", kind, v.c_str());
        return 2;
      }
    }
    for (const char *src : {k_frag, k_frag_c1}) {
      char *t = vk_hdr_guard_fs(src);
      if (!t) return 3;
      std::string v = spirv_val(dir, t, 1);
      if (!v.empty()) {
        fprintf(stderr, "guard: %s\n", v.c_str());
        return 4;
      }
      // The parent's checks on the guard lines read this printed text, so it is part of the test
      // and not just a debugging aid.
      fprintf(stderr, "guarded:\n%s\n", t);
      free(t);
    }
    // The analysis shader with and without the subgroup reduction (the device decides which runs).
    for (bool subgroups : {true, false}) {
      std::string v = spirv_val(dir, hdr_analysis_glsl(subgroups).c_str(), 2);
      if (!v.empty()) {
        fprintf(stderr, "analysis (subgroups %d): %s\n", subgroups, v.c_str());
        return 9;
      }
    }
    // Four inputs that cannot be rewritten: no main, no c0, no output at all, and an output
    // without main. Each must give null, so that the caller can fall back to the shader as it was.
    if (vk_hdr_wrap_fs("#version 450\nlayout(location = 0) out vec4 c0;\nvoid run() {}\n", 1)) return 5;
    if (vk_hdr_wrap_fs(k_frag_c1, 2)) return 6;
    if (vk_hdr_guard_fs("#version 450\nvoid main() {}\n")) return 7;
    if (vk_hdr_guard_fs("#version 450\nlayout(location = 0) out vec4 c0;\n")) return 8;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // c0 and c2 give two guard lines, in order; the c1 shader one.
  EXPECT_TRUE(r.has_line("  hdr_guarded_main();\n  c0 = hdr_guard(c0);\n  c2 = hdr_guard(c2);\n}")) << r.output;
  EXPECT_TRUE(r.has_line("  hdr_guarded_main();\n  c1 = hdr_guard(c1);\n}"));
  // The pass number in the message is the kind given to the refused call: 1 for the shader without
  // main, 2 for the one without c0. Refusals by the guard have no line checked here.
  EXPECT_TRUE(r.has_line("[hdr] the game's pass 1 has no main() / c0 to wrap: drawn as it is\n"));
  EXPECT_TRUE(r.has_line("[hdr] the game's pass 2 has no main() / c0 to wrap: drawn as it is\n"));
}

}  // namespace

// ---- Pass detection over synthetic draw streams ----

namespace {

// A texture record with the renderer image it refers to, made without a device. The record stores
// the address of its own img member, so an object must not be copied or moved after construction,
// or the record would point into the old one.
struct htex {
  nvn_texture rec = {};
  vk_image img = {};
  htex(uint32_t w, uint32_t h, bool gpu = true, bool presented = false) {
    rec.width = w, rec.height = h, rec.format = 37;
    img.width = w, img.height = h, img.gpu_owned = gpu, img.presented = presented, img.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    rec.image = (uint64_t)(uintptr_t)&img;
  }
};

// Describes one draw: its colour target, its vertex count and the textures it samples, in order.
// The list must fit the fixed array in draw_hook_info.
draw_hook_info hdraw(nvn_texture *color, uint32_t count, std::vector<nvn_texture *> sampled) {
  draw_hook_info d = {};
  d.color = color;
  d.count = count;
  for (nvn_texture *t : sampled) d.textures[d.ntextures++] = t;
  return d;
}

// Detection learns over frames: the first finds the two targets, the second the grading program,
// and the third is the first to use variants. The frame must keep its draw order, since a draw is
// classed by what came before it.
TEST(HdrPasses, GradingBeforeTheFxaaPassBloomAndHudAfterIt) {
  child_result r = run_child([] {
    // What has been learnt is kept between frames, so the test starts from an empty state.
    vk_hdr_passes_reset();
    g_hdr_out = 1;
    // The properties matter to the classing: bloom is a smaller image made by the GPU, ui is one
    // not made by the GPU, and window is marked as presented.
    htex scene(320, 180), graded(320, 180), full(320, 180), bloom(80, 45), ui(64, 64, false), window(320, 180, true, true);
    const uint64_t GRADE = 0x1111, BLOOM = 0x2222, HUD = 0x3333, COPY = 0x4444;
    auto frame = [&](std::vector<int> *kinds) {
      kinds->clear();
      kinds->push_back(vk_hdr_draw(hdraw(&graded.rec, 3, {&scene.rec}), GRADE));
      // The draw being classed is not enough: the caller also reports whether the variant was
      // really used. The later fourth frame reports false here, and its bloom and HUD draws then
      // stay at 0.
      if (kinds->back() == HDR_KIND_GRADING) vk_hdr_variant_used(HDR_KIND_GRADING, true, 1);
      kinds->push_back(vk_hdr_draw(hdraw(&full.rec, 3, {&graded.rec}), HDR_FXAA_HASH));
      kinds->push_back(vk_hdr_draw(hdraw(&full.rec, 6, {&bloom.rec}), BLOOM));
      kinds->push_back(vk_hdr_draw(hdraw(&full.rec, 6, {&ui.rec}), HUD));
      kinds->push_back(vk_hdr_draw(hdraw(&full.rec, 6, {&graded.rec}), HUD));  // samples g_b: its own look
      kinds->push_back(vk_hdr_draw(hdraw(&window.rec, 3, {&full.rec}), COPY));
      vk_hdr_present(&window.rec);
    };
    std::vector<int> k;
    frame(&k);  // learns g_b (the FXAA pass's input) and g_h (the window copy's source)
    if (hdr_grading_target != &graded.rec || hdr_full_screen != &full.rec) return 1;
    if (k != std::vector<int>{0, 0, 0, 0, 0, 0}) return 2;
    frame(&k);  // learns the grading program from the draw into g_b before the FXAA pass
    if (hdr_grade_hash != GRADE) return 3;
    if (k != std::vector<int>{0, 0, 0, 0, 0, 0}) return 4;
    frame(&k);  // graded: bloom and HUD through their variants
    // Read in draw order: grading through variant 1, the FXAA pass untouched, bloom through 2, HUD
    // through 3, then the draw that samples the grading target and the window copy, both
    // untouched.
    if (k != std::vector<int>{1, 0, 2, 3, 0, 0}) {
      for (int x : k) fprintf(stderr, "%d ", x);
      return 5;
    }
    if (!vk_hdr_presented_bt2020()) return 6;
    // A frame whose grading variant is not drawn: no bloom or HUD variants, and the present says so.
    std::vector<int> k4;
    k4.push_back(vk_hdr_draw(hdraw(&graded.rec, 3, {&scene.rec}), GRADE));
    vk_hdr_variant_used(HDR_KIND_GRADING, false, 0);
    k4.push_back(vk_hdr_draw(hdraw(&full.rec, 3, {&graded.rec}), HDR_FXAA_HASH));
    k4.push_back(vk_hdr_draw(hdraw(&full.rec, 6, {&bloom.rec}), BLOOM));
    k4.push_back(vk_hdr_draw(hdraw(&full.rec, 6, {&ui.rec}), HUD));
    vk_hdr_present(&window.rec);
    // The grading draw is still classed as 1, but without its variant the picture was never
    // converted, so bloom and HUD must follow the game's own shaders and the present must not
    // claim BT.2020.
    if (k4 != std::vector<int>{1, 0, 0, 0} || vk_hdr_presented_bt2020()) return 7;
    // Targets kept in floating point.
    if (!vk_hdr_rt_float(&graded.rec) || !vk_hdr_rt_float(&full.rec) || !vk_hdr_rt_float(&window.rec) ||
        vk_hdr_rt_float(&scene.rec))
      return 8;
    // g_b and g_h are forgotten when their records are freed: a new record at the same address is not them.
    for (htex *t : {&graded, &full}) {
      t->rec.image = 0;  // no renderer image to free
      backend_texture_destroyed(&t->rec);
    }
    if (hdr_grading_target || hdr_full_screen) return 10;
    g_hdr_out = 0;
    if (vk_hdr_rt_float(&graded.rec)) return 9;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[hdr] colour grading target: 320x180\n")) << r.output;
  EXPECT_TRUE(r.has_line("[hdr] full-screen image: 320x180\n"));
  EXPECT_TRUE(r.has_line("[hdr] colour grading: fragment program 0000000000001111\n"));
  EXPECT_TRUE(r.has_line("[hdr] bloom add: fragment program 0000000000002222 (samples 80x45)\n"));
  // The program state in these lines is the last argument of vk_hdr_variant_used, 1 in the third
  // frame and 0 in the fourth.
  EXPECT_TRUE(r.has_line("[hdr] colour grading: drawn through its HDR variant (program state 1)"));
  EXPECT_TRUE(r.has_line("[hdr] colour grading: HDR variant not ready, the game's own shader (program state 0)"));
}

}  // namespace

// ---- The encode on an offscreen target ----

namespace {

// Splits the half into sign, 5-bit exponent and 10-bit mantissa. Exponent 0 means subnormal, with
// no implied leading 1, and 31 means infinity or NaN. For example 0x3C00 has exponent 15 and
// mantissa 0, which is 1.0.
float half_to_float(uint16_t h) {
  uint32_t s = h >> 15, e = (h >> 10) & 31, m = h & 1023;
  double v = e == 0 ? m / 1024.0 * pow(2, -14) : e == 31 ? (m ? NAN : INFINITY) : (1 + m / 1024.0) * pow(2, (int)e - 15);
  return (float)(s ? -v : v);
}
// Covers zero, infinity, NaN and values whose exponent fits a normal half, from -14 to 15; the
// colours used in these tests are within that. For example 0.5 has exponent -1 and mantissa 0,
// which gives 0x3800.
uint16_t float_to_half(float f) {
  if (std::isnan(f)) return 0x7E00;
  if (std::isinf(f)) return f > 0 ? 0x7C00 : 0xFC00;
  uint16_t s = f < 0 ? 0x8000 : 0;
  double a = fabs(f);
  if (a == 0) return s;
  int e = (int)floor(log2(a));
  uint16_t m = (uint16_t)lround((a / pow(2, e) - 1) * 1024);
  // Rounding can fill the mantissa completely: 0.99999 gives 1024 with exponent -1, which must
  // become mantissa 0 with exponent 0, that is 1.0. Without the carry the extra bit would spill
  // into the exponent field.
  if (m == 1024) m = 0, e++;
  return (uint16_t)(s | ((e + 15) << 10) | m);
}

// The encode of one composed colour, in double precision: Vanilla tone mapping, the sRGB curve.
v3 encode_ref(v3 c, int mode, double game, double peak, double white) {
  // NaN becomes 0 and the rest is clipped to 0..1, so the test colour (NaN, 0.3, infinity) is
  // treated as (0, 0.3, 1).
  for (double &x : c) x = std::isnan(x) ? 0 : std::min(std::max(x, 0.0), 1.0);
  v3 lin = each(c, srgb_dec);
  for (double &x : lin) x *= game;
  v3 nits = mul(BT2087, lin);
  // The limit applies to nits in BT.2020, before either output format is chosen, so both modes
  // share the same peak.
  for (double &x : nits) x = std::min(std::max(x, 0.0), peak);
  // Mode 2 is scRGB: linear BT.709, where the divisor sets how many nits 1.0 stands for. With an
  // SDR white of 2.0 that is 101.5, so white at 203 nits comes out as 2.0.
  if (mode == 2) {
    const double to709[3][3] = {{1.6604910, -0.5876411, -0.0728499}, {-0.1245505, 1.1328999, -0.0083494}, {-0.0181508, -0.1005789, 1.1187297}};
    v3 o = mul(to709, nits);
    for (double &x : o) x /= 203.0 / std::max(white, 1.0);
    return o;
  }
  // Mode 1 is the PQ curve, which takes light as a fraction of 10,000 nits and returns a signal
  // from 0 to 1.
  for (double &x : nits) {
    double y = x / 10000, p = pow(y, 0.1593017578125);
    x = pow((0.8359375 + 18.8515625 * p) / (1 + 18.6875 * p), 78.84375);
  }
  return nits;
}

TEST(Hdr, EncodeOfFlatColoursOnAnOffscreenTarget) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  // The brightness of 203 and the peak of 1000 are passed to encode_ref by hand below, so a change
  // here has to be made there too.
  c.ini += "[HDR]\nGameBrightness = 203\nUIBrightness = 300\nPeakBrightness = 1000\nToneMapper = Vanilla\nGammaCorrection = Off\n";
  child_result r = vk_run(dir, c, [] {
    // One texel for each colour, so the width follows the list and the x position picks the
    // expected value. The last colour checks that non-finite input is dealt with.
    const std::vector<v3> colours = {{1, 1, 1}, {0.5, 0.25, 0.1}, {0, 0, 0}, {0.9, 0.05, 0.6}, {NAN, 0.3, INFINITY}};
    const uint32_t W = (uint32_t)colours.size();
    vk_image composed = {};
    CHILD_CHECK(own_image(&composed, VK_FORMAT_R16G16B16A16_SFLOAT, W, 1, VK_IMAGE_USAGE_SAMPLED_BIT));
    std::vector<uint16_t> texels;
    for (const v3 &col : colours)
      for (double x : {col[0], col[1], col[2], 1.0}) texels.push_back(float_to_half((float)x));
    // A view of the composed image in the form the upload helper takes; it refers to the same
    // Vulkan image.
    test_image ci;
    ci.img = composed.image, ci.w = W, ci.h = 1, ci.fmt = VK_FORMAT_R16G16B16A16_SFLOAT;
    fsr_upload(ci, texels.data(), texels.size() * 2);
    double worst_sc = 0, worst_pq = 0;
    for (int mode : {2, 1})
      for (float white : {1.0f, 2.0f}) {
        g_hdr_out = mode;
        g_hdr_sdr_white = white;
        // The target format follows the output mode: 16-bit float for scRGB, 10 bits a channel for
        // PQ.
        VkFormat f = mode == 2 ? VK_FORMAT_R16G16B16A16_SFLOAT : VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        test_image target = make_image(f, W, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
        VkRenderPass rp = vk_test_colour_pass(f, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        fi.renderPass = rp;
        fi.attachmentCount = 1;
        fi.pAttachments = &target.view;
        fi.width = W, fi.height = 1, fi.layers = 1;
        VkFramebuffer fb;
        VK_CHECK(vkCreateFramebuffer(g_vk.dev, &fi, nullptr, &fb));
        VkCommandBuffer cb = vk_cmd();
        vk_full_barrier(cb);
        VkClearValue clear = {};
        VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        bi.renderPass = rp, bi.framebuffer = fb, bi.renderArea = {{0, 0}, {W, 1}};
        bi.clearValueCount = 1, bi.pClearValues = &clear;
        vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
        // The encode records a draw, so it has to sit between the begin and end of a render pass
        // and is given that pass to match its pipeline to.
        vk_hdr_encode(cb, rp, &composed);
        vkCmdEndRenderPass(cb);
        std::vector<uint8_t> out = fsr_read(target, mode == 2 ? 8 : 4);
        for (uint32_t x = 0; x < W; x++) {
          v3 want = encode_ref(colours[x], mode, 203, 1000, white);
          for (int k = 0; k < 3; k++) {
            double got;
            if (mode == 2) {
              uint16_t h;
              memcpy(&h, &out[x * 8 + k * 2], 2);
              got = half_to_float(h);
              double err = fabs(got - want[k]) / std::max(1.0, fabs(want[k]));
              worst_sc = std::max(worst_sc, err);
              CHILD_CHECK(err <= 1e-3);
            } else {
              uint32_t p;
              memcpy(&p, &out[x * 4], 4);
              // The packed format keeps red in the lowest ten bits, then green, then blue, so
              // channel k starts at bit 10 * k.
              got = (p >> (10 * k)) & 1023;
              double code = want[k] * 1023;
              worst_pq = std::max(worst_pq, fabs(got - code));
              // The stored value is a whole code out of 1023, so rounding alone can cost half a
              // code; one code is allowed. The float target is held to 1e-3 instead, relative
              // above 1.
              CHILD_CHECK(fabs(got - code) <= 1.0);
            }
          }
        }
        if (mode == 2 && white == 2.0f) {
          uint16_t h;
          memcpy(&h, &out[0], 2);
          log_printf("scRGB of white with SDR white 2.0: %.4f\n", half_to_float(h));
        }
      }
    log_printf("encode: scRGB largest error %.2e, PQ largest error %.2f codes\n", worst_sc, worst_pq);
    return 0;
  });
  EXPECT_VK_OK(r);
  // Only two decimals are matched, leaving room for the precision of the half-float target.
  EXPECT_TRUE(r.has_line("scRGB of white with SDR white 2.0: 2.00")) << r.output;
  size_t at = r.output.find("encode: scRGB");
  if (at != std::string::npos) fprintf(stderr, "%s", r.output.substr(at, r.output.find('\n', at) - at + 1).c_str());
}

}  // namespace

// ---- The swapchain's HDR choice ----

namespace {

// Counts matches that do not overlap. The text searched for must not be empty, since the position
// would then never advance.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

// The array is static so that the pointer stays valid after the return.
const VkSurfaceFormatKHR *sdr_only() {
  static const VkSurfaceFormatKHR f[1] = {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
  return f;
}

// The wish is 0 for off, 1 for Auto, 2 for HDR10 and 3 for scRGB, and the resulting mode is 0 for
// SDR, 1 for PQ and 2 for scRGB. Wishes 2 and 3 are preferences: when only the other format is
// offered, that one is taken. Auto prefers HDR10, even when scRGB comes first in the list.
TEST(HdrSwapchain, ChoiceOverInjectedFormatLists) {
  child_result r = run_child([] {
    const VkSurfaceFormatKHR sdr = {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR pq = {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT};
    const VkSurfaceFormatKHR pq_bgr = {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT};
    const VkSurfaceFormatKHR sc = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    // A float format paired with the PQ colour space. Each half occurs in a usable pair, but the
    // combination does not, so format and colour space must be matched together.
    const VkSurfaceFormatKHR wrong = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_HDR10_ST2084_EXT};
    struct {
      std::vector<VkSurfaceFormatKHR> list;
      int wish, mode;
      VkFormat format;
    } cases[] = {
        {{sdr, sc}, 1, 2, VK_FORMAT_R16G16B16A16_SFLOAT},          // scRGB only
        {{sdr, pq}, 1, 1, VK_FORMAT_A2B10G10R10_UNORM_PACK32},     // HDR10 only
        {{sdr, pq_bgr}, 3, 1, VK_FORMAT_A2R10G10B10_UNORM_PACK32},  // scRGB asked, HDR10 offered
        {{sdr, sc, pq}, 1, 1, VK_FORMAT_A2B10G10R10_UNORM_PACK32},  // both, Auto
        {{sdr, sc, pq}, 2, 1, VK_FORMAT_A2B10G10R10_UNORM_PACK32},  // both, HDR10
        {{sdr, sc, pq}, 3, 2, VK_FORMAT_R16G16B16A16_SFLOAT},       // both, scRGB
        {{sdr, wrong}, 1, 0, VK_FORMAT_UNDEFINED},                   // neither
        {{sdr, sc, pq}, 0, 0, VK_FORMAT_UNDEFINED},                  // not wanted
    };
    for (auto &c : cases) {
      // The choice remembers the last wish and outcome for its messages, so each case starts
      // clean.
      hdr_swapchain_reset();
      VkSurfaceFormatKHR out = {};
      int mode = hdr_swapchain_choice(c.list.data(), (uint32_t)c.list.size(), c.wish, true, &out);
      // The format is compared only when a mode was chosen, since SDR leaves the choice of format
      // to the caller.
      if (mode != c.mode || (mode && out.format != c.format)) {
        fprintf(stderr, "wish %d: mode %d format %d\n", c.wish, mode, out.format);
        return 1;
      }
    }
    // The lines come when the wish changes: one notice for a display without HDR, however often the
    // swapchain is made, until HDR is switched off and on.
    hdr_swapchain_reset();
    VkSurfaceFormatKHR out;
    // The fourth argument says whether the colour space extension is there, and it decides the
    // wording: false gives the line naming the extension, true the one asking about the system's
    // settings.
    for (int i = 0; i < 3; i++) hdr_swapchain_choice(&sdr_only()[0], 1, 1, false, &out);
    hdr_swapchain_choice(&sdr_only()[0], 1, 0, false, &out);
    hdr_swapchain_choice(&sdr_only()[0], 1, 1, true, &out);
    // Another HDRFormat while HDR stays on: said again only when the outcome changes.
    hdr_swapchain_choice(&sdr_only()[0], 1, 2, true, &out);
    hdr_swapchain_choice(&sdr_only()[0], 1, 3, true, &out);
    const VkSurfaceFormatKHR both[3] = {sdr, sc, pq};
    fprintf(stderr, "-- formats --\n");
    // The outcomes are PQ, PQ, scRGB, scRGB, PQ. A line is due only when the outcome changes,
    // which makes two for PQ and one for scRGB.
    for (int wish : {2, 1, 3, 3, 2}) hdr_swapchain_choice(both, 3, wish, true, &out);
    return 0;
  });
  size_t formats = r.output.find("-- formats --");
  ASSERT_NE(formats, std::string::npos) << r.output;
  // Only the output after the marker is counted here, because the table of cases above prints the
  // same lines.
  std::string after = r.output.substr(formats);
  EXPECT_EQ(count_of(after, "[hdr] on: HDR10 (PQ) window image"), 2u) << after;  // 2, then again after 3
  EXPECT_EQ(count_of(after, "[hdr] on: scRGB window image"), 1u) << after;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The numbers are the values of the Vulkan format and colour space enums, so these lines also
  // show that the pair chosen belongs together.
  EXPECT_TRUE(r.has_line("[hdr] on: scRGB window image (format 97, colour space 1000104002)\n")) << r.output;
  EXPECT_TRUE(r.has_line("[hdr] on: HDR10 (PQ) window image (format 64, colour space 1000104008)\n"));
  size_t n = count_of(r.output, "[hdr] the display offers no HDR format (no VK_EXT_swapchain_colorspace): SDR\n");
  size_t notices = count_of(r.output, "[overlay] notice: HDR: This display offers no HDR output.");
  size_t offs = count_of(r.output, "[hdr] off\n");
  EXPECT_EQ(n, 1u) << r.output;
  // Wish 0 is given twice in the run, once straight after a reset and once after HDR had been
  // wanted. One line in total shows that switching off is reported only when there was something
  // to switch off.
  EXPECT_EQ(offs, 1u);
  EXPECT_EQ(count_of(r.output, "[hdr] the display offers no HDR format (is HDR on in the system's display settings?): SDR\n"),
            2u) << r.output;  // the neither case and the wish after off, not the format changes after it
  // The neither case, the first wish and the wish after off each ask for the same notice; the overlay
  // queues an identical notice once.
  EXPECT_EQ(notices, 1u) << r.output;
}

// The environment offers no HDR surface, so asking for HDR must still leave a working SDR
// swapchain. The count of one covers both the swapchain made at start and the one made again in
// the child.
TEST(HdrSwapchain, UnderXvfbTheWishGivesSdrAndOneNotice) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.ini += "[HDR]\nHDR = on\n";
  child_result r = vk_run_shown(dir, c, [] {
    create_swapchain();  // made again with the same wish: nothing more said
    CHILD_CHECK(g_vk.swapchain != VK_NULL_HANDLE);
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_EQ(count_of(r.output, "[hdr] the display offers no HDR format (no VK_EXT_swapchain_colorspace): SDR\n"), 1u)
      << r.output;
  EXPECT_TRUE(r.has_line("[overlay] notice: HDR: This display offers no HDR output."));
}

}  // namespace

// ---- Metadata ----

namespace {

std::vector<VkHdrMetadataEXT> g_sent;
// Has the signature of vkSetHdrMetadataEXT, so it can take the place of the loaded function
// pointer. It copies each structure, as the sender's may not outlive the call.
VKAPI_ATTR void VKAPI_CALL fake_set_metadata(VkDevice, uint32_t n, const VkSwapchainKHR *, const VkHdrMetadataEXT *m) {
  for (uint32_t i = 0; i < n; i++) g_sent.push_back(m[i]);
}

// Sending is expected in three situations: the first time, when a value changes, and after a
// reset. The swapchain handle is made up, which works because the recording function ignores it.
TEST(HdrMetadata, SentOnlyWhenItChanges) {
  temp_dir dir;
  write_file(dir / "vornrecomp.ini", "[HDR]\nPeakBrightness = 1000\nGameBrightness = 200\n");
  child_result r = run_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 99;
    unsetenv("VORN_CONFIG");
    config_load();
    PFN_vkSetHdrMetadataEXT keep = set_hdr_metadata;
    // A null function pointer stands for a device without the extension, and sending must then
    // report false.
    set_hdr_metadata = nullptr;
    VkSwapchainKHR sc = (VkSwapchainKHR)(uintptr_t)0x100;
    if (hdr_send_metadata(sc)) return 1;  // no extension: nothing sent
    set_hdr_metadata = fake_set_metadata;
    // The order in this condition matters: the first call must send and the second, made with
    // nothing changed, must not. If the first fails, the second is not run.
    if (!hdr_send_metadata(sc) || hdr_send_metadata(sc)) return 2;  // once, not again while unchanged
    // With the configured peak of 1000, a headroom of 2.0 lowers the effective peak to 406, so the
    // metadata differs from what was sent before.
    g_hdr_headroom = 2.0f;  // the effective peak changes: sent again
    if (!hdr_send_metadata(sc) || g_sent.size() != 2) return 3;
    // The reference points into the vector, so it is valid only until the next send adds an
    // element; the checks are done before that.
    const VkHdrMetadataEXT &m = g_sent.back();
    float peak = vk_hdr_effective_peak(config_live_hdr_peak(), 2.0f);
    // The floats are compared exactly because both sides come from the same function or literal.
    // The red primary and the white point are those of BT.2020.
    if (m.maxLuminance != peak || m.maxContentLightLevel != peak || m.minLuminance != 0 ||
        m.maxFrameAverageLightLevel != config_live_hdr_game() || m.displayPrimaryRed.x != 0.708f ||
        m.whitePoint.y != 0.3290f)
      return 4;
    hdr_metadata_reset();
    if (!hdr_send_metadata(sc)) return 5;  // a new swapchain gets it again
    set_hdr_metadata = keep;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace

// ---- Analysis on lavapipe ----

namespace {

// Fills a small image with one colour at a time, so each figure has a known answer: every sample
// must land in the same histogram row and the average must equal the single value.
TEST(HdrAnalysis, LuminanceHistogramGamutAndFreshness) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  // No tone mapping and a peak of 10,000 keep the settings from changing the colours under test.
  // The UI brightness of 500 is the scale: an encoded 1.0 measures as 500 nits, which the grey
  // case relies on.
  c.ini += "[HDR]\nAnalysis = on\nToneMapper = None\nGammaCorrection = Off\nPeakBrightness = 10000\nGameBrightness = 200\nUIBrightness = 500\n";
  child_result r = vk_run(dir, c, [] {
    g_hdr_out = 1;
    const uint32_t W = 64, H = 32;
    // A float image is needed because the colours include negative, very bright and non-finite
    // channels.
    vk_image pic = {};
    CHILD_CHECK(own_image(&pic, VK_FORMAT_R16G16B16A16_SFLOAT, W, H, VK_IMAGE_USAGE_SAMPLED_BIT));
    test_image ti;
    ti.img = pic.image, ti.w = W, ti.h = H, ti.fmt = VK_FORMAT_R16G16B16A16_SFLOAT;
    // Results arrive one analysis late, so the same picture is analysed twice: the second call
    // collects what the first measured. Because of that, the figures read at the end belong to the
    // colour just uploaded and not to the previous one.
    auto measure = [&](float r_, float g_, float b_, hdr_analysis_result *out) {
      std::vector<uint16_t> t;
      for (uint32_t i = 0; i < W * H; i++)
        for (float x : {r_, g_, b_, 1.0f}) t.push_back(float_to_half(x));
      fsr_upload(ti, t.data(), t.size() * 2);
      vk_hdr_analyze(vk_cmd(), &pic);
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      renderer_sync();
      vk_hdr_analyze(vk_cmd(), &pic);  // collects the finished one (and measures again)
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      renderer_sync();
      return vk_hdr_stats(out);
    };
    // Static, since the result holds a histogram of 160 by 96 entries and would take a lot of
    // stack.
    static hdr_analysis_result a;
    // One sample is taken for each block of 2x2 pixels: 64x32 gives 512.
    const uint32_t samples = (W / 2) * (H / 2);
    // Black: luminance 0 everywhere, every sample in row 0.
    CHILD_CHECK(measure(0, 0, 0, &a));
    uint32_t row0 = 0;
    // The histogram is stored row by row with 160 columns, so row y starts at y * 160. Columns
    // follow position in the picture and rows follow luminance, hence the sum across a whole row.
    for (uint32_t x = 0; x < 160; x++) row0 += a.hist[x];
    CHILD_CHECK(a.max_lum == 0 && a.min_lum == 0 && row0 == samples && a.gamut_share[0] == 100.0f);
    CHILD_CHECK(a.peak == 10000 && a.game == 200 && a.ui == 500 && a.hdr10 == 1.0f);
    // 10,000 nits: the last row.
    CHILD_CHECK(measure(20, 20, 20, &a));
    uint32_t row95 = 0;
    for (uint32_t x = 0; x < 160; x++) row95 += a.hist[95 * 160 + x];
    log_printf("10,000 nits: largest %.1f, row 95 holds %u of %u\n", a.max_lum, row95, samples);
    CHILD_CHECK(fabsf(a.max_lum - 10000) < 1 && row95 == samples && a.hist_max > 0);
    // A mid grey: its row, its average, all inside BT.709.
    CHILD_CHECK(measure(0.5f, 0.5f, 0.5f, &a));
    double nits = srgb_dec(0.5) * 500;
    // The rows span 0.01 to 10,000 nits on a logarithmic scale, 16 rows for each factor of ten.
    // The grey is 0.214 times 500, about 107 nits, and (2.03 + 2) / 6 * 96 is 64.5, so row 64.
    int row = (int)((log10(nits) + 2) / 6 * 96);
    uint32_t in_row = 0;
    for (uint32_t x = 0; x < 160; x++) in_row += a.hist[row * 160 + x];
    log_printf("grey: %.3f nits, average %.3f, centre %.3f, row %d holds %u\n", nits, a.avg_lum, a.centre_lum, row, in_row);
    CHILD_CHECK(fabs(a.avg_lum - nits) < 0.5 && fabs(a.centre_lum - nits) < 0.1 && in_row == samples);
    // Outside every gamut.
    CHILD_CHECK(measure(-0.5f, 1.0f, -0.5f, &a));
    // The shares are percentages. Entry 0 was the full share for black, inside BT.709, and entry 3
    // takes what lies outside all the gamuts tested.
    CHILD_CHECK(a.gamut_share[3] == 100.0f);
    // NaN and infinite colours give finite figures.
    CHILD_CHECK(measure(NAN, INFINITY, 0.5f, &a));
    // A single NaN would otherwise spread through the sum and spoil the average for the whole
    // picture.
    CHILD_CHECK(std::isfinite(a.max_lum) && std::isfinite(a.avg_lum) && std::isfinite(a.max_cll));
    // Offered for 30 presents after publication, not 31.
    uint64_t now = g_present_count;
    // Freshness is counted in presents, so the test moves the counter by hand instead of
    // presenting frames. The original value is put back before the next check.
    g_present_count = now + 30;
    CHILD_CHECK(vk_hdr_stats(&a));
    g_present_count = now + 31;
    CHILD_CHECK(!vk_hdr_stats(&a));
    g_present_count = now;
    g_hdr_out = 0;
    // The counter is back to a fresh value here, so the refusal comes from HDR output being off
    // and not from age.
    CHILD_CHECK(!vk_hdr_stats(&a));
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[hdr] analysis on\n")) << r.output;
}

}  // namespace
