// What object motion's tests read back: img_vel's half floats, and where a pixel centre lies against a
// triangle given by its corners in pixels.
#pragma once
#include <cmath>
#include <cstdint>

inline float objvel_half(uint16_t h) {
  int e = (h >> 10) & 31, m = h & 1023;
  float v = e == 0 ? std::ldexp((float)m, -24) : e == 31 ? INFINITY : std::ldexp((float)(m | 1024), e - 25);
  return h & 0x8000 ? -v : v;
}

// Signed distance in pixels of (px, py) inside triangle t = {x0, y0, x1, y1, x2, y2} (positive inside).
inline double objvel_inside(const float *t, double px, double py) {
  double d = 1e30;
  double area = (t[2] - t[0]) * (t[5] - t[1]) - (t[3] - t[1]) * (t[4] - t[0]);
  for (int k = 0; k < 3; k++) {
    double ax = t[2 * k], ay = t[2 * k + 1], bx = t[2 * ((k + 1) % 3)], by = t[2 * ((k + 1) % 3) + 1];
    double s = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / std::hypot(bx - ax, by - ay);
    d = std::fmin(d, area > 0 ? s : -s);
  }
  return d;
}
