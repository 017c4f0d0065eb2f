// The effects a renderer runs on its mixes: the buffer mixer, aux (samples exchanged with the game through
// rings in guest memory), the reverb (fixed-point parameters, four delay lines with all-passes) and the
// I3DL2 reverb (float parameters, filtered delay lines with two all-passes each). Their parameters as the
// update hands them over, the values derived from them, and the per-sample work.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "os/audio/audren.h"
#include "shell/log.h"

namespace {

// Rows are picked by late mode and columns by delay line, in milliseconds. reverb_alloc sizes the
// lines from row 4, which is the longest in each column here and in the table below; a longer
// value in another row would be cut to that size by line_set.
const float k_fdn_ms[5][4] = {{53.953247f, 79.192566f, 116.23877f, 130.615295f},
                              {53.953247f, 79.192566f, 116.23877f, 170.615295f},
                              {5, 10, 5, 10},
                              {47.03f, 71, 103, 170},
                              {53.953247f, 79.192566f, 116.23877f, 170.615295f}};
const float k_decay_ms[5][4] = {{7, 9, 13, 17}, {7, 9, 13, 17}, {1, 1, 1, 1}, {7, 7, 13, 9}, {7, 9, 13, 17}};
// Picked by early mode and added to the pre-delay parameter, this sets how far back in the early
// line the late reverb takes its input.
const float k_predelay_ms[5] = {12.5f, 40, 50, 50, 0};
const float k_early_ms[10] = {0, 3.5f, 2.8f, 3.9f, 2.7f, 13.4f, 7.9f, 8.4f, 9.9f, 12.0f};

// The longest and shortest delay of each line: density 100 gives the first table, density 0 the
// second. i3dl2_alloc reserves the longest, so densities up to 100 fit.
const float k_i3_max_ms[4] = {45.704f, 82.782f, 149.94f, 271.58f};
const float k_i3_min_ms[4] = {5, 6, 13, 14};
const float k_i3_ap1_ms[4] = {17, 13, 9, 7};
const float k_i3_ap2_ms[4] = {19, 11, 10, 6};
// Not used as plain milliseconds: i3dl2_update multiplies each entry by a factor made from the
// reverb delay in seconds, so the pattern stretches and shrinks with that delay.
const float k_i3_early_ms[20] = {17.136f, 59.154f, 161.73f, 390.19f, 425.26f, 455.41f, 689.74f,
                                 745.91f, 833.84f, 859.5f,  0,       75.024f, 168.79f, 299.9f,
                                 337.44f, 371.9f,  599.01f, 716.74f, 817.86f, 851.66f};
const float i3_early_gain[20] = {0.67096f, 0.61027f, 1.0f,    0.3568f,  0.68361f, 0.65978f, 0.51939f,
                                 0.24712f, 0.45945f, 0.45021f, 0.64196f, 0.54879f, 0.92925f, 0.3827f,
                                 0.72867f, 0.69794f, 0.5464f,  0.24563f, 0.45214f, 0.44042f};

// Channel maps by channel count (index: 0 for 1, 1 for 2, 2 for 4, 3 for 6).
struct reverb_map {
  uint32_t early_n;
  uint8_t early_tap[20], early_out[20];
  // The all-pass output that feeds each late output; -1 means none, and for six channels that
  // output (4) gets the separate centre line instead.
  int8_t late_line[6];
  uint8_t late_out[6];
  uint32_t late_n;
};
// With six channels each of the ten taps is listed twice, once for a main output and once for
// output 5, which therefore collects all ten taps.
const reverb_map k_reverb_maps[4] = {
    {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0}, {0, 1, 2, 3}, {0, 0, 0, 0}, 4},
    {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 1, 1, 0, 1, 0, 0, 1, 1}, {2, 0, 3, 1}, {0, 0, 1, 1}, 4},
    {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 1, 1, 0, 1, 2, 2, 3, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, 4},
    {20,
     {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9},
     {0, 5, 0, 5, 1, 5, 1, 5, 4, 5, 4, 5, 2, 5, 2, 5, 3, 5, 3, 5},
     {0, 1, 2, 3, -1, 3},
     {0, 1, 2, 3, 4, 5},
     6},
};
const uint8_t k_i3_out_by_tap[4][20] = {
    {0},
    {0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1},
    {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 3, 3, 3},
    {4, 5, 0, 5, 0, 5, 1, 5, 1, 5, 1, 5, 1, 5, 2, 5, 2, 5, 2, 5},
};
const int8_t k_i3_late_line[4][6] = {{0}, {0, 1}, {0, 1, 2, 3}, {0, 1, 2, 3, -1, 3}};

// Gives -1 for other channel counts. The process functions index tables with the result unchecked,
// so effect_update and run_reverb_type turn such counts away first.
int map_index(uint32_t channels) { return channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : channels == 6 ? 3 : -1; }

// memcpy lets the parameter block sit at any alignment; the bytes are taken in the host's order.
int32_t rd_i32(const uint8_t *p, size_t at) {
  int32_t v;
  memcpy(&v, p + at, 4);
  return v;
}
float rd_f32(const uint8_t *p, size_t at) {
  float v;
  memcpy(&v, p + at, 4);
  return v;
}
uint16_t rd_u16(const uint8_t *p, size_t at) {
  uint16_t v;
  memcpy(&v, p + at, 2);
  return v;
}
// Signed fixed point with 14 fraction bits: 16384 is 1.0 and 8192 is 0.5.
float fixed(const uint8_t *p, size_t at) { return (float)rd_i32(p, at) / 16384.0f; }
// Nearest integer, halves away from zero, clamped to a line's sizes (negative gives 0).
uint32_t round_len(double v) {
  // Written as a negated test so that NaN also gives 0.
  if (!(v > 0)) return 0;
  // Bounds the allocation and keeps the conversion below within 32 bits.
  if (v > 1e7) return 10000000;
  return (uint32_t)std::lround(v);
}

// The variable is looked up on the first call and kept, so a later change to the environment has
// no effect; the three helpers below work the same way.
bool env_no_reverb() {
  static bool on = aud_env_set("VORN_NO_REVERB");
  return on;
}
bool env_no_aux() {
  static bool on = aud_env_set("VORN_NO_AUX");
  return on;
}
long env_reverb_toggle() {
  static long m = aud_env_number("VORN_REVERB_TOGGLE");
  return m;
}
bool audio_log() {
  static bool on = aud_env_set("VORN_AUDIO_LOG");
  return on;
}

// ---- Reverb lines ----
void line_alloc(aud_line *l, uint32_t capacity) {
  // Frees the previous buffer first, so buf must be null or come from an earlier allocation here.
  delete[] l->buf;
  // One float more than the capacity, zeroed: index capacity stays readable for line_tap, and a
  // line of length 0 still has a slot for line_tick to use.
  l->buf = new float[(size_t)capacity + 1]();
  l->capacity = capacity;
  l->pos = 0;
  l->delay = capacity;
  l->wrap = capacity ? capacity - 1 : 0;
}
void line_set(aud_line *l, uint32_t delay) {
  l->delay = delay < l->capacity ? delay : l->capacity;
  // Only the position restarts. The samples stay in the buffer, so after a parameter change the
  // line still gives back old sound rather than silence.
  l->pos = 0;
  l->wrap = l->delay ? l->delay - 1 : 0;
}
// Peeks at the value the next line_tick will return. reverb_process needs all four line outputs
// for its feedback before it writes to any of the lines.
float line_oldest(const aud_line *l) { return l->buf[l->pos]; }
// Reads the slot before overwriting it. The position runs from 0 to wrap - 1; with delay 5, wrap
// is 4 and a value comes back four ticks after it went in.
float line_tick(aud_line *l, float v) {
  float out = l->buf[l->pos];
  l->buf[l->pos] = v;
  if (++l->pos >= l->wrap) l->pos = 0;
  return out;
}
float line_tap(const aud_line *l, uint32_t t) {
  int64_t i = (int64_t)l->pos - (int64_t)t;
  if (i < 0) i += l->delay;
  // An index still outside the buffer after the single wrap reads as silence.
  return i < 0 || i > (int64_t)l->capacity ? 0.0f : l->buf[i];
}
// Schroeder all-pass: the line stores x - k * d and the result is d plus k times that. With k =
// 0.6, an empty line and x = 1 it stores 1 and returns 0.6; with k = 0 it is a plain delay.
float allpass_tick(aud_line *l, float x) {
  float d = l->buf[l->pos];
  float w = x - l->k * d;
  l->buf[l->pos] = w;
  if (++l->pos >= l->wrap) l->pos = 0;
  return d + l->k * w;
}

// ---- I3DL2 lines ----
void i3_alloc(aud_i3line *l, uint32_t max) {
  delete[] l->buf;
  // A line of delay max needs max + 1 slots, since read and write would fall on the same slot with
  // only max of them.
  l->buf = new float[(size_t)max + 1]();
  l->max = max;
  l->read = 0;
  l->delay = max;
  l->write = max;
}
// The sum is taken in 64 bits so that position plus delay cannot overflow before the modulo.
uint32_t i3_wrap(const aud_i3line *l, uint64_t v) { return (uint32_t)(v % ((uint64_t)l->max + 1)); }
void i3_set_delay(aud_i3line *l, uint32_t delay) {
  // A delay that does not fit is ignored and the former one stays in force; it is not cut to max.
  if (delay > l->max) return;
  l->delay = delay;
  // Read stays put and write moves ahead of it by the delay. With max 4, read 3 and delay 2, write
  // becomes 5 % 5 = 0. The stored samples are kept.
  l->write = i3_wrap(l, (uint64_t)l->read + delay);
}
float i3_tick(aud_i3line *l, float v) {
  // Writing before reading makes a delay of 0 return the input itself.
  l->buf[l->write] = v;
  float out = l->buf[l->read];
  l->write = i3_wrap(l, (uint64_t)l->write + 1);
  l->read = i3_wrap(l, (uint64_t)l->read + 1);
  return out;
}
float i3_tap(const aud_i3line *l, uint32_t t) {
  if (t > l->max) return 0.0f;
  // write already points at the next free slot, so t = 0 is the newest stored sample and t = max
  // the oldest.
  int64_t i = (int64_t)l->write - (int64_t)t - 1;
  if (i < 0) i += (int64_t)l->max + 1;
  return l->buf[i];
}
float i3_allpass(aud_i3line *l, float x) {
  // Reads before it writes, the reverse of i3_tick, because the stored value depends on the
  // delayed one.
  float d = l->buf[l->read];
  float w = x - l->k * d;
  l->buf[l->write] = w;
  l->write = i3_wrap(l, (uint64_t)l->write + 1);
  l->read = i3_wrap(l, (uint64_t)l->read + 1);
  return d + l->k * w;
}

// ---- Reverb ----
float reverb_rate(const uint8_t *p) {
  // The shift drops the 14 fraction bits and leaves kilohertz, which is also samples per
  // millisecond: 786432 gives 48. Values outside 1 to 192 fall back to 48.
  int32_t r = rd_i32(p, 0x10) >> 14;  // block offset 0x10 = effect offset 0x30
  return r >= 1 && r <= 192 ? (float)r : 48.0f;
}

// Must run before reverb_update, which limits its delays to the capacities set here. It runs only
// at initialisation, so a later parameter set with a higher rate gets its delays cut to these
// sizes.
void reverb_alloc(aud_reverb *rv) {
  float r = reverb_rate(rv->params);
  for (int i = 0; i < 4; i++) {
    // For the last line at 48 kHz: 170.615295 * 48 = 8189.5, so 8190 samples.
    line_alloc(&rv->fdn[i], round_len(k_fdn_ms[4][i] * r));
    line_alloc(&rv->allpass[i], round_len(k_decay_ms[4][i] * r));
  }
  line_alloc(&rv->early, round_len(150.0 * r));
  line_alloc(&rv->centre, round_len(5.0 * r));
}

// Derives all run-time values from params. It also rewinds the late lines and clears the filter
// states, which is why effect_update calls it only when the parameters have changed.
void reverb_update(aud_reverb *rv) {
  const uint8_t *p = rv->params;  // effect byte 0x20 is p[0]
  float r = reverb_rate(p);
  memcpy(rv->in, p + 0x00, 6);
  memcpy(rv->out, p + 0x06, 6);
  rv->channels = rd_u16(p, 0x0E);
  uint32_t early_mode = (uint32_t)rd_i32(p, 0x14), late_mode = (uint32_t)rd_i32(p, 0x20);
  // Modes were read as unsigned, so a negative one is also above 4. Out of range, the early mode
  // becomes 4 but the late mode becomes 0.
  if (early_mode > 4) early_mode = 4;
  if (late_mode > 4) late_mode = 0;
  float early_gain = fixed(p, 0x18), predelay = fixed(p, 0x1C);
  rv->late_gain = fixed(p, 0x24);
  float decay = fixed(p, 0x28), hf_ratio = fixed(p, 0x2C), colour = fixed(p, 0x30);
  rv->base = fixed(p, 0x34);
  rv->wet = fixed(p, 0x38);
  rv->dry = fixed(p, 0x3C);
  uint32_t early_cap = rv->early.capacity;
  // Tap delays are pre-delay plus table time in samples, limited to the early line, plus one. With
  // a pre-delay of 10 ms at 48 kHz, tap 1 is 13.5 * 48 = 648, stored as 649.
  for (int i = 0; i < 10; i++) {
    uint32_t d = round_len((predelay + k_early_ms[i]) * r);
    rv->tap_delay[i] = (d < early_cap ? d : early_cap) + 1;
    rv->early_gain[i] = (i < 8 && i % 2 == 0 ? 0.7f : 0.68f) * early_gain;
  }
  // The comma operator puts both halvings under the if.
  if (rv->channels == 2) rv->early_gain[4] *= 0.5f, rv->early_gain[5] *= 0.5f;
  uint32_t late = round_len((predelay + k_predelay_ms[early_mode]) * r);
  rv->late_tap = late < early_cap ? late : early_cap;
  for (int i = 0; i < 4; i++) {
    line_set(&rv->fdn[i], round_len(k_fdn_ms[late_mode][i] * r));
    line_set(&rv->allpass[i], round_len(k_decay_ms[late_mode][i] * r));
    // The loss over one pass, as a power of ten times 1000. Delay over rate is milliseconds, so a
    // pass as long as the decay time gives -3000, a gain of 0.001 or -60 dB. For 100 ms and a
    // decay of 1 s it is -300, a gain of about 0.5. A decay of zero or less uses a fixed gain of
    // 0.1.
    float x = decay > 0 ? (float)(rv->fdn[i].delay + rv->allpass[i].delay) * -3.0f / (decay * r) : -1000.0f;
    float a = 0, b = 1;
    // A ratio of zero or less, or close to one and above, leaves a = 0 and b = 1, so the line has
    // no high-frequency damping.
    if (hf_ratio > 0 && hf_ratio < 0.995f) {
      double t = std::pow(10.0, (1.0 / hf_ratio - 1.0) * 2.0 / 100.0 * x / 10.0), n = 1 - t;
      // n is the divisor below; when it is zero the coefficient stays 0.
      if (n != 0) {
        double q = 2 - 2 * t * std::cos(1280.0 / r);
        // Solves n*a*a - q*a + n = 0 for the one-pole coefficient whose power gain is t at the
        // chosen angle. The two roots multiply to 1, so taking the smaller keeps the filter
        // stable; max guards the square root against rounding below zero.
        a = (float)((q - std::sqrt(std::max(q * q - 4 * n * n, 0.0))) / (2 * n));
      }
      // Scaling the input by 1 - a keeps the gain at zero frequency at 1, so damping leaves the
      // decay time of the lows alone.
      b = 1 - a;
    }
    // The 0.7071 belongs to the feedback matrix in reverb_process, whose rows each hold two
    // entries of size 1.
    rv->line_gain[i] = (float)std::pow(10.0, x / 1000.0) * b * 0.7071f;
    rv->filt_a[i] = a;
    rv->state[i] = 0;
    rv->allpass[i].k = (1 - colour) * 0.6f;
  }
}

// Works sample by sample through the early taps, the feedback network and the final blend. The
// channel count must be 1, 2, 4 or 6, or the map lookup goes out of bounds.
void reverb_process(aud_reverb *rv, float *const *in, float *const *out, uint32_t N) {
  const reverb_map &map = k_reverb_maps[map_index(rv->channels)];
  uint32_t C = rv->channels;
  for (uint32_t k = 0; k < N; k++) {
    float x[6] = {}, acc[6] = {};
    // The input is copied before any output is written, so an output may share a buffer with an
    // input. The factor 64 is taken out again in the last step.
    for (uint32_t c = 0; c < C; c++) x[c] = in[c][k] * 64.0f;
    for (uint32_t n = 0; n < map.early_n; n++) {
      uint32_t t = map.early_tap[n];
      acc[map.early_out[n]] += rv->early_gain[t] * line_tap(&rv->early, rv->tap_delay[t]);
    }
    // Output 5 sums all ten taps, so it is brought down to a fifth.
    if (C == 6) acc[5] *= 0.2f;
    float early_in = 0;
    for (uint32_t c = 0; c < C; c++) early_in += x[c] * rv->base;
    line_tick(&rv->early, early_in);
    // The two guards keep the unsigned subtractions from wrapping when the line is empty or the
    // tap is 0.
    uint32_t behind = rv->early.delay ? std::min(rv->late_tap, rv->early.delay - 1) : 0;
    float L = rv->late_gain * line_tap(&rv->early, behind ? behind - 1 : 0);
    float y[4], o[4];
    for (int i = 0; i < 4; i++) {
      // One-pole low-pass on the line output, with the decay gain already inside line_gain.
      y[i] = line_oldest(&rv->fdn[i]) * rv->line_gain[i] + rv->state[i] * rv->filt_a[i];
      rv->state[i] = y[i];
    }
    // The rows of this matrix are orthogonal, and with the 0.7071 in line_gain they have unit
    // length, so the mixing itself neither adds nor removes energy and the decay comes from the
    // line gains and filters.
    float feed[4] = {L + y[1] + y[2], L - y[0] - y[3], L + y[0] - y[3], L + y[1] - y[2]};
    for (int i = 0; i < 4; i++) {
      o[i] = allpass_tick(&rv->allpass[i], feed[i]);
      line_tick(&rv->fdn[i], o[i]);
    }
    for (uint32_t n = 0; n < map.late_n; n++)
      if (map.late_line[n] >= 0) acc[map.late_out[n]] += o[map.late_line[n]];
    // Output 4 has no line of its own: it gets half the difference of two others through a 5 ms
    // delay.
    if (C == 6) acc[4] += line_tick(&rv->centre, (o[2] - o[3]) * 0.5f);
    for (uint32_t c = 0; c < C; c++) out[c][k] = (acc[c] * rv->wet + x[c] * rv->dry) / 64.0f;
  }
}

// ---- I3DL2 ----
uint32_t i3_k(const uint8_t *p) {
  uint32_t rate;
  memcpy(&rate, p + 0x14, 4);  // effect offset 0x34
  // Hertz to whole kilohertz, rounding down: 44100 gives 44. Rates outside 1000 to 192999 are
  // treated as 48.
  return rate >= 1000 && rate <= 192999 ? rate / 1000 : 48;
}

// Reads the working copy, so that must be filled first, and has to come before i3dl2_update, which
// fits its delays into these lines. The all-pass and centre delays set here are not changed later.
void i3dl2_alloc(aud_i3dl2 *e) {
  float k = (float)i3_k(e->working);
  for (int i = 0; i < 4; i++) {
    i3_alloc(&e->fdn[i], round_len(k_i3_max_ms[i] * k));
    i3_alloc(&e->ap1[i], round_len(k_i3_ap1_ms[i] * k));
    i3_alloc(&e->ap2[i], round_len(k_i3_ap2_ms[i] * k));
  }
  i3_alloc(&e->early_line, round_len(400.0 * k));
  i3_alloc(&e->centre, round_len(5.0 * k));
}

void i3dl2_update(aud_i3dl2 *e) {
  const uint8_t *p = e->working;
  memcpy(e->in, p, 6);
  memcpy(e->out, p + 6, 6);
  e->channels = rd_u16(p, 0x0E);
  double k = i3_k(p), R = k * 1000;
  float room_hf = rd_f32(p, 0x18), hf_ref = rd_f32(p, 0x1C), decay = rd_f32(p, 0x20), hf_ratio = rd_f32(p, 0x24);
  float room = rd_f32(p, 0x28), reflections = rd_f32(p, 0x2C), reverb = rd_f32(p, 0x30), diffusion = rd_f32(p, 0x34);
  float refl_delay = rd_f32(p, 0x38), rev_delay = rd_f32(p, 0x3C), density = rd_f32(p, 0x40);
  e->dry = rd_f32(p, 0x44);
  // Levels are in hundredths of a decibel, so -2000 gives 0.1. The sum is capped at 5000, a gain
  // of about 316.
  e->early = (float)std::pow(10.0, std::min(room + reflections, 5000.0f) / 2000.0);
  e->late = (float)std::pow(10.0, std::min(room + reverb, 5000.0f) / 2000.0);
  // The filter memories start again on each parameter change, while the delay lines keep their
  // samples.
  e->lp = 0;
  for (float &s : e->s) s = 0;
  double h = room_hf / 2000.0, f = std::clamp((double)hf_ref, 20.0, 20000.0);
  if (!(hf_ref >= 20.0f)) f = 20.0;  // NaN
  e->u = 0;
  // Only a negative level turns the input low-pass on; otherwise u = 0 lets the input through
  // unchanged. At -5.3 or below the target gain is 0, which makes q = 2 and u = 1, and the early
  // line then receives silence.
  if (h < 0) {
    double s = h <= -5.3 ? 0 : std::pow(10.0, h);
    if (s < 1) {
      // The same quadratic as in reverb_update, with the smaller root taken for stability.
      double q = 2 - 2 * s * std::cos(f * 256 / R * M_PI / 180);
      e->u = (float)((q - std::sqrt(std::max(q * q - 4 * (1 - s) * (1 - s), 0.0))) / (2 * (1 - s)));
    }
  }
  // Both delays are in seconds and R is samples per second: 0.02 + 0.03 at 48 kHz is 2400 samples.
  uint32_t late = round_len(R * (refl_delay + rev_delay));
  e->late_tap = std::min(late, e->early_line.max);
  // J is the cotangent of w. The lower limit of 20 on the reference frequency keeps w above zero;
  // at w = 0 this would divide by zero.
  double w = f * 64 / R * M_PI / 180, J = std::cos(w) / std::sin(w);
  for (int i = 0; i < 4; i++) {
    i3_set_delay(&e->fdn[i], round_len((density / 100.0 * (k_i3_max_ms[i] - k_i3_min_ms[i]) + k_i3_min_ms[i]) * k));
    // Loss in dB for one trip through both all-passes and the line, reaching -60 dB after the
    // decay time. The floor of 0.1 s prevents division by zero.
    double G = (double)(e->ap1[i].delay + e->ap2[i].delay + e->fdn[i].delay) * -60.0 /
               (std::max((double)decay, 0.1) * R);
    // The loss for high frequencies: a ratio of 0.5 doubles it, so highs die away twice as fast.
    double H = G / std::max((double)hf_ratio, 0.1);
    // s1 and s2 shape a first-order shelf: its gain is G dB at zero frequency and H dB at half the
    // sample rate, each times the 0.7071 that normalises the feedback matrix.
    double s1 = std::pow(10.0, (H - G) / 40), s2 = std::pow(10.0, (G + H) / 40) * 0.7071;
    e->b0[i] = (float)(s2 * (1 + s1 * J) / (J + s1));
    e->b1[i] = (float)(s2 * (1 - s1 * J) / (J + s1));
    e->a1[i] = (float)((J - s1) / (J + s1));
    // Diffusion is a percentage: 100 gives 0.6 for the first all-pass and -0.54 for the second.
    e->ap1[i].k = diffusion * 0.006f;
    e->ap2[i].k = -0.9f * e->ap1[i].k;
  }
  // With a reflection delay of 0.02 s, a reverb delay of 0.04 s and 48 kHz, tap 1 is 20 + 0.059992
  // * 59.154 = 23.55 ms, or 1130 samples.
  for (int t = 0; t < 20; t++)
    e->tap_delay[t] = std::min(round_len((refl_delay * 1000.0 + (rev_delay * 0.9998 + 0.02) * k_i3_early_ms[t]) * k),
                               e->early_line.max);
}

void i3dl2_process(aud_i3dl2 *e, float *const *in, float *const *out, uint32_t N) {
  int m = map_index(e->channels);
  uint32_t C = e->channels, taps = C == 6 ? 40 : 20;
  for (uint32_t k = 0; k < N; k++) {
    float x[6] = {}, acc[6] = {};
    for (uint32_t c = 0; c < C; c++) x[c] = in[c][k];
    // The taps are read before this sample enters the early line, so even a tap of 0 gives the
    // previous sample.
    float E = i3_tap(&e->early_line, e->late_tap);
    for (uint32_t n = 0; n < taps; n++) {
      uint32_t t = C == 6 ? n / 2 : n;
      acc[k_i3_out_by_tap[m][t]] += i3_early_gain[t] * i3_tap(&e->early_line, e->tap_delay[t]);
    }
    float input = 0;
    for (uint32_t c = 0; c < C; c++) input += x[c];
    for (uint32_t c = 0; c < C; c++) acc[c] *= e->early;
    e->lp = e->lp * e->u + (1 - e->u) * input;
    i3_tick(&e->early_line, e->lp);
    float y[4], o[4];
    for (int i = 0; i < 4; i++) {
      // Peeks at the line output without moving the line; all four outputs are needed for the
      // matrix before the lines advance.
      float v = e->fdn[i].buf[e->fdn[i].read];
      // The shelf from i3dl2_update, keeping a single state value per line.
      y[i] = e->b0[i] * v + e->s[i];
      e->s[i] = e->a1[i] * y[i] + e->b1[i] * v;
    }
    float mat[4] = {y[1] + y[2], -y[0] - y[3], y[0] - y[3], y[1] - y[2]};
    for (int i = 0; i < 4; i++) {
      // The late input is added to each matrix row and the sum goes through the two all-passes in
      // series before it returns to the line.
      o[i] = i3_allpass(&e->ap2[i], i3_allpass(&e->ap1[i], mat[i] + e->late * E));
      i3_tick(&e->fdn[i], o[i]);
    }
    for (uint32_t c = 0; c < C; c++) {
      int8_t line = k_i3_late_line[m][c];
      // Channel 4 of six has no line and gets its output from the centre delay after the loop.
      if (line < 0) continue;
      float v = acc[c] + o[line] + e->dry * x[c];
      if (C == 1) v += o[1];
      out[c][k] = v;
    }
    if (C == 6) out[4][k] += acc[4] + i3_tick(&e->centre, (o[2] - o[3]) * 0.5f) + e->dry * x[4];
  }
}

// ---- Frames ----
float *buffer_of(audren *r, aud_mix *mix, uint32_t index) { return mix->samples + (size_t)index * r->frame; }

// Input and output buffers of a reverb-type effect; false when an index lies outside the mix.
bool reverb_buffers(audren *r, aud_mix *mix, const int8_t *ins, const int8_t *outs, uint32_t C, float **in,
                    float **out) {
  for (uint32_t c = 0; c < C && c < 6; c++) {
    // The cast turns a negative index into 128 to 255 before the modulo brings it into range.
    uint32_t a = (uint8_t)ins[c] % AUD_BUFS, b = (uint8_t)outs[c] % AUD_BUFS;
    if (a >= mix->buffers || b >= mix->buffers) return false;
    in[c] = buffer_of(r, mix, a);
    out[c] = buffer_of(r, mix, b);
  }
  return true;
}

// Runs either reverb, or passes input to output when it is switched off. While passing, the delay
// lines stand still, so old sound is still in them when the effect comes back.
void run_reverb_type(audren *r, aud_effect *fx, aud_mix *mix) {
  bool i3 = fx->type == EFFECT_I3DL2;
  uint32_t initialised = i3 ? fx->i3dl2.initialised : fx->reverb.initialised;
  uint32_t C = i3 ? fx->i3dl2.channels : fx->reverb.channels;
  const int8_t *ins = i3 ? fx->i3dl2.in : fx->reverb.in, *outs = i3 ? fx->i3dl2.out : fx->reverb.out;
  float *in[6] = {}, *out[6] = {};
  if (!initialised || map_index(C) < 0 || !reverb_buffers(r, mix, ins, outs, C, in, out)) return;
  long toggle = env_reverb_toggle();
  // With a toggle of 100, frames 0 to 99 have the effect and 100 to 199 do not. The test for a
  // positive value comes first, so there is no division by zero.
  bool pass = env_no_reverb() || !fx->enabled || (toggle > 0 && (r->rendered.load() / (uint64_t)toggle) % 2 == 1);
  if (pass) {
    // A buffer used as both input and output already holds the result, and memcpy must not be
    // given overlapping ranges.
    for (uint32_t c = 0; c < C; c++)
      if (in[c] != out[c]) memcpy(out[c], in[c], sizeof(float) * r->frame);
    return;
  }
  if (i3) i3dl2_process(&fx->i3dl2, in, out, r->frame);
  else reverb_process(&fx->reverb, in, out, r->frame);
}

int32_t float_to_ring(float v) {
  // Only NaN differs from itself; it becomes 0.
  if (!(v == v)) return 0;
  double d = std::nearbyint((double)v);  // the default rounding: to nearest, ties to even
  if (d < -2147483648.0) return INT32_MIN;
  // 2147483520 is the largest float below 2^31, so the limit is also exact when the game or the
  // return path turns it back into a float.
  if (d > 2147483520.0) return 2147483520;
  return (int32_t)d;
}

// Per channel, writes the input to the send ring and replaces the output with samples from the
// return ring. Each area is a header of 0x80 bytes followed by L 32-bit integers.
void aux_process(audren *r, aud_effect *fx, aud_mix *mix) {
  const uint32_t N = r->frame, L = fx->ring;
  // The frame limit protects the fixed array of converted samples further down.
  if (env_no_aux() || !fx->send || !fx->ret || N > AUD_MAX_FRAME) return;
  uint8_t *send = (uint8_t *)aud_guest(fx->send, 0x80 + 4ull * L);
  uint8_t *ret = (uint8_t *)aud_guest(fx->ret, 0x80 + 4ull * L);
  if (!send || !ret) return;
  uint32_t count = fx->count;
  // When disabled, the positions in both headers go back to 0 and the inputs are copied straight
  // to the outputs.
  if (!fx->enabled) {
    static const uint32_t zero = 0;
    for (uint8_t *info : {send, ret})
      for (size_t at : {0x40, 0x44, 0x4C}) memcpy(info + at, &zero, 4);
    for (uint32_t j = 0; j < count; j++) {
      int8_t a = fx->in[j], b = fx->out[j];
      if (a < 0 || b < 0 || (uint32_t)a >= mix->buffers || (uint32_t)b >= mix->buffers || a == b) continue;
      memcpy(buffer_of(r, mix, (uint32_t)b), buffer_of(r, mix, (uint32_t)a), sizeof(float) * N);
    }
    return;
  }
  uint32_t write_off, read_off;
  memcpy(&write_off, send + 0x44, 4);
  memcpy(&read_off, ret + 0x40, 4);
  bool sent_last = false, read_last = false;
  for (uint32_t j = 0; j < count; j++) {
    int8_t a = fx->in[j], b = fx->out[j];
    // The flags describe the current channel alone, so after the loop they tell whether the last
    // channel was transferred; the stored positions move only in that case.
    sent_last = read_last = false;
    if (a < 0 || b < 0 || (uint32_t)a >= mix->buffers || (uint32_t)b >= mix->buffers) continue;
    const float *src = buffer_of(r, mix, (uint32_t)a);
    float *dst = buffer_of(r, mix, (uint32_t)b);
    // Channels lie one after another in the ring, N samples each, so channel j starts j * N past
    // the shared position.
    uint64_t base = (uint64_t)j * N;
    int32_t values[AUD_MAX_FRAME];
    // The input is converted before the output is written, because both may be the same buffer.
    for (uint32_t l = 0; l < N; l++) values[l] = float_to_ring(src[l]);
    if (L != 0) {
      uint64_t pos = base + write_off;
      if (pos <= L) {
        // The modulo wraps each sample: with L = 1000, N = 240 and a start at 900, the first 100
        // samples go to 900 to 999 and the rest to 0 to 139.
        for (uint32_t l = 0; l < N; l++) memcpy(send + 0x80 + 4 * ((pos + l) % L), &values[l], 4);
        sent_last = true;
      }
      pos = base + read_off;
      if (pos <= L) {
        for (uint32_t l = 0; l < N; l++) {
          int32_t v;
          memcpy(&v, ret + 0x80 + 4 * ((pos + l) % L), 4);
          dst[l] = (float)v;
        }
        read_last = true;
      }
    }
    // Without return data the output is silence rather than the old contents of the buffer.
    if (!read_last) memset(dst, 0, sizeof(float) * N);
  }
  if (sent_last) {
    // Advances by all channels at once: 900 + 240 * 2 in a ring of 1000 gives 380. A set flag
    // implies L is not 0, so the modulo is valid.
    uint32_t v = (uint32_t)(((uint64_t)write_off + (uint64_t)N * count) % L);
    memcpy(send + 0x44, &v, 4);
  }
  if (read_last) {
    uint32_t v = (uint32_t)(((uint64_t)read_off + (uint64_t)N * count) % L);
    memcpy(ret + 0x40, &v, 4);
  }
}

void buffer_mixer(audren *r, aud_effect *fx, aud_mix *mix) {
  if (!fx->enabled) return;
  for (uint32_t j = 0; j < fx->count; j++) {
    int8_t a = fx->in[j], b = fx->out[j];
    float vol = fx->volume[j];
    if (a < 0 || b < 0 || (uint32_t)a >= mix->buffers || (uint32_t)b >= mix->buffers || vol == 0) continue;
    const float *src = buffer_of(r, mix, (uint32_t)a);
    float *dst = buffer_of(r, mix, (uint32_t)b);
    // Adds to the destination. With source and destination the same, the buffer is scaled by 1 +
    // vol.
    for (uint32_t l = 0; l < r->frame; l++) dst[l] += src[l] * vol;
  }
}

}  // namespace

// Takes one parameter record from the game into the effect. The reverbs allocate only when new or
// not yet initialised, and recompute only when the record differs, because recomputing disturbs
// their running state.
void effect_update(audren *r, aud_effect *e, const uint8_t *rec, bool is_new) {
  switch (e->type) {
    case EFFECT_BUFFER_MIXER:
    case EFFECT_AUX: {
      memcpy(e->in, rec + 0x20, AUD_BUFS);
      memcpy(e->out, rec + 0x38, AUD_BUFS);
      if (e->type == EFFECT_BUFFER_MIXER) {
        memcpy(e->volume, rec + 0x50, sizeof e->volume);
        // A negative count becomes a large unsigned number and is limited to AUD_BUFS like any
        // other excess.
        e->count = std::min((uint32_t)rd_i32(rec, 0xB0), (uint32_t)AUD_BUFS);
        return;
      }
      e->count = std::min((uint32_t)rd_i32(rec, 0x50), (uint32_t)AUD_BUFS);
      e->ring = (uint32_t)rd_i32(rec, 0x58);
      uint32_t send = (uint32_t)rd_i32(rec, 0x60), ret = (uint32_t)rd_i32(rec, 0x70);
      if (audio_log() && (send != e->send || ret != e->ret))
        log_printf("[audren] aux: %u channels, %u samples, send %llx (storage %llx) return %llx (storage %llx)\n",
                   e->count, e->ring, (unsigned long long)send, (unsigned long long)(uint32_t)rd_i32(rec, 0x68),
                   (unsigned long long)ret, (unsigned long long)(uint32_t)rd_i32(rec, 0x78));
      e->send = send;
      e->ret = ret;
      return;
    }
    case EFFECT_REVERB: {
      aud_reverb *rv = &e->reverb;
      // Unsupported channel counts leave the effect as it was. This check is what lets the process
      // functions index their maps by channel count.
      if (map_index(rd_u16(rec, 0x2C)) < 0 || map_index(rd_u16(rec, 0x2E)) < 0) return;
      if (is_new || !rv->initialised) {
        memcpy(rv->params, rec + 0x20, sizeof rv->params);
        // Order matters: parameters first, then the lines sized from them, then the derived values
        // that are limited by the line sizes.
        reverb_alloc(rv);
        reverb_update(rv);
        rv->initialised = 1;
        if (audio_log())
          log_printf("[audren] reverb init: ch %u rate %d early %d/%d pre %d late %d/%d decay %d hf %d col %d gains %d/%d/%d\n",
                     rv->channels, rd_i32(rec, 0x30), rd_i32(rec, 0x34), rd_i32(rec, 0x38), rd_i32(rec, 0x3C),
                     rd_i32(rec, 0x40), rd_i32(rec, 0x44), rd_i32(rec, 0x48), rd_i32(rec, 0x4C), rd_i32(rec, 0x50),
                     rd_i32(rec, 0x54), rd_i32(rec, 0x58), rd_i32(rec, 0x5C));
      } else if (memcmp(rv->params, rec + 0x20, 0x40) != 0) {
        memcpy(rv->params, rec + 0x20, sizeof rv->params);
        reverb_update(rv);
      }
      return;
    }
    case EFFECT_I3DL2: {
      aud_i3dl2 *i3 = &e->i3dl2;
      if (map_index(rd_u16(rec, 0x2C)) < 0 || map_index(rd_u16(rec, 0x2E)) < 0) return;
      if (is_new || !i3->initialised) {
        memcpy(i3->params, rec + 0x20, sizeof i3->params);
        // params is kept for comparison with the next record, while working is what the allocation
        // and update read, so both have to be refreshed together.
        memcpy(i3->working, rec + 0x20, sizeof i3->working);
        i3dl2_alloc(i3);
        i3dl2_update(i3);
        i3->initialised = 1;
        if (audio_log())
          log_printf("[audren] i3dl2 init: ch %u rate %u room %.0f/%.0f hf ref %.0f decay %.2f/%.2f refl %.0f/%.3f reverb %.0f/%.3f diffusion %.0f density %.0f dry %.3f\n",
                     i3->channels, (uint32_t)rd_i32(rec, 0x34), rd_f32(rec, 0x48), rd_f32(rec, 0x38), rd_f32(rec, 0x3C),
                     rd_f32(rec, 0x40), rd_f32(rec, 0x44), rd_f32(rec, 0x4C), rd_f32(rec, 0x58), rd_f32(rec, 0x50),
                     rd_f32(rec, 0x5C), rd_f32(rec, 0x54), rd_f32(rec, 0x60), rd_f32(rec, 0x64));
      } else if (memcmp(i3->params, rec + 0x20, sizeof i3->params) != 0) {
        memcpy(i3->params, rec + 0x20, sizeof i3->params);
        memcpy(i3->working, rec + 0x20, sizeof i3->working);
        i3dl2_update(i3);
      }
      return;
    }
    default: return;
  }
}

void apply_effects(audren *r, aud_mix *mix) {
  if (r->effect_count == 0) return;
  // The id comes from pointer distance, so mix must be an element of r->mixes.
  int32_t mix_id = (int32_t)(mix - r->mixes);
  // Slots of this mix in processing order, then index order.
  uint16_t order[AUD_MAX_COUNT];
  uint32_t n = 0;
  // Effects whose order is not below effect_count are left out. The list has AUD_MAX_COUNT
  // entries, so the effect count must stay within that.
  for (uint32_t i = 0; i < r->effect_count; i++)
    if (r->effects[i].mix_id == mix_id && r->effects[i].order < r->effect_count) order[n++] = (uint16_t)i;
  // The sort is stable, so effects with equal order run by slot index.
  std::stable_sort(order, order + n, [r](uint16_t a, uint16_t b) { return r->effects[a].order < r->effects[b].order; });
  for (uint32_t k = 0; k < n; k++) {
    aud_effect *fx = &r->effects[order[k]];
    switch (fx->type) {
      case EFFECT_BUFFER_MIXER: buffer_mixer(r, fx, mix); break;
      case EFFECT_AUX: aux_process(r, fx, mix); break;
      case EFFECT_REVERB:
      case EFFECT_I3DL2: run_reverb_type(r, fx, mix); break;
      default: break;
    }
  }
}

// Clearing each pointer makes a second call harmless and lets a later allocation delete it again.
// The initialised flags are not touched, so the effect must not run until it has been set up anew.
void effect_free_lines(aud_effect *e) {
  for (aud_line *l : {&e->reverb.fdn[0], &e->reverb.fdn[1], &e->reverb.fdn[2], &e->reverb.fdn[3],
                      &e->reverb.allpass[0], &e->reverb.allpass[1], &e->reverb.allpass[2], &e->reverb.allpass[3],
                      &e->reverb.early, &e->reverb.centre})
    delete[] l->buf, l->buf = nullptr;
  aud_i3dl2 *i = &e->i3dl2;
  for (aud_i3line *l : {&i->fdn[0], &i->fdn[1], &i->fdn[2], &i->fdn[3], &i->ap1[0], &i->ap1[1], &i->ap1[2], &i->ap1[3],
                        &i->ap2[0], &i->ap2[1], &i->ap2[2], &i->ap2[3], &i->early_line, &i->centre})
    delete[] l->buf, l->buf = nullptr;
}
