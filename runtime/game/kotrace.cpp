// The KO tracer, a developer tool (VORN_KOTRACE): the stun (KO) events of large monsters logged around
// five of the game's functions: hits that add KO, the buildup against the threshold, the start of a stun,
// the raised threshold and the decay, with the stun's end measured over a table of ten monsters. Game
// threads only.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/frame_addrs.h"
#include "game/kotrace.h"
#include "input/game_call.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace fa = frame_addr;

constexpr uint32_t HIT = 0x29DB54, APPLY = 0x2A2E18, START = 0x2A2F0C, RAISE = 0x2A2F80, DECAY = 0x2A398C;
constexpr uint32_t OWN = 0x7420;  // u8 of the monster
// Body record fields.
constexpr uint32_t PENDING = 0x4D2, BUILDUP = 0x5D76, THRESHOLD = 0x5D78, STATE = 0x5E08, STUN_FRAMES = 0x5E0C,
                   KO_COUNT = 0x5D80, HOLD_FLAGS = 0x3A2;
constexpr uint8_t STUNNED = 0x10;
constexpr uint32_t TRACKED = 10;

struct tracked {
  uint32_t monster;
  bool stunned;
  uint64_t since_ns;
};
tracked g_table[TRACKED];
uint64_t g_first_ns;
bool g_started;

// The body record of a large monster, 0 for any other.
uint32_t large_body(uint32_t monster) {
  if (!game_ptr_ok(monster)) return 0;
  uint32_t body = game_rd32(monster + fa::monster_body);
  return game_ptr_ok(body) && game_rd16(body + fa::body_kind) < fa::large_kind_limit ? body : 0;
}
int16_t s16(uint32_t a) { return (int16_t)game_rd16(a); }

// "[ko] <time> s step <step> <monster> own <own> " and the rest of the line.
void line(uint32_t monster, const char *format, ...) __attribute__((format(printf, 2, 3)));
void line(uint32_t monster, const char *format, ...) {
  uint64_t now = enh_now_ns();
  if (!g_started) g_started = true, g_first_ns = now;
  float step = 0.0f;
  enh_frame_step(&step);
  char rest[192];
  va_list ap;
  va_start(ap, format);
  vsnprintf(rest, sizeof rest, format, ap);
  va_end(ap);
  log_printf("[ko] %8.2f s step %.3f %08x own %u %s", (double)(now - g_first_ns) / 1e9, (double)step, monster,
             game_rd8(monster + OWN), rest);
}

void hit(guest_cpu *ctx) {
  uint32_t monster = ctx->r[0], type = ctx->r[1], part = ctx->r[2], amount = ctx->r[3], body = large_body(monster);
  int16_t before = body ? s16(body + PENDING) : 0;
  fnhook_call_original(ctx, HIT);
  if (!body || !amount) return;
  int16_t after = s16(body + PENDING);
  line(monster, "hit: KO %u on part %u (type %u) -> pending %d (+%d)\n", amount, part, type, after, after - before);
}

void apply(guest_cpu *ctx) {
  uint32_t monster = ctx->r[0], body = large_body(monster);
  int amount = (int16_t)(ctx->r[1] & 0xFFFF);
  int before = body ? s16(body + BUILDUP) : 0, threshold = body ? s16(body + THRESHOLD) : 0;
  bool stunned = body && (game_rd8(body + STATE) & STUNNED);
  fnhook_call_original(ctx, APPLY);
  if (!body || !amount) return;
  int after = s16(body + BUILDUP);
  if (stunned)
    line(monster, "apply %d: ignored, already stunned (buildup %d / %d)\n", amount, before, threshold);
  else if (ctx->r[0] == 1)
    line(monster, "apply %d: buildup %d -> %d / %d: KO\n", amount, before, before + amount, threshold);
  else if (before + amount < threshold)
    line(monster, "apply %d: buildup %d -> %d / %d\n", amount, before, after, threshold);
  else
    line(monster, "apply %d: buildup %d -> %d / %d: HELD BACK at the threshold (flags %u %u %u)\n", amount, before, after,
         threshold, game_rd8(body + HOLD_FLAGS), game_rd8(body + HOLD_FLAGS + 1), game_rd8(body + HOLD_FLAGS + 2));
}

void start(guest_cpu *ctx) {
  uint32_t monster = ctx->r[0], body = large_body(monster);
  fnhook_call_original(ctx, START);
  if (body)
    line(monster, "KO started: %.0f frames (60 fps) stunned, KO count %u\n", (double)game_rdf(body + STUN_FRAMES),
         game_rd8(body + KO_COUNT));
}

void raise(guest_cpu *ctx) {
  uint32_t monster = ctx->r[0], body = large_body(monster);
  int before = body ? s16(body + THRESHOLD) : 0;
  fnhook_call_original(ctx, RAISE);
  if (body) line(monster, "threshold %d -> %d (KO count %u)\n", before, s16(body + THRESHOLD), game_rd8(body + KO_COUNT));
}

// The monster's entry of the table: its own, else the first free one, else none.
tracked *entry_of(uint32_t monster) {
  for (tracked &t : g_table)
    if (t.monster == monster) return &t;
  for (tracked &t : g_table)
    if (!t.monster) return &(t = {monster, false, 0});
  return nullptr;
}

void decay(guest_cpu *ctx) {
  uint32_t monster = ctx->r[0], body = large_body(monster);
  int before = body ? s16(body + BUILDUP) : 0;
  fnhook_call_original(ctx, DECAY);
  if (!body) return;
  int after = s16(body + BUILDUP);
  if (after < before) line(monster, "decay: buildup %d -> %d / %d\n", before, after, s16(body + THRESHOLD));
  tracked *t = entry_of(monster);
  if (!t) return;
  bool stunned = game_rd8(body + STATE) & STUNNED;
  uint64_t now = enh_now_ns();
  if (stunned && !t->stunned) t->since_ns = now;
  if (!stunned && t->stunned) line(monster, "KO ended after %.1f s\n", (double)(now - t->since_ns) / 1e9);
  t->stunned = stunned;
}
}  // namespace

void kotrace_init() {
  if (!enh_tool_on("VORN_KOTRACE")) return;
  log_printf("[ko] tracing KO (stun) events of large monsters\n");
  fnhook_set(HIT, hle_register("kotrace:hit", hit));
  fnhook_set(APPLY, hle_register("kotrace:apply", apply));
  fnhook_set(START, hle_register("kotrace:start", start));
  fnhook_set(RAISE, hle_register("kotrace:raise", raise));
  fnhook_set(DECAY, hle_register("kotrace:decay", decay));
}

void kotrace_reset() {
  memset(g_table, 0, sizeof g_table);
  g_started = false;
}
