// Device, queue, sync, event, window, memory pool and buffer calls against a fake renderer and plugin
// host: the device integer table, timestamps, the queue builder, submission, fences and waits on the
// renderer's sequence numbers, events over pool storage, the window's texture rotation and crop, the
// present order, pool commitment and its log line, buffer addresses and debug ids.
#include <gtest/gtest.h>

#include "nvn/nvn_device.h"
#include "nvn_fixture.h"

namespace {

// Boots the runtime and installs the fakes before each test. Several tests compare the whole of
// g_fake_log or index it from the front, so they depend on it holding nothing from an earlier test
// once SetUp has run.
class NvnObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    nvn_boot();
    fake_install();
  }
};

// Builds a pool through the builder calls and returns the guest address of its object. The
// defaults go in first, because flags and storage set before them would be overwritten. The
// default of 9 is the value SetDefaults itself leaves, so callers that pass no flags get an
// ordinary pool. A failed initialisation is reported, but the object's address is still returned.
uint32_t make_pool(uint32_t storage, uint32_t size, uint32_t flags = 9) {
  uint32_t builder = galloc(32), pool = galloc(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetFlags", {builder, flags});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, storage, size});
  EXPECT_EQ(nvn_r0("nvnMemoryPoolInitialize", {pool, builder}), 1u);
  return pool;
}

TEST_F(NvnObjects, DeviceIntegersTimestampsAndModes) {
  uint32_t out = galloc(4);
  // Pairs of a key and the integer it must answer. The last one, 1000, stands for a key that is
  // not in the table and must answer 0.
  struct { uint32_t key, want; } keys[] = {{0, 53}, {1, 207}, {32, 2147483647}, {43, 262144}, {52, 0}, {64, 1}, {65, 0}, {1000, 0}};
  for (auto k : keys) {
    // The output word is filled with ones before each call, so an answer of 0 counts only if the
    // call really wrote it.
    gput32(out, 0xFFFFFFFF);
    nvn_call("nvnDeviceGetInteger", {0, k.key, out});
    EXPECT_EQ(gget32(out), k.want) << k.key;
  }
  // A counter report is 16 bytes with the tick count in its second half, at offset 8.
  uint32_t report = galloc(16);
  // Nanoseconds are ticks * 625 / 384, rounded down: 19200000 / 384 * 625 = 31250000, and one tick
  // is 1.63, so 1. For the largest tick count the product no longer fits 64 bits, so it must be
  // formed in 128 bits and only the quotient cut to 64.
  struct { uint64_t ticks, ns; } stamps[] = {{19200000, 31250000}, {1, 1}, {384, 625}, {~0ull, (uint64_t)((unsigned __int128)~0ull * 625 / 384)}};
  for (auto s : stamps) {
    gput64(report + 8, s.ticks);
    EXPECT_EQ(nvn_r64("nvnDeviceGetTimestampInNanoseconds", {0, report}), s.ns) << s.ticks;
  }
  // The answer is held between two readings of the host clock, which proves that it is on the same
  // clock without needing an exact value.
  uint64_t before = plat_now_ns();
  uint64_t now = nvn_r64("nvnDeviceGetCurrentTimestampInNanoseconds", {0});
  EXPECT_GE(now, before);
  EXPECT_LE(now, plat_now_ns());
  testing::internal::CaptureStderr();
  nvn_call("nvnDeviceSetWindowOriginMode", {0, 1});
  nvn_call("nvnDeviceSetDepthMode", {0, 1});
  std::string out_log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out_log, "[nvn] window origin mode 1\n[nvn] depth mode 1\n");
  EXPECT_EQ(nvn_window_origin(), 1u);
  EXPECT_EQ(nvn_depth_mode(), 1u);
  EXPECT_EQ(nvn_r0("nvnDeviceGetWindowOriginMode", {0}), 1u);
  EXPECT_EQ(nvn_r0("nvnDeviceGetDepthMode", {0}), 1u);
  // Both modes are set and read with device 0 and are also visible through plain host functions,
  // so they belong to no device object. Without this reset they would carry over into later tests.
  nvn_call("nvnDeviceSetWindowOriginMode", {0, 0});
  nvn_call("nvnDeviceSetDepthMode", {0, 0});
  // A combined handle keeps the low 20 bits of the texture id and puts the sampler id above them:
  // 0x123456 is cut to 0x23456, and 5 << 20 adds 0x500000. The two calls below check each half
  // alone.
  EXPECT_EQ(nvn_r64("nvnDeviceGetTextureHandle", {0, 0x123456, 5}), 0x523456u);
  EXPECT_EQ(nvn_r64("nvnDeviceGetSeparateSamplerHandle", {0, 3}), 3u << 20);
  EXPECT_EQ(nvn_r64("nvnDeviceGetTexelFetchHandle", {0, 0x123456}), 0x23456u);
}

TEST_F(NvnObjects, TheFirstDeviceStartsTheRendererAndEveryOneIsHandedToThePlugins) {
  uint32_t builder = galloc(4);
  // A nonzero word is planted so that the 0 read back after SetDefaults shows that the flags were
  // cleared.
  gput32(builder, 77);
  nvn_call("nvnDeviceBuilderSetDefaults", {builder});
  EXPECT_EQ(nvn_r0("nvnDeviceBuilderGetFlags", {builder}), 0u);
  nvn_call("nvnDeviceBuilderSetFlags", {builder, 5});
  EXPECT_EQ(nvn_r0("nvnDeviceBuilderGetFlags", {builder}), 5u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nvn_r0("nvnDeviceInitialize", {0x20001000, builder}), 1u);
  EXPECT_EQ(nvn_r0("nvnDeviceInitialize", {0x20002000, builder}), 1u);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[nvn] device initialized\n[nvn] device initialized\n");
  // The exact list fixes both order and count: the renderer starts before the first device reaches
  // the plugins, and the second device adds its own plugin line but no second backend_init.
  EXPECT_EQ(g_fake_log, (std::vector<std::string>{"backend_init", "forge device " + std::to_string(0x20001000),
                                                  "forge device " + std::to_string(0x20002000)}));
}

TEST_F(NvnObjects, QueueBuilderDefaultsSettersAndGetters) {
  uint32_t b = galloc(48), out = galloc(4);
  // The builder is filled with 0xCC so that a byte SetDefaults fails to write shows up in the
  // comparison of all 48 bytes.
  memset(g_guest_base + b, 0xCC, 48);
  nvn_call("nvnQueueBuilderSetDefaults", {b});
  std::vector<uint8_t> want(48, 0);
  // Pairs of a byte offset and the 32-bit default stored there. Every byte outside these five
  // fields must be zero.
  uint32_t fields[][2] = {{12, 65536}, {16, 262144}, {20, 16384}, {40, 32768}, {44, 1}};
  for (auto f : fields) memcpy(want.data() + f[0], &f[1], 4);
  EXPECT_EQ(gread(b, 48), want);
  // Each setter gets a different value, so a setter or getter that uses a neighbour's field gives
  // a wrong number below.
  nvn_call("nvnQueueBuilderSetDevice", {b, 0x20003000});
  nvn_call("nvnQueueBuilderSetFlags", {b, 3});
  nvn_call("nvnQueueBuilderSetCommandMemorySize", {b, 1111});
  nvn_call("nvnQueueBuilderSetComputeMemorySize", {b, 2222});
  nvn_call("nvnQueueBuilderSetControlMemorySize", {b, 3333});
  nvn_call("nvnQueueBuilderSetQueueMemory", {b, 0x20004000, 4444});
  nvn_call("nvnQueueBuilderSetCommandFlushThreshold", {b, 5555});
  nvn_call("nvnQueueBuilderSetQueuePriority", {b, 2});
  EXPECT_EQ(nvn_r0("nvnQueueBuilderGetDevice", {b}), 0x20003000u);
  EXPECT_EQ(nvn_r0("nvnQueueBuilderGetFlags", {b}), 3u);
  EXPECT_EQ(nvn_r0("nvnQueueBuilderGetQueuePriority", {b}), 2u);
  EXPECT_EQ(nvn_r0("nvnQueueBuilderGetMemory", {b}), 0x20004000u);
  EXPECT_EQ(nvn_r0("nvnQueueBuilderGetQueueMemorySize", {b}), 4444u);
  // This getter answers 65536 although the queue memory was just set to 4444 bytes; the size that
  // was set is read through nvnQueueBuilderGetQueueMemorySize.
  EXPECT_EQ(nvn_r0("nvnQueueBuilderGetMemorySize", {b}), 65536u);
  // These four getters return 1 and deliver the value through a guest pointer, unlike the ones
  // above, which answer in r0.
  struct { const char *fn; uint32_t want; } outs[] = {{"nvnQueueBuilderGetCommandMemorySize", 1111},
      {"nvnQueueBuilderGetComputeMemorySize", 2222}, {"nvnQueueBuilderGetControlMemorySize", 3333},
      {"nvnQueueBuilderGetCommandFlushThreshold", 5555}};
  for (auto o : outs) {
    EXPECT_EQ(nvn_r0(o.fn, {b, out}), 1u) << o.fn;
    EXPECT_EQ(gget32(out), o.want) << o.fn;
  }
  EXPECT_EQ(nvn_r0("nvnQueueInitialize", {galloc(64), b}), 1u);
}

TEST_F(NvnObjects, SubmitRunsEachListInOrderAndFencesAndWaitsFollowTheSequenceNumbers) {
  // Handles are 64-bit entries. Three are stored but only two submitted, so a third execute line
  // would mean the count was ignored. The counts 0 and -1 that follow must run nothing.
  uint32_t handles = galloc(32);
  gput64(handles, 0x20010000);
  gput64(handles + 8, 0x20020000);
  gput64(handles + 16, 0x20030000);
  nvn_call("nvnQueueSubmitCommands", {0, 2, handles});
  nvn_call("nvnQueueSubmitCommands", {0, 0, handles});
  nvn_call("nvnQueueSubmitCommands", {0, (uint32_t)-1, handles});
  EXPECT_EQ(g_fake_log, (std::vector<std::string>{"execute " + std::to_string(0x20010000),
                                                  "execute " + std::to_string(0x20020000)}));
  // An absurd count is capped (65536 lists), and the array never runs past the window.
  g_fake_log.clear();
  testing::internal::CaptureStderr();
  nvn_call("nvnQueueSubmitCommands", {0, 0x7FFFFFFF, handles});
  // This array starts 16 bytes below 4 GiB, which leaves room for two 8-byte handles out of the
  // 100 asked for. Together with the capped call that makes 65536 + 2 executions, and as 100 is
  // below the cap, no second line is logged.
  nvn_call("nvnQueueSubmitCommands", {0, 100, 0xFFFFFFF0});
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_fake_log.size(), 65536u + 2);
  EXPECT_EQ(out, "[nvn] nvnQueueSubmitCommands: count 2147483647 capped at 65536\n");
  g_fake_log.clear();
  g_fake_lists.clear();
  uint32_t sync = galloc(64);
  // The fake renderer stands at 41, so the fence must take the next number, 42, and the wait must
  // ask for exactly that one.
  g_fake_seq = 41;
  nvn_call("nvnQueueFenceSync", {0, sync, 0, 0});  // a sync that was never initialised gets a record
  nvn_sync *rec = (nvn_sync *)nvn_live_find(NVN_KIND_SYNC, gget64(sync));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->fenced, 1u);
  EXPECT_EQ(rec->seq, 42u);
  EXPECT_EQ(nvn_r0("nvnSyncWait", {sync, arg::l(~0ull)}), 0u);
  EXPECT_EQ(g_fake_waited, 42u);
  // Changing the number in the record changes what the next wait asks for, so the wait reads the
  // record each time and keeps no copy from the fence.
  nvn_sync_set_seq(sync, 50);
  nvn_call("nvnSyncWait", {sync, arg::l(0)});
  EXPECT_EQ(g_fake_waited, 50u);
  EXPECT_EQ(nvn_r0("nvnQueueWaitSync", {0, sync}), 1u);
  nvn_call("nvnQueueFinish", {0});
  EXPECT_EQ(g_fake_log.back(), "sync");
  // A fresh sync waits on sequence 0, which is always complete.
  uint32_t fresh = galloc(64);
  EXPECT_EQ(nvn_r0("nvnSyncInitialize", {fresh, 0}), 1u);
  nvn_call("nvnSyncWait", {fresh, arg::l(1000)});
  EXPECT_EQ(g_fake_waited, 0u);
  nvn_call("nvnSyncFinalize", {fresh});
  // Finalising clears the pointer in the guest object, so the object no longer names a record.
  EXPECT_EQ(gget64(fresh), 0u);
}

// Unlike a sync that was never initialised, which is given a record on its first fence, one whose
// first word is nonzero and names no live record is left as it is. The marker 12345 shows that no
// wait reached the renderer, and the wait still answers 0.
TEST_F(NvnObjects, ASyncObjectHoldingAForgedPointerIsRefusedAndNotWritten) {
  uint32_t sync = galloc(64);
  gput64(sync, 0x4242424242424242ull);
  g_fake_waited = 12345;
  testing::internal::CaptureStderr();
  nvn_call("nvnQueueFenceSync", {0, sync, 0, 0});
  EXPECT_EQ(nvn_r0("nvnSyncWait", {sync, arg::l(0)}), 0u);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_fake_waited, 12345u);
  EXPECT_EQ(gget64(sync), 0x4242424242424242ull);
  EXPECT_NE(out.find("holds no live sync record (call ignored)"), std::string::npos) << out;
}

TEST_F(NvnObjects, EventsReadAndWriteTheirPoolStorage) {
  uint32_t storage = galloc(4096, 4096), pool = make_pool(storage, 4096);
  uint32_t b = galloc(16), ev = galloc(24);
  memset(g_guest_base + b, 0xCC, 16);
  nvn_call("nvnEventBuilderSetDefaults", {b});
  EXPECT_EQ(gread(b, 16), std::vector<uint8_t>(16, 0));
  // The offset 0x40 keeps the event away from the start of the pool, so an address that leaves the
  // offset out is caught.
  nvn_call("nvnEventBuilderSetStorage", {b, pool, 0x40});
  EXPECT_EQ(nvn_r0("nvnEventBuilderGetStorage", {b}), pool);
  EXPECT_EQ(nvn_r0("nvnEventBuilderGetMemoryPool", {b}), pool);
  EXPECT_EQ(nvn_r0("nvnEventBuilderGetMemoryOffset", {b}), 0x40u);
  EXPECT_EQ(nvn_r0("nvnEventInitialize", {ev, b}), 1u);
  // The first word of an event is the guest address of its value, pool storage plus offset, and
  // not the address of a host record as in a sync or texture object.
  EXPECT_EQ(gget64(ev), storage + 0x40u);
  EXPECT_EQ(nvn_r0("nvnEventGetMemoryPool", {ev}), pool);
  EXPECT_EQ(nvn_r0("nvnEventGetMemoryOffset", {ev}), 0x40u);
  nvn_call("nvnEventSignal", {ev, 0, 0xFEED});
  EXPECT_EQ(gget32(storage + 0x40), 0xFEEDu);
  // The value is changed behind the API's back. Getting 7 instead of 0xFEED shows that
  // nvnEventGetValue reads guest memory at the time of the call.
  gput32(storage + 0x40, 7);
  EXPECT_EQ(nvn_r0("nvnEventGetValue", {ev}), 7u);
}

// A window builder and window over n texture objects, each with a live texture record.
struct window_fixture {
  uint32_t builder, window, textures;
  std::vector<uint32_t> objects;
  std::vector<void *> records;
  // The vectors objects and records and the guest array at textures share one index, so
  // w.records[1] is the host record of the object that texture index 1 names. An active count of 0
  // leaves the setter uncalled, and the window then uses all its textures.
  window_fixture(uint32_t n, uint32_t active = 0) {
    builder = galloc(40);
    window = galloc(64);
    textures = galloc(4 * n + 4);
    for (uint32_t t = 0; t < n; t++) {
      void *r;
      objects.push_back(fake_object(NVN_KIND_TEXTURE, &r));
      records.push_back(r);
      gput32(textures + 4 * t, objects.back());
    }
    gput64(builder, 0x20005000);  // the device is kept by SetDefaults
    nvn_call("nvnWindowBuilderSetDefaults", {builder});
    nvn_call("nvnWindowBuilderSetTextures", {builder, n, textures});
    if (active) nvn_call("nvnWindowBuilderSetNumActiveTextures", {builder, active});
    EXPECT_EQ(nvn_r0("nvnWindowInitialize", {window, builder}), 1u);
  }
  // Acquires without a sync and returns the texture index the window wrote to guest memory.
  uint32_t acquire() {
    uint32_t index = galloc(4);
    EXPECT_EQ(nvn_r0("nvnWindowAcquireTexture", {window, 0, index}), 0u);
    return gget32(index);
  }
};

TEST_F(NvnObjects, WindowBuilderFieldsAndTheTextureGetter) {
  window_fixture w(3);
  EXPECT_EQ(nvn_r0("nvnWindowBuilderGetDevice", {w.builder}), 0x20005000u);
  EXPECT_EQ(nvn_r0("nvnWindowBuilderGetPresentInterval", {w.builder}), 1u);
  EXPECT_EQ(nvn_r0("nvnWindowBuilderGetNumTextures", {w.builder}), 3u);
  nvn_call("nvnWindowBuilderSetNativeWindow", {w.builder, 0x99});
  EXPECT_EQ(nvn_r0("nvnWindowBuilderGetNativeWindow", {w.builder}), 0x99u);
  nvn_call("nvnWindowBuilderSetPresentInterval", {w.builder, 2});
  EXPECT_EQ(nvn_r0("nvnWindowBuilderGetPresentInterval", {w.builder}), 2u);
  EXPECT_EQ(nvn_r0("nvnWindowBuilderGetTexture", {w.builder, 2}), w.objects[2]);
  EXPECT_EQ(nvn_r0("nvnWindowBuilderGetTexture", {w.builder, 3}), 0u);
  // Index -1 would read this word if only the upper bound were checked, so a nonzero value here
  // makes such a read visible.
  gput32(w.textures - 4, 0xDEAD0000);  // what lies before the array is never handed out
  EXPECT_EQ(nvn_r0("nvnWindowBuilderGetTexture", {w.builder, (uint32_t)-1}), 0u);
  EXPECT_EQ(g_fake_log[0], "forge textures " + std::to_string(w.textures) + " 3");
}

TEST_F(NvnObjects, AcquireRotatesOverTheActiveTexturesAndTheActiveCountNeverPassesTheTextures) {
  window_fixture w(3);
  EXPECT_EQ(nvn_r0("nvnWindowGetNumTextures", {w.window}), 3u);
  EXPECT_EQ(nvn_r0("nvnWindowGetNumActiveTextures", {w.window}), 3u);
  std::vector<uint32_t> got;
  for (int k = 0; k < 4; k++) got.push_back(w.acquire());
  nvn_call("nvnWindowSetNumActiveTextures", {w.window, 2});
  for (int k = 0; k < 3; k++) got.push_back(w.acquire());
  // With three active textures the indices run 0, 1, 2, 0. Lowering the count to 2 does not
  // restart the rotation: it goes on with 1 and then wraps to 0 after two.
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 0, 1, 0, 1}));
  nvn_call("nvnWindowSetNumActiveTextures", {w.window, 7});
  EXPECT_EQ(nvn_r0("nvnWindowGetNumActiveTextures", {w.window}), 3u);
  // Ten textures with nine active are both cut to 8, the most a window holds.
  window_fixture big(10, 9);
  EXPECT_EQ(nvn_r0("nvnWindowGetNumTextures", {big.window}), 8u);
  EXPECT_EQ(nvn_r0("nvnWindowGetNumActiveTextures", {big.window}), 8u);
  window_fixture one(1);
  EXPECT_EQ(one.acquire(), 0u);
  EXPECT_EQ(one.acquire(), 0u);
  // Acquire with a sync marks it fenced and keeps its number.
  uint32_t sync = galloc(64), index = galloc(4);
  nvn_sync_set_seq(sync, 9);
  nvn_call("nvnWindowAcquireTexture", {w.window, sync, index});
  nvn_sync *s = (nvn_sync *)nvn_live_find(NVN_KIND_SYNC, gget64(sync));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->fenced, 1u);
  EXPECT_EQ(s->seq, 9u);
  // The last plain acquire gave 1 while two textures were active, so the next index had already
  // wrapped to 0. The acquire with the sync takes that 0 and this one gets 1, which shows that the
  // queue's call and the window's call move the same rotation.
  nvn_call("nvnQueueAcquireTexture", {0, w.window, index});
  EXPECT_EQ(gget32(index), 1u);
}

TEST_F(NvnObjects, WindowCropAndPresentInterval) {
  window_fixture w(2);
  // The origin may be negative, so the rectangle is read back as four signed 32-bit values in the
  // order they were passed.
  nvn_call("nvnWindowSetCrop", {w.window, (uint32_t)-4, 8, 1280, 720});
  uint32_t rect = galloc(16);
  nvn_call("nvnWindowGetCrop", {w.window, rect});
  int32_t crop[4];
  memcpy(crop, g_guest_base + rect, 16);
  EXPECT_EQ(crop[0], -4);
  EXPECT_EQ(crop[3], 720);
  // An interval of 0 is kept as given and not replaced by the default of 1.
  nvn_call("nvnWindowSetPresentInterval", {w.window, 0});
  EXPECT_EQ(nvn_r0("nvnWindowGetPresentInterval", {w.window}), 0u);
  EXPECT_EQ(nvn_r0("nvnWindowGetNativeWindow", {w.window}), 0u);
}

TEST_F(NvnObjects, PresentRunsThePluginsThenTheRendererThenThePauseStepWhichPresentsAgain) {
  window_fixture w(3);
  g_fake_log.clear();
  nvn_call("nvnQueuePresentTexture", {0x20006000, w.window, 1});
  // The renderer is given the host address of the texture's record, while the plugins get the
  // guest addresses of the queue and window and the index.
  std::string picture = std::to_string((uintptr_t)w.records[1]);
  EXPECT_EQ(g_fake_log, (std::vector<std::string>{
                            "forge present " + std::to_string(0x20006000) + " " + std::to_string(w.window) + " 1",
                            "present " + picture, "pause", "present " + picture}));
  // An index on either side of the valid range 0 to 2 still reaches the plugins unchanged, but
  // neither the renderer nor the pause step runs.
  for (int32_t index : {-1, 3}) {
    g_fake_log.clear();
    nvn_call("nvnQueuePresentTexture", {0x20006000, w.window, (uint32_t)index});
    EXPECT_EQ(g_fake_log, (std::vector<std::string>{"forge present " + std::to_string(0x20006000) + " " +
                                                    std::to_string(w.window) + " " + std::to_string(index)}));
  }
  // A window texture whose object holds a forged pointer is not presented.
  gput64(w.objects[0], (uintptr_t)w.records[0] + 1);
  g_fake_log.clear();
  nvn_call("nvnQueuePresentTexture", {0, w.window, 0});
  EXPECT_EQ(g_fake_log.size(), 1u);
}

TEST_F(NvnObjects, PoolsCommitTheirStorageAndAnswerTheirFields) {
  uint32_t storage = 0x28000000;  // not committed before
  uintptr_t end = 0;
  // The test stops here if the range is already committed, since the later check would then prove
  // nothing about the pool.
  ASSERT_FALSE(plat_committed((uintptr_t)(g_guest_base + storage), &end));
  uint32_t builder = galloc(32);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  EXPECT_EQ(nvn_r0("nvnMemoryPoolBuilderGetFlags", {builder}), 9u);
  nvn_call("nvnMemoryPoolBuilderSetDevice", {builder, 0x20007000});
  EXPECT_EQ(nvn_r0("nvnMemoryPoolBuilderGetDevice", {builder}), 0x20007000u);
  uint32_t pool = make_pool(storage, 0x20000, 5);
  // The last byte of the 0x20000 is the one tested, so a commitment that falls short at the end is
  // noticed. The store that follows would fault on memory that is not committed.
  EXPECT_TRUE(plat_committed((uintptr_t)(g_guest_base + storage + 0x1FFFF), &end));
  g_guest_base[storage + 0x1FFFF] = 1;
  EXPECT_EQ(nvn_r0("nvnMemoryPoolMap", {pool}), storage);
  EXPECT_EQ(nvn_r64("nvnMemoryPoolGetBufferAddress", {pool}), storage);
  EXPECT_EQ(nvn_r0("nvnMemoryPoolGetSize", {pool}), 0x20000u);
  EXPECT_EQ(nvn_r0("nvnMemoryPoolGetFlags", {pool}), 5u);
  EXPECT_EQ(nvn_r0("nvnMemoryPoolMapVirtual", {pool}), 1u);
  nvn_call("nvnMemoryPoolFlushMappedRange", {pool, 0x100, 0x40});
  EXPECT_EQ(g_fake_log.back(), "written " + std::to_string(storage + 0x100) + " 64");
  nvn_call("nvnMemoryPoolFinalize", {pool});
  EXPECT_EQ(gget64(pool), 0u);
}

TEST_F(NvnObjects, WithThePoolLogEachPoolInitialisationWritesOneLineWithTheGuestStack) {
  uint32_t storage = galloc(4096, 4096), builder = galloc(32), pool = galloc(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, storage, 4096});
  // The switch is turned on after the boot and the builder calls, so the pool call has to look it
  // up itself. It is removed again straight after, which keeps later pools quiet.
  setenv("VORN_POOL_LOG", "1", 1);
  testing::internal::CaptureStderr();
  nvn_call("nvnMemoryPoolInitialize", {pool, builder});
  std::string out = testing::internal::GetCapturedStderr();
  unsetenv("VORN_POOL_LOG");
  char want[96];
  // The size is printed in hexadecimal, so 4096 bytes appear as +1000. Only the start of the line
  // is compared, as the return address and the callers vary.
  snprintf(want, sizeof want, "[nvn] pool %08x at %08x +1000 flags 9: lr ", pool, storage);
  EXPECT_EQ(out.rfind(want, 0), 0u) << out;
  EXPECT_NE(out.find("callers:"), std::string::npos) << out;
}

TEST_F(NvnObjects, BuffersTakeTheirAddressFromThePoolAndConsecutiveDebugIds) {
  // The storage address has its top bit set. The buffer address comes back as 64 bits in r0 and
  // r1, and r1 must be 0, which rules out a sign extension.
  uint32_t pool = make_pool(0x80000000, 0x10000);
  uint32_t b = galloc(32), buf1 = galloc(40), buf2 = galloc(40);
  // The device is stored in the first 8 bytes before the defaults are applied. SetDefaults must
  // keep it and clear the other 24 bytes.
  gput64(b, 0x20008000);
  memset(g_guest_base + b + 8, 0xCC, 24);
  nvn_call("nvnBufferBuilderSetDefaults", {b});
  EXPECT_EQ(nvn_r0("nvnBufferBuilderGetDevice", {b}), 0x20008000u);
  EXPECT_EQ(gread(b + 8, 24), std::vector<uint8_t>(24, 0));
  nvn_call("nvnBufferBuilderSetStorage", {b, pool, 0x100, 0x800});
  EXPECT_EQ(nvn_r0("nvnBufferBuilderGetMemoryPool", {b}), pool);
  EXPECT_EQ(nvn_r0("nvnBufferBuilderGetMemoryOffset", {b}), 0x100u);
  EXPECT_EQ(nvn_r0("nvnBufferBuilderGetSize", {b}), 0x800u);
  EXPECT_EQ(nvn_r0("nvnBufferInitialize", {buf1, b}), 1u);
  EXPECT_EQ(nvn_r0("nvnBufferInitialize", {buf2, b}), 1u);
  guest_cpu c = nvn_call("nvnBufferGetAddress", {buf1});
  EXPECT_EQ(c.r[0], 0x80000100u);
  EXPECT_EQ(c.r[1], 0u);
  EXPECT_EQ(nvn_r0("nvnBufferMap", {buf1}), 0x80000100u);
  EXPECT_EQ(nvn_r0("nvnBufferGetMemoryPool", {buf1}), pool);
  EXPECT_EQ(nvn_r0("nvnBufferGetMemoryOffset", {buf1}), 0x100u);
  EXPECT_EQ(nvn_r0("nvnBufferGetSize", {buf1}), 0x800u);
  EXPECT_EQ(nvn_r64("nvnBufferGetDebugID", {buf2}), nvn_r64("nvnBufferGetDebugID", {buf1}) + 1);
  // Taking an id by hand uses up one number, so the third buffer must get the one after it:
  // buffers draw from a shared counter and have none of their own.
  uint64_t between = nvn_next_debug_id();  // a texture initialised in between takes the next id
  uint32_t buf3 = galloc(40);
  nvn_call("nvnBufferInitialize", {buf3, b});
  EXPECT_EQ(nvn_r64("nvnBufferGetDebugID", {buf3}), between + 1);
  nvn_call("nvnBufferFlushMappedRange", {buf1, 0x10, 0x20});
  EXPECT_EQ(g_fake_log.back(), "written " + std::to_string(0x80000110u) + " 32");
}

TEST_F(NvnObjects, ObjectsBuiltOnAPoolObjectThatHoldsNoPoolAreRefused) {
  uint32_t b = galloc(32), buf = galloc(40), eb = galloc(16), ev = galloc(24), fake_pool = galloc(64);
  // The pool object's first word is nonzero but names no live pool. Initialisation must answer 0
  // and leave the buffer's first word empty, and the pool's own getter answers 0 as well.
  gput64(fake_pool, 0x1234);
  nvn_call("nvnBufferBuilderSetStorage", {b, fake_pool, 0, 16});
  EXPECT_EQ(nvn_r0("nvnBufferInitialize", {buf, b}), 0u);
  EXPECT_EQ(gget64(buf), 0u);
  nvn_call("nvnEventBuilderSetStorage", {eb, fake_pool, 0});
  EXPECT_EQ(nvn_r0("nvnEventInitialize", {ev, eb}), 0u);
  EXPECT_EQ(nvn_r0("nvnMemoryPoolGetSize", {fake_pool}), 0u);
}

TEST_F(NvnObjects, FunctionsThatAnswerAFixedValue) {
  // The arguments used for these calls are plain numbers that name no object, so the answers must
  // not depend on one.
  struct { const char *fn; uint32_t want; } fixed[] = {
      {"nvnDeviceGenerateDebugDomainId", 1}, {"nvnDeviceRegisterFastClearColor", 1},
      {"nvnDeviceRegisterFastClearColori", 1}, {"nvnDeviceRegisterFastClearColorui", 1},
      {"nvnDeviceRegisterFastClearDepth", 1}, {"nvnDeviceIsExternalDebuggerAttached", 0},
      {"nvnQueueInitialize", 1}, {"nvnQueueWaitSync", 1}, {"nvnMemoryPoolMapVirtual", 1},
      {"nvnQueueGetError", 0}, {"nvnQueueGetTotalCommandMemoryUsed", 0}, {"nvnQueueGetTotalControlMemoryUsed", 0},
      {"nvnQueueGetTotalComputeMemoryUsed", 0}, {"nvnQueueBuilderGetMemorySize", 65536},
      {"nvnSyncCreateGLSync", 0}, {"nvnSyncInitializeFromFencedGLSync", 0}, {"nvnWindowGetNativeWindow", 0},
  };
  for (auto f : fixed) EXPECT_EQ(nvn_r0(f.fn, {0x7777, 0x8888, 0x9999}), f.want) << f.fn;
  // The functions that do nothing leave the registers as the call left them.
  for (const char *fn : {"nvnDeviceFinalize", "nvnDeviceSetDebugLabel", "nvnQueueFinalize", "nvnQueueFlush",
                         "nvnSyncSetDebugLabel", "nvnEventFinalize", "nvnMemoryPoolInvalidateMappedRange",
                         "nvnBufferFinalize", "nvnBufferInvalidateMappedRange", "nvnWindowFinalize"}) {
    // The registers come back with the arguments still in them, which shows that these functions
    // write no result, not even 0.
    guest_cpu c = nvn_call(fn, {0x7777, 0x8888, 0x9999});
    EXPECT_EQ(c.r[0], 0x7777u) << fn;
    EXPECT_EQ(c.r[1], 0x8888u) << fn;
  }
}

}  // namespace
