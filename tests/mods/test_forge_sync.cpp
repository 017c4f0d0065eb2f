// The plugin API's nn::os calls continuing in the game's functions (ARM stand-ins under the mangled
// names, in a loaded module) with registers untouched, and the socket calls over the runtime's virtual
// sockets: the descriptor adaptation and every failure row.
#include <gtest/gtest.h>

#include <cstring>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/interp.h"
#include "mods/forge.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "os/loader/loader_fixture.h"
#include "standin_fixture.h"
#include "support/child.h"

namespace {

// Guest address of the plugin's descriptor variable. The test also uses the space behind it: the
// address to bind at +0x10, the returned name at +0x20 and its length at +0x30.
constexpr uint32_t kVar = 0x8001000;

// Runs a registered entry with up to four register arguments and gives back r0. The lookup result
// is called unchecked, so `sym` must be registered. The result is unsigned: callers cast it to int
// to see -1.
uint32_t call(guest_cpu &cpu, const char *sym, uint32_t r0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
  cpu.r[0] = r0, cpu.r[1] = r1, cpu.r[2] = r2, cpu.r[3] = r3;
  cpu.r[GUEST_LR] = 0;
  hle_lookup_impl(sym)(&cpu);
  return cpu.r[0];
}

TEST(ForgeSync, SocketsOverTheVirtualSockets) {
  child_result c = run_child([] {
    if (!standin_start()) return 90;
    kernel_map_region(0x8000000, 0x8000, MEM_DATA, PERM_RW);
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    int s = (int)call(cpu, "forge_socket_create", 2, 2, 0);
    printf("create %d\n", s);
    // `forge_socket_create` returns the descriptor itself, while bind, listen and destroy take the
    // address of a variable that holds it.
    memcpy(g_guest_base + kVar, &s, 4);
    // A socket address: length 16, family 2, port 5000 (big-endian), any address.
    const uint8_t sa[16] = {16, 2, 0x13, 0x88};
    memcpy(g_guest_base + kVar + 0x10, sa, 16);
    printf("bind %d\n", (int)call(cpu, "forge_socket_bind", kVar, kVar + 0x10, 16));
    // The game's own call sees the plugin's socket.
    uint32_t len = 16;
    memcpy(g_guest_base + kVar + 0x30, &len, 4);
    // Only the region at 0x8000000 is mapped by this test, so sp is set to its middle.
    cpu.r[GUEST_SP] = 0x8004000;
    int named = (int)call(cpu, "_ZN2nn6socket11GetSockNameEiP8sockaddrPj", (uint32_t)s, kVar + 0x20, kVar + 0x30);
    printf("name %d port %02x%02x\n", named, g_guest_base[kVar + 0x22], g_guest_base[kVar + 0x23]);
    printf("bind null %d unmapped %d\n", (int)call(cpu, "forge_socket_bind", 0),
           (int)call(cpu, "forge_socket_bind", 0x7000000));
    // The result is stored before errno is read, because C++ leaves the order of printf's
    // arguments open. Errno 95 is EOPNOTSUPP: a datagram socket cannot listen.
    int r = (int)call(cpu, "forge_socket_listen", kVar);
    printf("listen udp %d errno %d\n", r, (int)call(cpu, "_ZN2nn6socket12GetLastErrnoEv", 0));
    r = (int)call(cpu, "forge_socket_destroy", kVar);
    printf("destroy %d var %d\n", r, (int)gword(kVar));
    // The guest variable holds -1 by now, so the close uses the number kept in `s`. Errno 9
    // (EBADF) shows that destroy really closed the descriptor.
    r = (int)call(cpu, "_ZN2nn6socket5CloseEi", (uint32_t)s);
    printf("closed %d errno %d\n", r, (int)call(cpu, "nnsocketGetLastErrno", 0));
    // With -1 in the variable, r0 comes back as it went in: the expected 08001000 is kVar.
    r = (int)call(cpu, "forge_socket_destroy", kVar);
    printf("again %08x\n", (uint32_t)r);
    // A nonzero argument goes in, so the expected 0 cannot be a leftover r0.
    printf("deinit %08x\n", call(cpu, "forge_socket_deinit", 0x1234));
    printf("init %d default %d\n", (int)call(cpu, "forge_socket_init", 0), (int)call(cpu, "forge_socket_initDefault", 5));
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"create 3", "bind 0", "name 0 port 1388", "bind null -1 unmapped -1", "listen udp -1 errno 95",
                        "destroy 0 var -1", "closed -1 errno 9", "again 08001000", "deinit 00000000", "init 0 default 0"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
  EXPECT_EQ(c.times("[net] sockets: local play network only"), 1u) << c.output;
}

TEST(ForgeSync, NnOsCallsContinueInTheGame) {
  child_result c = run_child([] {
    if (!standin_start()) return 90;
    kernel_map_region(0x8000000, 0x8000, MEM_DATA, PERM_RW);
    kernel_map_region(STANDIN_STACK_TOP - 0x8000, 0x8000, MEM_STACK, PERM_RW);
    std::string bytes = read_file(guest_file("forge_os.nro"));
    guest_module *m = loader_load_nro("forge_os.nro", (const uint8_t *)bytes.data(), bytes.size(), 0x3200000);
    if (!m) return 91;
    // Text runs up to the start of rodata, so this range covers the module's code.
    interp_add_range(m->base + m->text_offset, m->base + m->rodata_offset);
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    printf("lock %u\n", call(cpu, "forge_nnosLockMutex", 41));
    // A 64-bit argument takes an even register pair, so r1 is skipped and r2 and r3 carry it. The
    // expected 12345679 is 0x12340000 + 0x5678 + 1.
    printf("timed %08x\n", call(cpu, "forge_nnosTimedWaitLightEvent", 1, 0, 0x12340000, 0x00005678));
    // 3 + 1 + 9 = 13, so all three arguments must arrive.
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
