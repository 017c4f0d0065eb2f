/* A Forge test plugin. FP_VARIANT picks what its forge_onLoad says (0: version 2.0 "Test Plugin",
   1: 1.9, 2: 2.1, 3: 3.0, 4: "Lag Compensation", 5: "High Frame Rate Fixes", 6: a 70-character name,
   7: no forge_onLoad at all, 8: 257 initializers); variant 0 also has a misaligned initializer. Its DT_INIT walks the init array
   itself, as some C runtimes do; its counters tell the host's tests what ran. */
#ifndef FP_VARIANT
#define FP_VARIANT 0
#endif

extern void forge_log(int level, const char *format, ...);
extern unsigned forge_singleton_getInstanceByName(const char *name);
extern unsigned forge_singleton_getInstanceById(unsigned id);

int fp_frames, fp_inits, fp_dt_inits, fp_init_calls, fp_loads;
unsigned fp_value_bits, fp_by_name, fp_by_id;
unsigned fp_class_id; /* set by the test before the first frame */

static void fp_ctor(void) { fp_inits++; }
__attribute__((section(".init_array"), used)) static void (*const fp_ctor_entry)(void) = fp_ctor;

#if FP_VARIANT == 8
#define FP_E4 fp_ctor, fp_ctor, fp_ctor, fp_ctor
#define FP_E16 FP_E4, FP_E4, FP_E4, FP_E4
#define FP_E64 FP_E16, FP_E16, FP_E16, FP_E16
__attribute__((section(".init_array"), used)) static void (*const fp_many[256])(void) = {FP_E64, FP_E64, FP_E64, FP_E64};
#endif
#if FP_VARIANT == 0
/* an entry 2 bytes into a function: not an ARM function's start */
__attribute__((section(".init_array"), used)) static const char *const fp_odd = (const char *)fp_ctor + 2;
#endif

extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
void fp_dt_init(void) {
  fp_dt_inits++;
  for (void (**f)(void) = __init_array_start; f < __init_array_end; f++)
    if (((unsigned)*f & 3) == 0) (*f)();
}

#if FP_VARIANT != 7
void forge_onLoad(unsigned char *info) {
  static const unsigned short versions[][2] = {{2, 0}, {1, 9}, {2, 1}, {3, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}};
  static const char *const names[] = {"Test Plugin", "Old Plugin", "Newer Plugin", "Future Plugin", "Lag Compensation",
                                      "High Frame Rate Fixes",
                                      "A plugin whose display name is seventy characters long, more than 63..",
                                      "", "Many Inits"};
  fp_loads++;
  info[0] = (unsigned char)versions[FP_VARIANT][0];
  info[1] = 0;
  info[2] = (unsigned char)versions[FP_VARIANT][1];
  info[3] = 0;
  const char *n = names[FP_VARIANT];
  int i = 0;
  for (; n[i] && i < 66; i++) info[6 + i] = (unsigned char)n[i];
  if (i < 66) info[6 + i] = 0;
}
#endif

void forge_onInit(void) {
  fp_init_calls++;
  forge_log(1, "init variant %d", FP_VARIANT);
}

void forge_onUpdate(float value) {
  union {
    float f;
    unsigned u;
  } v = {value};
  fp_frames++;
  fp_value_bits = v.u;
  forge_log(1, "frame %lld of %x, half %.2f", (long long)fp_frames, v.u, 0.5);
  if (fp_frames == 1) {
    fp_by_name = forge_singleton_getInstanceByName("TestManager");
    fp_by_id = forge_singleton_getInstanceById(fp_class_id);
  }
}
