// The HID services "hid" and "hid:sys". Controller state reaches the game through the replaced controller
// functions of host input, so the shared memory handed out here stays zero; only vibration passes on.
#include <mutex>

#include "input/host_input.h"
#include "os/kernel/kernel.h"
#include "os/ipc/ipc.h"

enum : uint32_t { HID_SHMEM_SIZE = 0x40000, HID_VIBRATION_VALUE = 16, HID_VIBRATION_MAX = 8 };

static kernel_shmem *g_hid_shmem;
static uint32_t hid_shmem_handle;
static std::once_flag hid_shmem_once;

// Made once for the process, by whichever thread asks first (two first requests at once get one object).
uint32_t hid_shared_memory() {
  std::call_once(hid_shmem_once, [] { g_hid_shmem = kernel_create_shared_memory(HID_SHMEM_SIZE, nullptr, &hid_shmem_handle); });
  return hid_shmem_handle;
}

static void ar_shared_memory(service *, const ipc_request *, ipc_response *rs) { ipc_copy_handle(rs, hid_shared_memory()); }

static void applet_resource(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 0) ar_shared_memory(nullptr, rq, rs);
}

static uint32_t rumble_level(float amplitude) {
  if (!(amplitude > 0)) return 0;
  return (uint32_t)((amplitude < 1.0f ? amplitude : 1.0f) * 65535.0f);
}

// The largest amplitudes of up to eight vibration values in the second pointer buffer.
static void hid_vibration(service *, const ipc_request *rq, ipc_response *) {
  float low = 0, high = 0;
  if (rq->x_count >= 2) {
    ipc_buffer values = rq->x[1];
    uint64_t n = values.size / HID_VIBRATION_VALUE;
    for (uint64_t i = 0; i < n && i < HID_VIBRATION_MAX; i++) {
      float v[4];
      if (!ipc_buffer_read(values, HID_VIBRATION_VALUE * i, v, sizeof v)) break;
      if (v[0] > low) low = v[0];
      if (v[2] > high) high = v[2];
    }
  }
  input_set_rumble(rumble_level(low), rumble_level(high));
}

static void hid_applet_resource(service *, const ipc_request *, ipc_response *rs) {
  ipc_return_new(rs, "IAppletResource", applet_resource, nullptr);
}
static void hid_event(service *, const ipc_request *, ipc_response *rs) { ipc_unsignalled_event(rs); }
static void hid_style_set(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 0x1F); }
static void hid_zero_u64(service *, const ipc_request *, ipc_response *rs) { ipc_out_u64(rs, 0); }
static void hid_vibration_info(service *, const ipc_request *, ipc_response *rs) {
  ipc_out_u32(rs, 1);
  ipc_out_zeros(rs, 16);
}

static const ipc_command hid_commands[] = {
    {0, hid_applet_resource, "CreateAppletResource"},
    {40, hid_event, "AcquireXpadIdEventHandle"},
    {101, hid_style_set, "GetSupportedNpadStyleSet"},
    {106, hid_event, "AcquireNpadStyleSetUpdateEventHandle"},
    {121, hid_zero_u64, "GetNpadJoyHoldType"},
    {129, hid_zero_u64, "GetNpadHandheldActivationMode"},
    {200, hid_vibration_info, "GetVibrationDeviceInfo"},
    {206, hid_vibration, "SendVibrationValues"},
};

static void hid(service *self, const ipc_request *rq, ipc_response *rs) { IPC_RUN(hid_commands, self, rq, rs); }
SERVICE_DEF("hid", hid);

static void hid_sys(service *, const ipc_request *, ipc_response *rs) { ipc_out_zeros(rs, 16); }
SERVICE_DEF("hid:sys", hid_sys);
