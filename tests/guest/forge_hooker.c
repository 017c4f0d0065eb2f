/* The test title's second Forge plugin: from its forge_onInit it hooks a title function twice (the chain
   runs the newer detour, the older, then the function), hooks another 4 bytes into it (the function then
   runs in the interpreter), hooks its own code, makes a context hook that the title calls on two threads
   (its detour reads the context and a thread-local variable), patches an entry jump over a title function
   (whose replacement disables the patch again), and calls the title sdk's nn::os mutex and light-event
   functions through the API. What it sees goes into the title's title_forge_hooks words. */
struct forge_hook {
  unsigned target, detour, trampoline, context, slot;
  unsigned char has_context, pad[3];
};
_Static_assert(sizeof(struct forge_hook) == 24, "the host's hook record");
_Static_assert(__builtin_offsetof(struct forge_hook, has_context) == 20, "the host's hook record");
struct forge_patch {
  unsigned address, length, bytes, old;
  unsigned char applied, pad[3];
};
_Static_assert(sizeof(struct forge_patch) == 20, "the host's patch record");

extern struct forge_hook forge_hook_create(unsigned target, unsigned detour, unsigned *trampoline);
extern struct forge_hook forge_hook_createWithContext(unsigned target, unsigned detour, unsigned *trampoline,
                                                      unsigned context);
extern int forge_hook_updateContext(struct forge_hook *hook, unsigned context);
extern unsigned forge_hook_getContext(void);
extern struct forge_patch forge_patch_create(unsigned address, const void *bytes, unsigned length, unsigned char now);
extern void forge_patch_disable(struct forge_patch *patch);
extern int forge_nnosInitializeMutex(unsigned *mutex, int recursive);
extern int forge_nnosLockMutex(unsigned *mutex);
extern int forge_nnosUnlockMutex(unsigned *mutex);
extern void forge_nnosInitializeLightEvent(unsigned *event, int signaled, int mode);
extern void forge_nnosSignalLightEvent(unsigned *event);
extern int forge_nnosTryWaitLightEvent(unsigned *event);
extern unsigned forge_nnosTimedWaitLightEvent(unsigned *event, long long span);

extern unsigned title_hook_twice(unsigned x), title_hook_inner(unsigned x), title_ctx_target(unsigned index);
extern unsigned title_forge_patched(void);
extern unsigned title_forge_hooks[32];

void forge_onLoad(unsigned char *info) {
  static const char name[] = "Hooking Plugin";
  info[0] = 2, info[1] = 0, info[2] = 0, info[3] = 0;
  for (int i = 0; i < (int)sizeof name; i++) info[6 + i] = (unsigned char)name[i];
}

static unsigned (*tramp1)(unsigned), (*tramp2)(unsigned), (*tramp_inner)(unsigned), (*tramp_own)(unsigned);
static unsigned detour1(unsigned x) { return tramp1(x * 10 + 1); }
static unsigned detour2(unsigned x) { return tramp2(x * 10 + 2); }
static unsigned inner_detour(unsigned x) { return tramp_inner(x + 100); }

__attribute__((noinline)) unsigned hooker_own(unsigned x) { return x + 1000; }
static unsigned own_detour(unsigned x) { return tramp_own(x) + 1; }

static struct forge_hook ctx_hook;
static __thread unsigned tls_calls;
/* title_forge_hooks[8 + 3 * index]: the context, the thread's variable's address, its count */
static unsigned ctx_detour(unsigned index) {
  tls_calls++;
  title_forge_hooks[8 + 3 * index] = forge_hook_getContext();
  title_forge_hooks[9 + 3 * index] = (unsigned)&tls_calls;
  title_forge_hooks[10 + 3 * index] = tls_calls;
  if (index == 0) forge_hook_updateContext(&ctx_hook, 43);
  return 0;
}

static struct forge_patch patch;
static unsigned jump[2];
static unsigned patched_replacement(void) {
  forge_patch_disable(&patch);
  return 2;
}

void forge_onInit(void) {
  forge_hook_create((unsigned)title_hook_twice, (unsigned)detour1, (unsigned *)&tramp1);
  forge_hook_create((unsigned)title_hook_twice, (unsigned)detour2, (unsigned *)&tramp2);
  forge_hook_create((unsigned)title_hook_inner + 4, (unsigned)inner_detour, (unsigned *)&tramp_inner);
  forge_hook_create((unsigned)hooker_own, (unsigned)own_detour, (unsigned *)&tramp_own);
  unsigned (*volatile own)(unsigned) = hooker_own;
  title_forge_hooks[1] = own(1);
  ctx_hook = forge_hook_createWithContext((unsigned)title_ctx_target, (unsigned)ctx_detour, 0, 42);
  title_forge_hooks[2] = ctx_hook.slot != 0 && ctx_hook.has_context == 1;
  jump[0] = 0xE51FF004u, jump[1] = (unsigned)patched_replacement;
  patch = forge_patch_create((unsigned)title_forge_patched, jump, 8, 1);
  title_forge_hooks[3] = patch.applied;
  unsigned mutex[2] = {7, 7}, event[2] = {7, 7};
  title_forge_hooks[4] = (unsigned)forge_nnosInitializeMutex(mutex, 1);                                 /* 11 */
  unsigned first = (unsigned)forge_nnosLockMutex(mutex), second = (unsigned)forge_nnosLockMutex(mutex);
  title_forge_hooks[5] = (first * 10 + second) * 1000 + (unsigned)forge_nnosUnlockMutex(mutex); /* 12101 */
  forge_nnosInitializeLightEvent(event, 0, 1);
  unsigned before = (unsigned)forge_nnosTryWaitLightEvent(event);
  forge_nnosSignalLightEvent(event);
  unsigned signaled = (unsigned)forge_nnosTryWaitLightEvent(event), cleared = (unsigned)forge_nnosTryWaitLightEvent(event);
  title_forge_hooks[6] = before * 100 + signaled * 10 + cleared; /* 10 */
  title_forge_hooks[7] = forge_nnosTimedWaitLightEvent(event, 0x1122334455667788ll);                   /* 0x444444cc */
  title_forge_hooks[0] = 1;
}
