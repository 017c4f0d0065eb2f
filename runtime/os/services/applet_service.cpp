// The applet service "appletOE" for a game that is always in focus, docked and launched with one
// preselected user: the application proxy and its sub-interfaces, the applet message queue and the
// launch-parameter storage.
#include <cstring>
#include <mutex>

#include "core/exit.h"
#include "os/kernel/kernel.h"
#include "os/services/services.h"
#include "shell/log.h"

// Serves the applet requests as a tree of objects: applet_oe returns the application proxy, whose
// rows return the sub-interfaces, whose tables pick the handlers. Most answers are constants. The
// state kept here is a message queue with its event, guarded by g_klock, a flag that lets the
// launch parameter be taken once, and the storage record made for it. applet_oe starts the queue
// before it replies, so the event exists by the time a game can reach the interface that hands it
// out.
enum : uint32_t {
  AM_NO_MESSAGE = 0x680,
  AM_NO_LAUNCH_PARAMETER = 0x480,
  AM_QUEUE = 16,
  AM_FOCUS_CHANGED = 15,
};

// ---- The message queue, under g_klock ----
static uint32_t msg_queue[AM_QUEUE];
static uint32_t msg_count;
static kernel_event *msg_event;
static uint32_t msg_event_w, msg_event_r;
static std::once_flag msg_once;

static void msg_start() {
  // A second thread arriving during the first call waits in call_once until the lambda is done, so
  // after msg_start returns the event and its first message are in place for every caller.
  std::call_once(msg_once, [] {
    kernel_event *ev = kernel_create_event_pair(&msg_event_w, &msg_event_r);  // takes g_klock itself
    pthread_mutex_lock(&g_klock);
    // The event pointer, the queued message and the signal are set in one hold of the lock, so a
    // receiver never sees a message without its event. The lock is taken only after creation
    // because the creating call locks it too.
    msg_event = ev;
    // This push runs once and takes msg_count from 0 to 1, so it needs no check against the
    // queue's 16 slots. A further push elsewhere would need one.
    msg_queue[msg_count++] = AM_FOCUS_CHANGED;
    kernel_signal(ev);
    pthread_mutex_unlock(&g_klock);
  });
}

static void log_unhandled(const char *interface, uint32_t command) {
  log_printf("[am] %s cmd %u (unhandled, ok)\n", interface, command);
}

// ---- Storage ----
struct am_storage_record {
  uint8_t *bytes;
  uint64_t size;
};

static void storage_size(service *self, const ipc_request *, ipc_response *rs) {
  ipc_out_u64(rs, ((am_storage_record *)self->state)->size);
}

// The span [offset, offset + length) cut at the storage's end; 0 when the offset is at or past it.
static uint64_t storage_span(const am_storage_record *s, uint64_t offset, uint64_t length) {
  if (offset >= s->size) return 0;
  // Since offset is below size here, the subtraction cannot wrap, and comparing length with the
  // remainder avoids computing offset + length, which could overflow. With size 0x88, offset 0x80
  // and length 0x20 the result is 8.
  return length < s->size - offset ? length : s->size - offset;
}

static void storage_write(service *self, const ipc_request *rq, ipc_response *) {
  am_storage_record *s = (am_storage_record *)self->state;
  uint64_t offset = ipc_in_u64(rq, 0);
  ipc_buffer in = ipc_input_buffer(rq);
  // A span of 0 skips the copy and leaves the result untouched, so a write wholly past the end is
  // dropped without an error to the game.
  if (uint64_t n = storage_span(s, offset, in.size)) ipc_buffer_read(in, 0, s->bytes + offset, n);
}

static void storage_read(service *self, const ipc_request *rq, ipc_response *) {
  am_storage_record *s = (am_storage_record *)self->state;
  uint64_t offset = ipc_in_u64(rq, 0);
  ipc_buffer out = ipc_output_buffer(rq);
  if (uint64_t n = storage_span(s, offset, out.size)) ipc_buffer_write(out, 0, s->bytes + offset, n);
}

static const ipc_command accessor_commands[] = {
    {0, storage_size, "GetSize"},
    {10, storage_write, "Write"},
    {11, storage_read, "Read"},
};

static void storage_accessor(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(accessor_commands, self, rq, rs)) log_printf("[am] IStorageAccessor cmd %u (ok)\n", rq->command);
}

static void am_storage(service *self, const ipc_request *rq, ipc_response *rs) {
  // The accessor receives the storage's own state pointer, so reads and writes through it act on
  // the same record, not on a copy.
  if (rq->command == 0) ipc_return_new(rs, "IStorageAccessor", storage_accessor, self->state);
  else log_printf("[am] IStorage cmd %u (ok)\n", rq->command);
}

// ---- Sub-interfaces ----

static void generic_ok(service *self, const ipc_request *rq, ipc_response *rs) {
  // Several proxy rows share this handler, so the log line takes the interface from self->name.
  log_printf("[am] %s cmd %u (ok)\n", self->name, rq->command);
  ipc_out_zeros(rs, 16);
}

static void out_u8_one(service *, const ipc_request *, ipc_response *rs) { ipc_out_u8(rs, 1); }
static void out_u8_zero(service *, const ipc_request *, ipc_response *rs) { ipc_out_u8(rs, 0); }
static void out_u32_one(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 1); }
static void out_u64_zero(service *, const ipc_request *, ipc_response *rs) { ipc_out_u64(rs, 0); }
static void out_u64_one(service *, const ipc_request *, ipc_response *rs) { ipc_out_u64(rs, 1); }
static void nothing(service *, const ipc_request *, ipc_response *) {}
static void new_event(service *, const ipc_request *, ipc_response *rs) { ipc_unsignalled_event(rs); }

// Relies on msg_start having filled msg_event_r; this object is reached through applet_oe, which
// calls it first.
static void csg_event(service *, const ipc_request *, ipc_response *rs) { ipc_copy_handle(rs, msg_event_r); }

static void csg_receive_message(service *, const ipc_request *, ipc_response *rs) {
  pthread_mutex_lock(&g_klock);
  uint32_t message = 0;
  bool have = msg_count > 0;
  if (have) {
    message = msg_queue[0];
    // Closes the gap left by the front message so the order of arrival is kept. With one message
    // queued the length is 0 and nothing moves.
    memmove(msg_queue, msg_queue + 1, (msg_count - 1) * sizeof msg_queue[0]);
    // The event stays signalled while messages remain and is cleared with the last one. Doing so
    // under the same lock as the removal keeps a concurrent push from having its signal erased.
    // After start-up the first call returns 15 and clears the event; the next finds the queue
    // empty and returns AM_NO_MESSAGE.
    if (--msg_count == 0) msg_event->signalled = 0;
  }
  pthread_mutex_unlock(&g_klock);
  if (have) ipc_out_u32(rs, message);
  else rs->result = AM_NO_MESSAGE;
}

static void csg_display_size(service *, const ipc_request *, ipc_response *rs) {
  uint32_t size[2] = {1920, 1080};
  ipc_out(rs, 0, size, 8);
}

static const ipc_command csg_commands[] = {
    {0, csg_event, "GetEventHandle"},
    {1, csg_receive_message, "ReceiveMessage"},
    {5, out_u8_one, "GetOperationMode"},
    {6, out_u32_one, "GetPerformanceMode"},
    {8, out_u8_zero, "GetBootMode"},
    {9, out_u8_one, "GetCurrentFocusState"},
    {13, new_event, "GetSleepLockEvent"},
    {60, csg_display_size, "GetDefaultDisplayResolution"},
    {61, new_event, "GetDefaultDisplayResolutionChangeEvent"},
};

static void common_state_getter(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(csg_commands, self, rq, rs)) log_unhandled("ICommonStateGetter", rq->command);
}

static void sc_exit(service *, const ipc_request *, ipc_response *) {
  log_printf("[am] application requested exit\n");
  rt_exit(0);
}

static void sc_signalled_event(service *, const ipc_request *, ipc_response *rs) {
  uint32_t writable, readable;
  // Each request makes a new pair, signalled before its handle is returned, so a wait on it need
  // not block. Creation stays outside the lock for the same reason as in msg_start.
  kernel_event *ev = kernel_create_event_pair(&writable, &readable);
  pthread_mutex_lock(&g_klock);
  kernel_signal(ev);
  pthread_mutex_unlock(&g_klock);
  ipc_copy_handle(rs, readable);
}

static const ipc_command sc_commands[] = {
    {0, sc_exit, "Exit"},
    {9, sc_signalled_event, "GetLibraryAppletLaunchableEvent"},
    {40, out_u64_one, "CreateManagedDisplayLayer"},
    {69, out_u8_zero, "IsAutoSleepDisabled"},
};

static void self_controller(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(sc_commands, self, rq, rs)) log_unhandled("ISelfController", rq->command);
}

static void wc_applet_resource_user_id(service *, const ipc_request *, ipc_response *rs) { ipc_out_u64(rs, 0x1234); }

static const ipc_command wc_commands[] = {
    {1, wc_applet_resource_user_id, "GetAppletResourceUserId"},
};

static void window_controller(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(wc_commands, self, rq, rs)) log_unhandled("IWindowController", rq->command);
}

static bool preselected_popped;

static void af_pop_launch_parameter(service *, const ipc_request *rq, ipc_response *rs) {
  // The order of the two tests matters: a request for another kind stops at the first and does not
  // use up the parameter. The atomic exchange lets just one of several simultaneous callers
  // through; later ones get AM_NO_LAUNCH_PARAMETER.
  if (ipc_in_u32(rq, 0) != 2 || __atomic_exchange_n(&preselected_popped, true, __ATOMIC_ACQ_REL)) {
    rs->result = AM_NO_LAUNCH_PARAMETER;
    return;
  }
  // The empty parentheses zero the array, so after the 8-byte head and the 16-byte user id the
  // remaining 112 of 136 bytes read as zero. The record is on the heap because the returned
  // storage object uses it after this function ends.
  am_storage_record *s = new am_storage_record{new uint8_t[0x88](), 0x88};
  uint32_t head[2] = {0xC79497CA, 1};
  memcpy(s->bytes, head, 8);
  memcpy(s->bytes + 8, k_local_user_id, 16);
  ipc_return_new(rs, "IStorage", am_storage, s);
}

static void af_desired_language(service *, const ipc_request *, ipc_response *rs) {
  uint8_t code[8] = {};
  const char *lang = settings_language();
  // Copying at most 7 of the 8 bytes keeps a final NUL: "en-US" would be followed by three zeros.
  memcpy(code, lang, strnlen(lang, 7));
  ipc_out(rs, 0, code, 8);
}

static void af_display_version(service *, const ipc_request *, ipc_response *rs) {
  uint8_t version[16] = "1.4.0";
  ipc_out(rs, 0, version, 16);
}

static const ipc_command af_commands[] = {
    {1, af_pop_launch_parameter, "PopLaunchParameter"},
    {20, out_u64_zero, "EnsureSaveData"},
    {21, af_desired_language, "GetDesiredLanguage"},
    {22, nothing, "SetTerminateResult"},
    {23, af_display_version, "GetDisplayVersion"},
    {40, out_u8_zero, "NotifyRunning"},
    {130, new_event, "GetGpuErrorDetectedSystemEvent"},
    {140, new_event, "GetFriendInvitationStorageChannelEvent"},
};

static void application_functions(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(af_commands, self, rq, rs)) log_unhandled("IApplicationFunctions", rq->command);
}

// Pairs a proxy command with the name and handler of the object it returns. A row has no handler
// for the command itself, since application_proxy does the same for each match: it creates the
// object without state.
struct proxy_row {
  uint32_t command;
  const char *name;
  service_handler handler;
};
static const proxy_row application_proxy_rows[] = {
    {0, "ICommonStateGetter", common_state_getter},
    {1, "ISelfController", self_controller},
    {2, "IWindowController", window_controller},
    {3, "IAudioController", generic_ok},
    {4, "IDisplayController", generic_ok},
    {10, "IProcessWindingController", generic_ok},
    {11, "ILibraryAppletCreator", generic_ok},
    {20, "IApplicationFunctions", application_functions},
    {1000, "IDebugFunctions", generic_ok},
};

static void application_proxy(service *, const ipc_request *rq, ipc_response *rs) {
  for (const proxy_row &row : application_proxy_rows)
    if (row.command == rq->command) {
      ipc_return_new(rs, row.name, row.handler, nullptr);
      return;
    }
  log_unhandled("IApplicationProxy", rq->command);
}

static void applet_oe(service *, const ipc_request *rq, ipc_response *rs) {
  // Runs on every request, whatever the command, and costs little after the first.
  msg_start();
  if (rq->command == 0) ipc_return_new(rs, "IApplicationProxy", application_proxy, nullptr);
  else log_unhandled("appletOE", rq->command);
}
SERVICE_DEF("appletOE", applet_oe);
