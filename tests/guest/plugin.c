/* A plugin: two thread-local variables (two TLS relocations, one block), an import nothing provides,
   an import of the game's sdk, and a call of a host replacement. */
__thread int tls_a = 5;
__thread int tls_b;
extern int plugin_missing(void);
extern int sdk_add(int a, int b);
extern unsigned strlen(const char *s);
int plugin_tls_sum(void) { return tls_a + tls_b; }
int plugin_call_missing(void) { return plugin_missing(); }
int plugin_call_sdk(void) { return sdk_add(1, 2) + (int)strlen("x"); }
