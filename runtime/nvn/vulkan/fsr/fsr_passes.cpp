// The upscaler's own passes around the wrapper's upscale: the prep pass (scene depth and camera motion),
// the finish pass (final motion vectors, reactive mask, silhouettes), the motion-vector check
// (VORN_FSR_MVCHECK), the animated surfaces' detection and bypass and the previous picture's copy; and
// the GLSL texts of those and of the quest rewards' screenshot pass (which the HUD start runs).
#include <cstdlib>
#include <cstring>

#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/fsr/fsr_internal.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

namespace fsr_in {

// The prep pass: the scene depth copied into the upscaler's depth input and, with flags.x, the camera
// motion of each pixel: its centre in clip space with its depth, through R (this frame's clip space to
// the previous upscaled frame's), back to pixels; previous position minus current, y down. Behind the
// previous camera (w <= 1e-6) and for non-finite components the motion is 0; it is clamped to 16,384 px.
extern const char k_prep[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D scene_depth;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D img_depth;
layout(set = 0, binding = 2, rg32f) uniform writeonly image2D img_mv;
layout(push_constant) uniform P { mat4 R; vec4 flags; } pc;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(img_depth);
  if (any(greaterThanEqual(p, size))) return;
  float d = texelFetch(scene_depth, p, 0).r;
  imageStore(img_depth, p, vec4(d));
  vec2 mv = vec2(0.0);
  if (pc.flags.x != 0.0) {
    vec2 wh = vec2(size);
    vec2 cur = vec2(p) + 0.5;
    vec4 q = pc.R * vec4(2.0 * cur.x / wh.x - 1.0, 1.0 - 2.0 * cur.y / wh.y, d, 1.0);
    if (q.w > 1e-6) {
      vec2 prev = vec2((q.x / q.w + 1.0) * 0.5 * wh.x, (1.0 - q.y / q.w) * 0.5 * wh.y);
      mv = prev - cur;
      // Not a number and infinities fail the comparison and become 0.
      mv = mix(vec2(0.0), mv, lessThanEqual(abs(mv), vec2(3.0e38)));
      mv = clamp(mv, vec2(-16384.0), vec2(16384.0));
    }
  }
  imageStore(img_mv, p, vec4(mv, 0.0, 0.0));
}
)";
// The finish pass: FSR's motion input (object vectors where they exist, else the camera's) and its
// reactive input: a silhouette of the game's mask texture, reactive where a silhouette edge shows up or
// goes away along the motion, trusted less where object vectors cover the pixel, and forced up over
// animated-surface tiles. Flags: 1 object vectors, 2 a mask texture, 4 previous silhouette valid, 8 tiles;
// constant 0 holds them (-1: from the push constants).
extern const char k_finish[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(constant_id = 0) const int FLAGS = -1;
layout(set = 0, binding = 0) uniform sampler2D img_mv;
layout(set = 0, binding = 1) uniform sampler2D img_vel;
layout(set = 0, binding = 2) uniform sampler2D mask;
layout(set = 0, binding = 3) uniform sampler2D sil_prev;
layout(set = 0, binding = 4, rg32f) uniform writeonly image2D img_mvf;
layout(set = 0, binding = 5, r32f) uniform writeonly image2D img_react;
layout(set = 0, binding = 6, r32f) uniform writeonly image2D sil_out;
layout(set = 0, binding = 7) uniform sampler2D tiles;
layout(push_constant) uniform P { float strength, vel_cap, flags, pad; } pc;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(img_mvf);
  if (any(greaterThanEqual(p, size))) return;
  int flags = FLAGS >= 0 ? FLAGS : int(pc.flags);
  vec2 motion = texelFetch(img_mv, p, 0).xy;
  float cov = 0.0;
  if ((flags & 1) != 0) {
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++) {
        vec4 v = texelFetch(img_vel, clamp(p + ivec2(x, y), ivec2(0), size - 1), 0);
        if (v.b > 0.5) cov += 1.0;
        if (x == 0 && y == 0 && v.b > 0.5) motion = v.rg;
      }
  }
  float sil = 0.0;
  if ((flags & 2) != 0) {
    ivec2 ms = textureSize(mask, 0);
    ivec2 mp = clamp(ivec2((vec2(p) + 0.5) * vec2(ms) / vec2(size)), ivec2(0), ms - 1);
    vec4 m = texelFetch(mask, mp, 0);
    sil = smoothstep(0.5 / 255.0, 0.25, max(m.g, m.b));
  }
  imageStore(sil_out, p, vec4(sil));
  float r = 0.0;
  if ((flags & 4) != 0) {
    ivec2 q = ivec2(floor(vec2(p) + 0.5 + motion));
    if (all(greaterThanEqual(q, ivec2(0))) && all(lessThan(q, size))) {
      float lo = 1e30, hi = -1e30;
      for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++) {
          float s = texelFetch(sil_prev, clamp(q + ivec2(x, y), ivec2(0), size - 1), 0).r;
          lo = min(lo, s), hi = max(hi, s);
        }
      r = max(max(sil - hi, lo - sil), 0.0);
    }
  }
  float react = pc.strength * r;
  react = mix(react, min(react, pc.vel_cap), cov / 9.0);
  if ((flags & 8) != 0) {
    ivec2 ts = textureSize(tiles, 0);
    vec4 t = texelFetch(tiles, clamp(p / 8, ivec2(0), ts - 1), 0);
    if (t.r > 0.2 || t.b > 0.2) react = max(react, 0.95);
  }
  imageStore(img_mvf, p, vec4(motion, 0.0, 0.0));
  imageStore(img_react, p, vec4(react));
}
)";
// The motion-vector check: how far the luma at each texel is from the previous picture at the same
// texel, along the camera's vectors and along FSR's, for camera-moved texels, silhouette texels and
// moving geometry; 16 sums added per subgroup (thousandths of luma).
extern const char k_mvcheck[] = R"(#version 450
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D cur;
layout(set = 0, binding = 1) uniform sampler2D prev;
layout(set = 0, binding = 2) uniform sampler2D img_mv;
layout(set = 0, binding = 3) uniform sampler2D img_mvf;
layout(set = 0, binding = 4) uniform sampler2D sil;
layout(set = 0, binding = 5) uniform sampler2D img_vel;
layout(set = 0, binding = 6) buffer Sums { uint s[16]; } sums;
layout(push_constant) uniform P { vec2 jd; } pc;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
  uint part[14];
  for (int k = 0; k < 14; k++) part[k] = 0u;
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(cur, 0);
  if (all(lessThan(p, size))) {
    vec2 wh = vec2(size);
    vec2 uv = (vec2(p) + 0.5) / wh;
    float l = luma(texelFetch(cur, p, 0).rgb);
#define ERR(m) uint(abs(l - luma(textureLod(prev, uv + (m) / wh, 0.0).rgb)) * 1000.0)
    vec2 cam = texelFetch(img_mv, p, 0).xy, fin = texelFetch(img_mvf, p, 0).xy;
    vec4 vel = texelFetch(img_vel, p, 0);
    // Each difference once (lavapipe would make every one in each branch).
    uint same = ERR(vec2(0.0)), along_cam = ERR(cam + pc.jd), along_fin = ERR(fin + pc.jd);
    if (dot(cam, cam) > 1.0) {
      part[0] = 1u;
      part[1] = same;
      part[2] = along_cam;
      part[3] = along_fin;
    }
    if (texelFetch(sil, p, 0).r > 0.5) {
      part[4] = 1u;
      part[5] = same;
      part[6] = along_cam;
      part[7] = along_fin;
    }
    if (vel.b > 0.5 && distance(vel.rg, cam) > 0.5) {
      part[8] = 1u;
      part[9] = same;
      part[10] = along_cam;
      part[11] = ERR(vel.rg + pc.jd);
      part[12] = ERR(vel.rg);
      part[13] = ERR(vec2(vel.r, -vel.g) + pc.jd);
    }
  }
  // Summed over the subgroup, then one atomic each (no barrier: lavapipe runs its invocations one by one).
  for (int k = 0; k < 14; k++) part[k] = subgroupAdd(part[k]);
  if (subgroupElect())
    for (int k = 0; k < 14; k++)
      if (part[k] != 0u) atomicAdd(sums.s[k], part[k]);
}
)";
// The 4 x 4 mean of a picture at p (its four diagonal neighbours, edge-clamped). The detection makes its
// picture's and k_prev_mean the previous picture's: the detection compares them, so both use this one.
#define MEAN4_GLSL                                                                      \
  "vec3 mean4(sampler2D t, ivec2 p, ivec2 size) {\n"                                    \
  "  ivec2 hi = size - 1;\n"                                                            \
  "  return 0.25 * (texelFetch(t, clamp(p + ivec2(-1, -1), ivec2(0), hi), 0).rgb +\n"   \
  "                 texelFetch(t, clamp(p + ivec2(1, -1), ivec2(0), hi), 0).rgb +\n"    \
  "                 texelFetch(t, clamp(p + ivec2(-1, 1), ivec2(0), hi), 0).rgb +\n"    \
  "                 texelFetch(t, clamp(p + ivec2(1, 1), ivec2(0), hi), 0).rgb);\n"     \
  "}\n"

// Animated-surface detection, one work group per 8 x 8 tile: where the picture changes in place (the
// 4 x 4 means along the motion differ from the previous picture's by more than thr, searched over +-1 px)
// over a flat stretch of depth without characters, the tile is flagged. Each pixel's part goes into its
// tile's sums (acc, 8 words a tile) through subgroup sums and one atomic per subgroup, so no invocation
// waits for another (lavapipe runs a barrier's invocations one by one). The 4 x 4 means of this picture
// go into mean_out, which the next detection reads as mean_prev: the 25 searched positions are bilinear
// samples of it, made here from the 4 x 4 texels around them. Tile sums: 0 the depth minimum as ~bits
// (0 none), 1 the depth maximum's bits, 2 the differences (1/4096), 3 pixels evaluated, 4 above thr, 5 a
// character seen.
extern const char k_anim[] = R"(#version 450
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D cur;
layout(set = 0, binding = 1) uniform sampler2D mean_prev;
layout(set = 0, binding = 2) uniform sampler2D img_vel;
layout(set = 0, binding = 3) uniform sampler2D img_mv;
layout(set = 0, binding = 4) uniform sampler2D img_depth;
layout(set = 0, binding = 5) uniform sampler2D mask;
layout(set = 0, binding = 6) buffer Acc { uint a[]; } acc;
layout(set = 0, binding = 7, rgba16f) uniform writeonly image2D mean_out;
layout(push_constant) uniform P { float flags, jdx, jdy, thr, p22, p32, pad0, pad1; } pc;
uint zlo = 0u, zhi = 0u;  // ~bits of the smallest linear depth, bits of the largest
void add_depth(ivec2 q, ivec2 size) {
  float d = texelFetch(img_depth, clamp(q, ivec2(0), size - 1), 0).r;
  float z = pc.p32 / (d + pc.p22);
  if (z > 0.0 && !isinf(z)) {
    zlo = max(zlo, ~floatBitsToUint(z));
    zhi = max(zhi, floatBitsToUint(z));
  }
}
)" MEAN4_GLSL R"(void main() {
  int flags = int(pc.flags);
  ivec2 size = textureSize(cur, 0);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 l = ivec2(gl_LocalInvocationID.xy);
  bool inside = all(lessThan(p, size));
  uint dsum = 0u, count = 0u, hot = 0u, character = 0u;
  vec3 a = mean4(cur, p, size);
  if (inside) {
    imageStore(mean_out, p, vec4(a, 1.0));
    add_depth(p, size);
    // The frame around the tile (no corners): one step left or right, one up or down.
    ivec2 side = ivec2(l.x == 0 ? -1 : l.x == 7 ? 1 : 0, l.y == 0 ? -1 : l.y == 7 ? 1 : 0);
    if (side.x != 0) add_depth(p + ivec2(side.x, 0), size);
    if (side.y != 0) add_depth(p + ivec2(0, side.y), size);
  }
  if (inside && (flags & 1) != 0) {
    bool out_of_it = false;
    if ((flags & 8) != 0) {
      ivec2 ms = textureSize(mask, 0);
      vec4 m = texelFetch(mask, clamp(ivec2((vec2(p) + 0.5) * vec2(ms) / vec2(size)), ivec2(0), ms - 1), 0);
      if (max(m.g, m.b) > 0.1) {
        character = 1u;
        out_of_it = true;
      }
    }
    vec2 motion = texelFetch(img_mv, p, 0).xy;
    if ((flags & 2) != 0) {
      vec4 v = texelFetch(img_vel, p, 0);
      if (v.b > 0.5) {
        if (distance(v.rg, motion) >= 0.25) out_of_it = true;
        motion = v.rg;
      }
    }
    vec2 q = vec2(p) + 0.5 + motion + vec2(pc.jdx, pc.jdy);
    if (!out_of_it && all(greaterThanEqual(q, vec2(3.0))) && all(lessThanEqual(q, vec2(size) - 3.0))) {
      // The positions q + (x, y) / 2 for x, y in -2..2 lie over the 4 x 4 texels from b; g is q's place
      // between texel centres, and the odd positions fall half a texel on.
      vec2 g2 = q - 1.5;
      ivec2 b = ivec2(floor(g2));
      vec2 g = g2 - vec2(b);
      bool lo_x = g.x < 0.5, lo_y = g.y < 0.5;
      vec3 h[4][5];
      for (int j = 0; j < 4; j++) {
        vec3 t0 = texelFetch(mean_prev, b + ivec2(0, j), 0).rgb, t1 = texelFetch(mean_prev, b + ivec2(1, j), 0).rgb;
        vec3 t2 = texelFetch(mean_prev, b + ivec2(2, j), 0).rgb, t3 = texelFetch(mean_prev, b + ivec2(3, j), 0).rgb;
        h[j][0] = mix(t0, t1, g.x);
        h[j][1] = lo_x ? mix(t0, t1, g.x + 0.5) : mix(t1, t2, g.x - 0.5);
        h[j][2] = mix(t1, t2, g.x);
        h[j][3] = lo_x ? mix(t1, t2, g.x + 0.5) : mix(t2, t3, g.x - 0.5);
        h[j][4] = mix(t2, t3, g.x);
      }
      float best = 1e30;
      for (int k = 0; k < 5; k++) {
        vec3 v[5];
        v[0] = mix(h[0][k], h[1][k], g.y);
        v[1] = lo_y ? mix(h[0][k], h[1][k], g.y + 0.5) : mix(h[1][k], h[2][k], g.y - 0.5);
        v[2] = mix(h[1][k], h[2][k], g.y);
        v[3] = lo_y ? mix(h[1][k], h[2][k], g.y + 0.5) : mix(h[2][k], h[3][k], g.y - 0.5);
        v[4] = mix(h[2][k], h[3][k], g.y);
        for (int m = 0; m < 5; m++) {
          vec3 e = abs(a - v[m]);
          best = min(best, max(e.r, max(e.g, e.b)));
        }
      }
      dsum = uint(min(best, 1.0) * 4096.0);
      count = 1u;
      hot = best > pc.thr ? 1u : 0u;
    }
  }
  zlo = subgroupMax(zlo), zhi = subgroupMax(zhi), dsum = subgroupAdd(dsum), count = subgroupAdd(count);
  hot = subgroupAdd(hot), character = subgroupMax(character);
  if (subgroupElect()) {
    uint t = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 8u;
    if (zlo != 0u) atomicMax(acc.a[t], zlo);
    if (zhi != 0u) atomicMax(acc.a[t + 1u], zhi);
    if (dsum != 0u) atomicAdd(acc.a[t + 2u], dsum);
    if (count != 0u) atomicAdd(acc.a[t + 3u], count);
    if (hot != 0u) atomicAdd(acc.a[t + 4u], hot);
    if (character != 0u) atomicMax(acc.a[t + 5u], 1u);
  }
}
)";
// The tiles from their sums (which it sets back to zero for the next detection): a tile is flagged where
// enough of it was evaluated and changed in place over a flat stretch of depth without characters; its
// weight is 1 while it keeps being flagged, 0.35 when new. Tile texel: r weight, g frames since flagged /
// 255, b the previous weight.
extern const char k_anim_tiles[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D tile_prev;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D tile_out;
layout(set = 0, binding = 2) buffer Acc { uint a[]; } acc;
layout(set = 0, binding = 3) buffer Stats { uint s[8]; } stats;
layout(push_constant) uniform P { float flags, thr; } pc;
void main() {
  ivec2 tile = ivec2(gl_GlobalInvocationID.xy);
  ivec2 ts = imageSize(tile_out);
  if (any(greaterThanEqual(tile, ts))) return;
  int flags = int(pc.flags);
  uint t = uint(tile.y * ts.x + tile.x) * 8u;
  uint zlo = acc.a[t], zhi = acc.a[t + 1u], dsum = acc.a[t + 2u], count = acc.a[t + 3u], hot = acc.a[t + 4u];
  uint character = acc.a[t + 5u];
  for (uint k = 0u; k < 6u; k++) acc.a[t + k] = 0u;
  float n = float(count);
  bool evaluated = count >= 16u;
  bool raw = evaluated && float(dsum) / 4096.0 / n > pc.thr && float(hot) >= 0.4 * n;
  float lo = uintBitsToFloat(~zlo), hi = uintBitsToFloat(zhi);
  bool level = zhi != 0u && (hi - lo) < 0.05 * max(lo, 1e-6);  // a flat stretch of depth
  bool pass = raw && level && character == 0u;
  vec4 tp = (flags & 1) != 0 ? texelFetch(tile_prev, tile, 0) : vec4(0.0, 1.0, 0.0, 0.0);
  float since = round(tp.g * 255.0);
  float next = min(since + 1.0, 255.0), w = 0.0;
  if (pass) {
    w = (flags & 1) != 0 && since < 12.0 ? 1.0 : 0.35;
    next = 0.0;
  }
  imageStore(tile_out, tile, vec4(w, next / 255.0, tp.r, 1.0));
  if ((flags & 4) != 0) {
    if (pass) atomicAdd(stats.s[0], 1u);
    if (evaluated) atomicAdd(stats.s[1], 1u);
    if (raw && !level) atomicAdd(stats.s[2], 1u);
    if (pass && w > 0.5) atomicAdd(stats.s[3], 1u);
  }
}
)";
// The 4 x 4 means of the previous picture (its four diagonal neighbours, edge-clamped), for a detection
// whose previous picture was not the one the detection before it saw.
extern const char k_prev_mean[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D prev;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D img_mean;
)" MEAN4_GLSL R"(void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(img_mean);
  if (any(greaterThanEqual(p, size))) return;
  imageStore(img_mean, p, vec4(mean4(prev, p, size), 1.0));
}
)";
// The correction after the upscale: over flagged tiles the upscaled picture is mixed towards a sharp
// Catmull-Rom resample of this frame's picture (with VORN_FSR_ANIMVIEW towards magenta, to show them).
// It runs only where a tile or one beside it has a weight: one work group for each render tile in the
// list the list pass makes, over the output pixels whose render position falls in that tile.
extern const char k_bypass_list[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D tiles;
layout(set = 0, binding = 1) buffer List { uint groups[3]; uint pad; uint tile[]; } list;
void main() {
  ivec2 t = ivec2(gl_GlobalInvocationID.xy);
  ivec2 ts = textureSize(tiles, 0);
  if (any(greaterThanEqual(t, ts))) return;
  bool weighted = false;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      vec4 v = texelFetch(tiles, clamp(t + ivec2(x, y), ivec2(0), ts - 1), 0);
      weighted = weighted || v.r > 0.0 || v.b > 0.0;
    }
  if (weighted) list.tile[atomicAdd(list.groups[0], 1u)] = uint(t.x) | uint(t.y) << 16;
}
)";
extern const char k_bypass[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba8) uniform image2D img_out;
layout(set = 0, binding = 1) uniform sampler2D full;
layout(set = 0, binding = 2) uniform sampler2D tiles;
layout(set = 0, binding = 3) buffer List { uint groups[3]; uint pad; uint tile[]; } list;
layout(push_constant) uniform P { vec2 shift; float w_now, w_next; } pc;
vec3 catmull_rom(vec2 pos, vec2 size) {
  vec2 t1 = floor(pos - 0.5) + 0.5, f = pos - t1;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f)), w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f)), w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 t0 = (t1 - 1.0) / size, t3 = (t1 + 2.0) / size, t12 = (t1 + w2 / w12) / size;
  vec3 c = vec3(0.0);
  c += textureLod(full, vec2(t0.x, t0.y), 0.0).rgb * w0.x * w0.y;
  c += textureLod(full, vec2(t12.x, t0.y), 0.0).rgb * w12.x * w0.y;
  c += textureLod(full, vec2(t3.x, t0.y), 0.0).rgb * w3.x * w0.y;
  c += textureLod(full, vec2(t0.x, t12.y), 0.0).rgb * w0.x * w12.y;
  c += textureLod(full, vec2(t12.x, t12.y), 0.0).rgb * w12.x * w12.y;
  c += textureLod(full, vec2(t3.x, t12.y), 0.0).rgb * w3.x * w12.y;
  c += textureLod(full, vec2(t0.x, t3.y), 0.0).rgb * w0.x * w3.y;
  c += textureLod(full, vec2(t12.x, t3.y), 0.0).rgb * w12.x * w3.y;
  c += textureLod(full, vec2(t3.x, t3.y), 0.0).rgb * w3.x * w3.y;
  return clamp(c, 0.0, 1.0);
}
void main() {
  uint packed = list.tile[gl_WorkGroupID.x];
  ivec2 tile = ivec2(packed & 0xffffu, packed >> 16);
  ivec2 osize = imageSize(img_out);
  vec2 rsize = vec2(textureSize(full, 0));
  vec2 scale = rsize / vec2(osize);
  // The output pixels of the tile, a pixel wider on each side against rounding; each pixel is taken
  // by the work group of the tile its render position falls in.
  ivec2 lo = max(ivec2(floor(vec2(tile * 8) / scale)) - 1, ivec2(0));
  ivec2 hi = min(ivec2(ceil(vec2(tile * 8 + 8) / scale)) + 1, osize);
  for (int y = lo.y + int(gl_LocalInvocationID.y); y < hi.y; y += 8)
    for (int x = lo.x + int(gl_LocalInvocationID.x); x < hi.x; x += 8) {
      ivec2 p = ivec2(x, y);
      vec2 rpos = (vec2(p) + 0.5) * rsize / vec2(osize);
      if (ivec2(floor(rpos / 8.0)) != tile) continue;
      vec4 t = textureLod(tiles, rpos / (8.0 * vec2(textureSize(tiles, 0))), 0.0);
      float w = max(pc.w_now * t.r, pc.w_next * t.b);
      if (w <= 0.002) continue;
      vec4 o = imageLoad(img_out, p);
      if (pc.w_now > 1.5)
        o.rgb = mix(o.rgb, vec3(1.0, 0.0, 1.0), 0.5 * min(w / 2.0, 1.0));
      else
        o.rgb = mix(o.rgb, catmull_rom(rpos + pc.shift, rsize), w);
      imageStore(img_out, p, o);
    }
}
)";
// The quest rewards' screenshot: the game's own picture keeps its low frequencies (a 7x7 tent of the
// shot minus the full-size frame) and takes the upscaled picture's edges, each clamped to the
// neighbourhood of the frame and of the shot so no edge rings past either.
extern const char k_shot[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D shot;
layout(set = 0, binding = 1) uniform sampler2D full;
layout(set = 0, binding = 2) uniform sampler2D fsr;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D img_shot;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(img_shot);
  if (any(greaterThanEqual(p, size))) return;
  vec2 px = 1.0 / vec2(size);
  vec2 uv = (vec2(p) + 0.5) * px;
  vec4 low = vec4(0.0);
  float wsum = 0.0;
  for (int y = -3; y <= 3; y++)
    for (int x = -3; x <= 3; x++) {
      float w = float(4 - abs(x)) * float(4 - abs(y));
      vec2 at = uv + (2.0 * vec2(x, y) + 0.5) * px;
      low += w * (textureLod(shot, at, 0.0) - textureLod(full, at, 0.0));
      wsum += w;
    }
  low /= wsum;
  ivec2 hs = textureSize(full, 0);
  ivec2 hc = ivec2(uv * vec2(hs));
  vec4 hmin = vec4(1e30), hmax = vec4(-1e30), smin = vec4(1e30), smax = vec4(-1e30);
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      vec4 h = texelFetch(full, clamp(hc + ivec2(x, y), ivec2(0), hs - 1), 0);
      hmin = min(hmin, h), hmax = max(hmax, h);
      vec4 s = textureLod(shot, uv + vec2(x, y) * px, 0.0);
      smin = min(smin, s), smax = max(smax, s);
    }
  vec4 c = clamp(clamp(textureLod(fsr, uv, 0.0), hmin, hmax) + low, smin, smax);
  imageStore(img_shot, p, vec4(c.rgb, textureLod(shot, uv, 0.0).a));
}
)";

// Runs one pass over a w x h grid of 8x8 groups, with a full barrier after it.
void run_pass(const pass &p, VkDescriptorSet set, const void *push, uint32_t push_bytes, uint32_t w, uint32_t h) {
  VkCommandBuffer cb = vk_cmd();
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set, 0, nullptr);
  if (push_bytes) vkCmdPushConstants(cb, p.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, push_bytes, push);
  vkCmdDispatch(cb, (w + 7) / 8, (h + 7) / 8, 1);
  vk_full_barrier(cb);
  ss_clear();
}

}  // namespace fsr_in

using namespace fsr_in;

fsr_own_images fsr_images() {
  return {&img_depth, &img_mv, &img_mvf, &img_react, {&img_sil[0], &img_sil[1]}, &img_vel, img_prev.image ? &img_prev : nullptr};
}

vk_image *fsr_tile_image(uint32_t which) { return anim_on ? &img_tile[which ? 1 - tile_cur : tile_cur] : nullptr; }

void fsr_prep(vk_image *scene_depth, const float r[16], bool motion) {
  float push[20] = {};  // all zero after a reset
  if (motion) {
    memcpy(push, r, 16 * sizeof(float));
    push[16] = 1;
  }
  fsr_set_entry pe[3] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, scene_depth, 0},
                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &img_depth, 0},
                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &img_mv, 0}};
  run_pass(prep, make_set(prep.set_layout, pe, 3), push, sizeof push, rw, rh);
}

void fsr_finish(vk_image *mask, vk_image *tiles, bool object_vectors, bool reset, float strength) {
  uint32_t s = sil_cur;
  uint32_t flags = (object_vectors ? 1u : 0u) | (mask ? 2u : 0u) | (sil_ok && !reset ? 4u : 0u) | (tiles ? 8u : 0u);
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, I = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  fsr_set_entry fe[8] = {{S, &img_mv, 0},       {S, &img_vel, 0},          {S, mask ? mask : &img_depth, 0},
                         {S, &img_sil[s], 0},   {I, &img_mvf, 0},          {I, &img_react, 0},
                         {I, &img_sil[1 - s], 0}, {S, tiles ? tiles : &img_depth, 0}};
  float push[4] = {strength, 0.1f, (float)flags, 0};
  pass p = finish;
  if (!finish_variant[flags]) finish_variant[flags] = compute_pipeline(k_finish, "fsr_finish", finish.layout, (int32_t)flags);
  if (finish_variant[flags]) p.pipeline = finish_variant[flags];
  run_pass(p, make_set(finish.set_layout, fe, 8), push, sizeof push, rw, rh);
  sil_cur = 1 - s;
  sil_ok = mask != nullptr;
}

uint32_t fsr_sil_current() { return sil_cur; }

bool fsr_mvcheck(vk_image *cur, float jdx, float jdy) {
  if (!mvc_on || mvc_seq || !cur || cur->format != img_prev.format) return false;
  VkCommandBuffer cb = vk_cmd();
  vkCmdFillBuffer(cb, mvc_buf, 0, 64, 0);
  vk_full_barrier(cb);
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  fsr_set_entry e[7] = {{S, cur, 0},          {S, &img_prev, 1},      {S, &img_mv, 0}, {S, &img_mvf, 0},
                        {S, &img_sil[sil_cur], 0}, {S, &img_vel, 0},
                        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, 0, mvc_buf, 0, 64}};
  float push[2] = {jdx, jdy};
  run_pass(mvc, make_set(mvc.set_layout, e, 7), push, sizeof push, rw, rh);
  mvc_seq = vk_pending_seq();
  return true;
}

bool fsr_mvcheck_collect(uint64_t totals[16]) {
  if (!mvc_seq || vk_completed_seq() < mvc_seq) return false;
  vmaInvalidateAllocation(g_vk.vma, mvc_mem, 0, 64);
  for (int i = 0; i < 16; i++) totals[i] += mvc_sums[i];
  mvc_seq = 0;
  return true;
}

vk_image *fsr_anim_detect(vk_image *cur, const fsr_anim_in &in) {
  if (!anim_on || !cur || cur->format != img_prev.format) return nullptr;
  tile_cur = 1 - tile_cur;
  bool count = in.count && !anim_seq;
  uint32_t flags = (!in.reset && prev_in_ok && tile_ok ? 1u : 0u) | (in.object_vectors ? 2u : 0u) |
                   (count ? 4u : 0u) | (in.mask ? 8u : 0u);
  VkCommandBuffer cb = vk_cmd();
  if (count) {
    vkCmdFillBuffer(cb, anim_buf, 0, 32, 0);
    vk_full_barrier(cb);
  }
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, I = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  const VkDescriptorType B = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  if ((flags & 1) && !mean_ok) {  // the previous picture's means, when no detection made them
    fsr_set_entry me[2] = {{S, &img_prev, 0}, {I, &img_mean[mean_cur], 0}};
    run_pass(prev_mean, make_set(prev_mean.set_layout, me, 2), nullptr, 0, rw, rh);
    mean_ok = true;
  }
  fsr_set_entry e[8] = {{S, cur, 0},          {S, &img_mean[mean_cur], 0}, {S, &img_vel, 0},
                        {S, &img_mv, 0},       {S, &img_depth, 0},          {S, in.mask ? in.mask : &img_depth, 0},
                        {B, nullptr, 0, anim_acc, 0, VK_WHOLE_SIZE}, {I, &img_mean[1 - mean_cur], 0}};
  float push[8] = {(float)flags, in.reset ? 0 : in.jdx, in.reset ? 0 : in.jdy, 0.03f, in.p22, in.p32, 0, 0};
  run_pass(anim, make_set(anim.set_layout, e, 8), push, sizeof push, rw, rh);
  mean_src = cur;
  fsr_set_entry te[4] = {{S, &img_tile[1 - tile_cur], 0},
                         {I, &img_tile[tile_cur], 0},
                         {B, nullptr, 0, anim_acc, 0, VK_WHOLE_SIZE},
                         {B, nullptr, 0, anim_buf, 0, 32}};
  float tpush[2] = {(float)flags, 0.03f};
  run_pass(anim_tiles, make_set(anim_tiles.set_layout, te, 4), tpush, sizeof tpush, img_tile[0].width,
           img_tile[0].height);
  if (count) anim_seq = vk_pending_seq();
  tile_ok = true;
  return &img_tile[tile_cur];
}

void fsr_anim_bypass(vk_image *out, vk_image *full, vk_image *tiles, float shift_x, float shift_y) {
  if (!anim_on || !out || !tiles || out->format != VK_FORMAT_R8G8B8A8_UNORM) return;
  if (tiles->width * tiles->height > img_tile[0].width * img_tile[0].height) return;  // more than the list holds
  bool view = getenv("VORN_FSR_ANIMVIEW") != nullptr;
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, B = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  // The list of tiles to correct, its length the indirect dispatch's group count.
  VkCommandBuffer cb = vk_cmd();
  const uint32_t start[3] = {0, 1, 1};
  vkCmdUpdateBuffer(cb, bypass_list_buf, 0, sizeof start, start);
  vk_full_barrier(cb);
  fsr_set_entry le[2] = {{S, tiles, 0}, {B, nullptr, 0, bypass_list_buf, 0, VK_WHOLE_SIZE}};
  run_pass(bypass_list, make_set(bypass_list.set_layout, le, 2), nullptr, 0, tiles->width, tiles->height);
  fsr_set_entry e[4] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, out, 0},
                        {S, full, 1},
                        {S, tiles, 1},
                        {B, nullptr, 0, bypass_list_buf, 0, VK_WHOLE_SIZE}};
  float push[4] = {shift_x, shift_y, view ? 2.0f : 0.85f, view ? 1.0f : 0.5f};
  VkDescriptorSet set = make_set(bypass.set_layout, e, 4);
  cb = vk_cmd();
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, bypass.pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, bypass.layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cb, bypass.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
  vkCmdDispatchIndirect(cb, bypass_list_buf, 0);
  vk_full_barrier(cb);
  ss_clear();
}

bool fsr_anim_collect(uint64_t totals[5]) {
  if (!anim_seq || vk_completed_seq() < anim_seq) return false;
  vmaInvalidateAllocation(g_vk.vma, anim_mem, 0, 32);
  totals[0]++;
  for (int i = 0; i < 4; i++) totals[1 + i] += anim_sums[i];
  anim_seq = 0;
  return true;
}

void fsr_anim_print(uint64_t t[5]) {
  if (t[0]) {
    double n = (double)t[0];
    log_printf("[fsr] animated surfaces: %llu frames, %.1f tiles flagged a frame (%.1f repeating), %.1f evaluated, "
               "%.1f rejected as not flat\n",
               (unsigned long long)t[0], t[1] / n, t[4] / n, t[2] / n, t[3] / n);
  }
  memset(t, 0, 5 * sizeof(uint64_t));
}

void fsr_prev_store(vk_image *full) {
  if (!img_prev.image || !full || full->format != img_prev.format || full->width != rw || full->height != rh) return;
  prev_in_ok = true;
  // The means the last detection made are the new previous picture's when it saw this image.
  if (mean_src == full) mean_cur = 1 - mean_cur;
  mean_ok = mean_src == full;
  mean_src = nullptr;
  VkCommandBuffer cb = vk_cmd();
  VkImageCopy c = {};
  c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.extent = {rw, rh, 1};
  vkCmdCopyImage(cb, full->image, VK_IMAGE_LAYOUT_GENERAL, img_prev.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  vk_full_barrier(cb);
}

void fsr_mvcheck_print(uint64_t t[16]) {
  const char *kinds[2] = {"camera-moved texels", "moving-object mask texels"};
  for (int k = 0; k < 2; k++) {
    const uint64_t *g = t + 4 * k;
    if (!g[0]) continue;
    double n = (double)g[0] * 1000.0;
    log_printf("[fsr] motion vector check, %s: %llu, mean luma difference to the previous frame: same texel %.4f, "
               "along the camera vectors %.4f, along FSR's vectors %.4f\n",
               kinds[k], (unsigned long long)g[0], g[1] / n, g[2] / n, g[3] / n);
  }
  if (t[8]) {
    double n = (double)t[8] * 1000.0;
    log_printf("[fsr] motion vector check, moving geometry (valid object vector, > 0.5 px from the camera's): %llu, "
               "mean luma difference: same texel %.4f, camera vector %.4f, object vector %.4f, object vector without "
               "the jitter change %.4f, object vector with y negated %.4f\n",
               (unsigned long long)t[8], t[9] / n, t[10] / n, t[11] / n, t[12] / n, t[13] / n);
  }
  memset(t, 0, 16 * sizeof(uint64_t));
}

