// Keeps the game's 30-fps hunter logic right at 60 fps. An attack's delay plus open hit window is made to
// end on a whole 30-fps frame of its owner's speed; the buff timer counts down by the frame factor; and a
// three-button combination spread over two 60-fps frames is held back until it can be seen as one. At
// 30 fps each leaves the game as it is. The tables belong to the game thread that runs the hunter code;
// the combination check's own hunter, saved trigger word and stop flag are per thread.
#include "game/hunter_fixes.h"

#include <cmath>
#include <cstdlib>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/contract.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/hunter_addrs.h"
#include "input/game_call.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {
namespace ha = hunter_addr;

// ---- Attack hit windows ----
// The objects apart from their values, so that a miss (the common case for a new attack) is a quick scan
// four objects at a time.
enum { ATTACKS = 256 };
alignas(16) uint32_t g_attack_obj[ATTACKS];
float g_attack_delay[ATTACKS], g_attack_open[ATTACKS];
uint32_t g_next_attack;
int g_atk_log;

int find_attack(uint32_t a) {
#ifdef __SSE2__
  const __m128i want = _mm_set1_epi32((int)a);
  for (int i = 0; i < ATTACKS; i += 8) {
    __m128i x = _mm_cmpeq_epi32(_mm_load_si128((const __m128i *)(g_attack_obj + i)), want);
    __m128i y = _mm_cmpeq_epi32(_mm_load_si128((const __m128i *)(g_attack_obj + i + 4)), want);
    if (_mm_movemask_epi8(_mm_or_si128(x, y)))
      for (int j = i; j < i + 8; j++)
        if (g_attack_obj[j] == a) return j;
  }
  return -1;
#else
  for (int i = 0; i < ATTACKS; i++)
    if (g_attack_obj[i] == a) return i;
  return -1;
#endif
}

void attack_hook(guest_cpu *ctx) {
  uint32_t a = ctx->r[0];
  if (game_rd8(a + ha::atk_kind) != 2) return fnhook_call_original(ctx, ha::attack_update);
  float step = 2.0f;
  enh_frame_step(&step);
  float delay = game_rdf(a + ha::atk_delay), open = game_rdf(a + ha::atk_open);
  int entry = find_attack(a);
  bool started = entry < 0 || delay > g_attack_delay[entry] + 0.001f ||
                 (delay <= 0.0f && open > g_attack_open[entry] + 0.001f);
  uint8_t alive = game_rd8(a + ha::atk_alive);
  if (g_atk_log >= 2 && (delay > 0.0f || open > 0.0f))
    log_printf("[atkstep] %08x delay %.2f open %.2f alive %u start %d step %.2f\n", a, delay, open, alive,
               started ? 1 : 0, step);
  if (started && enh_fractional_step(step) && alive && open > 0.0f) {
    uint8_t flags = game_rd8(a + ha::atk_flags);
    uint32_t owner = game_rd32(a + ha::atk_owner);
    float speed = (flags & 2) && owner ? game_rdf(owner + ha::owner_speed) : 1.0f;
    float period = 2.0f * speed;
    if (period > 0.01f) {
      float total = open + std::fmax(delay, 0.0f);
      float extra = period * std::ceil(total / period - 0.001f) - total;
      float now = open;
      if (extra > 0.001f) {
        now = open + extra;
        game_wrf(a + ha::atk_open, now);
      }
      if (g_atk_log >= 1)
        log_printf("[atkstep] attack %08x (kind %u, +0x38 %08x, +0x31 %02x): delay %.2f, open %.2f -> %.2f (speed %.3f)\n",
                   a, 2u, game_rd32(a + ha::atk_logged), flags, delay, open, now, speed);
    }
  }
  fnhook_call_original(ctx, ha::attack_update);
  if (entry < 0) entry = (int)(g_next_attack++ % ATTACKS);
  g_attack_obj[entry] = a;
  g_attack_delay[entry] = game_rdf(a + ha::atk_delay);
  g_attack_open[entry] = game_rdf(a + ha::atk_open);
}

// ---- Button combinations ----
// One state for the whole program; the check's own values per thread.
uint32_t g_last_hunter;
uint16_t g_last_held, g_waiting, g_combo, g_leftover;
float g_waited;
thread_local uint32_t t_hunter;
thread_local uint16_t t_trigger;
thread_local bool t_stop;

int bits_in(uint32_t v) { return __builtin_popcount(v); }
}  // namespace

uint32_t buffcycle_reload() { return ha::buff_reload; }

uint32_t buffcycle_tick() {
  uint32_t step = (uint32_t)(enh_frame_factor() * 65536.0f + 0.5f);
  return step <= 1 ? 1 : step;
}

void combowin_begin(uint32_t hunter) {
  if (!(game_rd8(hunter + ha::hn_combo_enable) & 1)) return;
  float step = 0.0f;
  enh_frame_step(&step);
  uint16_t held = game_rd16(hunter + ha::hn_held);
  uint32_t trio = game_rd32(ha::trio_word);
  const uint32_t b = trio && game_rd8(trio + ha::trio_choice) ? 0x800 : 0x40;
  const uint32_t g = b | 0x120, m = b | 0x1B0, o = 0x090;
  if (hunter != g_last_hunter || config_live_combo_window() == 1 || !enh_fractional_step(step)) {
    g_last_hunter = hunter;
    g_last_held = held;
    g_waiting = g_combo = g_leftover = 0;
    g_waited = 0.0f;
    return;
  }
  uint32_t t = game_rd16(hunter + ha::hn_trigger), s = game_rd32(hunter + ha::hn_combo_state);
  uint32_t fresh = t & ~(uint32_t)g_last_held;
  g_last_held = held;
  uint32_t h = (s & 1) ? s >> 13 : 0;
  if (g_combo & ~held) {
    g_leftover |= g_combo & held;
    g_combo = 0;
  }
  g_leftover &= held;
  uint32_t w = t & m & (fresh | ~b) & ((s & 1) ? fresh : 0x9F0u) & (fresh | ~(uint32_t)g_leftover);
  if (g_waiting) {
    g_waiting |= fresh & g;
    g_waited += step;
    bool ends = !(g & ~(h | held | g_waiting)) || (fresh & o) || (g_waiting & ~held) || g_waited >= 2.0f;
    if (ends) {
      w |= g_waiting;
      g_waiting = 0;
      g_waited = 0.0f;
      if (bits_in((w | h) & m) >= 2) g_combo = (uint16_t)((w | h) & m);
    } else {
      t_stop = true;
      w = 0;
    }
  } else {
    uint32_t u = (w | h) & g;
    if (bits_in(u) == 2 && (fresh & g & w) && !(w & ~g) && !(held & g & ~u)) {
      g_waiting = (uint16_t)w;
      t_stop = true;
      w = 0;
    } else if (w && bits_in((w | h) & m) >= 2) {
      g_combo = (uint16_t)((w | h) & m);
    }
  }
  t_hunter = hunter;
  t_trigger = (uint16_t)t;
  game_wr16(hunter + ha::hn_trigger, (uint16_t)((t & ~m) | w));
}

float combowin_tick() {
  if (t_stop) return 0.0f;
  if (config_live_combo_window() == 1) return 1.0f;
  return enh_frame_factor();
}

void combowin_end(uint32_t hunter) {
  if (t_hunter && hunter == t_hunter) game_wr16(hunter + ha::hn_trigger, t_trigger);
  t_hunter = 0;
  t_stop = false;
}

void atkstep_init() {
  const char *level = getenv("VORN_LOG_ATKSTEP");
  g_atk_log = level ? atoi(level) : 0;
  if (!enh_switch_off("VORN_NO_ATKSTEP")) fnhook_set(ha::attack_update, hle_register("atkstep:update", attack_hook));
}

void hunter_fixes_reset() {
  for (int i = 0; i < ATTACKS; i++) g_attack_obj[i] = 0, g_attack_delay[i] = g_attack_open[i] = 0.0f;
  g_next_attack = 0;
  g_last_hunter = 0;
  g_last_held = g_waiting = g_combo = g_leftover = 0;
  g_waited = 0.0f;
  t_hunter = 0;
  t_trigger = 0;
  t_stop = false;
}
