// Control flow: GLSL has no goto, so a program with branches becomes a switch over the byte offset of the
// next block inside a bounded loop. A static walk over the three return-address stacks (SSY, PBK, PCNT)
// resolves every SYNC, BRK and CONT to one target when it can, so the stacks vanish from the text; when
// it cannot, they are emitted as local arrays of 16 entries.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvn/maxwell/maxwell_internal.h"

enum { STACK_SSY, STACK_PBK, STACK_PCNT };

static bool direct(uint64_t w) { return !mx_bit(w, 5); }

static bool is_target_insn(uint64_t w) {
  uint32_t op = mx_op12(w);
  return (op == MX_OP_BRA || op == MX_OP_SSY || op == MX_OP_PBK || op == MX_OP_PCNT) && direct(w);
}

// The byte offset a BRA, SSY, PBK or PCNT at pc names; -1 when it is no instruction of the extent.
static int64_t branch_target(const translation_context *c, uint32_t pc, uint64_t w) {
  int64_t t = (int64_t)pc + 8 + mx_sext(mx_bits(w, 20, 24), 24);
  if (t < 0 || (t & 7)) return -1;
  if (mx_is_sched((uint32_t)(t / 8))) t += 8;  // a scheduling word is never executed
  if (t / 8 >= c->count) return -1;
  return t;
}

// The value a push stores and a jump assigns: the adjusted target even when no block starts there.
static uint32_t target_text(uint32_t pc, uint64_t w) {
  int64_t t = (int64_t)pc + 8 + mx_sext(mx_bits(w, 20, 24), 24);
  if (t >= 0 && !(t & 7) && mx_is_sched((uint32_t)(t / 8))) t += 8;
  return (uint32_t)t;
}

static int pop_stack_of(uint64_t w) {
  uint32_t op = mx_op12(w);
  if (mx_op13(w) == MX_OP13_SYNC) return STACK_SSY;
  if (op == MX_OP_BRK) return STACK_PBK;
  if (op == MX_OP_CONT) return STACK_PCNT;
  return -1;
}

static int push_stack_of(uint64_t w) {
  uint32_t op = mx_op12(w);
  if (op == MX_OP_SSY) return STACK_SSY;
  if (op == MX_OP_PBK) return STACK_PBK;
  if (op == MX_OP_PCNT) return STACK_PCNT;
  return -1;
}

struct flow_state {
  uint8_t depth[3];
  uint32_t entry[3][MX_STACK_DEPTH];
};

static bool same_state(const flow_state &a, const flow_state &b) {
  for (int s = 0; s < 3; s++) {
    if (a.depth[s] != b.depth[s]) return false;
    for (int k = 0; k < a.depth[s]; k++)
      if (a.entry[s][k] != b.entry[s][k]) return false;
  }
  return true;
}

static uint32_t next_insn(uint32_t i) { return mx_is_sched(i + 1) ? i + 2 : i + 1; }

// 0 never executes, 1 unconditional, 2 conditional.
static int guard_kind(uint64_t w) {
  uint32_t g = mx_bits(w, 16, 4);
  int kind = g == 0x7 ? 1 : g == 0xF ? 0 : 2;
  if (kind && mx_has_cc_guard(w)) {
    uint32_t t = mx_bits(w, 0, 5);
    if (t == 0) kind = 0;
    else if (t != 15) kind = 2;
  }
  return kind;
}

static bool analyse_stacks(translation_context *c) {
  std::vector<int32_t> state_of(c->count, -1);
  std::vector<flow_state> states;
  std::vector<uint32_t> work;
  states.push_back(flow_state{});
  state_of[1] = 0;
  work.push_back(1);
  while (!work.empty()) {
    uint32_t i = work.back();
    work.pop_back();
    flow_state s = states[(size_t)state_of[i]];
    uint64_t w = c->words[i];
    uint32_t op = mx_op12(w);
    uint32_t pc = i * 8;
    int64_t succ[2] = {-1, -1};
    int push = push_stack_of(w), pop = pop_stack_of(w), kind = guard_kind(w);
    if (push >= 0) {
      if (s.depth[push] == MX_STACK_DEPTH) return false;
      s.entry[push][s.depth[push]++] = target_text(pc, w);
      succ[0] = next_insn(i) * 8;
    } else if (kind == 0) {
      succ[0] = next_insn(i) * 8;
    } else if (op == MX_OP_BRX) {
      return false;
    } else if (op == MX_OP_BRA) {
      succ[0] = branch_target(c, pc, w);
      if (kind == 2) succ[1] = next_insn(i) * 8;
    } else if (op == MX_OP_EXIT) {
      if (kind == 2) succ[0] = next_insn(i) * 8;
    } else if (pop >= 0) {
      if (s.depth[pop] == 0) return false;
      uint32_t t = s.entry[pop][s.depth[pop] - 1];
      c->resolved_target[i] = (int32_t)t;
      if (pop != STACK_PCNT) s.depth[pop]--;
      succ[0] = t;
      if (kind == 2) succ[1] = next_insn(i) * 8;
    } else {
      succ[0] = next_insn(i) * 8;
    }
    for (int64_t t : succ) {
      if (t < 0 || (t & 7) || t / 8 >= c->count) continue;
      uint32_t j = (uint32_t)(t / 8);
      if (state_of[j] < 0) {
        state_of[j] = (int32_t)states.size();
        states.push_back(s);
        work.push_back(j);
      } else if (!same_state(states[(size_t)state_of[j]], s)) {
        return false;
      }
    }
  }
  return true;
}

void mx_flow_setup(translation_context *c) {
  if (c->count < 2) return;
  c->block_start = (uint8_t *)calloc(c->count, 1);
  c->resolved_target = (int32_t *)malloc(sizeof(int32_t) * c->count);
  for (uint32_t i = 0; i < c->count; i++) c->resolved_target[i] = -1;
  c->block_start[1] = 1;
  for (uint32_t i = 1; i < c->count; i++) {
    if (mx_is_sched(i)) continue;
    uint64_t w = c->words[i];
    uint32_t op = mx_op12(w);
    if (is_target_insn(w)) {
      int64_t t = branch_target(c, i * 8, w);
      if (t >= 0) c->block_start[t / 8] = 1;
      c->flow_mode = true;
    } else if (op == MX_OP_BRX && direct(w)) {
      memset(c->block_start, 1, c->count);
      c->flow_mode = true;
    } else if (pop_stack_of(w) >= 0) {
      c->flow_mode = true;
    }
  }
  if (c->flow_mode) c->stack_free = analyse_stacks(c);
}

void mx_flow_skeleton(translation_context *c, mx_text *out, const char *body) {
  if (!c->flow_mode) {
    mx_putf(out, "  do {\n%s  } while (false);\n", body);
    return;
  }
  if (c->stack_free) mx_put(out, "  uint pc = 8u;\n");
  else
    mx_put(out,
           "  uint pc = 8u; uint ssy[16]; uint ssy_n = 0u; uint pbk[16]; uint pbk_n = 0u; uint pcnt[16]; "
           "uint pcnt_n = 0u;\n");
  mx_put(out, "  bool exit_now = false;\n");
  mx_put(out, "  for (uint guard = 0u; guard < 100000u; guard++) {\n  switch (pc) {\n");
  mx_put(out, body);
  mx_put(out, "    exit_now = true; break;\n  default: exit_now = true; break;\n  }\n  if (exit_now) break;\n  }\n");
}

// ---- The control-flow instructions ----

static const char *const stack_names[3] = {"ssy", "pbk", "pcnt"};

static void jump_to_resolved(translation_context *c, uint32_t index) {
  int32_t t = c->resolved_target ? c->resolved_target[index] : -1;
  if (t >= 0) mx_putf(&c->body, "    pc = %uu; continue;\n", (uint32_t)t);
  else mx_put(&c->body, "    exit_now = true; break;\n");  // never reached from the first instruction
}

bool mx_flow_handle(translation_context *c, uint64_t w) {
  uint32_t op = mx_op12(w);
  uint32_t pc = c->pc;
  if ((op == MX_OP_BRA || op == MX_OP_BRX || push_stack_of(w) >= 0) && !direct(w)) return false;
  if (op == MX_OP_BRA) {
    mx_putf(&c->body, "    pc = %uu; continue;\n", target_text(pc, w));
    return true;
  }
  if (op == MX_OP_BRX) {
    mx_op r = mx_reg(c, mx_bits(w, 8, 8));
    mx_putf(&c->body, "    { uint t = %uu + %s + 0x%08xu; if (((t >> 3) & 3u) == 0u) t += 8u; pc = t; continue; }\n",
            pc + 8, r.s, (uint32_t)mx_sext(mx_bits(w, 20, 24), 24));
    return true;
  }
  int push = push_stack_of(w);
  if (push >= 0) {
    // The stack form bounds its arrays: a push onto a full stack ends the body rather than writing past it.
    if (!c->stack_free)
      mx_putf(&c->body, "    if (%s_n >= 16u) { exit_now = true; break; } %s[%s_n++] = %uu;\n", stack_names[push],
              stack_names[push], stack_names[push], target_text(pc, w));
    return true;
  }
  int pop = pop_stack_of(w);
  if (pop >= 0) {
    if (c->stack_free) {
      jump_to_resolved(c, pc / 8);
    } else if (pop == STACK_PCNT) {
      mx_put(&c->body, "    if (pcnt_n == 0u) { exit_now = true; break; } pc = pcnt[pcnt_n - 1u]; continue;\n");
    } else {
      // A pop of an empty stack ends the body.
      mx_putf(&c->body, "    if (%s_n == 0u) { exit_now = true; break; } pc = %s[--%s_n]; continue;\n",
              stack_names[pop], stack_names[pop], stack_names[pop]);
    }
    return true;
  }
  if (op == MX_OP_EXIT) {
    mx_put(&c->body, c->flow_mode ? "    exit_now = true; break;\n" : "    break;\n");
    return true;
  }
  if (op == MX_OP_KIL) {
    c->res->uses_discard = 1;
    if (getenv("VORN_NO_DISCARD")) return true;
    mx_put(&c->body, c->stage == MAXWELL_FRAGMENT ? "    discard;\n" : "    /* kil */\n");
    return true;
  }
  return false;
}

bool mx_bar(translation_context *c, uint64_t w) {
  mx_put(&c->body, c->stage == MAXWELL_COMPUTE ? "    barrier();\n" : "    /* bar */\n");
  return true;
}

bool mx_nothing(translation_context *c, uint64_t w) { return true; }
