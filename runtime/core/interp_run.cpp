// The interpreter's code ranges, its per-thread cache of pre-decoded blocks and the run loop with its
// exit rules: returns to the entry lr, calls and jumps out through the dispatcher.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/exit.h"
#include "core/interp_deps.h"
#include "core/interp_handlers.h"
#include "core/interp_internal.h"
#include "core/interp_watch.h"
#include "shell/log.h"

// The flag words are four adjacent 32-bit stores; packing them into one vector store costs more than it
// saves and defeats the store forwarding of the next condition test.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

// Every interpreted instruction stores both: the local-exec model makes each store one instruction
// (the runtime is linked into the executable, never into a shared object).
__attribute__((tls_model("local-exec"))) thread_local uint32_t g_ip_pc;
__attribute__((tls_model("local-exec"))) thread_local uint32_t g_ip_last;
thread_local guest_cpu *g_ip_cpu;

// ---- Code ranges ----

enum { MAX_RANGES = 512 };
struct code_range {
  std::atomic<uint32_t> first, end;
};
static code_range ranges[MAX_RANGES];
static std::atomic<uint32_t> nranges;
static std::atomic<uint32_t> owns_last;  // a hint only, checked before use
static std::mutex range_lock;

int interp_try_add_range(uint32_t first, uint32_t end) {
  // Ranges come from the debug channel, cheats and plugins; an empty or reversed one would be a no-op
  // at best and is refused rather than stored.
  if (end <= first) {
    log_printf("[interp] code range %08x-%08x refused (empty)\n", first, end);
    return 1;
  }
  std::lock_guard<std::mutex> hold(range_lock);
  uint32_t n = nranges.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t f = ranges[i].first.load(std::memory_order_relaxed), e = ranges[i].end.load(std::memory_order_relaxed);
    if (e >= first && f <= end) {
      if (first < f) ranges[i].first.store(first, std::memory_order_release);
      if (end > e) ranges[i].end.store(end, std::memory_order_release);
      return 1;
    }
  }
  if (n == MAX_RANGES) return 0;
  ranges[n].first.store(first, std::memory_order_relaxed);
  ranges[n].end.store(end, std::memory_order_relaxed);
  nranges.store(n + 1, std::memory_order_release);
  return 1;
}

void interp_add_range(uint32_t first, uint32_t end) {
  if (interp_try_add_range(first, end)) return;
  log_printf("FATAL: interp: too many code ranges\n");
  rt_fatal_trace();
}

static inline bool range_has(uint32_t i, uint32_t a) {
  return a >= ranges[i].first.load(std::memory_order_acquire) && a < ranges[i].end.load(std::memory_order_acquire);
}

static inline bool owns(uint32_t a) {
  uint32_t n = nranges.load(std::memory_order_acquire);
  uint32_t h = owns_last.load(std::memory_order_relaxed);
  if (h < n && range_has(h, a)) return true;
  for (uint32_t i = 0; i < n; i++) {
    if (range_has(i, a)) {
      owns_last.store(i, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

int interp_owns(uint32_t address) { return owns(address) ? 1 : 0; }

// ---- Guest address checks ----

void bad_access(uint32_t address, uint32_t size, int is_write) {
  if (!g_ip_pc) return;
  const char *reason;
  if (address < 0x10000) {
    reason = "null page";
  } else {
    if (address >= 0x8000000u && address - 0x8000000u < kernel_heap_size()) return;
    if (kernel_mapped(address, 1)) return;
    reason = "float bit pattern used as an address";
  }
  forge_guest_fault(g_ip_pc, address, (int)size, is_write, reason);
}

// The table of ip_unusual1: the 64 KiB pieces holding suspicious addresses, and the last one.
static constexpr std::array<uint8_t, 65536> unusual_pieces() {
  std::array<uint8_t, 65536> t{};
  for (uint32_t k = 0; k < 65536; k++) t[k] = ip_suspicious(k << 16) || k == 0xFFFF;
  return t;
}
alignas(64) constinit const std::array<uint8_t, 65536> ip_unusual_tab = unusual_pieces();

// ---- Code words ----

static inline bool hook_bit(uint32_t a) {
  return (__atomic_load_n(&g_fnhook[a >> 5], __ATOMIC_RELAXED) >> ((a >> 2) & 7)) & 1;
}

uint32_t code_word(uint32_t address) {
  uint32_t w;
  bool have = false;
  if (address >= 4 && address < 0x3000000u && (hook_bit(address) || hook_bit(address - 4)))
    have = fnhook_entry_word(address, &w) != 0;
  if (!have) w = ip_rd(address, 4);
  mods_code_word(address, &w);
  return w;
}

static inline uint32_t mem_word(uint32_t a) {
  uint32_t w;
  memcpy(&w, g_guest_base + a, 4);
  return w;
}

// ---- Block cache ----

enum { TABLE_SLOTS = 4096, ARENA_RECORDS = 65536, MAX_OPS = 32 };

struct block_hdr {
  uint32_t address;
  uint32_t nops;
  uint32_t link_target[2];
  block_hdr *link[2];
};
static_assert(sizeof(block_hdr) == sizeof(interp_op));

struct block_cache {
  uint32_t stamp;
  uint32_t epoch;
  uint64_t fill;
  block_hdr *table[TABLE_SLOTS];
  alignas(32) interp_op arena[ARENA_RECORDS];
};

// The cache goes with its thread: the destructor of this owner frees it when the host thread ends.
struct cache_owner {
  block_cache *cache = nullptr;
  ~cache_owner() { free(cache); }
};
static thread_local cache_owner t_blocks;

void interp_thread_end() {
  free(t_blocks.cache);
  t_blocks.cache = nullptr;
}

static inline uint32_t code_gen() { return __atomic_load_n(&g_code_gen, __ATOMIC_ACQUIRE); }

static void flush(block_cache *bc) {
  memset(bc->table, 0, sizeof bc->table);
  bc->fill = 0;
  bc->epoch++;
}

static block_cache *get_cache() {
  block_cache *bc = t_blocks.cache;
  if (__builtin_expect(bc != nullptr, 1)) return bc;
  bc = (block_cache *)calloc(1, sizeof(block_cache));
  if (!bc) {
    log_printf("FATAL: interp: no memory for the block cache\n");
    rt_fatal_trace();
  }
  bc->stamp = code_gen();
  t_blocks.cache = bc;
  return bc;
}

static block_hdr *block_build(block_cache *bc, uint32_t address) {
  if (bc->fill + 1 + MAX_OPS > ARENA_RECORDS) flush(bc);
  block_hdr *b = (block_hdr *)(void *)&bc->arena[bc->fill];
  interp_op *ops = &bc->arena[bc->fill + 1];
  uint32_t n = 0, a = address;
  for (;;) {
    bool ends = false;
    decode_op(&ops[n], code_word(a), &ends);
    ops[n].mem_word = mem_word(a);
    ops[n].index = (uint8_t)n;
    // A loop onto the block's own first op needs neither its links nor the alignment test.
    if (ops[n].fast == IP_FAST_op_b && a + 8 + (uint32_t)ops[n].imm == address)
      ops[n].step = (uint16_t)(ops[n].cond == 14 ? IP_STEP_LOOP : IP_STEP_BLOOP + ops[n].cond);
    n++;
    if (ends || n == MAX_OPS) break;
    a += 4;
    if (a == 0 || !owns(a)) break;
  }
  ops[n - 1].step = (uint16_t)(ops[n - 1].step + IP_STEP_END);  // the end step of its kind
  b->address = address;
  b->nops = n;
  b->link_target[0] = b->link_target[1] = 0;
  b->link[0] = b->link[1] = nullptr;
  bc->fill += 1 + n;
  bc->table[(address >> 2) & (TABLE_SLOTS - 1)] = b;
  return b;
}

static block_hdr *block_for(block_cache *bc, uint32_t address) {
  uint32_t gen = code_gen();
  if (bc->stamp != gen) {
    flush(bc);
    bc->stamp = gen;
  }
  block_hdr *b = bc->table[(address >> 2) & (TABLE_SLOTS - 1)];
  if (!b || b->address != address) b = block_build(bc, address);
  return b;
}

static inline interp_op *ops_of(block_hdr *b) { return (interp_op *)(void *)(b + 1); }
static inline block_hdr *block_of(const interp_op *o) { return (block_hdr *)(void *)(o - o->index) - 1; }

// ---- Threaded execution of a block ----

// What the ops share while they run, and how the run left the blocks.
struct ip_run {
  uint8_t *base;
  block_cache *bc;
  uint32_t entry_lr;
  uint32_t epoch;         // the cache's epoch when the run loop entered the first block
  uint32_t stamp;         // and its code generation stamp
  uint64_t limit;         // the count at which chaining returns to the run loop
  int call;               // the call flag of the handler contract
  int changed;            // the code at exit_a changed: rebuild the block there
  uint64_t count;         // instructions executed or skipped
  const interp_op *exit_op;
  uint32_t exit_a;        // address of the op that left the blocks
};

// The last op of a block that may run before the entry lr: a fall-through onto the entry lr leaves the
// block, so the op before that address is the last one (otherwise the block's own last op).
static inline const interp_op *last_op(const block_hdr *b, const interp_op *first, uint32_t entry_lr) {
  uint32_t d = entry_lr - 4 - b->address;
  if (!(d & 3) && d / 4 < b->nops) return first + d / 4;
  return first + b->nops - 1;
}
// The block's own last op carries the end in its step (see block_build); a block that holds the
// instruction before the entry lr somewhere else runs one op at a time (run_careful).
static inline bool ends_early(const block_hdr *b, uint32_t entry_lr) {
  uint32_t d = entry_lr - 4 - b->address;
  return !(d & 3) && d / 4 + 1 < b->nops;
}

// One step function per specialised handler, and one for the others, each in two kinds: E false for
// an op inside its block, E true for the block's last op (IP_STEP_END further in the table). Each runs
// its op, then the per-op tests of the next op (pc slots, code-change test, condition) and passes
// straight on to that op's step function through a tail call; after the last op it goes on as a branch
// to the following address would. A taken branch follows the block's chain links itself; everything
// else that leaves a block returns to the run loop with the next address. At most 32 ops a block and a
// budget of chained blocks bound the depth even where the compiler makes no tail call.
typedef uint32_t (*op_step)(guest_cpu *c, const interp_op *o, uint32_t a, ip_run *r, uint8_t *base);
extern const op_step step_at[];
// The pc slot and the guest window's base travel in registers from step to step.
#define STEP_PARAMS guest_cpu *c, const interp_op *o, uint32_t a, ip_run *r, uint8_t *base
#define STEP_ARGS c, o, a, r, base
enum { CHAIN_BUDGET = 256 };  // instructions run by chaining before the run loop takes over again

static inline uint32_t leave(const interp_op *o, uint32_t a, ip_run *r, uint32_t next) {
  r->count += o->index + 1u;
  r->exit_op = o;
  r->exit_a = a;
  return next;
}

// An op whose code word changed since its block was built: not run, the run loop rebuilds from it.
__attribute__((always_inline)) static inline uint32_t code_changed(const interp_op *o, uint32_t a, ip_run *r) {
  r->count += o->index;
  r->changed = 1;
  r->exit_op = o;
  r->exit_a = a;
  return a;
}

__attribute__((always_inline)) static inline uint32_t dispatch(STEP_PARAMS) {
  g_ip_last = g_ip_pc = a;
  uint32_t now;
  memcpy(&now, base + a, 4);
  if (__builtin_expect(now != o->mem_word, 0)) return code_changed(o, a, r);
  return step_at[o->step](STEP_ARGS);  // a conditional op's step tests its condition first
}

__attribute__((noinline)) static uint32_t branch_to(guest_cpu *c, const interp_op *o, uint32_t a, ip_run *r,
                                                   uint32_t next);

// On to the next op; after the block's last op, on to the block that follows it (as a branch would).
template <bool E> static inline uint32_t straight(STEP_PARAMS) {
  if (E) return branch_to(c, o, a, r, a + 4);
  return dispatch(c, o + 1, a + 4, r, base);
}

// The condition steps: the flag words hold exactly 0 or 1, so each condition of cond_tab is a direct
// test of them. A failed condition goes on to the next op.
#define COND_STEP(k, test)                                                                 \
  template <bool E> static uint32_t step_cond_##k(STEP_PARAMS) {                           \
    if (!(test)) return straight<E>(STEP_ARGS);                                            \
    return step_at[o->fast + (E ? IP_STEP_END : 0)](STEP_ARGS);                            \
  }
// Whether chaining must stop: a flush, a new code generation or a watch, in one test. While the epoch
// holds, the cache's stamp is the one the run loop copied into the run.
static inline bool chain_stopped(const ip_run *r) {
  if (__builtin_expect(r->bc->epoch != r->epoch, 0)) return true;
  if (__builtin_expect(r->stamp != code_gen(), 0)) return true;
  return __builtin_expect(__atomic_load_n(&g_interp_watching, __ATOMIC_RELAXED) != 0, 0);
}

// A B back to the start of its own block: the same block again, with the same last op, under the rules
// of branch_to (its target is aligned by construction).
[[gnu::cold, gnu::noinline]] static uint32_t leave_loop(const interp_op *o, uint32_t a, ip_run *r) {
  return leave(o, a, r, a + 8 + (uint32_t)o->imm);
}
static inline uint32_t loop_to_start(guest_cpu *c, const interp_op *o, uint32_t a, ip_run *r, uint8_t *base) {
  uint64_t count = r->count + o->index + 1u;
  if (__builtin_expect(count >= r->limit, 0)) return leave_loop(o, a, r);
  if (__builtin_expect(chain_stopped(r), 0)) return leave_loop(o, a, r);
  uint32_t next = a + 8 + (uint32_t)o->imm;
  if (__builtin_expect(next == r->entry_lr, 0)) return leave_loop(o, a, r);
  r->count = count;
  return dispatch(c, o - o->index, next, r, base);
}
template <bool E> static uint32_t step_loop(STEP_PARAMS) { return loop_to_start(STEP_ARGS); }

// A conditional B tests its condition and branches in the same step.
#define BCOND_STEP(k, test)                                                              \
  template <bool E> static uint32_t step_bcond_##k(STEP_PARAMS) {                        \
    if (!(test)) return straight<E>(STEP_ARGS);                                          \
    return branch_to(c, o, a, r, a + 8 + (uint32_t)o->imm);                              \
  }                                                                                      \
  template <bool E> static uint32_t step_bloop_##k(STEP_PARAMS) {                        \
    if (!(test)) return straight<E>(STEP_ARGS);                                          \
    return loop_to_start(STEP_ARGS);                                                     \
  }
#define ALL_CONDITIONS(S)                                                                            \
  S(0, c->z) S(1, !c->z) S(2, c->c) S(3, !c->c) S(4, c->n) S(5, !c->n) S(6, c->v) S(7, !c->v)        \
  S(8, c->c && !c->z) S(9, !c->c || c->z) S(10, c->n == c->v) S(11, c->n != c->v)                    \
  S(12, !c->z && c->n == c->v) S(13, c->z || c->n != c->v)
ALL_CONDITIONS(COND_STEP)
ALL_CONDITIONS(BCOND_STEP)
#undef COND_STEP
#undef BCOND_STEP
#undef ALL_CONDITIONS

// Leaving a block without a call: continue in the linked block when the run loop would chain to it at
// once (not the entry lr, aligned, no flush, same code generation, no watch); otherwise return to the loop.
[[gnu::cold, gnu::noinline]] static uint32_t leave_at(const interp_op *o, uint32_t a, ip_run *r, uint32_t next) {
  return leave(o, a, r, next);
}
static uint32_t branch_to(guest_cpu *c, const interp_op *o, uint32_t a, ip_run *r,
                                                   uint32_t next) {
  uint64_t count = r->count + o->index + 1u;
  if (__builtin_expect(next == r->entry_lr || (next & 3) || count >= r->limit, 0)) return leave_at(o, a, r, next);
  if (chain_stopped(r)) return leave_at(o, a, r, next);
  // A loop back to the start of its own block: the same block again.
  if (next == a - 4u * o->index) {
    r->count = count;
    return dispatch(c, o - o->index, next, r, r->base);
  }
  block_hdr *b = block_of(o), *t;
  if (b->link[0] && b->link_target[0] == next) t = b->link[0];
  else if (b->link[1] && b->link_target[1] == next) t = b->link[1];
  else return leave_at(o, a, r, next);
  if (ends_early(t, r->entry_lr)) return leave_at(o, a, r, next);  // the run loop takes it op by op
  r->count = count;
  return dispatch(c, ops_of(t), next, r, r->base);
}

template <bool E> static uint32_t step_general(STEP_PARAMS) {
  uint32_t next = o->handler(c, o, a, &r->call);
  if (next != a + 4 || r->call) return leave(o, a, r, next);
  return straight<E>(STEP_ARGS);
}

// Only these specialised handlers can leave the straight line; the others always return the address + 4
// and never set the call flag, so their ops go on to the next one without the exit tests.
static constexpr bool fast_may_branch(int number) {
  return number == IP_FAST_op_b || number == IP_FAST_op_bl || number == IP_FAST_op_bx || number == IP_FAST_op_blx ||
         number == IP_FAST_op_ldm_pc;
}

// B never sets the call flag and always leaves its block.
template <bool E> static uint32_t step_op_b(STEP_PARAMS) {
  (void)base;
  return branch_to(c, o, a, r, a + 8 + (uint32_t)o->imm);
}
#define FAST_STEP(h)                                                                  \
  template <bool E> static uint32_t step_##h(STEP_PARAMS) {                          \
    uint32_t next = ip_handlers::h(c, o, a, &r->call);                                \
    if (fast_may_branch(IP_FAST_##h) && (next != a + 4 || r->call)) {                 \
      if (r->call) return leave(o, a, r, next);                                       \
      return branch_to(c, o, a, r, next);                                             \
    }                                                                                 \
    return straight<E>(STEP_ARGS);                                                    \
  }
IP_OTHER_LIST(FAST_STEP)
#undef FAST_STEP

// The simple transfers: an unusual address goes through the checked handler, the rest straight to memory.
#define MEM_STEP(h)                                                                   \
  template <bool E> static uint32_t step_##h(STEP_PARAMS) {                          \
    uint32_t ea = ip_handlers::h##_ea(c, o, a);                                       \
    if (__builtin_expect(ip_unusual(ea, ip_handlers::h##_size), 0)) return step_general<E>(STEP_ARGS); \
    ip_handlers::h##_do<true>(c, o, ea, base);                                        \
    return straight<E>(STEP_ARGS);                                                    \
  }
IP_MEM_LIST(MEM_STEP)
#undef MEM_STEP

#define STEP_ROWS(E)                                                                                       \
  step_general<E>, IP_FAST_LIST(FAST_ROW) step_cond_0<E>, step_cond_1<E>, step_cond_2<E>, step_cond_3<E>,     \
      step_cond_4<E>, step_cond_5<E>, step_cond_6<E>, step_cond_7<E>, step_cond_8<E>, step_cond_9<E>,          \
      step_cond_10<E>, step_cond_11<E>, step_cond_12<E>, step_cond_13<E>, step_bcond_0<E>, step_bcond_1<E>,    \
      step_bcond_2<E>, step_bcond_3<E>, step_bcond_4<E>, step_bcond_5<E>, step_bcond_6<E>, step_bcond_7<E>,    \
      step_bcond_8<E>, step_bcond_9<E>, step_bcond_10<E>, step_bcond_11<E>, step_bcond_12<E>,                 \
      step_bcond_13<E>, step_loop<E>, step_bloop_0<E>, step_bloop_1<E>, step_bloop_2<E>, step_bloop_3<E>,      \
      step_bloop_4<E>, step_bloop_5<E>, step_bloop_6<E>, step_bloop_7<E>, step_bloop_8<E>, step_bloop_9<E>,    \
      step_bloop_10<E>, step_bloop_11<E>, step_bloop_12<E>, step_bloop_13<E>,
#define FAST_ROW(h) step_##h<false>,
const op_step step_at[] = {STEP_ROWS(false)
#undef FAST_ROW
#define FAST_ROW(h) step_##h<true>,
                           STEP_ROWS(true)};
#undef FAST_ROW
#undef STEP_ROWS
static_assert(sizeof step_at / sizeof step_at[0] == 2 * IP_STEP_END);

// A block that holds the instruction before the entry lr other than as its last op, one op at a time
// through the handlers, under the same per-op rules as the steps: falling through onto the entry lr
// leaves the block there.
static uint32_t run_careful(guest_cpu *c, block_hdr *b, ip_run *r) {
  const interp_op *first = ops_of(b), *last = last_op(b, first, r->entry_lr);
  uint32_t a = b->address;
  for (const interp_op *o = first;; o++, a += 4) {
    g_ip_last = g_ip_pc = a;
    if (mem_word(a) != o->mem_word) return code_changed(o, a, r);
    uint32_t next = a + 4;
    if (o->cond == 14 || ((cond_tab[o->cond] >> cond_flags(c)) & 1)) next = o->handler(c, o, a, &r->call);
    if (next != a + 4 || r->call || o == last) return leave(o, a, r, next);
  }
}

static inline uint32_t enter(guest_cpu *c, block_hdr *b, ip_run *r) {
  if (__builtin_expect(ends_early(b, r->entry_lr), 0)) return run_careful(c, b, r);
  return dispatch(c, ops_of(b), b->address, r, r->base);
}

// ---- Run loop ----

static void run_inner(guest_cpu *ctx) {
  g_ip_cpu = ctx;
  const uint32_t entry_lr = ctx->r[14], entry_sp = ctx->r[13];
  uint32_t pc = ctx->target;
  block_cache *bc = get_cache();
  block_hdr *cur = nullptr;
  ip_run run;
  // The window base stays put for the whole run.
  run.base = g_guest_base;
  run.bc = bc;
  run.entry_lr = entry_lr;
  run.count = 0;
  // Where an unaligned pc came from: the entry address itself, or the instruction of this run that left
  // through the dispatcher (g_ip_last may still name an earlier run's instruction).
  uint32_t came_from = pc;
  for (;;) {
    if (__builtin_expect(pc & 3, 0)) rt_thumb(ctx, came_from);  // never decode at an unaligned address
    uint32_t a, next;
    int call = 0;
    block_hdr *blk = nullptr;
    bool may_chain = false;
    if (__builtin_expect(interp_watching(), 0)) {  // one instruction at a time, no blocks
      a = pc;
      next = step_watched(ctx, pc, &call);
      run.count++;
      cur = nullptr;
    } else {
      if (!cur) cur = block_for(bc, pc);
      run.epoch = bc->epoch;
      run.stamp = bc->stamp;
      run.limit = run.count + CHAIN_BUDGET;
      run.call = 0;
      run.changed = 0;
      next = enter(ctx, cur, &run);
      while (__builtin_expect(run.changed, 0)) {  // the code changed since the block was built
        run.changed = 0;
        cur = block_build(bc, run.exit_a);
        next = enter(ctx, cur, &run);
      }
      blk = block_of(run.exit_op);
      a = run.exit_a;
      call = run.call;
      may_chain = bc->epoch == run.epoch;
    }
    if (next == entry_lr && !call && ctx->r[13] >= entry_sp) break;
    // An unaligned target inside a range would be decoded at an unaligned address: stop it as a switch
    // to Thumb. Outside the ranges the dispatcher makes its own stop.
    if (__builtin_expect(next & 3, 0) && owns(next & ~3u)) rt_thumb(ctx, a);
    if (may_chain && bc->stamp == code_gen()) {
      if (blk->link[0] && blk->link_target[0] == next) { cur = blk->link[0]; pc = next; continue; }
      if (blk->link[1] && blk->link_target[1] == next) { cur = blk->link[1]; pc = next; continue; }
    }
    if (owns(next)) {
      cur = nullptr;
      if (may_chain) {
        uint32_t before = bc->epoch;
        block_hdr *t = block_for(bc, next);
        if (bc->epoch == before) {
          int k = blk->link[0] ? 1 : 0;
          blk->link_target[k] = next;
          blk->link[k] = t;
        }
        cur = t;
      }
      pc = next;
      continue;
    }
    cur = nullptr;
    if (call) {  // a call out: the callee returns here, and execution resumes after the call
      ctx->target = next;
      g_ip_pc = 0;
      rt_dispatch(ctx);
      g_ip_cpu = ctx;
      pc = a + 4;
      continue;
    }
    if (next == entry_lr) break;
    uint32_t lr = ctx->r[14];
    ctx->target = next;
    g_ip_pc = 0;
    rt_dispatch(ctx);
    g_ip_cpu = ctx;
    if (lr == entry_lr || !owns(lr)) break;
    came_from = a;
    pc = lr;
  }
  // Another thread may be deciding the statistics at the same moment: the flag is read atomically.
  if (__atomic_load_n(&stats_on, __ATOMIC_RELAXED) == 1) t_ip_instructions += run.count;
}

void interp_run(guest_cpu *ctx) {
  if (interp_stats_enabled()) interp_stats_run(ctx, run_inner);
  else run_inner(ctx);
  g_ip_pc = 0;
}
