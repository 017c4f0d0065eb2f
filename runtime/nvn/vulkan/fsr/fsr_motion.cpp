// The camera's reprojection for the motion vectors: this frame's clip space back to the world and on into
// the previous upscaled frame's clip space, built on the CPU in double precision once a frame. Row vectors
// throughout, as the game's matrices are: a point p goes to p x M.
#include <cmath>

#include "nvn/vulkan/fsr/fsr.h"

void mat_mul(const double a[16], const double b[16], double out[16]) {
  double r[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += a[i * 4 + k] * b[k * 4 + j];
      r[i * 4 + j] = s;
    }
  for (int i = 0; i < 16; i++) out[i] = r[i];
}

// Gauss-Jordan elimination with partial pivoting on [m | I]; a pivot below 1e-30 (or not a number)
// leaves `out` untouched and fails.
bool mat_inv(const double m[16], double out[16]) {
  double a[4][8];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 8; j++) a[i][j] = j < 4 ? m[i * 4 + j] : (j - 4 == i ? 1.0 : 0.0);
  for (int c = 0; c < 4; c++) {
    int best = c;
    for (int r = c + 1; r < 4; r++)
      if (std::fabs(a[r][c]) > std::fabs(a[best][c])) best = r;
    if (!(std::fabs(a[best][c]) >= 1e-30)) return false;
    if (best != c)
      for (int j = 0; j < 8; j++) {
        double t = a[c][j];
        a[c][j] = a[best][j];
        a[best][j] = t;
      }
    double p = a[c][c];
    for (int j = 0; j < 8; j++) a[c][j] /= p;
    for (int r = 0; r < 4; r++) {
      if (r == c || a[r][c] == 0) continue;
      double f = a[r][c];
      for (int j = 0; j < 8; j++) a[r][j] -= f * a[c][j];
    }
  }
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) out[i * 4 + j] = a[i][j + 4];
  return true;
}

// VP = V x P, P with the game's own (unjittered) m8 and m9 as the capture holds them.
void view_proj(const camjit_capture &c, double out[16]) {
  double v[16], p[16];
  for (int i = 0; i < 16; i++) v[i] = c.view[i], p[i] = c.proj[i];
  mat_mul(v, p, out);
}

bool fsr_reprojection(const camjit_capture &cur, const camjit_capture &prev, float r_out[16]) {
  double vp_cur[16], vp_prev[16], inv[16], r[16];
  view_proj(cur, vp_cur);
  view_proj(prev, vp_prev);
  if (!mat_inv(vp_cur, inv)) return false;
  mat_mul(inv, vp_prev, r);
  for (int i = 0; i < 16; i++) {
    float f = (float)r[i];
    if (!std::isfinite(f)) return false;
    r_out[i] = f;
  }
  return true;
}
