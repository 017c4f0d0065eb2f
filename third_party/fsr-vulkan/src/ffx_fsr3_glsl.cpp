// The GLSL sources of the runtime's temporal upscaler, as the blob cache compiles them: a shared header,
// the three passes it runs (dilate depth and motion, accumulate, sharpen) and the pass-through shader
// that stands for the passes it does not run. Every pass is a compute shader of 8 x 8 invocations
// with separate textures and samplers and one push-constant block; storage images that a pass reads
// name their format (some devices cannot read them without one). The images the upscaler writes itself
// are read back as storage images, texel by texel: a software device runs a sampled fetch through its
// sampler's code for every invocation's own mip level, which costs it several times an image load.
#include "ffx_fsr3_shaderblobs.h"

// The shader text hands each frame from pass to pass through images. The dilate pass writes motion
// and a depth scattered to previous positions with an atomic min or max, so that depth image must
// start the frame at the far value or old depths win. The accumulate pass reads both with the
// colour and the previous history, and stores a history whose alpha is its sample weight over 32:
// a weight of 9 is kept as 0.28125 and read back as 9. History stays in work colour; from_work and
// encode_output run just before the output is written, in accumulate without sharpening, else in
// sharpen.
static const char k_common[] = R"(// Shared by the temporal upscaler's passes: the constants and the colour helpers.
#ifndef VORN_TU_COMMON_H
#define VORN_TU_COMMON_H
layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform tu_constants {
  vec2 render_size;
  vec2 output_size;
  vec2 jitter;         // render pixels: the picture shows the scene moved by this
  vec2 motion_scale;   // motion vector units to render pixels
  vec2 jitter_cancel;  // added to motion vectors that carry the jitter
  vec2 mv_size;        // size of the motion vector image
  float sharpness;     // 0..1
  float reset;         // 1: the history is dropped
  float pre_exposure;
  float reactive_on;   // 1: a reactive mask is bound
  float output_srgb;   // 1: the output is written through a UNORM view of an sRGB image
  float pad0, pad1, pad2;
} c;

// The colour the passes blend: divided by the pre-exposure and, for HDR input, tone mapped into 0..1 by
// a mapping that can be undone.
vec3 to_work(vec3 rgb) {
  rgb = max(rgb * (1.0 / c.pre_exposure), vec3(0.0));  // one division a pass, not one a texel
#if FFX_FSR3UPSCALER_OPTION_HDR_COLOR_INPUT
  rgb = rgb / (1.0 + max(rgb.r, max(rgb.g, rgb.b)));
#endif
  return rgb;
}
vec3 from_work(vec3 rgb) {
#if FFX_FSR3UPSCALER_OPTION_HDR_COLOR_INPUT
  rgb = rgb / max(1.0 - max(rgb.r, max(rgb.g, rgb.b)), 1e-4);
#endif
  return rgb * c.pre_exposure;
}
vec3 rgb_to_ycocg(vec3 c) {
  return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}
vec3 ycocg_to_rgb(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }
vec4 encode_output(vec4 v) {
  if (c.output_srgb > 0.5) {
    vec3 l = clamp(v.rgb, 0.0, 1.0);
    v.rgb = mix(l * 12.92, 1.055 * pow(l, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), l));
  }
  return v;
}
bool outside(ivec2 p, vec2 size) { return any(greaterThanEqual(p, ivec2(size))); }
// Every invocation fetches the texels it reads. With VORN_TU_SHARED_TILES a workgroup fetches the texels
// its invocations read into workgroup memory once and each reads its neighbourhood there: the same
// picture, far slower on a software device, where every barrier switches between the invocations one by
// one (the upscaler benchmark shows both).
#ifndef VORN_TU_SHARED_TILES
#define VORN_TU_SHARED_TILES 0
#endif
#endif
)";

// Pass 0: the nearest depth of each render pixel's 3 x 3 neighbourhood and the motion at that pixel
// (thin foreground edges keep their motion), and the depth of each pixel scattered to where it was in
// the previous frame.
static const char k_dilate[] = R"(#version 450
#include "vorn_tu_common.h"
layout(set = 0, binding = 0) uniform texture2D r_depth;
layout(set = 0, binding = 1) uniform texture2D r_motion_vectors;
layout(set = 0, binding = 2) uniform sampler s_point_clamp;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D rw_dilated_depth;
layout(set = 0, binding = 4, rg16f) uniform writeonly image2D rw_dilated_motion_vectors;
layout(set = 0, binding = 5, r32ui) uniform uimage2D rw_reconstructed_previous_depth;

float depth_at(ivec2 p) { return texelFetch(sampler2D(r_depth, s_point_clamp), p, 0).r; }
bool nearer(float a, float b) {
#if FFX_FSR3UPSCALER_OPTION_INVERTED_DEPTH
  return a > b;
#else
  return a < b;
#endif
}
vec2 motion_at(ivec2 p) {
#if FFX_FSR3UPSCALER_OPTION_LOW_RESOLUTION_MOTION_VECTORS
  ivec2 m = p;
#else
  ivec2 m = min(ivec2((vec2(p) + 0.5) * c.mv_size / c.render_size), ivec2(c.mv_size) - 1);
#endif
  vec2 mv = texelFetch(sampler2D(r_motion_vectors, s_point_clamp), m, 0).xy * c.motion_scale;
#if FFX_FSR3UPSCALER_OPTION_JITTERED_MOTION_VECTORS
  mv += c.jitter_cancel;
#endif
  return mv;
}

// The depths of the workgroup's 8 x 8 pixels and a border of one.
const int SIDE = 10;  // the workgroup's 8 x 8 pixels and a border of one
shared float tile_depth[SIDE * SIDE];

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 last = ivec2(c.render_size) - 1;
#if VORN_TU_SHARED_TILES
  ivec2 origin = ivec2(gl_WorkGroupID.xy) * 8 - 1;
  for (int i = int(gl_LocalInvocationIndex); i < SIDE * SIDE; i += 64)
    tile_depth[i] = depth_at(clamp(origin + ivec2(i % SIDE, i / SIDE), ivec2(0), last));
  barrier();
#endif
  if (outside(p, c.render_size)) return;
#if !VORN_TU_SHARED_TILES
  float own = depth_at(p);
#else
  float own = tile_depth[(p.y - origin.y) * SIDE + p.x - origin.x];
#endif
  float best = own;
  ivec2 at = p;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      if (x == 0 && y == 0) continue;  // its own depth, already the best
      ivec2 q = clamp(p + ivec2(x, y), ivec2(0), last);
#if !VORN_TU_SHARED_TILES
      float z = depth_at(q);
#else
      float z = tile_depth[(p.y + y - origin.y) * SIDE + p.x + x - origin.x];  // the tile holds the clamped texels
#endif
      if (nearer(z, best)) {
        best = z;
        at = q;
      }
    }
  // The pixel's own motion, fetched once when the nearest depth is its own.
  vec2 own_mv = motion_at(p);
  vec2 mv = at == p ? own_mv : motion_at(at);
  imageStore(rw_dilated_depth, p, vec4(best));
  imageStore(rw_dilated_motion_vectors, p, vec4(mv, 0.0, 0.0));
  ivec2 prev = ivec2(floor(vec2(p) + 0.5 + own_mv));
  if (all(greaterThanEqual(prev, ivec2(0))) && all(lessThanEqual(prev, last))) {
#if FFX_FSR3UPSCALER_OPTION_INVERTED_DEPTH
    imageAtomicMax(rw_reconstructed_previous_depth, prev, floatBitsToUint(max(own, 0.0)));
#else
    imageAtomicMin(rw_reconstructed_previous_depth, prev, floatBitsToUint(max(own, 0.0)));
#endif
  }
}
)";

// Passes 6 and 7: per output pixel, the history reprojected by the dilated motion, clamped to the
// current frame's 3 x 3 neighbourhood (in YCoCg), blended with the current samples weighted by how near
// their jittered positions lie to the pixel. Reset drops the history, and so does a disocclusion: a
// nearer pixel of this frame came from where this one's history would be read (the depth pass 0 scattered
// to previous positions), so the history there is that nearer surface's. The reactive mask lowers its
// weight. Without sharpening (pass 6) the result is also the output.
static const char k_accumulate[] = R"(#version 450
#include "vorn_tu_common.h"
layout(set = 0, binding = 0) uniform texture2D r_color;
layout(set = 0, binding = 1, rg16f) uniform readonly image2D rw_dilated_motion_vectors;
layout(set = 0, binding = 2) uniform texture2D r_reactive_mask;
layout(set = 0, binding = 3, rgba16f) uniform readonly image2D rw_previous_history;
layout(set = 0, binding = 4) uniform sampler s_point_clamp;
layout(set = 0, binding = 6, rgba16f) uniform writeonly image2D rw_history;
#if !FFX_FSR3UPSCALER_OPTION_APPLY_SHARPENING
layout(set = 0, binding = 7) uniform writeonly image2D rw_output;
#endif
layout(set = 0, binding = 8) uniform texture2D r_depth;
layout(set = 0, binding = 9, r32ui) uniform readonly uimage2D rw_reconstructed_previous_depth;

const float MAX_WEIGHT = 32.0;  // the history counts for at most this many well-placed samples
const float BASE_WEIGHT = 0.05; // of the plain bilinear upsample, so no pixel is left without colour
// The clamp box is the 3 x 3 neighbourhood's range widened by this share of itself on each side: one
// jittered frame misses detail finer than its pixels, which the history rightly keeps.
const float BOX_GROWTH = 0.25;

vec4 color_at(ivec2 p) {
  return texelFetch(sampler2D(r_color, s_point_clamp), clamp(p, ivec2(0), ivec2(c.render_size) - 1), 0);
}

// The previous history at uv, filtered from the texels around it (their edge clamped as a sampler's).
vec4 history_at(vec2 uv) {
  vec2 pos = uv * c.output_size - 0.5;
  vec2 f = fract(pos);
  ivec2 i1 = ivec2(floor(pos));
  ivec2 last = ivec2(c.output_size) - 1;
  ivec4 xs = clamp(i1.x + ivec4(-1, 0, 1, 2), ivec4(0), ivec4(last.x));
  ivec4 ys = clamp(i1.y + ivec4(-1, 0, 1, 2), ivec4(0), ivec4(last.y));
#define TU_H(i, j) imageLoad(rw_previous_history, ivec2(xs[i], ys[j]))
#if FFX_FSR3UPSCALER_OPTION_REPROJECT_USE_LANCZOS_TYPE
  // Catmull-Rom over the 4 x 4 texels, the corners left out: twelve loads (five bilinear taps would
  // read twenty texels).
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec4 sum = (TU_H(1, 0) * w1.x + TU_H(2, 0) * w2.x) * w0.y +
             (TU_H(0, 1) * w0.x + TU_H(1, 1) * w1.x + TU_H(2, 1) * w2.x + TU_H(3, 1) * w3.x) * w1.y +
             (TU_H(0, 2) * w0.x + TU_H(1, 2) * w1.x + TU_H(2, 2) * w2.x + TU_H(3, 2) * w3.x) * w2.y +
             (TU_H(1, 3) * w1.x + TU_H(2, 3) * w2.x) * w3.y;
  float total = w12.x * w0.y + w0.x * w12.y + w12.x * w12.y + w3.x * w12.y + w12.x * w3.y;
  return sum / total;  // its overshoot is cut by the clamp to the current neighbourhood
#else
  return mix(mix(TU_H(1, 1), TU_H(2, 1), f.x), mix(TU_H(1, 2), TU_H(2, 2), f.x), f.y);
#endif
#undef TU_H
}

// The render texels of the workgroup's 8 x 8 output pixels' 3 x 3 neighbourhoods, in work colour with
// their alpha and in YCoCg: up to 12 x 12 of them when upscaling (8 output pixels span at most 8 render
// pixels, and the neighbourhoods one more on each side).
const int TILE = 12;
shared vec4 tile_color[TILE * TILE];
shared vec3 tile_ycocg[TILE * TILE];

// The pixel's centre in render pixels, unjittered.
vec2 centre_of(ivec2 o, vec2 scale) { return (vec2(o) + 0.5) / scale; }
// The texel whose sample lies nearest (render texel t shows the scene at t + 0.5 - jitter).
ivec2 nearest_of(vec2 q) {
  vec2 s = q + c.jitter - 0.5;
  return ivec2(floor(s + 0.5));
}

void main() {
  ivec2 o = ivec2(gl_GlobalInvocationID.xy);
  vec2 scale = c.output_size / c.render_size;
  vec2 q = centre_of(o, scale);
  ivec2 n = nearest_of(q);
#if !VORN_TU_SHARED_TILES
  bool tiled = false;
  ivec2 origin = ivec2(0), extent = ivec2(0);
#else
  // The workgroup's first and last pixels bound the texels all of them read (the same for every
  // invocation, so the branch is taken by the whole workgroup or by none).
  ivec2 first = ivec2(gl_WorkGroupID.xy) * 8;
  ivec2 origin = nearest_of(centre_of(first, scale)) - 1;
  ivec2 extent = nearest_of(centre_of(first + 7, scale)) + 2 - origin;
  bool tiled = all(lessThanEqual(extent, ivec2(TILE)));
  if (tiled) {
    for (int i = int(gl_LocalInvocationIndex); i < extent.x * extent.y; i += 64) {
      vec4 texel = color_at(origin + ivec2(i % extent.x, i / extent.x));
      vec3 col = to_work(texel.rgb);
      tile_color[i] = vec4(col, texel.a);
      tile_ycocg[i] = rgb_to_ycocg(col);
    }
  }
  barrier();
  // Each pixel's own neighbourhood lies in the tile unless rounding put it one texel past: then it
  // fetches its own.
  tiled = tiled && all(greaterThanEqual(n - 1, origin)) && all(lessThan(n + 1, origin + extent));
#endif
  if (outside(o, c.output_size)) return;
  vec3 lin = vec3(0.0), acc = vec3(0.0);
  float lin_w = 0.0, acc_w = 0.0;
  float alpha = 0.0;  // the nearest texel's, taken in the loop below
  vec3 lo = vec3(1e30), hi = vec3(-1e30);
  // The 3 x 3 texels around it hold the bilinear upsample's four, the well-placed samples and the
  // clamp box.
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      ivec2 t = n + ivec2(x, y);
      vec3 col, y3;
      if (tiled) {
        int k = (t.y - origin.y) * extent.x + t.x - origin.x;
        col = tile_color[k].rgb;
        y3 = tile_ycocg[k];
      } else {
        vec4 texel = color_at(t);
        col = to_work(texel.rgb);
        y3 = rgb_to_ycocg(col);
        if (x == 0 && y == 0) alpha = texel.a;
      }
      if (tiled && x == 0 && y == 0) alpha = tile_color[(t.y - origin.y) * extent.x + t.x - origin.x].a;
      vec2 d = vec2(t) + 0.5 - c.jitter - q;
      vec2 tent = max(vec2(0.0), 1.0 - abs(d));
      lin += col * (tent.x * tent.y);
      lin_w += tent.x * tent.y;
      vec2 dd = d * scale;  // in output pixels
      float w = max(0.0, 1.0 - 0.8 * dot(dd, dd));
      w *= w;  // about exp(-1.6 d^2) near the pixel, 0 beyond 1.1 output pixels
      acc += col * w;
      acc_w += w;
      lo = min(lo, y3);
      hi = max(hi, y3);
    }
  lin /= max(lin_w, 1e-6);

  ivec2 rp = clamp(ivec2(q), ivec2(0), ivec2(c.render_size) - 1);
  vec2 mv = imageLoad(rw_dilated_motion_vectors, rp).xy;
  vec2 prev_uv = (q + mv) / c.render_size;
  vec3 hist = vec3(0.0);
  float hw = 0.0;
  ivec2 pp = ivec2(floor(vec2(rp) + 0.5 + mv));
  bool disoccluded = false;
  if (all(greaterThanEqual(pp, ivec2(0))) && all(lessThan(pp, ivec2(c.render_size)))) {
    float own = texelFetch(sampler2D(r_depth, s_point_clamp), rp, 0).r;
    float came = uintBitsToFloat(imageLoad(rw_reconstructed_previous_depth, pp).r);
#if FFX_FSR3UPSCALER_OPTION_INVERTED_DEPTH
    disoccluded = own < came - 1e-3;
#else
    disoccluded = own > came + 1e-3;
#endif
  }
  if (c.reset < 0.5 && !disoccluded && all(greaterThanEqual(prev_uv, vec2(0.0))) && all(lessThanEqual(prev_uv, vec2(1.0)))) {
    vec4 h = history_at(prev_uv);
    vec3 grow = (hi - lo) * BOX_GROWTH;
    hist = ycocg_to_rgb(clamp(rgb_to_ycocg(h.rgb), lo - grow, hi + grow));
    hw = clamp(h.a, 0.0, 1.0) * MAX_WEIGHT;
  }
  if (c.reactive_on > 0.5) {
    float r = clamp(texelFetch(sampler2D(r_reactive_mask, s_point_clamp), rp, 0).r, 0.0, 1.0);
    hw *= 1.0 - r;
  }
  vec3 res = (hist * hw + lin * BASE_WEIGHT + acc) / (hw + BASE_WEIGHT + acc_w);
  imageStore(rw_history, o, vec4(res, min(hw + acc_w, MAX_WEIGHT) / MAX_WEIGHT));
#if !FFX_FSR3UPSCALER_OPTION_APPLY_SHARPENING
  imageStore(rw_output, o, encode_output(vec4(from_work(res), alpha)));
#endif
}
)";

// Pass 8: contrast-adaptive sharpening of the accumulated picture into the output: a negative lobe on
// the four neighbours, as strong as the sharpness asks but never so strong that the pixel leaves its
// neighbours' range.
static const char k_sharpen[] = R"(#version 450
#include "vorn_tu_common.h"
layout(set = 0, binding = 0, rgba16f) uniform readonly image2D rw_history;  // as the accumulate pass wrote it
layout(set = 0, binding = 1) uniform texture2D r_color;
layout(set = 0, binding = 2) uniform sampler s_point_clamp;
layout(set = 0, binding = 3) uniform writeonly image2D rw_output;

vec3 at(ivec2 p) {
  return imageLoad(rw_history, clamp(p, ivec2(0), ivec2(c.output_size) - 1)).rgb;
}

// The accumulated colours of the workgroup's 8 x 8 pixels and a border of one.
const int SIDE = 10;  // the workgroup's 8 x 8 pixels and a border of one
shared vec3 tile_history[SIDE * SIDE];

void main() {
  ivec2 o = ivec2(gl_GlobalInvocationID.xy);
#if !VORN_TU_SHARED_TILES
  if (outside(o, c.output_size)) return;
  vec3 e = at(o);
  vec3 b = at(o + ivec2(0, -1)), d = at(o + ivec2(-1, 0)), f = at(o + ivec2(1, 0)), h = at(o + ivec2(0, 1));
#else
  ivec2 origin = ivec2(gl_WorkGroupID.xy) * 8 - 1;
  for (int i = int(gl_LocalInvocationIndex); i < SIDE * SIDE; i += 64)
    tile_history[i] = at(origin + ivec2(i % SIDE, i / SIDE));
  barrier();
  if (outside(o, c.output_size)) return;
  int k = (o.y - origin.y) * SIDE + o.x - origin.x;
  vec3 e = tile_history[k];
  vec3 b = tile_history[k - SIDE], d = tile_history[k - 1], f = tile_history[k + 1], h = tile_history[k + SIDE];
#endif
  vec3 mn = clamp(min(min(b, d), min(f, h)), 0.0, 1.0);
  vec3 mx = clamp(max(max(b, d), max(f, h)), 0.0, 1.0);
  vec3 hit_min = min(mn, clamp(e, 0.0, 1.0)) / (4.0 * mx + 1e-5);
  vec3 hit_max = (1.0 - max(mx, clamp(e, 0.0, 1.0))) / (4.0 * mn - 4.0 - 1e-5);
  vec3 l3 = max(-hit_min, hit_max);
  float lobe = max(-0.1875, min(max(l3.r, max(l3.g, l3.b)), 0.0)) * clamp(c.sharpness, 0.0, 1.0);
  vec3 res = (lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0);
  ivec2 rp = clamp(ivec2((vec2(o) + 0.5) * c.render_size / c.output_size), ivec2(0), ivec2(c.render_size) - 1);
  float alpha = texelFetch(sampler2D(r_color, s_point_clamp), rp, 0).a;
  imageStore(rw_output, o, encode_output(vec4(from_work(res), alpha)));
}
)";

// The passes the runtime's upscaler does not run: a copy of the input into the output.
static const char k_passthrough[] = R"(#version 450
#include "vorn_tu_common.h"
layout(set = 0, binding = 0) uniform texture2D r_input;
layout(set = 0, binding = 1) uniform sampler s_point_clamp;
layout(set = 0, binding = 2) uniform writeonly image2D rw_output;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(rw_output)))) return;
  imageStore(rw_output, p, texelFetch(sampler2D(r_input, s_point_clamp), p, 0));
}
)";

// Sources are looked up by name: the first entry's name must equal the string in the passes'
// #include lines, and the others must equal the names in fsr3_passes, so a rename has to be made
// in both places. The header is listed although no pass names it, because the passes' text needs
// it to compile. One source can serve several passes: accumulate stands for 6 and 7, and the
// FFX_FSR3UPSCALER_OPTION macros choose at compile time whether it writes the output itself or
// leaves that to sharpening. The entries point at string literals, which live as long as the
// program and are not to be freed.
const ffx_glsl_file ffx_fsr3_glsl_files[] = {
    {"vorn_tu_common.h", k_common},
    {"vorn_tu_dilate_pass.glsl", k_dilate},
    {"vorn_tu_accumulate_pass.glsl", k_accumulate},
    {"vorn_tu_sharpen_pass.glsl", k_sharpen},
    {"vorn_tu_passthrough_pass.glsl", k_passthrough},
};
// Taken from the initialiser, so adding a source above updates it without another edit; here it is
// 5, the header plus four compute shaders, and so not a count of passes. The division has to stand
// where the array's full definition is visible, because sizeof does not work on an array declared
// without its bound.
const uint32_t ffx_fsr3_glsl_file_count = sizeof ffx_fsr3_glsl_files / sizeof ffx_fsr3_glsl_files[0];

// The eleven pass numbers the upscaler's interface knows. Ours: 0 dilates depth and motion, 6 (7 with
// sharpening to follow) accumulates, 8 sharpens; 1-5, 9 and 10 are pass-through shaders.
const fsr3_pass fsr3_passes[FSR3_PASS_COUNT] = {
    {"vorn_tu_dilate_pass.glsl", 0, false},      {"vorn_tu_passthrough_pass.glsl", 1, false},
    {"vorn_tu_passthrough_pass.glsl", 2, false}, {"vorn_tu_passthrough_pass.glsl", 3, true},
    {"vorn_tu_passthrough_pass.glsl", 4, true},  {"vorn_tu_passthrough_pass.glsl", 5, false},
    {"vorn_tu_accumulate_pass.glsl", 6, true},   {"vorn_tu_accumulate_pass.glsl", 6, true},
    {"vorn_tu_sharpen_pass.glsl", 7, false},     {"vorn_tu_passthrough_pass.glsl", 8, false},
    {"vorn_tu_passthrough_pass.glsl", 9, true},
};
