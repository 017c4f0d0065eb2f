/* The test title's main module: nn::init::Start runs a table of cases and reports each as "ok <case>"
   or "FAIL <case> <got> <want>" through the debug-string call (logged as "[guest] ..."), then exits.
   The expected values are the console's behaviour, written here independently of the host code. */
#include "title.h"

/* Start saves its arguments and the initialiser counts, then walks the case tables, handing each
   result and its expected value to report. Larger groups of cases follow, most of them given
   report as a callback, and the total of failures is reported last. The module initialisers do not
   run by themselves before Start: a case calls them through the saved pointers, so the cases that
   look at their effects depend on table order. */
extern int weak_import __attribute__((weak));
extern int not_provided(int x);
extern unsigned long long __aeabi_uidivmod(unsigned a, unsigned b);
extern int __aeabi_idiv(int a, int b);
extern void __aeabi_memset(void *dest, unsigned size, int value);
extern void *memset(void *dest, int value, unsigned size);
extern int memcmp(const void *a, const void *b, unsigned size);
extern unsigned strlen(const char *s);

char *p_sdk_table_8 = sdk_table + 8;  /* ABS32 against an import, with an addend */
int *p_weak = &weak_import;           /* ABS32 against an unresolved weak import */
/* Adding the addend to a null address would leave 12 here (3 ints of 4 bytes), and
   case_weak_import would then return 2 instead of 3. */
int *p_weak_plus = &weak_import + 3;  /* the same with an addend: still 0 */
static int main_inits;
static int main_init_order;
/* No real count is negative, so a 0 seen later can only be the sum that Start stored. */
static int inits_at_start = -1;

/* Runs when the main module's initialiser list is called. A second run would raise main_inits to
   2, and the clock tick records its place relative to the sdk's initialiser. */
__attribute__((constructor)) static void main_ctor(void) {
  main_inits++;
  main_init_order = ++g_init_clock;
}

/* ---- Reporting ---- */
static char line[160];
/* Appends to the shared line and returns the new end, so calls chain. Text past 159 characters is
   dropped, which keeps the last byte for the terminator. */
static unsigned put(unsigned at, const char *s) {
  while (*s && at < sizeof line - 1) line[at++] = *s++;
  return at;
}
/* Writes eight digits, highest nibble first, with leading zeros: 42 becomes 0x0000002a. */
static unsigned put_hex(unsigned at, unsigned v) {
  char digits[11] = "0x";
  for (int i = 0; i < 8; i++) digits[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
  digits[10] = 0;
  return put(at, digits);
}
static int failures;
/* A passing case prints its name only; the values are added on failure. The length handed to the
   debug call leaves out the terminator. */
static void report(const char *name, unsigned got, unsigned want) {
  unsigned at = put(0, got == want ? "ok " : "FAIL ");
  at = put(at, name);
  if (got != want) {
    at = put(at, " ");
    at = put_hex(at, got);
    at = put(at, " ");
    at = put_hex(at, want);
    failures++;
  }
  line[at] = 0;
  svc_output_debug_string(line, at);
}

/* ---- Cases ---- */
static unsigned s_r0, s_r1;
static void (*s_init_sdk)(void), (*s_init_main)(void);

static unsigned case_no_init_before_start(void) { return (unsigned)inits_at_start; }
static unsigned case_start_r1(void) { return s_r1; }
/* The two ids start unequal, so calls that write nothing give 0 rather than a false match. */
static unsigned case_start_r0_handle(void) {
  unsigned long long by_handle = 0, mine = 1;
  svc_get_thread_id(&by_handle, s_r0);
  svc_get_thread_id(&mine, 0xFFFF8000u);
  return by_handle == mine;
}
/* Packs three counters into decimal digits, so 111 means one run each, and a main initialiser run
   twice would give 112. It must come before case_sdk_before_main, which compares the order values
   set by these calls. */
static unsigned case_initialisers_once(void) {
  s_init_sdk();
  s_init_main();
  return (unsigned)(sdk_dt_inits * 100 + sdk_inits * 10 + main_inits);
}
static unsigned case_sdk_before_main(void) { return sdk_init_order < main_init_order; }
static unsigned case_weak_import(void) {
  return (unsigned)(p_weak == 0) + (unsigned)(&weak_import == 0) + (unsigned)(p_weak_plus == 0);
}
/* The product is 8 only if the pointer is 8 bytes in and the byte there is '8'; a wrong byte gives
   0. */
static unsigned case_abs32_addend(void) { return (unsigned)(p_sdk_table_8 - sdk_table) * (*p_sdk_table_8 == '8'); }
static unsigned case_other_module_call(void) { return (unsigned)sdk_add(40, 2); }
static unsigned case_unprovided_import(void) { return (unsigned)not_provided(5); }
/* The quotient comes back in the low word and the remainder in the high word; OR-ing them gives 0
   only if both are 0. */
static unsigned case_uidivmod_by_zero(void) { return (unsigned)__aeabi_uidivmod(7, 0) | (unsigned)(__aeabi_uidivmod(7, 0) >> 32); }
/* 100 / 7 is 14 remainder 2, packed as 14 * 16 + 2 = 226. */
static unsigned case_uidivmod(void) {
  unsigned long long r = __aeabi_uidivmod(100, 7);
  return (unsigned)r * 16 + (unsigned)(r >> 32);
}
/* The true quotient, 2^31, does not fit an int, so the expected result wraps back to 0x80000000.
   Calling the helper directly avoids C's undefined signed overflow. */
static unsigned case_idiv_overflow(void) { return (unsigned)__aeabi_idiv((int)0x80000000, -1); }
/* Division truncates toward zero, giving -3 and -1; rounding down would give -4 and 1. */
static unsigned case_ldivmod(void) {
  long long out[2];
  call_ldivmod(-7, 2, out);
  return (out[0] == -3 && out[1] == -1);
}
/* The ARM helper takes size before value, the reverse of memset. Equal buffers add 0, a filled
   byte 15 adds 1 and an untouched byte 16 adds 2, making 3. */
static unsigned case_aeabi_memset_order(void) {
  unsigned char a[32], b[32];
  memset(a, 0, sizeof a);
  memset(b, 0, sizeof b);
  __aeabi_memset(a, 16, 0xAB);
  memset(b, 0xAB, 16);
  return (unsigned)memcmp(a, b, sizeof a) + (a[15] == 0xAB) + (a[16] == 0) * 2;
}
static unsigned case_memcmp_sign(void) { return (unsigned)memcmp("abc", "abd", 3); }
static unsigned case_strlen(void) { return strlen("seventeen chars!!"); }
/* volatile keeps the compiler from folding 1000 / 7 into a constant, so the division happens at
   run time. */
static unsigned case_division_operator(void) {
  volatile unsigned a = 1000, b = 7;
  return a / b;
}

static const struct guest_case cases[] = {
    {"no_init_before_start", case_no_init_before_start, 0},
    {"start_r0_handle", case_start_r0_handle, 1},
    {"start_r1_zero", case_start_r1, 0},
    {"initialisers_once", case_initialisers_once, 111},
    {"sdk_initialised_first", case_sdk_before_main, 1},
    {"weak_import_zero", case_weak_import, 3},
    {"abs32_import_addend", case_abs32_addend, 8},
    {"other_module_call", case_other_module_call, 42},
    {"unprovided_import_zero", case_unprovided_import, 0},
    {"uidivmod_by_zero", case_uidivmod_by_zero, 0},
    {"uidivmod", case_uidivmod, 14 * 16 + 2},
    {"idiv_overflow", case_idiv_overflow, 0x80000000u},
    {"ldivmod", case_ldivmod, 1},
    {"aeabi_memset_order", case_aeabi_memset_order, 3},
    {"memcmp_sign", case_memcmp_sign, 0xFFFFFFFFu},
    {"strlen", case_strlen, 17},
    {"division_operator", case_division_operator, 142},
};

/* The label gives this C function the C++ symbol of nn::init::Start. It sits on a separate
   declaration because GCC does not accept one on a definition. */
void Start(unsigned r0, unsigned r1, void (*init_sdk)(void), void (*init_main)(void)) __asm__("_ZN2nn4init5StartEjjPFvvES2_");
void Start(unsigned r0, unsigned r1, void (*init_sdk)(void), void (*init_main)(void)) {
  /* Must be read before the tables run, since case_initialisers_once raises both counters. */
  inits_at_start = sdk_inits + main_inits;
  s_r0 = r0;
  s_r1 = r1;
  s_init_sdk = init_sdk;
  s_init_main = init_main;
  g_main_handle = r0;
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) report(cases[i].name, cases[i].run(), cases[i].want);
  for (unsigned i = 0; i < kernel_case_count; i++)
    report(kernel_cases[i].name, kernel_cases[i].run(), kernel_cases[i].want);
  for (unsigned i = 0; i < ipc_case_count; i++) report(ipc_cases[i].name, ipc_cases[i].run(), ipc_cases[i].want);
  for (unsigned i = 0; i < hid_case_count; i++) report(hid_cases[i].name, hid_cases[i].run(), hid_cases[i].want);
  nvn_cases_run(report);
  draw_cases_run(report);
  scene_cases_run(report);
  menu_cases_run(report);
  patch_cases();
  romfs_cases(report); /* the game mounts its romfs before it plays a movie */
  movie_cases(report);
  audio_cases(report);
  fs_run_cases(report);
  if (forge_cases) forge_cases(report); /* only main_forge has the plugin host's case */
  if (enh_cases) enh_cases(report);     /* only main_enh has the enhancements' case */
  if (ldn_cases_run) ldn_cases_run(report); /* only main and main_forge have local play's case */
  hid_watch();
  /* The count is passed before report can add to it, so a failing line shows the number of earlier
     failures. */
  report("all_cases", (unsigned)failures, 0);
  svc_exit_process();
}
