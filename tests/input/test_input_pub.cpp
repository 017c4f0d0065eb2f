// Publication of host input and the game's controller poll: presses delivered once, held words from the
// latest publication, the 40-byte state with its stick-direction bits, the ticks in their order, the
// fixed answers of the replaced nn::hid functions, and their mangled names as the ARM compiler spells
// them (arm-none-eabi-g++ and nm are the oracle).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "act_fixture.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "input/input_pub.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

extern uint8_t *g_guest_base;

namespace {

const uint32_t STATE = 0x8100000, ID = 0x8100100, OUT = 0x8100200;

struct guest_mem {
  guest_mem() {
    arm_guest_window();
    plat_commit(g_guest_base + 0x8100000, 0x10000);
  }
  void put32(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
  uint32_t u32(uint32_t a) const {
    uint32_t v;
    memcpy(&v, g_guest_base + a, 4);
    return v;
  }
  uint64_t u64(uint32_t a) const {
    uint64_t v;
    memcpy(&v, g_guest_base + a, 8);
    return v;
  }
  float f32(uint32_t a) const {
    float v;
    memcpy(&v, g_guest_base + a, 4);
    return v;
  }
};

// Calls a replacement by its guest symbol with r0-r3.
uint32_t call(const char *symbol, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
  host_fn fn = hle_lookup_impl(symbol);
  EXPECT_NE(fn, nullptr) << symbol;
  if (!fn) return 0xdead;
  guest_cpu cpu;
  memset(&cpu, 0, sizeof cpu);
  cpu.r[0] = r0;
  cpu.r[1] = r1;
  cpu.r[2] = r2;
  cpu.r[3] = r3;
  cpu.r[4] = 0x44;
  fn(&cpu);
  EXPECT_EQ(cpu.r[4], 0x44u);
  return cpu.r[0];
}

const char FULL_KEY[] = "_ZN2nn3hid12GetNpadStateEPNS0_16NpadFullKeyStateERKj";

act_record record_with(uint64_t held, uint64_t pressed) {
  act_record r;
  memset(&r, 0, sizeof r);
  r.held[0] = held;
  r.pressed[0] = pressed;
  r.ptr_x = 7;
  r.ptr_active = 1;
  return r;
}

TEST(InputPub, PressesAreDeliveredOnceAndHeldWordsAreTheLatest) {
  guest_mem m;
  m.put32(ID, 0);
  act_record r = record_with(0x5, 0x5), out;
  input_act_stage(&r);
  input_set(0, 0, 0, 0, 0);
  r = record_with(0x2, 0x2);  // the first press released again before any poll
  input_act_stage(&r);
  input_set(0, 0, 0, 0, 0);
  call(FULL_KEY, STATE, ID);
  input_act_latch(&out);
  EXPECT_EQ(out.held[0], 0x2u);
  EXPECT_EQ(out.pressed[0], 0x7u);  // the union of both publications
  EXPECT_EQ(out.ptr_x, 7);
  EXPECT_EQ(out.ptr_active, 1);
  input_act_latch(&out);
  EXPECT_EQ(out.pressed[0], 0u);  // once
  // Nothing staged again: the next poll delivers no press either.
  input_set(0, 0, 0, 0, 0);
  call(FULL_KEY, STATE, ID);
  input_act_latch(&out);
  EXPECT_EQ(out.pressed[0], 0u);
  EXPECT_EQ(out.held[0], 0x2u);
}

TEST(InputPub, TheStateRecord) {
  guest_mem m;
  struct row {
    int32_t lx, ly, rx, ry;
    uint64_t buttons, want;
  };
  const row rows[] = {
      {-16001, 0, 0, 0, 0x1, 0x1 | 1 << 16},  {-16000, 0, 0, 0, 0, 0},     {0, 16001, 0, 0, 0, 1 << 17},
      {16001, -16001, 0, 0, 0, 1 << 18 | 1 << 19}, {0, 0, -32767, 32767, 0x8000, 0x8000 | 1 << 20 | 1 << 21},
      {0, 0, 16001, -16001, 0, 1 << 22 | 1 << 23}, {16000, -16000, 16000, -16000, 0, 0},
  };
  for (const row &r : rows) {
    input_set(r.buttons, r.lx, r.ly, r.rx, r.ry);
    m.put32(ID, 0);
    memset(g_guest_base + STATE, 0xEE, 40);
    uint64_t before = m.u64(STATE);
    call(FULL_KEY, STATE, ID);
    EXPECT_NE(m.u64(STATE), before);
    EXPECT_EQ(m.u64(STATE + 8), r.want) << r.lx << " " << r.ly;
    EXPECT_EQ((int32_t)m.u32(STATE + 16), r.lx);
    EXPECT_EQ((int32_t)m.u32(STATE + 20), r.ly);
    EXPECT_EQ((int32_t)m.u32(STATE + 24), r.rx);
    EXPECT_EQ((int32_t)m.u32(STATE + 28), r.ry);
    EXPECT_EQ(m.u32(STATE + 32), 1u);
    EXPECT_EQ(m.u32(STATE + 36), 0u);
    int32_t sticks[4];
    EXPECT_EQ(input_npad_state(sticks), r.want);
    EXPECT_EQ(sticks[0], r.lx);
  }
}

TEST(InputPub, OtherNpadsTicksAndTheSharedCounter) {
  guest_mem m;
  act_record r = record_with(0x1, 0x1), out;
  input_act_stage(&r);
  input_set(0x3, 100, 0, 0, 0);
  m.put32(ID, 1);
  memset(g_guest_base + STATE, 0xEE, 40);
  static std::vector<std::string> ticks;
  ticks.clear();
  g_tick_observer = [](const char *tick) { ticks.push_back(tick); };
  call("_ZN2nn3hid12GetNpadStateEPNS0_17NpadHandheldStateERKj", STATE, ID);
  g_tick_observer = nullptr;
  EXPECT_EQ(ticks, (std::vector<std::string>{"emsync_tick", "hpscale_tick", "hitsync_tick", "chat_tick",
                                             "villagehub_tick", "presence_tick"}));
  int64_t first = (int64_t)m.u64(STATE);
  EXPECT_GT(first, 0);
  for (int i = 8; i < 40; i++) EXPECT_EQ(g_guest_base[STATE + i], 0) << i;
  // Nothing moved to the delivered record for npad 1.
  input_act_latch(&out);
  input_act_latch(&out);
  EXPECT_EQ(out.pressed[0], 0u);
  m.put32(ID, 0);
  call(FULL_KEY, STATE, ID);
  input_act_latch(&out);
  EXPECT_EQ(out.pressed[0], 1u);
  // Polls, keyboard states and six-axis states share one rising counter.
  int64_t a = (int64_t)m.u64(STATE);
  call("_ZN2nn3hid16GetKeyboardStateEPNS0_13KeyboardStateE", OUT);
  int64_t b = (int64_t)m.u64(OUT);
  call("_ZN2nn3hid21GetSixAxisSensorStateEPNS0_18SixAxisSensorStateERKNS0_19SixAxisSensorHandleE", OUT, ID);
  int64_t c = (int64_t)m.u64(OUT + 8);
  EXPECT_EQ(a, first + 1);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  EXPECT_EQ(m.f32(OUT + 32), 1.0f);
  EXPECT_EQ(m.u64(OUT), 0u);
}

TEST(InputPub, APressTimeOnlyWhileMenusAreNotManaged) {
  auto managed = profile_of("");
  act_use_profile(managed.get());
  input_set(0, 0, 0, 0, 0);
  g_a_pressed_ns.store(0);
  input_set(1, 0, 0, 0, 0);
  EXPECT_EQ(g_a_pressed_ns.load(), 0u);
  auto unmanaged = profile_of("[Actions]\nManageMenus=0\n");
  act_use_profile(unmanaged.get());
  input_set(0, 0, 0, 0, 0);
  uint64_t before = plat_now_ns();
  input_set(1, 0, 0, 0, 0);
  EXPECT_GE(g_a_pressed_ns.load(), before);
  uint64_t at = g_a_pressed_ns.load();
  input_set(1, 0, 0, 0, 0);  // still down: no new time
  EXPECT_EQ(g_a_pressed_ns.load(), at);
}

TEST(InputPub, Rumble) {
  input_set_rumble(0x8000, 0x1234);
  EXPECT_EQ(input_rumble(), 0x80001234u);
  input_set_rumble(0x1FFFF, 0x10001);  // a value above 16 bits stays in its own band
  EXPECT_EQ(input_rumble(), 0xFFFF0001u);
}

TEST(InputPub, FixedAnswers) {
  guest_mem m;
  m.put32(ID, 0);
  EXPECT_EQ(call("_ZN2nn3hid15GetNpadStyleSetERKj", ID), 1u);
  m.put32(ID, 3);
  EXPECT_EQ(call("_ZN2nn3hid15GetNpadStyleSetERKj", ID), 0u);
  EXPECT_EQ(call("_ZN2nn3hid18GetNpadJoyHoldTypeEv"), 1u);
  EXPECT_EQ(call("_ZN2nn3hid29GetNpadHandheldActivationModeEv"), 0u);
  EXPECT_EQ(call("_ZN2nn3hid20GetNpadJoyAssignmentERKj", ID), 0u);
  EXPECT_EQ(call("_ZN2nn3hid21IsSixAxisSensorAtRestERKNS0_19SixAxisSensorHandleE", ID), 1u);
  // Colours.
  EXPECT_EQ(call("_ZN2nn3hid22GetNpadControllerColorEPNS0_19NpadControllerColorERKj", OUT, ID), 0u);
  EXPECT_EQ(m.u32(OUT), 0xFF2D2D2Du);
  EXPECT_EQ(m.u32(OUT + 4), 0xFFE6E6E6u);
  call("_ZN2nn3hid22GetNpadControllerColorEPNS0_19NpadControllerColorES2_RKj", OUT + 16, OUT + 32, ID);
  EXPECT_EQ(m.u64(OUT + 16), m.u64(OUT));
  EXPECT_EQ(m.u64(OUT + 32), m.u64(OUT));
  // Handles: min(n, 2), a count of 0 or less returned unchanged.
  const char *handles = "_ZN2nn3hid23GetSixAxisSensorHandlesEPNS0_19SixAxisSensorHandleEiRKjNS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE";
  m.put32(ID, 0x120);
  for (int32_t n : {0, 1, 3, -2}) {
    memset(g_guest_base + OUT, 0, 16);
    EXPECT_EQ((int32_t)call(handles, OUT, (uint32_t)n, ID, 1), n >= 2 ? 2 : n) << n;
    EXPECT_EQ(m.u32(OUT), n >= 1 ? 0x3002000u : 0u) << n;
    EXPECT_EQ(m.u32(OUT + 4), n >= 2 ? 0x3002001u : 0u) << n;
  }
  EXPECT_EQ(call("_ZN2nn3hid25GetVibrationDeviceHandlesEPNS0_21VibrationDeviceHandleEiRKjNS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE",
                 OUT, 2, ID, 1),
            2u);
  // The vibration device's position comes from the handle the argument points at.
  m.put32(ID, 0x3000001);
  call("_ZN2nn3hid22GetVibrationDeviceInfoEPNS0_19VibrationDeviceInfoERKNS0_21VibrationDeviceHandleE", OUT, ID);
  EXPECT_EQ(m.u32(OUT), 1u);
  EXPECT_EQ(m.u32(OUT + 4), 1u);
  call("_ZN2nn3hid23GetActualVibrationValueEPNS0_14VibrationValueERKNS0_21VibrationDeviceHandleE", OUT, ID);
  EXPECT_EQ(m.f32(OUT), 0.0f);
  EXPECT_EQ(m.f32(OUT + 4), 160.0f);
  EXPECT_EQ(m.f32(OUT + 8), 0.0f);
  EXPECT_EQ(m.f32(OUT + 12), 320.0f);
  // The controller applet is answered at once, with or without a result record.
  const char *support = "_ZN2nn3hid21ShowControllerSupportEPNS0_27ControllerSupportResultInfoERKNS0_20ControllerSupportArgE";
  memset(g_guest_base + OUT, 0xEE, 8);
  EXPECT_EQ(call(support, OUT, ID), 0u);
  EXPECT_EQ(m.u32(OUT), 1u);
  EXPECT_EQ(m.u32(OUT + 4), 0u);
  EXPECT_EQ(call(support, 0, ID), 0u);
  memset(g_guest_base + OUT, 0xEE, 64);
  call("_ZN2nn3hid16GetKeyboardStateEPNS0_13KeyboardStateE", OUT);
  for (int i = 8; i < 56; i++) EXPECT_EQ(g_guest_base[OUT + i], 0) << i;
  EXPECT_EQ(g_guest_base[OUT + 56], 0xEE);
}

}  // namespace

extern const hle_impl __start_hle_impls[] __attribute__((weak));
extern const hle_impl __stop_hle_impls[] __attribute__((weak));

namespace {

// The names the ARM compiler gives the SDK's declarations are exactly the replaced set, and each reads
// back (c++filt) as the signature the game's code declares.
TEST(InputPub, ReplacedNamesAreTheCompilersNames) {
  temp_dir dir;
  std::string hid = std::string(VORN_SOURCE_DIR) + "/tests/guest/hid";
  // The same declarations and the same compiler the test title imports them with.
  child_result cc = run_program({"arm-none-eabi-g++", "-marm", "-c", "-I", hid, hid + "/hid_uses.cpp", "-o", dir / "uses.o"});
  ASSERT_EQ(cc.exit_code, 0) << cc.output;
  // The lines of a text that begin with a prefix.
  auto lines = [](const std::string &text, const char *prefix) {
    std::set<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (line.rfind(prefix, 0) == 0) out.insert(line);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  child_result nm = run_program({"sh", "-c", "arm-none-eabi-nm -u '" + dir / "uses.o" + "' | awk '{print $2}'"});
  ASSERT_EQ(nm.exit_code, 0) << nm.output;
  std::set<std::string> compiled = lines(nm.output, "_ZN2nn3hid");
  std::set<std::string> registered;
  for (const hle_impl *r = __start_hle_impls; r && r < __stop_hle_impls; r++)
    if (strncmp(r->name, "_ZN2nn3hid", 10) == 0) registered.insert(r->name);
  EXPECT_EQ(compiled.size(), 30u);
  EXPECT_EQ(registered, compiled);
  // Every registered name reads back (c++filt) as a signature the compiler demangles from the SDK's
  // declarations it compiled.
  std::string names;
  for (const std::string &n : registered) names += n + "\n";
  write_file(dir / "registered.txt", names);
  child_result filt = run_program({"sh", "-c", "c++filt < '" + dir / "registered.txt" + "'"});
  ASSERT_EQ(filt.exit_code, 0) << filt.output;
  child_result declared = run_program({"sh", "-c", "arm-none-eabi-nm -u -C '" + dir / "uses.o" + "' | sed 's/^ *U //'"});
  ASSERT_EQ(declared.exit_code, 0) << declared.output;
  std::set<std::string> read_back = lines(filt.output, "nn::hid::"), signatures = lines(declared.output, "nn::hid::");
  EXPECT_EQ(read_back.size(), registered.size()) << filt.output;
  EXPECT_EQ(read_back, signatures);
  EXPECT_EQ(read_back.count("nn::hid::GetNpadState(nn::hid::NpadFullKeyState*, unsigned int const&)"), 1u);
}

}  // namespace
