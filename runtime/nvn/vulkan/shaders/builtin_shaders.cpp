// The renderer's own shaders: the letterboxed present pass (SDR and HDR), clears of colour and depth
// targets, multisample resolve and expand passes, FXAA, and the stand-in for the game's own FXAA pass.
// GLSL 450 texts looked up by name, compiled on first use and kept as modules for the rest of the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exit.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

// Full-screen triangle: vertex i at p = ((i << 1) & 2, i & 2), clip position 2p - 1.
#define FULLSCREEN_P "vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));\n"

// pc.a.x above 0.5 flips the picture vertically; pc.crop holds the offset in xy and the size in
// zw. With a crop of (0.25, 0, 0.5, 1), the left screen edge has p.x = 0 and samples u = 0.25, and
// the right edge has p.x = 1 and samples 0.75. The part of the triangle where p exceeds 1 lies off
// screen.
static const char k_present_vert[] =
    "#version 450\n"
    "layout(push_constant) uniform P { vec4 a; vec4 crop; } pc;\n"
    "layout(location = 0) out vec2 uv;\n"
    "void main() {\n" FULLSCREEN_P
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "  vec2 u = vec2(p.x, pc.a.x > 0.5 ? 1.0 - p.y : p.y);\n"
    "  uv = pc.crop.xy + u * pc.crop.zw;\n"
    "}\n";

// Alpha is written as 1 whatever the picture holds there, so data kept in that channel does not
// reach the output.
static const char k_present_frag[] =
    "#version 450\n"
    "layout(set = 0, binding = 0) uniform sampler2D t;\n"
    "layout(location = 0) in vec2 uv;\n"
    "layout(location = 0) out vec4 o;\n"
    "void main() { o = vec4(texture(t, uv).rgb, 1.0); }\n";

// Decode with exponent h.x (the sRGB curve when it is 0 or below), BT.2020 to BT.709 primaries, re-encode.
static const char k_present_frag_hdr[] =
    "#version 450\n"
    "layout(push_constant) uniform P { vec4 a; vec4 crop; vec4 h; } pc;\n"
    "layout(set = 0, binding = 0) uniform sampler2D t;\n"
    "layout(location = 0) in vec2 uv;\n"
    "layout(location = 0) out vec4 o;\n"
    "vec3 srgb_decode(vec3 c) { return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThan(c, vec3(0.04045))); }\n"
    "vec3 srgb_encode(vec3 l) { return mix(1.055 * pow(l, vec3(1.0 / 2.4)) - 0.055, 12.92 * l, lessThan(l, vec3(0.0031308))); }\n"
    "void main() {\n"
    "  vec3 c = texture(t, uv).rgb;\n"
    "  float e = pc.h.x;\n"
    "  vec3 lin = e > 0.0 ? sign(c) * pow(abs(c), vec3(e)) : sign(c) * srgb_decode(abs(c));\n"
    "  vec3 l = vec3(dot(vec3(1.6604910, -0.5876411, -0.0728499), lin),\n"
    "                dot(vec3(-0.1245505, 1.1328999, -0.0083494), lin),\n"
    "                dot(vec3(-0.0181508, -0.1005789, 1.1187297), lin));\n"
    "  vec3 enc = e > 0.0 ? sign(l) * pow(abs(l), vec3(1.0 / e)) : sign(l) * srgb_encode(abs(l));\n"
    "  o = vec4(enc, 1.0);\n"
    "}\n";

// The depth to clear to comes from pc.d.x and becomes the triangle's z. clear_text declares the
// same push-constant block for the colour in pc.c, so a change to the block must be made in both
// texts.
static const char k_clear_vert[] =
    "#version 450\n"
    "layout(push_constant) uniform P { vec4 c; vec4 d; } pc;\n"
    "void main() {\n" FULLSCREEN_P
    "  gl_Position = vec4(p * 2.0 - 1.0, pc.d.x, 1.0);\n"
    "}\n";

// Has no colour output, so a draw with clear.vert changes nothing but depth and stencil, through
// the pipeline's fixed tests.
static const char k_clear_none[] = "#version 450\nvoid main() {}\n";

// Passes no coordinates on, since the fragment shaders used with it address texels by
// gl_FragCoord. Indices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so clip corners (-1,-1),
// (3,-1) and (-1,3): one triangle that covers the whole viewport without a diagonal seam.
static const char k_resolve_vert[] =
    "#version 450\n"
    "void main() {\n" FULLSCREEN_P
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// Takes sample 0 rather than an average, because a mean of depths belongs to no surface: 0.2 and
// 0.8 at an edge would give 0.5, where nothing was drawn.
static const char k_resolve_depth[] =
    "#version 450\n"
    "layout(set = 0, binding = 0) uniform sampler2DMS d;\n"
    "void main() { gl_FragDepth = texelFetch(d, ivec2(gl_FragCoord.xy), 0).r; }\n";

// Compiles only with the stencil export extension, so depth_from_twin picks it just when
// g_vk.stencil_export is set. Depth and stencil arrive through separate bindings, stencil as an
// unsigned integer texture, and both come from the same sample so that they stay a matching pair.
static const char k_resolve_depth_s[] =
    "#version 450\n"
    "#extension GL_ARB_shader_stencil_export : require\n"
    "layout(set = 0, binding = 0) uniform sampler2DMS d;\n"
    "layout(set = 0, binding = 1) uniform usampler2DMS s;\n"
    "void main() {\n"
    "  ivec2 q = ivec2(gl_FragCoord.xy);\n"
    "  gl_FragDepth = texelFetch(d, q, 0).r;\n"
    "  gl_FragStencilRefARB = int(texelFetch(s, q, 0).r);\n"
    "}\n";

// Meant for a multisampled target: the shader runs once per pixel and its one colour goes to all
// the samples covered, so the samples start out equal. texelFetch reads without filtering, which
// needs source and target pixels to line up one to one.
static const char k_expand[] =
    "#version 450\n"
    "layout(set = 0, binding = 0) uniform sampler2D t;\n"
    "layout(location = 0) out vec4 o;\n"
    "void main() { o = texelFetch(t, ivec2(gl_FragCoord.xy), 0); }\n";

// One gl_FragDepth value per fragment is stored in each covered sample, replacing the triangle's
// own z of 0.
static const char k_expand_depth[] =
    "#version 450\n"
    "layout(set = 0, binding = 0) uniform sampler2D d;\n"
    "void main() { gl_FragDepth = texelFetch(d, ivec2(gl_FragCoord.xy), 0).r; }\n";

// The single-sample counterpart of k_resolve_depth_s: the last argument of texelFetch is a mip
// level here, whereas there it is a sample number.
static const char k_expand_depth_s[] =
    "#version 450\n"
    "#extension GL_ARB_shader_stencil_export : require\n"
    "layout(set = 0, binding = 0) uniform sampler2D d;\n"
    "layout(set = 0, binding = 1) uniform usampler2D s;\n"
    "void main() {\n"
    "  ivec2 q = ivec2(gl_FragCoord.xy);\n"
    "  gl_FragDepth = texelFetch(d, q, 0).r;\n"
    "  gl_FragStencilRefARB = int(texelFetch(s, q, 0).r);\n"
    "}\n";

// FXAA with luma in alpha; with MODELS luma from rgb, and only where the picture differs from "before".
static const char k_fxaa_body[] =
    "layout(set = 0, binding = 0) uniform sampler2D t;\n"
    "#ifdef MODELS\n"
    "layout(set = 0, binding = 1) uniform sampler2D before;\n"
    "float lum(vec4 c) { return dot(c.rgb, vec3(0.299, 0.587, 0.114)); }\n"
    "#else\n"
    "float lum(vec4 c) { return c.a; }\n"
    "#endif\n"
    "layout(location = 0) out vec4 o;\n"
    "float at(vec2 p) { return lum(textureLod(t, p, 0.0)); }\n"
    "float step_size(int i) { return i < 5 ? 1.0 : i == 5 ? 1.5 : i < 10 ? 2.0 : i == 10 ? 4.0 : 8.0; }\n"
    "void main() {\n"
    "  vec2 rcp = 1.0 / vec2(textureSize(t, 0));\n"
    "  vec2 pos = gl_FragCoord.xy * rcp;\n"
    "  vec4 centre = textureLod(t, pos, 0.0);\n"
    "#ifdef MODELS\n"
    "  ivec2 size = textureSize(t, 0);\n"
    "  ivec2 q = ivec2(gl_FragCoord.xy);\n"
    "  bool changed = false;\n"
    "  for (int y = -1; y <= 1; y++)\n"
    "    for (int x = -1; x <= 1; x++) {\n"
    "      ivec2 r = clamp(q + ivec2(x, y), ivec2(0), size - 1);\n"
    "      if (any(notEqual(texelFetch(t, r, 0).rgb, texelFetch(before, r, 0).rgb))) changed = true;\n"
    "    }\n"
    "  if (!changed) discard;\n"
    "  float M = lum(centre);\n"
    "  float N = lum(textureLodOffset(t, pos, 0.0, ivec2(0, -1)));\n"
    "  float S = lum(textureLodOffset(t, pos, 0.0, ivec2(0, 1)));\n"
    "  float W = lum(textureLodOffset(t, pos, 0.0, ivec2(-1, 0)));\n"
    "  float E = lum(textureLodOffset(t, pos, 0.0, ivec2(1, 0)));\n"
    "#else\n"
    "  vec4 se = textureGather(t, pos + 0.5 * rcp, 3);\n"
    "  vec4 nw = textureGather(t, pos - 0.5 * rcp, 3);\n"
    "  float M = se.w, N = nw.z, S = se.x, W = nw.x, E = se.z;\n"
    "#endif\n"
    "  float rangeMax = max(max(max(N, S), max(W, E)), M);\n"
    "  float range = rangeMax - min(min(min(N, S), min(W, E)), M);\n"
    "  if (range < max(0.0312, 0.063 * rangeMax)) { o = centre; return; }\n"
    "#ifdef MODELS\n"
    "  float NW = lum(textureLodOffset(t, pos, 0.0, ivec2(-1, -1)));\n"
    "  float SE = lum(textureLodOffset(t, pos, 0.0, ivec2(1, 1)));\n"
    "#else\n"
    "  float NW = nw.w, SE = se.y;\n"
    "#endif\n"
    "  float NE = lum(textureLodOffset(t, pos, 0.0, ivec2(1, -1)));\n"
    "  float SW = lum(textureLodOffset(t, pos, 0.0, ivec2(-1, 1)));\n"
    "  float edgeHorz = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);\n"
    "  float edgeVert = abs(SW + SE - 2.0 * S) + 2.0 * abs(W + E - 2.0 * M) + abs(NW + NE - 2.0 * N);\n"
    "  bool horz = edgeHorz >= edgeVert;\n"
    "  if (!horz) { N = W; S = E; }\n"
    "  float lengthSign = horz ? rcp.y : rcp.x;\n"
    "  float gN = N - M, gS = S - M;\n"
    "  bool pairN = abs(gN) >= abs(gS);\n"
    "  if (pairN) lengthSign = -lengthSign;\n"
    "  float gradientScaled = 0.25 * max(abs(gN), abs(gS));\n"
    "  float lumaHalf = (M + (pairN ? N : S)) * 0.5;\n"
    "  vec2 posB = pos;\n"
    "  if (horz) posB.y += lengthSign * 0.5; else posB.x += lengthSign * 0.5;\n"
    "  vec2 off = horz ? vec2(rcp.x, 0.0) : vec2(0.0, rcp.y);\n"
    "  vec2 posN = posB - off * step_size(0), posP = posB + off * step_size(0);\n"
    "  float endN = at(posN) - lumaHalf, endP = at(posP) - lumaHalf;\n"
    "  bool doneN = abs(endN) >= gradientScaled, doneP = abs(endP) >= gradientScaled;\n"
    "  for (int i = 1; i <= 11 && !(doneN && doneP); i++) {\n"
    "    if (!doneN) posN -= off * step_size(i);\n"
    "    if (!doneP) posP += off * step_size(i);\n"
    "    if (i == 11) break;\n"
    "    if (!doneN) { endN = at(posN) - lumaHalf; doneN = abs(endN) >= gradientScaled; }\n"
    "    if (!doneP) { endP = at(posP) - lumaHalf; doneP = abs(endP) >= gradientScaled; }\n"
    "  }\n"
    "  float dstN = horz ? pos.x - posN.x : pos.y - posN.y;\n"
    "  float dstP = horz ? posP.x - pos.x : posP.y - pos.y;\n"
    "  float nearEnd = dstN < dstP ? endN : endP;\n"
    "  bool goodSpan = (nearEnd < 0.0) != (M < lumaHalf);\n"
    "  float offset = goodSpan ? (0.5 - min(dstN, dstP) / (dstN + dstP)) * lengthSign : 0.0;\n"
    "  vec2 p2 = pos;\n"
    "  if (horz) p2.y += offset; else p2.x += offset;\n"
    "  o = vec4(textureLod(t, p2, 0.0).rgb, M);\n"
    "}\n";

// The game's FXAA pass in the translated-shader interface: thresholds in CB1, the texel size in CB3.
static const char k_fxaa_game[] =
    "#version 450\n"
    "layout(set = 1, binding = 1) uniform CB1 { vec4 p; } cb1;\n"
    "layout(set = 1, binding = 3) uniform CB3 { vec4 sys[2]; } cb3;\n"
    "layout(set = 1, binding = 32) uniform sampler2D t;\n"
    "layout(location = 1) in vec4 v1;\n"
    "layout(location = 0) out vec4 c0;\n"
    "float at(vec2 p) { return textureLod(t, p, 0.0).a; }\n"
    "void main() {\n"
    "  vec2 pos = v1.xy;\n"
    "  vec2 rcp = cb3.sys[1].zw;\n"
    "  vec4 p = cb1.p;\n"
    "  vec4 centre = textureLod(t, pos, 0.0);\n"
    "  vec4 se = textureGather(t, pos + 0.5 * rcp, 3);\n"
    "  vec4 nw = textureGather(t, pos - 0.5 * rcp, 3);\n"
    "  float M = se.w, N = nw.z, S = se.x, W = nw.x, E = se.z;\n"
    "  float rangeMax = max(max(max(N, S), max(W, E)), M);\n"
    "  float range = rangeMax - min(min(min(N, S), min(W, E)), M);\n"
    "  if (range < max(rangeMax * 0.16666667, p.x)) { c0 = vec4(centre.rgb, M); return; }\n"
    "  float NW = nw.w, SE = se.y;\n"
    "  float NE = textureLodOffset(t, pos, 0.0, ivec2(1, -1)).a;\n"
    "  float SW = textureLodOffset(t, pos, 0.0, ivec2(-1, 1)).a;\n"
    "  float edgeHorz = abs(SE - 2.0 * E + NE) + 2.0 * abs(S - 2.0 * M + N) + abs(SW - 2.0 * W + NW);\n"
    "  float edgeVert = 2.0 * abs(E - 2.0 * M + W) + abs(NE - 2.0 * N + NW) + abs(SE - 2.0 * S + SW);\n"
    "  bool horz = edgeHorz >= edgeVert;\n"
    "  float neighN = horz ? N : W, neighS = horz ? S : E;\n"
    "  float gradN = abs(neighN - M), gradS = abs(neighS - M);\n"
    "  bool pairS = gradN < gradS;\n"
    "  float lengthSign = horz ? rcp.y : rcp.x;\n"
    "  if (!pairS) lengthSign = -lengthSign;\n"
    "  vec2 off = horz ? vec2(rcp.x, 0.0) : vec2(0.0, rcp.y);\n"
    "  vec2 posB = pos;\n"
    "  if (horz) posB.y += lengthSign * 0.5; else posB.x += lengthSign * 0.5;\n"
    "  vec2 posN = posB - 1.5 * off, posP = posB + 1.5 * off;\n"
    "  float lumaNN = (M + (pairS ? neighS : neighN)) * 0.5;\n"
    "  float gradScaled = 0.25 * (pairS ? gradS : gradN);\n"
    "  float sum = S + E + N + W;\n"
    "  float sub = abs(sum * 0.25 - M) / range + p.y;\n"
    "  sub = min(isnan(sub) ? 0.0 : clamp(sub, 0.0, 1.0) * 1.3333334, 0.75);\n"
    "  float endN = at(posN), endP = at(posP);\n"
    "  bool doneN = abs(endN - lumaNN) >= gradScaled, doneP = abs(endP - lumaNN) >= gradScaled;\n"
    "  if (doneN) posN += off;\n"
    "  if (doneP) posP -= off;\n"
    "  for (int i = 0; i <= 5 && !(doneN && doneP); i++) {\n"
    "    if (!doneN) posN -= 2.0 * off;\n"
    "    if (!doneP) posP += 2.0 * off;\n"
    "    if (i == 5) break;\n"
    "    if (!doneN) { endN = at(posN); if (abs(endN - lumaNN) >= gradScaled) { doneN = true; posN += off; } }\n"
    "    if (!doneP) { endP = at(posP); if (abs(endP - lumaNN) >= gradScaled) { doneP = true; posP -= off; } }\n"
    "  }\n"
    "  float dstN = horz ? pos.x - posN.x : pos.y - posN.y;\n"
    "  float dstP = horz ? posP.x - pos.x : posP.y - pos.y;\n"
    "  bool nearN = dstN < dstP;\n"
    "  bool goodSpan = (M < lumaNN) != ((nearN ? endN : endP) < lumaNN);\n"
    "  float offset = goodSpan ? lengthSign * (0.5 - min(dstN, dstP) / (dstN + dstP) + sub / 8.0) : 0.0;\n"
    "  vec2 p2 = pos;\n"
    "  if (horz) p2.y += offset; else p2.x += offset;\n"
    "  vec3 rgb = textureLod(t, p2, 0.0).rgb;\n"
    "  float luma = 0.29899999 * rgb.r + p.z * rgb.g + p.w * rgb.b + 5.9604645e-8;\n"
    "  c0 = vec4(rgb * min((sub * (sum * 0.25 - luma) + luma) / luma, 4.0), M);\n"
    "}\n";

// One fixed text. Generated texts have no row and are put together in source_and_stage.
struct builtin {
  const char *name;
  const char *text;
  // 0 for vertex, 1 for fragment; handed to vk_compile_glsl as it stands.
  int stage;
};

// Searched before the generated names, which "clear.frag.none" relies on: it also starts with the
// clear prefix, and clear_text would refuse it because "one" is not a single digit.
static const builtin k_builtins[] = {
    {"present.vert", k_present_vert, 0},
    {"present.frag", k_present_frag, 1},
    {"present.frag.hdr", k_present_frag_hdr, 1},
    {"clear.vert", k_clear_vert, 0},
    {"clear.frag.none", k_clear_none, 1},
    {"resolve.vert", k_resolve_vert, 0},
    {"resolve.frag.depth", k_resolve_depth, 1},
    {"resolve.frag.depth.s", k_resolve_depth_s, 1},
    {"expand.frag", k_expand, 1},
    {"expand.frag.depth", k_expand_depth, 1},
    {"expand.frag.depth.s", k_expand_depth_s, 1},
    {"fxaa.frag.game", k_fxaa_game, 1},
};

// Per-thread buffers for the generated texts: a compile worker asking for one does not disturb the
// renderer thread's.
static thread_local char t_clear_text[512];
// Must hold the version line, the optional define and the whole of k_fxaa_body. snprintf cuts a
// longer text without an error, and the shortened GLSL would then fail to compile, so check the
// size when the body grows.
static thread_local char t_fxaa_text[6144];

static const char k_clear_prefix[] = "clear.frag.";

// "clear.frag.<letter><location>": the letter picks the output type, the location is 0-7.
static const char *clear_text(const char *name) {
  // The caller has already matched the prefix, 11 characters long, so this skips exactly that. For
  // "clear.frag.u3" rest is "u3", which gives location 3, a uvec4 output and floatBitsToUint.
  const char *rest = name + sizeof k_clear_prefix - 1;
  char letter = rest[0];
  const char *digits = rest + 1;
  size_t nd = strlen(digits);
  if (!letter || nd == 0 || nd > 1 || digits[0] < '0' || digits[0] > '7') return nullptr;
  int location = digits[0] - '0';
  // Letters other than i and u fall through to vec4, so a mistyped letter yields a float clear
  // rather than an error.
  const char *type = letter == 'i' ? "ivec4" : letter == 'u' ? "uvec4" : "vec4";
  // The push constant is declared as floats for all three types, and integer targets get its bits
  // unconverted. The caller must therefore store the integer's own bits: a float 1.0 there would
  // clear to 1065353216, not 1.
  const char *value = letter == 'i' ? "floatBitsToInt(pc.c)" : letter == 'u' ? "floatBitsToUint(pc.c)" : "pc.c";
  snprintf(t_clear_text, sizeof t_clear_text,
           "#version 450\nlayout(push_constant) uniform P { vec4 c; vec4 d; } pc;\nlayout(location = %d) out %s o;\n"
           "void main() { o = %s; }\n",
           location, type, value);
  // Points into this thread's buffer, so the text lasts until the thread asks for another clear
  // shader.
  return t_clear_text;
}

// Table rows return constant text, while generated names return a per-thread buffer that the next
// request of the same kind overwrites. Returns null for an unknown name, with stage already set to
// 1.
static const char *source_and_stage(const char *name, int *stage) {
  for (const builtin &b : k_builtins)
    if (!strcmp(b.name, name)) {
      *stage = b.stage;
      return b.text;
    }
  *stage = 1;
  // Generated texts are fragment shaders, which is why stage is set to 1 before these tests.
  if (!strncmp(name, k_clear_prefix, sizeof k_clear_prefix - 1)) return clear_text(name);
  if (!strcmp(name, "fxaa.frag") || !strcmp(name, "fxaa.frag.models")) {
    // "fxaa.frag" is nine characters long, so name[9] is the terminator for the plain shader and
    // '.' for the models one. The define goes after the version line because GLSL wants #version
    // first.
    snprintf(t_fxaa_text, sizeof t_fxaa_text, "#version 450\n%s%s", name[9] ? "#define MODELS\n" : "", k_fxaa_body);
    return t_fxaa_text;
  }
  return nullptr;
}

// Gives the text without compiling it, or null for an unknown name. A caller that keeps a
// generated text must copy it before its next request on this thread.
const char *vk_builtin_source(const char *name) {
  int stage;
  return source_and_stage(name, &stage);
}

// The table's 12 names, 24 clears (three letters by eight locations) and two FXAA texts make 38,
// which fits in 64; the longest fixed name has 20 characters.
enum { MODULE_CACHE = 64, NAME_MAX_LEN = 31 };
// Shared by all threads without a lock, unlike the text buffers above, so vk_builtin_shader and
// vk_builtin_rebuild must not run at the same time on two threads.
static struct {
  char name[NAME_MAX_LEN + 1];
  VkShaderModule module;
  uint8_t cached;  // made from words of cache/spirv, under this key
  // Read only when cached is nonzero, to tell vk_spirv_drop which words to discard.
  uint64_t key;
} s_modules[MODULE_CACHE];
static int s_nmodules;

// A name that is not known or a text that does not compile is fatal here, not an error handed
// back. Both outputs describe the module just made and belong in the same cache entry.
static VkShaderModule make_builtin(const char *name, uint8_t *cached, uint64_t *key) {
  int stage;
  const char *text = source_and_stage(name, &stage);
  if (!text) {
    log_printf("FATAL: no built-in shader %s\n", name);
    rt_fatal_trace();
  }
  // vk_spirv_last_cached below is given no module to ask about, so no other compile may come
  // between the two calls.
  VkShaderModule m = vk_compile_glsl(text, stage, name);
  if (!m) {
    log_printf("FATAL: built-in shader %s failed to compile\n", name);
    rt_fatal_trace();
  }
  *cached = vk_spirv_last_cached(key);
  return m;
}

// Compiles on the first request and finds the module by name afterwards. The handle stays owned by
// the cache: callers must not destroy it, nor keep it across vk_builtin_rebuild, which replaces
// it.
VkShaderModule vk_builtin_shader(const char *name) {
  for (int i = 0; i < s_nmodules; i++)
    if (!strcmp(s_modules[i].name, name)) return s_modules[i].module;
  uint8_t cached;
  uint64_t key;
  VkShaderModule m = make_builtin(name, &cached, &key);
  // A name over 31 characters would be cut when stored and would not match later lookups, so it is
  // returned without being remembered.
  if (s_nmodules < MODULE_CACHE && strlen(name) <= NAME_MAX_LEN) {
    snprintf(s_modules[s_nmodules].name, sizeof s_modules[0].name, "%s", name);
    s_modules[s_nmodules].module = m;
    s_modules[s_nmodules].cached = cached;
    // The count goes up with the last field, so lookups see an entry once it is filled.
    s_modules[s_nmodules++].key = key;
  }
  return m;
}

// Returns true only when a module made from cached words was replaced. For one compiled from
// source, or a name not yet requested, it returns false, which tells vk_fs_pipeline that a retry
// would use the same code.
bool vk_builtin_rebuild(const char *name) {
  for (int i = 0; i < s_nmodules; i++) {
    if (strcmp(s_modules[i].name, name) || !s_modules[i].cached) continue;
    // The words must be dropped before make_builtin runs, or the compile could pick up the same
    // ones again.
    vk_spirv_drop(s_modules[i].key, name);
    // Vulkan allows this while pipelines built from the module are still in use, so earlier
    // pipelines are not affected.
    vkDestroyShaderModule(g_vk.dev, s_modules[i].module, nullptr);
    // Overwrites the entry in place, refreshing cached and key along with the handle, so the
    // entry's origin stays right for a later failure.
    s_modules[i].module = make_builtin(name, &s_modules[i].cached, &s_modules[i].key);
    return true;
  }
  return false;
}
