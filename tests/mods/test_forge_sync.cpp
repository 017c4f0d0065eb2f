// The plugin API's nn::os calls continuing in the game's functions (ARM stand-ins under the mangled
// names, in a loaded module) with registers untouched, and the socket calls over fake replacements: the
// descriptor adaptation and every failure row.
#include <gtest/gtest.h>

#include <cstring>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/interp.h"
#include "mods/forge.h"
#include "os/kernel.h"
#include "os/loader.h"
#include "os/loader_fixture.h"
#include "standin_fixture.h"
#include "support/child.h"

namespace {

int closed = -100, bound = -100;
void fake_close(guest_cpu *ctx) { closed = (int)ctx->r[0], ctx->r[0] = 0; }
void fake_bind(guest_cpu *ctx) { bound = (int)ctx->r[0], ctx->r[0] = 7; }
void fake_socket(guest_cpu *ctx) { ctx->r[0] = ctx->r[0] + ctx->r[1] + ctx->r[2]; }

}  // namespace

HLE_IMPL_NAMED("_ZN2nn6socket5CloseEi", fake_close);
HLE_IMPL_NAMED("_ZN2nn6socket4BindEiPK8sockaddrj", fake_bind);
HLE_IMPL_NAMED("_ZN2nn6socket6SocketEiii", fake_socket);

namespace {

constexpr uint32_t kVar = 0x8001000;

uint32_t call(guest_cpu &cpu, const char *sym, uint32_t r0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
  cpu.r[0] = r0, cpu.r[1] = r1, cpu.r[2] = r2, cpu.r[3] = r3;
  cpu.r[GUEST_LR] = 0;
  hle_lookup_impl(sym)(&cpu);
  return cpu.r[0];
}

TEST(ForgeSync, SocketsOverFakeReplacements) {
  child_result c = run_child([] {
    if (!standin_start()) return 90;
    kernel_map_region(0x8000000, 0x8000, MEM_DATA, PERM_RW);
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    uint32_t v = 5;
    memcpy(g_guest_base + kVar, &v, 4);
    printf("create %d\n", (int)call(cpu, "forge_socket_create", 1, 2, 3));
    int r = (int)call(cpu, "forge_socket_bind", kVar, 9);
    printf("bind %d with %d\n", r, bound);
    printf("bind null %d unmapped %d\n", (int)call(cpu, "forge_socket_bind", 0),
           (int)call(cpu, "forge_socket_bind", 0x7000000));
    printf("no listen %d\n", (int)call(cpu, "forge_socket_listen", kVar));
    r = (int)call(cpu, "forge_socket_destroy", kVar);
    printf("destroy %d closed %d var %d\n", r, closed, (int)gword(kVar));
    closed = -100;
    r = (int)call(cpu, "forge_socket_destroy", kVar);
    printf("again %08x closed %d\n", (uint32_t)r, closed);
    printf("no deinit %08x\n", call(cpu, "forge_socket_deinit", 0x1234));
    printf("init %d default %d\n", (int)call(cpu, "forge_socket_init", 0), (int)call(cpu, "forge_socket_initDefault", 5));
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"create 6", "bind 7 with 5", "bind null -1 unmapped -1", "no listen -1", "destroy 0 closed 5 var -1",
                        "again 08001000 closed -100", "no deinit 00001234", "init -1 default -1",
                        "[forge] forge_socket_initDefault: the port has no nn::socket: failed"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
}

TEST(ForgeSync, NnOsCallsContinueInTheGame) {
  child_result c = run_child([] {
    if (!standin_start()) return 90;
    kernel_map_region(0x8000000, 0x8000, MEM_DATA, PERM_RW);
    kernel_map_region(STANDIN_STACK_TOP - 0x8000, 0x8000, MEM_STACK, PERM_RW);
    std::string bytes = read_file(guest_file("forge_os.nro"));
    guest_module *m = loader_load_nro("forge_os.nro", (const uint8_t *)bytes.data(), bytes.size(), 0x3200000);
    if (!m) return 91;
    interp_add_range(m->base + m->text_offset, m->base + m->rodata_offset);
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    printf("lock %u\n", call(cpu, "forge_nnosLockMutex", 41));
    printf("timed %08x\n", call(cpu, "forge_nnosTimedWaitLightEvent", 1, 0, 0x12340000, 0x00005678));
    printf("init %u\n", call(cpu, "forge_nnosInitializeMutex", 3, 1, 9));
    printf("missing %u\n", call(cpu, "forge_nnosSignalLightEvent", 1));
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"lock 42", "timed 12345679", "init 13",
                        "[forge] the game has no _ZN2nn2os16SignalLightEventEPNS0_14LightEventTypeE: the Forge call that needs it fails",
                        "missing 0"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
}

}  // namespace
