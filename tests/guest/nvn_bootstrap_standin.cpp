// TEST STAND-IN, to be dropped when the real bootstrap lookups land in runtime/os: the graphics API's
// two procedure lookups, so that the test title can reach the API by name. Each returns the guest
// address the host-replacement registry gives the name, with the host function registered for it
// (a name without one still gets an address whose calls answer 0); a null or empty name gives 0.
#include <cstring>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "shell/plat.h"

namespace {

uint32_t lookup(uint32_t name_address) {
  if (!name_address) return 0;
  char name[256];
  size_t n = 0;
  for (; n < sizeof name - 1 && name_address + n < (1ull << 32); n++) {
    name[n] = (char)g_guest_base[name_address + n];
    if (!name[n]) break;
  }
  name[n] = 0;
  if (!n) return 0;
  return hle_register(name, hle_lookup_impl(name));
}

void standin_bootstrap_loader(guest_cpu *cpu) { cpu->r[0] = lookup(cpu->r[0]); }
void standin_device_get_proc_address(guest_cpu *cpu) { cpu->r[0] = lookup(cpu->r[1]); }

}  // namespace

HLE_IMPL_NAMED("nvnBootstrapLoader", standin_bootstrap_loader);
HLE_IMPL_NAMED("nvnDeviceGetProcAddress", standin_device_get_proc_address);
