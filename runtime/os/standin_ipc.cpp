// No services yet: every port name is refused and every request answers a bad handle.
#include "os/standin_ipc.h"

#include "shell/log.h"

// stand-in until ipc lands
uint32_t ipc_connect_named_port(const char *name) {
  log_printf("[ipc] ConnectToNamedPort('%s') unsupported\n", name);
  return 0;
}

// stand-in until ipc lands
uint32_t ipc_handle_request(guest_cpu *, uint32_t) { return 0xE401; }
