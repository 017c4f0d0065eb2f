// Start-up's hand-over to the guest: the main guest thread, and the two host functions the guest's start
// function calls to run the modules' initialisers (DT_INIT, else the init_array).
#include <cstring>

#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "core/dispatch.h"
#include "core/hle.h"
#include "shell/log.h"
#include "core/exit.h"
#include "shell/startup.h"
#include "shell/startup_deps.h"

// The array's address and size are read again after every call: an initialiser may load more code.
static void init_module(guest_cpu *cpu, const guest_module *m) {
  log_printf("init %s (DT_INIT %x, %u init_array entries)\n", m->name, m->init,
             __atomic_load_n(&m->init_array_size, __ATOMIC_ACQUIRE) / 4);
  if (m->init) {
    guest_call(cpu, m->init);
    return;
  }
  for (uint32_t i = 0; i < __atomic_load_n(&m->init_array_size, __ATOMIC_ACQUIRE) / 4; i++) {
    uint32_t fn = kmem_read32(__atomic_load_n(&m->init_array, __ATOMIC_ACQUIRE) + 4 * i);
    if (fn) guest_call(cpu, fn);
  }
}

void rtld_init_sdk(guest_cpu *cpu) {
  if (loader_count() > 1) init_module(cpu, &g_modules[1]);
}

void rtld_init_main(guest_cpu *cpu) {
  if (loader_count() > 0) init_module(cpu, &g_modules[0]);
  for (uint32_t i = 2; i < g_nexefs && i < loader_count(); i++) init_module(cpu, &g_modules[i]);
}

void startup_start_guest(const char *npdm_path) {
  int priority;
  uint32_t stack;
  startup_read_npdm(npdm_path, &priority, &stack);
  log_printf("main thread: prio %d, stack 0x%x\n", priority, stack);
  uint32_t entry = loader_find_symbol("_ZN2nn4init5StartEjjPFvvES2_");
  if (!entry) {
    log_printf("FATAL: nn::init::Start not found\n");
    rt_fatal_trace();
  }
  uint32_t init_sdk = hle_register("<rtld_init_sdk>", rtld_init_sdk);
  uint32_t init_main = hle_register("<rtld_init_main>", rtld_init_main);
  guest_thread *t = kernel_create_main_thread(entry, stack, priority);
  kernel_run_main(t, t->handle, 0, init_sdk, init_main);
}
