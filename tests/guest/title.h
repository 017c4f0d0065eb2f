/* Declarations shared by the test title's modules. */
#ifndef TITLE_H
#define TITLE_H
extern char sdk_table[32];
extern int sdk_inits;
extern int sdk_init_order;
extern int g_init_clock;
int sdk_add(int a, int b);
void svc_exit_process(void) __attribute__((noreturn));
void svc_output_debug_string(const char *text, unsigned length);
void call_ldivmod(long long a, long long b, long long out[2]);
#endif
