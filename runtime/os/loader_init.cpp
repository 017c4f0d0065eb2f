// The two module initialisers nn::init::Start receives: they run the sdk's and then main's and the mods'
// modules' DT_INIT function, or else their init arrays, as guest calls on the guest main thread.
#include <cstring>

#include "os/loader.h"
#include "os/loader_deps.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

void init_module(guest_cpu *cpu, const guest_module &m) {
  log_printf("init %s (DT_INIT %x, %u init_array entries)\n", m.name, m.init, m.init_array_size / 4);
  if (m.init) {
    guest_call(cpu, m.init);
    return;
  }
  // The array's address and size are read again after every call: an initialiser may change them.
  for (uint32_t i = 0; i < m.init_array_size / 4; i++) {
    uint32_t entry;
    memcpy(&entry, g_guest_base + m.init_array + 4 * i, 4);
    if (entry) guest_call(cpu, entry);
  }
}

}  // namespace

void rtld_init_sdk(guest_cpu *cpu) {
  if (g_nexefs > 1) init_module(cpu, g_modules[1]);
}

void rtld_init_main(guest_cpu *cpu) {
  if (g_nexefs > 0) init_module(cpu, g_modules[0]);
  for (uint32_t i = 2; i < g_nexefs; i++) init_module(cpu, g_modules[i]);
}
