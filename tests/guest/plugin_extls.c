/* A plugin that reads another module's thread-local variable, which plugins cannot have. */
extern __thread int other_tls;
int plugin_other_tls(void) { return other_tls; }
