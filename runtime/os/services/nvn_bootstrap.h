// The graphics API's bootstrap lookup by name (nvnBootstrapLoader, nvnDeviceGetProcAddress).
#pragma once
#include <cstdint>

enum : uint32_t {
  NVN_NAME_MAX = 256,     // longer names are no API names: answered 0
  NVN_UNKNOWN_MAX = 256,  // distinct names without a host function that still get a stub address
};

// The guest address of the host function registered under the name, the same for the same name; 0 for an
// empty name or once the unknown names are used up.
uint32_t nvn_proc_address(const char *name);
