// No services yet: every port name is refused and every request answers a bad handle.
#include "os/standin_ipc.h"

#include <cstring>

#include "shell/log.h"

// stand-in until ipc lands
uint32_t ipc_connect_named_port(const char *name) {
  char shown[64];
  log_escape(shown, sizeof shown, name, strlen(name));  // guest text
  log_printf("[ipc] ConnectToNamedPort('%s') unsupported\n", shown);
  return 0;
}

// stand-in until ipc lands
uint32_t ipc_handle_request(guest_cpu *, uint32_t) { return 0xE401; }
