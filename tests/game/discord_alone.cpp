// Rich presence's IPC client on its own, for the ThreadSanitizer program and the fuzz target: small
// stand-ins for the log, the process id, the setting and the multiplayer layer's join.
#include <atomic>
#include <cstdarg>
#include <unistd.h>

std::atomic<int> g_alone_joins{0};

void log_printf(const char *, ...) {}
int plat_process_id() { return (int)getpid(); }
int config_live_discord() { return 1; }
void ldn_join_from_secret(const char *) { g_alone_joins++; }
