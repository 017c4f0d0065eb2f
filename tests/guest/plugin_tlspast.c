/* A plugin whose thread-local data passes the 4,096 bytes a plugin's block holds. */
__thread char tls_pad[5000] = {1};
__thread int tls_after;
int plugin_after(void) { return tls_after + tls_pad[0]; }
