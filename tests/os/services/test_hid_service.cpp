// "hid" and "hid:sys" command by command: events, the one shared memory, vibration handed to host input.
#include "input/host_input.h"
#include "os/ipc/ipc_fixture.h"

namespace {

TEST(HidService, Commands) {
  // Columns are path, command, input, result, output, output size, copied handles, interface and
  // log. Command 66 expects plain success with no output.
  run_service_cases("hid", {
      {{}, 0, {}, 0, {}, 0, 0, "IAppletResource", ""},
      {{}, 40, {}, 0, {}, 0, 1, "", ""},
      {{}, 106, {}, 0, {}, 0, 1, "", ""},
      {{}, 101, {}, 0, le().u32(0x1F), 4, 0, "", ""},
      {{}, 121, {}, 0, le().u64(0), 8, 0, "", ""},
      {{}, 129, {}, 0, le().u64(0), 8, 0, "", ""},
      {{}, 200, {}, 0, le().u32(1).zeros(12), 16, 0, "", ""},
      {{}, 66, {}, 0, {}, 0, 0, "", ""},
      {{0}, 0, {}, 0, {}, 0, 1, "", ""},
      {{0}, 1, {}, 0, {}, 0, 0, "", ""},
  });
  run_service_cases("hid:sys", {{{}, 5, {}, 0, le().zeros(16), 16, 0, "", ""}});
}

TEST(HidService, OneSharedMemory) {
  uint32_t ar = ipc_path("hid", {0});
  // The two replies come through separately opened sessions, so equal objects below mean that the
  // memory is shared by the service and not made per session.
  ipc_reply a = ipc_send(ar, ipc_cmd(0)), b = ipc_send(ipc_path("hid", {0}), ipc_cmd(0));
  ASSERT_EQ(a.copies.size(), 1u);
  ASSERT_EQ(b.copies.size(), 1u);
  kernel_shmem *shm = (kernel_shmem *)handle_get_kind(a.copies[0], KOBJ_SHMEM);
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(shm, (kernel_shmem *)handle_get_kind(b.copies[0], KOBJ_SHMEM));
  EXPECT_EQ(shm->size, 0x40000u);
  EXPECT_EQ(shm->on_map, nullptr);
}

TEST(HidService, Vibration) {
  uint32_t hid = ipc_service("hid");
  struct row {
    std::vector<float> values;  // 4 per value: low amplitude, low frequency, high amplitude, high frequency
    uint32_t buffers;
    uint32_t low, high;
  } rows[] = {
      {{1.5f, 160, 0.25f, 320}, 2, 65535, 16383},
      {{0.5f, 160, 0.0f, 320, 0.75f, 100, 0.5f, 200}, 2, 49151, 32767},
      {{-1.0f, 0, -2.0f, 0}, 2, 0, 0},
      {{1.0f, 160, 1.0f, 320}, 1, 0, 0},  // one pointer buffer: stop
      // Nine values: the ninth, the loudest, is past the eight that count.
      {{0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0,
        0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 1.0f, 0, 1.0f, 0},
       2, 6553, 6553},
  };
  for (const row &r : rows) {
    // A nonzero start value makes the rows that expect 0 prove that the command stopped the
    // rumble, not that it did nothing.
    input_set_rumble(123, 456);
    ipc_buffer values = scratch_buffer(1, 4 * r.values.size());
    memcpy(kmem((uint32_t)values.address), r.values.data(), 4 * r.values.size());
    ipc_msg m = ipc_cmd(206);
    m.x = {scratch_buffer(0, 8)};
    // The values travel in the second pointer buffer; the one-buffer row leaves them out of the
    // message.
    if (r.buffers == 2) m.x.push_back(values);
    ipc_send(hid, m);
    // The low motor is in the upper 16 bits: the first row gives 0xFFFF3FFF.
    EXPECT_EQ(input_rumble(), r.low << 16 | r.high) << r.values[0];
  }
}

}  // namespace
