// The cheat engine: Atmosphere cheat codes decoded once into operation records with their skip targets,
// run once per presented frame on sixteen 64-bit registers, the game's memory and the controller's keys.
// Writes into main's and sdk's translated code move the functions to the interpreter and are undone
// when the cheat is turned off.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/interp.h"
#include "input/input_pub.h"
#include "mods/cheats.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "shell/log.h"
#include "shell/plat.h"

// Turns cheat words into operations and interprets them against the game's memory. cheats_decode
// validates a cheat and publishes it in g_cheats, raising g_ncheats last. cheats_frame samples the
// controller once per new frame and calls cheats_run_all, which settles what is on, undoes what
// was turned off and then runs the masters before the others. Registers start at zero for each
// cheat, while statics and key latches last between runs. Writes go through wr, which records the
// prior words of code so that cheats_undo can put them back.
extern uint64_t g_present_count;

cheat *g_cheats[CHEATS_MAX];
std::atomic<int> g_ncheats{0};
std::mutex cheats_mu;
// run clears the registers before each cheat; the statics are left alone, so cheats can use them
// to keep or share values from frame to frame.
uint64_t g_cheat_regs[16], g_cheat_statics[128];

namespace {

// The keys are zero until the first cheats_frame samples them, so a run before that sees no key
// held.
uint64_t g_saved[16], g_cheat_keys;
// The cheat that recorded words and log lines are charged to; null outside run.
cheat *g_cur;
// A code word as it was before the first cheat changed it. There is one record per address, shared
// by the cheats that write there.
struct prior_word {
  uint32_t address, word;
};
prior_word *g_orig;
int g_norig, g_orig_cap;
uint64_t g_last_frame;  // the presented-frame count of the last run (the start-up run included)

const char k_invalid[] = "an unknown or invalid code";

// For 0x04100000, digit 2 is 4 and digit 3 is 1.
unsigned digit(uint32_t w, int k) { return (w >> (4 * (8 - k))) & 0xF; }  // k from the left, 1 to 8
bool width_ok(unsigned t) { return t == 1 || t == 2 || t == 4 || t == 8; }
// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 2 gives
// 0xFFFF.
uint64_t mask(int width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }

// The opcode is one digit below 0xC, two from 0xC0 to 0xFE and three when the word starts with
// 0xFF, so the results do not collide.
uint32_t opcode_of(uint32_t w) {
  if ((w >> 28) < 0xC) return w >> 28;
  if ((w >> 24) < 0xFF) return w >> 24;
  return w >> 20;
}

// The number of words the operation takes, or 0 when its fields break the table's rules.
int words_of(uint32_t op, uint32_t w) {
  unsigned t = digit(w, 2);
  switch (op) {
    // A value of width 8 takes two words, hence 4 in place of 3. The other operations with an
    // immediate of variable width grow the same way.
    case 0x0: return width_ok(t) && digit(w, 3) <= 4 ? (t == 8 ? 4 : 3) : 0;
    case 0x1:
      return width_ok(t) && digit(w, 3) <= 4 && digit(w, 4) >= 1 && digit(w, 4) <= 6 && digit(w, 5) <= 1 ? (t == 8 ? 4 : 3) : 0;
    case 0x2: return t <= 1 ? 1 : 0;
    case 0x3: return t == 0 ? 2 : t == 1 ? 1 : 0;
    case 0x4: return 3;
    case 0x5: return width_ok(t) && digit(w, 3) <= 4 && digit(w, 5) <= 3 ? 2 : 0;
    case 0x6: return width_ok(t) ? 3 : 0;
    case 0x7: return width_ok(t) && digit(w, 5) <= 4 ? 2 : 0;
    case 0x8: return 1;
    case 0x9: {
      unsigned c = digit(w, 3), v = digit(w, 6);
      // Operations 10 to 13 are floating point in cheats_arith, so they need a width of 4 or 8.
      if (!width_ok(t) || c > 13 || v > 1 || (c >= 10 && t != 4 && t != 8)) return 0;
      return v ? (t == 8 ? 3 : 2) : 1;
    }
    case 0xA: {
      unsigned o = digit(w, 6);
      if (!width_ok(t) || o > 5) return 0;
      // These three forms add an offset word to the address; the others use registers and a region
      // alone.
      return o == 2 || o == 4 || o == 5 ? 2 : 1;
    }
    case 0xC0: {
      unsigned tt = digit(w, 3), c = digit(w, 4), x = digit(w, 6);
      if (!width_ok(tt) || c < 1 || c > 6 || x > 5) return 0;
      return x == 0 || x == 2 ? 2 : x == 4 ? (tt == 8 ? 3 : 2) : 1;
    }
    case 0xC1: return digit(w, 7) <= 3 ? 1 : 0;
    case 0xC2: return digit(w, 3) <= 3 ? 1 : 0;
    case 0xC3: return 1;
    case 0xC4: return 3;
    case 0xFF0: case 0xFF1: return 1;
    case 0xFFF: {
      unsigned tt = digit(w, 4), x = digit(w, 6);
      if (!width_ok(tt) || x > 4) return 0;
      return x == 0 || x == 2 ? 2 : 1;
    }
    default: return 0;
  }
}

// An open block on decode's stack. It remembers which operation still needs its skip target; reg
// matters for loops alone.
struct block {
  int op;  // the operation that opened it (or the else that took its place)
  int kind;  // 0 block, 1 loop, 2 else
  unsigned reg;
};

// Decodes words into ops; null reason when it is valid.
const char *decode(const uint32_t *words, int count, cheat_op *ops, int *nops) {
  block stack[64];
  int open = 0, n = 0;
  // i counts words and n counts operations; skip targets are in operations. For a condition at 0,
  // an else at 2 and an end at 4, the condition skips to 3, just inside the else part, and the
  // else skips to 5.
  for (int i = 0; i < count;) {
    uint32_t w = words[i], op = opcode_of(w);
    int need = words_of(op, w);
    if (!need) return k_invalid;
    // Checked before the copy below, which would otherwise read past the end of words.
    if (i + need > count) return "a code is cut short";
    if (n == CHEAT_OPS_MAX) return "too many codes";
    cheat_op &o = ops[n];
    o = {};
    o.opcode = (uint16_t)op;
    o.nwords = (uint8_t)need;
    // No target. run takes a negative next as the end of the program.
    o.skip = -1;
    memcpy(o.w, words + i, 4u * (unsigned)need);
    bool opens = op == 1 || op == 8 || op == 0xC0 || op == 0xC4 || (op == 3 && digit(w, 2) == 0);
    if (opens) {
      if (open == 64) return "blocks nested too deep";
      stack[open++] = {n, op == 3 ? 1 : 0, digit(w, 4)};
    } else if (op == 3) {  // loop end
      if (!open) return "an end of loop without its start";
      block &b = stack[open - 1];
      if (b.kind != 1) return "a block and a loop overlap";
      if (b.reg != digit(w, 4)) return "a loop ends on another register";
      // Both ends are linked: the start skips past the end when its count is zero, and the end
      // jumps back to the first operation of the body. A start at 0 with its end at 2 gives
      // targets 3 and 1.
      ops[b.op].skip = n + 1;
      o.skip = b.op + 1;
      open--;
    } else if (op == 2) {
      if (!open) return "an end of block without its start";
      block &b = stack[open - 1];
      if (b.kind == 1) return "a block and a loop overlap";
      if (digit(w, 2) == 1) {
        if (b.kind == 2) return "two elses in one block";
        ops[b.op].skip = n + 1;
        // The else takes the condition's place on the stack, so the end of block sets the else's
        // target and leaves the condition's as it is.
        b = {n, 2, 0};
      } else {
        ops[b.op].skip = n + 1;
        open--;
      }
    }
    n++;
    i += need;
  }
  while (open) ops[stack[--open].op].skip = n;  // still open: they close at the end of the program
  *nops = n;
  return nullptr;
}

// Region 4, and any digit not listed, gives base 0, which makes the offset an absolute address.
uint64_t region(unsigned m) {
  switch (m) {
    case 0: return 0x200000;
    case 1: return 0x8000000;
    case 2: return 0xA8000000ull;
    case 3: return 0x200000;
    default: return 0;
  }
}

// The bound is tested before the casts drop the upper half: 0x100000010 must not be taken for
// 0x10.
bool accessible(uint64_t a, int n) { return a + (uint64_t)n <= (1ull << 32) && kernel_mapped((uint32_t)a, (uint32_t)n); }

// Memory that is not mapped reads as 0, so a condition on it compares 0 instead of stopping the
// cheat. Narrow reads are zero-extended.
uint64_t rd(uint64_t a, int n) {
  if (!accessible(a, n)) return 0;
  uint64_t v = 0;
  memcpy(&v, kmem((uint32_t)a), (size_t)n);
  return v;
}

// Code of main and sdk: from the text start up to the read-only data.
bool in_code(uint64_t a, uint64_t end) {
  for (int i = 0; i < 2 && (uint32_t)i < g_nexefs; i++) {
    const guest_module &m = g_modules[i];
    uint64_t lo = (uint64_t)m.base + m.text_offset;
    // When the read-only data follows the text, the gap between them counts as code too;
    // code_changed treats addresses in that gap differently.
    uint64_t hi = (uint64_t)m.base + (m.rodata_offset > m.text_offset ? m.rodata_offset : m.text_offset + m.text_size);
    if (a < hi && end > lo) return true;
  }
  return false;
}

void code_changed(uint32_t a) {
  const guest_module &m = g_modules[a >= 0x2400000 ? 1 : 0];
  uint32_t text = m.base + m.text_offset, text_end = text + m.text_size;
  const char *who = g_cur ? g_cur->name : "?";
  // Words past the text are not looked up as part of a function: their four bytes go straight to
  // interp_add_range.
  if (a >= text_end) {
    interp_add_range(a, a + 4);
    return;
  }
  uint32_t next = 0, start = dispatch_function_at(a, &next);
  if (!start) return;
  // A next of 0 means no later function was found, so the range ends with the text. Results other
  // than 1 or a negative number are not logged.
  int r = dispatch_interpret(start, next ? next : text_end);
  if (r == 1)
    log_printf("[cheats] %s: changes the code at %s+%#x: the function at %s+%#x runs in the interpreter now\n", who, m.name,
               a - m.base, m.name, start - m.base);
  else if (r < 0)
    log_printf("[cheats] %s: changes the code at %s+%#x, which cannot take effect\n", who, m.name, a - m.base);
}

bool holds(const cheat *c, uint32_t a) {
  for (int i = 0; i < c->nchanged; i++)
    if (c->changed[i] == a) return true;
  return false;
}

void note_word(uint32_t a) {
  // Must run before the write, because the prior word is read from memory below. A word the cheat
  // already holds is not recorded again.
  if (!g_cur || holds(g_cur, a)) return;
  if (g_cur->nchanged == g_cur->changed_cap) {
    int cap = g_cur->changed_cap ? g_cur->changed_cap * 2 : 16;
    uint32_t *grown = (uint32_t *)realloc(g_cur->changed, (size_t)cap * 4);
    // realloc leaves the old list intact when it fails, so the pointer is replaced only after this
    // test.
    if (!grown) return;
    g_cur->changed = grown;
    g_cur->changed_cap = cap;
  }
  g_cur->changed[g_cur->nchanged++] = a;
  for (int i = 0; i < g_norig; i++)
    if (g_orig[i].address == a) return;  // another cheat changed it before: its word stays the prior one
  if (g_norig == g_orig_cap) {
    int cap = g_orig_cap ? g_orig_cap * 2 : 64;
    prior_word *grown = (prior_word *)realloc(g_orig, (size_t)cap * sizeof(prior_word));
    if (!grown) return;
    g_orig = grown;
    g_orig_cap = cap;
  }
  g_orig[g_norig++] = {a, (uint32_t)rd(a, 4)};
}

void wr(uint64_t a, int n, uint64_t v) {
  if (!accessible(a, n)) return;
  uint8_t bytes[8];
  memcpy(bytes, &v, 8);
  if (in_code(a, a + (uint64_t)n)) {
    // Every aligned word the write touches is recorded: 8 bytes at 0x1002 touch 0x1000, 0x1004 and
    // 0x1008. This comes before the equality test so that a cheat writing what another has already
    // written also holds the word, and turning the other one off leaves it in place.
    for (uint64_t w = a & ~3ull; w < a + (uint64_t)n; w += 4)
      if (accessible(w, 4)) note_word((uint32_t)w);
    if (memcmp(kmem((uint32_t)a), bytes, (size_t)n) == 0) return;  // already there: nothing moves
    memcpy(kmem((uint32_t)a), bytes, (size_t)n);
    // Called once the new bytes are in memory. Cheats rewrite the same code frame after frame, and
    // the equality test above keeps those repeats from getting here.
    for (uint64_t w = a & ~3ull; w < a + (uint64_t)n; w += 4) code_changed((uint32_t)w);
    return;
  }
  memcpy(kmem((uint32_t)a), bytes, (size_t)n);
}

// Comparisons are unsigned. The callers mask both sides to the operation's width first.
bool compare(unsigned c, uint64_t a, uint64_t b) {
  switch (c) {
    case 1: return a > b;
    case 2: return a >= b;
    case 3: return a < b;
    case 4: return a <= b;
    case 5: return a == b;
    case 6: return a != b;
    default: return false;
  }
}

// A 40-bit offset: the first word's low byte gives bits 32-39. A low byte of 0x12 followed by 0x34
// is 0x1200000034.
uint64_t off40(const cheat_op &o) { return (uint64_t)(o.w[0] & 0xFF) << 32 | o.w[1]; }
// An immediate of width 8 is stored with its high word first.
uint64_t imm(const cheat_op &o, int at, int t) { return t == 8 ? (uint64_t)o.w[at] << 32 | o.w[at + 1] : o.w[at]; }

// The memory operands of 0xC0 and 0xFFF (X 0-3): the seventh digit a region or a register, the eighth a
// register or bits 32-35 of the offset in the next word.
uint64_t memory_operand(const cheat_op &o, unsigned x, int width) {
  const uint64_t *r = g_cheat_regs;
  unsigned d7 = digit(o.w[0], 7), d8 = digit(o.w[0], 8);
  // Computed for all forms, so the length is checked: one-word forms have no offset word.
  uint64_t far = (uint64_t)d8 << 32 | (o.nwords > 1 ? o.w[1] : 0);
  switch (x) {
    case 0: return rd(region(d7) + far, width);
    case 1: return rd(region(d7) + r[d8], width);
    case 2: return rd(r[d7] + far, width);
    default: return rd(r[d7] + r[d8], width);
  }
}

// One cheat from its first operation, within the budget.
void run(cheat *c) {
  uint64_t *r = g_cheat_regs;
  // Values left by the cheat that ran before must not reach this one.
  memset(g_cheat_regs, 0, sizeof g_cheat_regs);
  memset(g_saved, 0, sizeof g_saved);
  g_cur = c;
  // Counted in operations, 1048576 for one run of one cheat. It bounds a loop whose body keeps
  // resetting its own counter.
  long budget = 0x100000;
  for (int pc = 0; pc < c->nops;) {
    if (plat_exit_asked()) break;  // the pass ends here and the main loop ends the program
    if (budget-- == 0) {
      log_printf("[cheats] %s: ran too long (a loop that never ends?): stopped for this frame\n", c->name);
      break;
    }
    cheat_op &o = c->ops[pc];
    uint32_t w = o.w[0];
    // The default is to fall through; operations that branch replace next with their skip target.
    int t = (int)digit(w, 2), next = pc + 1;
    switch (o.opcode) {
      case 0x0: wr(region(digit(w, 3)) + off40(o) + r[digit(w, 4)], t, imm(o, 2, t) & mask(t)); break;
      case 0x1: {
        uint64_t a = region(digit(w, 3)) + off40(o) + (digit(w, 5) ? r[digit(w, 6)] : 0);
        // A false condition goes to the first operation of the else part, or past the end of the
        // block when there is no else.
        if (!compare(digit(w, 4), rd(a, t) & mask(t), imm(o, 2, t) & mask(t))) next = o.skip;
        break;
      }
      case 0x2:
        // An end of block does nothing here; its work was done when decode set the targets.
        if (digit(w, 2) == 1) next = o.skip;  // an else reached after the if-part ran
        break;
      case 0x3:
        if (digit(w, 2) == 0) {
          // The counter lives in a register that the body can read and change. A count of 3 runs
          // the body three times, as the end lowers it to 2, 1 and 0. A count of 0 skips the body,
          // and the end's test for zero keeps the counter from wrapping when the body clears it.
          r[digit(w, 4)] = o.w[1];
          if (o.w[1] == 0) next = o.skip;
        } else if (r[digit(w, 4)] != 0 && --r[digit(w, 4)] != 0) {
          next = o.skip;
        }
        break;
      case 0x4: r[digit(w, 4)] = (uint64_t)o.w[1] << 32 | o.w[2]; break;
      case 0x5: {
        unsigned m = digit(w, 3), R = digit(w, 4), i = digit(w, 5), rr = digit(w, 6);
        // The base is the region, the destination register itself, another register, or the region
        // plus a register, for i from 0 to 3.
        uint64_t a = i == 0 ? region(m) + off40(o) : i == 1 ? r[R] + off40(o) : i == 2 ? r[rr] + off40(o) : region(m) + r[rr] + off40(o);
        r[R] = rd(a, t) & mask(t);
        break;
      }
      case 0x6: {
        unsigned R = digit(w, 4), i = digit(w, 5), ofs = digit(w, 6), rr = digit(w, 7);
        wr(r[R] + (ofs ? r[rr] : 0), t, ((uint64_t)o.w[1] << 32 | o.w[2]) & mask(t));
        // Moving the register on by the width lets a loop fill consecutive elements. The store in
        // 0xA can do the same.
        if (i) r[R] += (uint64_t)t;
        break;
      }
      case 0x7: r[digit(w, 4)] = cheats_arith((int)digit(w, 5), t, r[digit(w, 4)], o.w[1]); break;
      case 0x8:
        // All the keys in the mask must be held; further keys do not matter.
        if ((g_cheat_keys & (w & 0x0FFFFFFF)) != (w & 0x0FFFFFFF)) next = o.skip;
        break;
      case 0x9: {
        unsigned c2 = digit(w, 3), R = digit(w, 4), S = digit(w, 5);
        uint64_t b = digit(w, 6) ? imm(o, 1, t) : r[digit(w, 7)];
        // Operands are cut to the width first, so that a right shift does not bring in bits from
        // above it.
        r[R] = cheats_arith((int)c2, t, r[S] & mask(t), b & mask(t));
        break;
      }
      case 0xA: {
        unsigned S = digit(w, 3), R = digit(w, 4), i = digit(w, 5), O = digit(w, 6), x = digit(w, 7), ah = digit(w, 8);
        uint64_t a36 = (uint64_t)ah << 32 | (o.nwords > 1 ? o.w[1] : 0), a = 0;
        switch (O) {
          case 0: a = r[R]; break;
          case 1: a = r[R] + r[x]; break;
          case 2: a = r[R] + a36; break;
          case 3: a = region(x) + r[R]; break;
          case 4: a = region(x) + a36; break;
          case 5: a = region(x) + a36 + r[R]; break;
        }
        wr(a, t, r[S] & mask(t));
        if (i) r[R] += (uint64_t)t;
        break;
      }
      case 0xC0: {
        unsigned tt = digit(w, 3), c2 = digit(w, 4), S = digit(w, 5), X = digit(w, 6);
        uint64_t v = X == 4 ? imm(o, 1, (int)tt) : X == 5 ? r[digit(w, 7)] : memory_operand(o, X, (int)tt);
        if (!compare(c2, r[S] & mask((int)tt), v & mask((int)tt))) next = o.skip;
        break;
      }
      case 0xC1: case 0xC2: {
        unsigned x = o.opcode == 0xC1 ? digit(w, 7) : digit(w, 3);
        // 0xC1 moves one register, with source and destination from its digits, and leaves after
        // the first pass. 0xC2 applies the action to each register whose bit is set: low bits
        // 0x0005 act on registers 0 and 2.
        for (unsigned k = 0; k < 16; k++) {
          unsigned D = k, S = k;
          if (o.opcode == 0xC1) {
            if (k) break;
            D = digit(w, 4), S = digit(w, 6);
          } else if (!((w >> k) & 1)) {
            continue;
          }
          switch (x) {
            case 0: r[D] = g_saved[S]; break;
            case 1: g_saved[D] = r[S]; break;
            case 2: g_saved[D] = 0; break;
            case 3: r[D] = 0; break;
          }
        }
        break;
      }
      case 0xC3: {
        // The top bit of the index picks the direction: 0x03 loads static 3 into the register, and
        // 0x83 stores the register into it.
        unsigned xx = (w >> 4) & 0xFF, x = digit(w, 8);
        if (xx < 0x80) r[x] = g_cheat_statics[xx];
        else g_cheat_statics[xx - 0x80] = r[x];
        break;
      }
      case 0xC4: {
        uint64_t m = (uint64_t)o.w[1] << 32 | o.w[2];
        // The latch is kept in the operation, so it lasts from frame to frame. Releasing a key
        // clears it, which arms the block for the next press. A nonzero third digit runs the block
        // in each frame while the keys are held.
        if ((g_cheat_keys & m) != m) {
          o.latch = 0;
          next = o.skip;
        } else if (digit(w, 3)) {
          o.latch = 1;
        } else if (o.latch) {
          next = o.skip;  // held since an earlier frame: once per press
        } else {
          o.latch = 1;
        }
        break;
      }
      case 0xFF0: case 0xFF1:
        if (LOG_FIRST_TIME()) log_printf("[cheats] %s: pausing / resuming the game is not supported\n", c->name);
        break;
      case 0xFFF: {
        unsigned tt = digit(w, 4), I = digit(w, 5), X = digit(w, 6);
        uint64_t v = X == 4 ? g_cheat_regs[digit(w, 7)] & mask((int)tt) : memory_operand(o, X, (int)tt);
        log_printf("[cheats] %s: log %x: %#llx\n", c->name, I, (unsigned long long)v);
        break;
      }
    }
    pc = next < 0 ? c->nops : next;
  }
  g_cur = nullptr;
}

}  // namespace

uint64_t cheats_arith(int op, int width, uint64_t a, uint64_t b) {
  uint64_t m = mask(width), v = 0;
  // The registers hold the bit patterns of floats, so they are copied into float variables and
  // back, not converted. A result of width 4 leaves the upper half zero.
  if (op >= 10) {
    if (width == 4) {
      float x, y, z = 0;
      uint32_t ax = (uint32_t)a, by = (uint32_t)b;
      memcpy(&x, &ax, 4);
      memcpy(&y, &by, 4);
      z = op == 10 ? x + y : op == 11 ? x - y : op == 12 ? x * y : x / y;
      uint32_t bits;
      memcpy(&bits, &z, 4);
      return bits;
    }
    double x, y, z;
    memcpy(&x, &a, 8);
    memcpy(&y, &b, 8);
    z = op == 10 ? x + y : op == 11 ? x - y : op == 12 ? x * y : x / y;
    memcpy(&v, &z, 8);
    return v;
  }
  switch (op) {
    case 0: v = a + b; break;
    case 1: v = a - b; break;
    case 2: v = a * b; break;
    // Shifting a 64-bit value by 64 or more is undefined in C++. Smaller shifts may still pass the
    // width and are cut by the mask below: 0x80 << 1 at width 1 gives 0.
    case 3: v = b >= 64 ? 0 : a << b; break;  // both shifts by 64 or more give 0
    case 4: v = b >= 64 ? 0 : a >> b; break;
    case 5: v = a & b; break;
    case 6: v = a | b; break;
    case 7: v = ~a; break;
    case 8: v = a ^ b; break;
    case 9: v = a; break;
  }
  return v & m;
}

bool cheats_decode(const char *file, const char *name, bool master, const uint32_t *words, int count, const char *error,
                   bool checking, const char **reason) {
  // Sized for the longest program decode accepts, and shrunk below once the count is known.
  cheat_op *ops = (cheat_op *)malloc(sizeof(cheat_op) * CHEAT_OPS_MAX);
  int nops = 0;
  const char *why = error;
  if (!why && !ops) why = "too many codes";
  // An error handed in by the caller takes precedence, and the words are then not decoded.
  if (!why) why = decode(words, count, ops, &nops);
  if (!why && !checking && g_ncheats.load() >= CHEATS_MAX) why = "too many cheats";
  if (reason) *reason = why;
  // A check ends here: it reports through reason, which may be null, and neither logs nor adds a
  // cheat.
  if (why || checking) {
    if (why && !checking) log_printf("[cheats] %s: [%s]: %s, the cheat is left out\n", file, name, why);
    free(ops);
    return !why;
  }
  cheat *c = new cheat;
  snprintf(c->name, sizeof c->name, "%s", name);
  snprintf(c->file, sizeof c->file, "%s", file);
  c->master = master;
  c->ops = (cheat_op *)realloc(ops, sizeof(cheat_op) * (size_t)(nops ? nops : 1));
  // If shrinking fails, the original buffer is still valid and is kept.
  if (!c->ops) c->ops = ops;
  c->nops = nops;
  c->on.store(1);
  c->applied = 0;
  c->turned_off = 0;
  c->changed = nullptr;
  c->nchanged = c->changed_cap = 0;
  // The pointer is stored before the count is released, so a reader that loads the count with
  // acquire finds a complete cheat behind each index. The count is read and stored in separate
  // steps, so two calls must not add cheats at the same time.
  int n = g_ncheats.load(std::memory_order_relaxed);
  g_cheats[n] = c;
  g_ncheats.store(n + 1, std::memory_order_release);
  return true;
}

// Releases memory and nothing else: the code the cheat changed and its slot in g_cheats are the
// caller's to deal with first.
void cheats_free(cheat *c) {
  free(c->ops);
  free(c->changed);
  delete c;
}

// Restores the words this cheat changed, except those another applied cheat also holds; their
// prior word stays recorded for that one. The applied flags must be up to date, which is why
// cheats_run_all sets them all first. When two cheats sharing a word go off together, the first
// call restores it and the second finds no record.
void cheats_undo(cheat *c) {
  g_cur = nullptr;
  int put_back = 0, kept = 0, n = g_ncheats.load(std::memory_order_acquire);
  for (int i = 0; i < c->nchanged; i++) {
    uint32_t a = c->changed[i];
    bool other = false;
    for (int k = 0; k < n && !other; k++) other = g_cheats[k] != c && g_cheats[k]->applied && holds(g_cheats[k], a);
    if (other) {
      kept++;
      continue;
    }
    for (int k = 0; k < g_norig; k++)
      if (g_orig[k].address == a) {
        if ((uint32_t)rd(a, 4) != g_orig[k].word) {
          // Written directly and not through wr, so that the restored word is not treated as a
          // change by a cheat.
          memcpy(kmem(a), &g_orig[k].word, 4);
          code_changed(a);
          put_back++;
        }
        // The last record fills the hole, as their order does not matter. The next change to this
        // address records its prior word anew.
        g_orig[k] = g_orig[--g_norig];
        break;
      }
  }
  if (put_back && kept) log_printf("[cheats] %s: off, %d word(s) of code put back, %d kept by cheats still on\n", c->name, put_back, kept);
  else if (kept) log_printf("[cheats] %s: off, %d word(s) of code kept by cheats still on\n", c->name, kept);
  else if (put_back) log_printf("[cheats] %s: off, %d word(s) of code put back\n", c->name, put_back);
  else log_printf("[cheats] %s: off\n", c->name);
  // The list starts empty again, so turning the cheat back on records its words afresh.
  c->nchanged = 0;
  c->turned_off = 0;
}

void cheats_run_all() {
  // The start-up run stands for the frames presented so far: the main loop's passes run the cheats again
  // once the next frame is presented, not before.
  g_last_frame = __atomic_load_n(&g_present_count, __ATOMIC_ACQUIRE);
  int n = g_ncheats.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++) {
    cheat *c = g_cheats[i];
    // A master cheat runs whatever its switch says.
    if (c->master || c->on.load()) {
      // Cheats already on before the first presented frame are not announced.
      if (!c->applied && __atomic_load_n(&g_present_count, __ATOMIC_ACQUIRE) > 0)
        log_printf("[cheats] %s: on\n", c->name);
      c->applied = 1;
    } else {
      // Marks the step from on to off. The undo waits until all flags are settled and happens
      // before any cheat runs.
      if (c->applied) c->turned_off = 1;
      c->applied = 0;
    }
  }
  for (int i = 0; i < n; i++)
    if (g_cheats[i]->turned_off) cheats_undo(g_cheats[i]);
  // The first pass runs the masters and the second the rest, each in the order of g_cheats.
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < n; i++)
      if (g_cheats[i]->applied && g_cheats[i]->master == (pass == 0)) {
        if (plat_exit_asked()) {
          log_printf("[cheats] the program is asked to end: the cheats stop for this frame\n");
          return;
        }
        run(g_cheats[i]);
      }
}

// Puts the two sticks behind the 16 button bits, four bits per stick in the order negative x,
// positive y, positive x, negative y. Sticks of {-20000, 0, 0, 17000} set bits 16 and 21. A
// diagonal sets two bits, and a value of exactly 16384 sets none.
uint64_t cheats_keys(uint64_t buttons, const int32_t s[4]) {
  uint64_t k = buttons & 0xFFFF;
  const int t = 16384;
  for (int stick = 0; stick < 2; stick++) {
    int32_t x = s[2 * stick], y = s[2 * stick + 1];
    int base = 16 + 4 * stick;
    if (x < -t) k |= 1ull << base;
    if (y > t) k |= 1ull << (base + 1);
    if (x > t) k |= 1ull << (base + 2);
    if (y < -t) k |= 1ull << (base + 3);
  }
  return k;
}

void cheats_frame() {
  if (g_ncheats.load(std::memory_order_acquire) == 0) return;
  uint64_t frame = __atomic_load_n(&g_present_count, __ATOMIC_ACQUIRE);
  // The main loop can pass here several times per frame; latches and counters must advance once
  // for each frame presented.
  if (frame == g_last_frame) return;
  std::unique_lock<std::mutex> l(cheats_mu, std::try_to_lock);
  // Giving up instead of waiting keeps the main loop moving. The frame is not yet marked as done,
  // so a later call in the same frame tries again.
  if (!l.owns_lock()) return;  // the settings panel is reading the folder again
  g_last_frame = frame;
  uint64_t buttons = 0;
  int32_t sticks[4] = {0, 0, 0, 0};
  input_get(&buttons, sticks);
  // Sampled once before the run, so that all cheats in a frame see the same keys.
  g_cheat_keys = cheats_keys(buttons, sticks);
  cheats_run_all();
}
