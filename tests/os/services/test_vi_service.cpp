// The display replacements on host-built contexts, the pacing period and the frame-rate write into the
// game's value (only through a mapped pointer into the heap).
#include <cmath>

#include "core/hle.h"
#include "os/kernel/kernel_fixture.h"
#include "os/services/vi.h"
#include "shell/config.h"

namespace {

host_fn impl(const char *name) {
  host_fn fn = hle_lookup_impl(name);
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

// Guest address where the called functions store their out values.
const uint32_t k_out = 0x7A00000;

TEST(ViService, DisplaysAndLayersAreNewZeroedBlocks) {
  kernel_boot();
  for (const char *name : {"_ZN2nn2vi18OpenDefaultDisplayEPPNS0_7DisplayE", "_ZN2nn2vi11CreateLayerEPPNS0_5LayerEPNS0_7DisplayE"}) {
    guest_cpu c{};
    c.r[0] = k_out;
    impl(name)(&c);
    EXPECT_EQ(c.r[0], 0u);
    uint32_t first = kmem_read32(k_out);
    c.r[0] = k_out;
    impl(name)(&c);
    uint32_t second = kmem_read32(k_out);
    EXPECT_NE(first, second);
    // Blocks handed out at rising addresses must not overlap in their 256 bytes.
    EXPECT_GE(second - first, 256u);
    for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(kmem(second)[i], 0);
  }
}

TEST(ViService, ListDisplays) {
  kernel_boot();
  host_fn list = impl("_ZN2nn2vi12ListDisplaysEPNS0_11DisplayInfoEi");
  // A count of zero or less, or a null array, lists nothing; a larger count still gives the single
  // display, so 8 answers 1.
  struct row {
    uint32_t array;
    int32_t count;
    uint32_t r0;
  } rows[] = {{k_out, 0, 0}, {k_out, -1, 0}, {0, 4, 0}, {k_out, 1, 1}, {k_out, 8, 1}};
  for (const row &r : rows) {
    // The 0xCC filling shows how far the function writes: one entry takes bytes 0 to 95, and byte
    // 96 must keep its 0xCC.
    memset(kmem(k_out), 0xCC, 200);
    guest_cpu c{};
    c.r[0] = r.array;
    c.r[1] = (uint32_t)r.count;
    list(&c);
    EXPECT_EQ(c.r[0], r.r0);
    if (r.r0) {
      EXPECT_STREQ((const char *)kmem(k_out), "Default");
      EXPECT_EQ(kmem(k_out)[95], 0);
      EXPECT_EQ(kmem(k_out)[96], 0xCC);  // only the first entry
    } else {
      EXPECT_EQ(kmem(k_out)[0], 0xCC);  // nothing written
    }
  }
}

TEST(ViService, OneNativeWindow) {
  kernel_boot();
  host_fn get = impl("_ZN2nn2vi15GetNativeWindowEPPvPNS0_5LayerE");
  guest_cpu c{};
  c.r[0] = k_out;
  get(&c);
  uint32_t first = kmem_read32(k_out);
  EXPECT_EQ(first, g_native_window);
  // A second slot, so the first answer stays in memory and a missing write cannot pass as an equal
  // window.
  c.r[0] = k_out + 4;
  get(&c);
  EXPECT_EQ(kmem_read32(k_out + 4), first);
  EXPECT_EQ(c.r[0], 0u);
}

TEST(ViService, SetUpFunctionsAnswerZero) {
  kernel_boot();
  for (const char *name : {"_ZN2nn2vi12SetLayerCropEPNS0_5LayerEiiii", "_ZN2nn2vi19SetLayerScalingModeEPNS0_5LayerENS0_11ScalingModeE"}) {
    guest_cpu c{};
    // The 77 is a marker: functions with a result must replace it with 0, and those without one
    // must leave it alone.
    c.r[0] = 77;
    impl(name)(&c);
    EXPECT_EQ(c.r[0], 0u);
  }
  for (const char *name : {"_ZN2nn2vi10InitializeEv", "_ZN2nv16FinalizeGraphicsEv", "_ZN2nv18InitializeGraphicsEPvj"}) {
    guest_cpu c{};
    c.r[0] = 77;
    impl(name)(&c);
    EXPECT_EQ(c.r[0], 77u);  // no result: r0 unchanged
  }
}

// The period is a second divided by the larger of the rate and 60, cut to whole nanoseconds: 30
// gives 1,000,000,000 / 60 = 16,666,666, and 144 gives 6,944,444. NaN falls back to 60.
TEST(ViService, PacingPeriod) {
  EXPECT_EQ(vi_vsync_period_ns(30), 16666666u);
  EXPECT_EQ(vi_vsync_period_ns(60), 16666666u);
  EXPECT_EQ(vi_vsync_period_ns(120), 8333333u);
  EXPECT_EQ(vi_vsync_period_ns(144), 6944444u);
  EXPECT_EQ(vi_vsync_period_ns(NAN), 16666666u);
}

TEST(ViService, FrameRateWrittenOnlyThroughAMappedHeapPointer) {
  kernel_boot();
  config_set_live_fps(120);
  // The pointer's page is not mapped: nothing is read or written.
  EXPECT_EQ(vi_apply_framerate(), 120.0f);
  guest_cpu c{};
  ASSERT_EQ(svc(&c, 0x01, {0, 0x200000}), 0u);  // the heap at 0x8000000
  // The region is added while the kernel lock is held.
  pthread_mutex_lock(&g_klock);
  // Rounded down to a 64 KB boundary, so the added block contains the pointer's address.
  region_add(VI_FRAME_TIMING_PTR & ~0xFFFFu, 0x10000, MEM_DATA, PERM_RW);
  pthread_mutex_unlock(&g_klock);
  plat_commit(kmem(VI_FRAME_TIMING_PTR & ~0xFFFFu), 0x10000);
  const uint32_t object = 0x8001000;
  float thirty = 30;
  struct row {
    uint32_t pointer;
    bool written;
  } rows[] = {{0, false}, {0x7000000, false}, {0xA8000000u, false}, {0xFFFFFFF0u, false}, {object, true}};
  for (const row &r : rows) {
    // Set back to 30 for each row, so that a 120 can only come from this row's call.
    memcpy(kmem(object + 0x3C), &thirty, 4);
    kmem_write32(VI_FRAME_TIMING_PTR, r.pointer);
    EXPECT_EQ(vi_apply_framerate(), 120.0f);
    float now;
    memcpy(&now, kmem(object + 0x3C), 4);
    EXPECT_EQ(now, r.written ? 120.0f : 30.0f) << std::hex << r.pointer;
  }
  // Clears the pointer before the heap shrinks to nothing, so it does not go on naming an address
  // that is gone.
  kmem_write32(VI_FRAME_TIMING_PTR, 0);
  svc(&c, 0x01, {0, 0});
}

}  // namespace
