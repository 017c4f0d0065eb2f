// The plugin API's light events and mutexes, which continue in the game's own nn::os functions with the
// plugin's registers and stack as they are, and its sockets, which go to the runtime's replacements of
// the game's nn::socket functions.
#include <cstring>

#include "core/contract.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/forge.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"

namespace {

// Continues in the game's function: it returns straight to the plugin with its own result.
void continue_in(guest_cpu *ctx, const char *name) {
  // The address is looked up on each call. A result of 0 means the function was not found, and the
  // plugin then gets r0 = 0 without anything having run.
  uint32_t a = gsym(name);
  if (!a) {
    ctx->r[0] = 0;
    return;
  }
  // The target has to be set before the dispatch, which takes only the context. No other register
  // is written here, so the arguments arrive exactly as the plugin passed them.
  ctx->target = a;
  rt_dispatch(ctx);
}

void f_mutex_init(guest_cpu *ctx) {
  // r2 carries the third argument, so whatever the plugin left in that register is replaced by 0.
  // r0 and r1 go through unchanged.
  ctx->r[2] = 0;
  continue_in(ctx, "nnosInitializeMutex");
}
void f_le_init(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os20InitializeLightEventEPNS0_14LightEventTypeEbNS0_14EventClearModeE"); }
void f_le_fini(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os18FinalizeLightEventEPNS0_14LightEventTypeE"); }
void f_le_signal(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os16SignalLightEventEPNS0_14LightEventTypeE"); }
void f_le_wait(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os14WaitLightEventEPNS0_14LightEventTypeE"); }
void f_le_trywait(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os17TryWaitLightEventEPNS0_14LightEventTypeE"); }
// The time span is passed by value, so the argument registers must reach the game's function
// untouched.
void f_le_timedwait(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os19TimedWaitLightEventEPNS0_14LightEventTypeENS_8TimeSpanE"); }
void f_le_clear(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os15ClearLightEventEPNS0_14LightEventTypeE"); }
void f_mutex_lock(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os9LockMutexEPNS0_9MutexTypeE"); }
void f_mutex_unlock(guest_cpu *ctx) { continue_in(ctx, "_ZN2nn2os11UnlockMutexEPNS0_9MutexTypeE"); }

// ---- Sockets ----
constexpr const char *kInit = "_ZN2nn6socket10InitializeEPvjji";

// Calls the replacement with r0 replaced by the descriptor at r0's address; r0 = -1 when there is no
// replacement or no descriptor there.
void by_descriptor(guest_cpu *ctx, const char *name) {
  host_fn fn = hle_lookup_impl(name);
  uint32_t at = ctx->r[0];
  // The address is tested for null and for four mapped bytes before anything is read through it.
  if (!fn || !at || !kernel_mapped(at, 4)) {
    ctx->r[0] = 0xFFFFFFFF;
    return;
  }
  // With r0 = 0x1000 and the value 7 stored there, the replacement sees r0 = 7, while r1 to r3
  // keep the plugin's other arguments. A stored -1 is not filtered out here and reaches the
  // replacement as it is.
  ctx->r[0] = forge_gword(at);
  fn(ctx);
}

// Without a replacement, fail_without decides what the plugin sees: -1 in r0, or r0 left as it
// was.
void passed_on(guest_cpu *ctx, const char *name, bool fail_without) {
  if (host_fn fn = hle_lookup_impl(name)) fn(ctx);
  else if (fail_without) ctx->r[0] = 0xFFFFFFFF;
}

// r0 is the first of three plain integers here, not the address of a descriptor, so by_descriptor
// would not fit.
void f_sock_create(guest_cpu *ctx) { passed_on(ctx, "_ZN2nn6socket6SocketEiii", true); }
void f_sock_destroy(guest_cpu *ctx) {
  host_fn fn = hle_lookup_impl("_ZN2nn6socket5CloseEi");
  // The address is kept because r0 is about to be overwritten by the descriptor and is still
  // needed for the write after the call.
  uint32_t at = ctx->r[0];
  // A negative descriptor counts as already closed, so destroying the same socket twice closes it
  // once.
  if (!fn || !at || !kernel_mapped(at, 4) || (int32_t)forge_gword(at) < 0) return;
  ctx->r[0] = forge_gword(at);
  fn(ctx);
  uint32_t none = 0xFFFFFFFF;
  // The stored descriptor becomes -1 whatever the close returned. A stored 5, for example, can't
  // later close another socket that was given number 5.
  memcpy(g_guest_base + at, &none, 4);
}
void f_sock_bind(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket4BindEiPK8sockaddrj"); }
void f_sock_connect(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket7ConnectEiPK8sockaddrj"); }
void f_sock_listen(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket6ListenEii"); }
void f_sock_accept(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket6AcceptEiP8sockaddrPj"); }
void f_sock_shutdown(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket8ShutdownEii"); }
void f_sock_send(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket4SendEiPKvji"); }
void f_sock_recv(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket4RecvEiPvji"); }
void f_sock_getopt(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket10GetSockOptEiiiPvPj"); }
void f_sock_setopt(guest_cpu *ctx) { by_descriptor(ctx, "_ZN2nn6socket10SetSockOptEiiiPKvj"); }
void f_sock_init_default(guest_cpu *ctx) {
  host_fn fn = hle_lookup_impl(kInit);
  if (!fn) {
    log_printf("[forge] forge_socket_initDefault: the port has no nn::socket: failed\n");
    ctx->r[0] = 0xFFFFFFFF;
    return;
  }
  // The four parameters of Initialize (a pointer, two unsigned sizes and an int) all fit in r0 to
  // r3, so clearing these registers passes zero for each.
  ctx->r[0] = ctx->r[1] = ctx->r[2] = ctx->r[3] = 0;
  fn(ctx);
}
void f_sock_init(guest_cpu *ctx) { passed_on(ctx, kInit, true); }
// With false, a missing replacement is not reported as a failure.
void f_sock_deinit(guest_cpu *ctx) { passed_on(ctx, "_ZN2nn6socket8FinalizeEv", false); }
}  // namespace

// The handlers have internal linkage, so other files can reach them only through these
// registrations.
HLE_IMPL_NAMED("forge_nnosInitializeLightEvent", f_le_init);
HLE_IMPL_NAMED("forge_nnosFinalizeLightEvent", f_le_fini);
HLE_IMPL_NAMED("forge_nnosSignalLightEvent", f_le_signal);
HLE_IMPL_NAMED("forge_nnosWaitLightEvent", f_le_wait);
HLE_IMPL_NAMED("forge_nnosTryWaitLightEvent", f_le_trywait);
HLE_IMPL_NAMED("forge_nnosTimedWaitLightEvent", f_le_timedwait);
HLE_IMPL_NAMED("forge_nnosClearLightEvent", f_le_clear);
HLE_IMPL_NAMED("forge_nnosLockMutex", f_mutex_lock);
HLE_IMPL_NAMED("forge_nnosUnlockMutex", f_mutex_unlock);
HLE_IMPL_NAMED("forge_nnosInitializeMutex", f_mutex_init);
HLE_IMPL_NAMED("forge_socket_create", f_sock_create);
HLE_IMPL_NAMED("forge_socket_destroy", f_sock_destroy);
HLE_IMPL_NAMED("forge_socket_bind", f_sock_bind);
HLE_IMPL_NAMED("forge_socket_connect", f_sock_connect);
HLE_IMPL_NAMED("forge_socket_listen", f_sock_listen);
HLE_IMPL_NAMED("forge_socket_accept", f_sock_accept);
HLE_IMPL_NAMED("forge_socket_shutdown", f_sock_shutdown);
HLE_IMPL_NAMED("forge_socket_send", f_sock_send);
HLE_IMPL_NAMED("forge_socket_recv", f_sock_recv);
HLE_IMPL_NAMED("forge_socket_getSockOpt", f_sock_getopt);
HLE_IMPL_NAMED("forge_socket_setSockOpt", f_sock_setopt);
HLE_IMPL_NAMED("forge_socket_initDefault", f_sock_init_default);
HLE_IMPL_NAMED("forge_socket_init", f_sock_init);
HLE_IMPL_NAMED("forge_socket_deinit", f_sock_deinit);
