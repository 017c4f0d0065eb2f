// The time services command by command, the calendar against date(1) under several zones, the shared
// memory filled on each map, the steady clock standing still during a pause, and the user-clock replacement.
#include <ctime>
#include <thread>

#include "core/hle.h"
#include "os/ipc/ipc_fixture.h"
#include "os/services/time_service.h"
#include "shell/pause.h"

namespace {

// The 16-byte clock source id: eight characters of text, then the bytes 1 to 8. The clock contexts
// and the shared memory must carry exactly these bytes, so the tests below compare with this one
// value.
le source_id() { return le().text("VORNReco", 8).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8); }

// The first field of a row is a path of commands that open objects, as in ipc_path: {2} first
// sends command 2 to get the steady clock, then sends the row's own command to it. The last field
// is the log text, so an empty string also checks that a command stays silent.
TEST(TimeService, StaticServiceUnderAllThreeNames) {
  for (const char *name : {"time:u", "time:a", "time:s"})
    run_service_cases(name, {
        {{}, 0, {}, 0, {}, 0, 0, "ISystemClock", ""},
        {{}, 1, {}, 0, {}, 0, 0, "ISystemClock", ""},
        {{}, 4, {}, 0, {}, 0, 0, "ISystemClock", ""},
        {{}, 5, {}, 0, {}, 0, 0, "ISystemClock", ""},
        {{}, 2, {}, 0, {}, 0, 0, "ISteadyClock", ""},
        {{}, 3, {}, 0, {}, 0, 0, "ITimeZoneService", ""},
        {{}, 20, {}, 0, {}, 0, 1, "", ""},
        {{}, 100, {}, 0, le().u8(0), 1, 0, "", ""},
        {{}, 101, {}, 0, le().u8(0), 1, 0, "", ""},
        {{}, 30, {}, 0, le().zeros(16), 16, 0, "", "[time] IStaticService cmd 30 (ok)\n"},
        {{0}, 7, {}, 0, {}, 0, 0, "", "[time] ISystemClock cmd 7 (ok)\n"},
        {{2}, 5, {}, 0, le().u64(0), 8, 0, "", "[time] ISteadyClock cmd 5 (ok)\n"},
        {{3}, 0, {}, 0, le().text("UTC", 36), 36, 0, "", ""},
    });
}

TEST(TimeService, Clocks) {
  uint32_t sys = ipc_path("time:u", {0}), steady = ipc_path("time:u", {2});
  // Taken before the request, so that the answer is bracketed between two host readings and needs
  // no tolerance.
  int64_t before = time(nullptr);
  ipc_reply now = ipc_send(sys, ipc_cmd(0));
  EXPECT_GE((int64_t)now.out64(0), before);
  EXPECT_LE((int64_t)now.out64(0), time(nullptr));
  // The context is 32 bytes: an offset in seconds, the steady point in seconds, and the 16-byte
  // source id.
  ipc_reply ctx = ipc_send(sys, ipc_cmd(2));
  ASSERT_EQ(ctx.output.size(), 32u);
  int64_t offset = (int64_t)ctx.out64(0), point = (int64_t)ctx.out64(8);
  // Dividing by 19,200,000 turns ticks into whole seconds: 48,000,000 ticks give 2.
  EXPECT_EQ(point, (int64_t)(rt_ticks() / 19200000));
  // Offset plus steady point makes the wall time. One second of slack covers a second that ends
  // between the request and time().
  EXPECT_LE(std::abs(offset + point - time(nullptr)), 1);
  EXPECT_EQ(std::vector<uint8_t>(ctx.output.begin() + 16, ctx.output.end()), source_id().b);
  ipc_reply st = ipc_send(steady, ipc_cmd(0));
  ASSERT_EQ(st.output.size(), 24u);
  EXPECT_EQ((int64_t)st.out64(0), (int64_t)(rt_ticks() / 19200000));
  EXPECT_EQ(std::vector<uint8_t>(st.output.begin() + 8, st.output.end()), source_id().b);
}

// The calendar of a time in the zone TZ names, as date(1) prints it.
std::string date_calendar(const char *tz, int64_t t) {
  // TZ is set for the one command only, so the test's own environment does not change. The dashes
  // in the format drop the zero padding, because record_calendar prints plain numbers.
  std::string cmd = std::string("TZ=") + tz + " date -d @" + std::to_string(t) + " '+%Y %-m %-d %-H %-M %-S %w %-j %z'";
  FILE *p = popen(cmd.c_str(), "r");
  char buf[128] = {};
  // With no pipe or no output the buffer stays empty, and the comparison in the test fails instead
  // of using stray bytes.
  if (p) {
    if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
    pclose(p);
  }
  return buf;
}

// Turns a 32-byte calendar record into the same text. The year is 2 bytes at 0, month to second
// are single bytes at 2 to 6, weekday and day of the year are 32-bit at 8 and 12, and the UTC
// offset in seconds is at 0x1C. The newline at the end matches the one fgets keeps.
std::string record_calendar(const uint8_t *r) {
  uint16_t year;
  memcpy(&year, r, 2);
  int32_t offset;
  memcpy(&offset, r + 0x1C, 4);
  char z[16];
  // Seconds to the +hhmm form: 19800 gives 5 hours and 1800 / 60 = 30 minutes, so +0530. The sign
  // is printed apart, since the divisions work on the absolute value.
  snprintf(z, sizeof z, "%c%02d%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600, std::abs(offset) % 3600 / 60);
  char buf[128];
  // The record counts days of the year from 0 and date's %j from 1, hence the added 1.
  snprintf(buf, sizeof buf, "%u %u %u %u %u %u %u %u %s\n", year, r[2], r[3], r[4], r[5], r[6], buf32(r, 8),
           buf32(r, 12) + 1, z);
  return buf;
}

TEST(TimeService, CalendarAgreesWithDate) {
  // Among these are 29 February 2000 (951782400), the second in which Berlin changes to summer
  // time in 2024 (1711846800), the last signed 32-bit second, and a time beyond it.
  const int64_t times[] = {0, 951782400, 1111111111, 1234567890, 1700000000, 1711846800, 2147483647, 4102444800};
  uint32_t tz_service = ipc_path("time:u", {3});
  for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
    // The zone is changed between commands, so the service has to follow TZ at the next request
    // and not keep the zone it saw first.
    setenv("TZ", zone, 1);
    for (int64_t t : times) {
      ipc_reply local = ipc_send(tz_service, ipc_cmd(101).u64((uint64_t)t));
      ASSERT_EQ(local.output.size(), 32u);
      EXPECT_EQ(record_calendar(local.output.data()), date_calendar(zone, t)) << zone << " " << t;
      EXPECT_EQ(local.out_text(0x10, 8), "LCL");
      ipc_reply utc = ipc_send(tz_service, ipc_cmd(100).u64((uint64_t)t));
      EXPECT_EQ(record_calendar(utc.output.data()), date_calendar("UTC", t)) << t;
      EXPECT_EQ(utc.out_text(0x10, 8), "UTC");
      EXPECT_EQ(utc.out32(0x18), 0u);
      // And back: the local calendar converts to the same time (201).
      ipc_msg back = ipc_cmd(201);
      // The first 8 bytes of the record are year to second and one more byte; weekday, day of the
      // year and zone are left out of the request.
      back.bytes(local.output.data(), 8);
      back.c = {scratch_buffer(0, 8)};
      ipc_reply r = ipc_send(tz_service, back);
      EXPECT_EQ(r.out32(0), 1u);
      int64_t got;
      memcpy(&got, kmem((uint32_t)back.c[0].address), 8);
      EXPECT_EQ(got, t) << zone;
    }
  }
  // Daylight saving time in Berlin in July, not in January.
  setenv("TZ", "Europe/Berlin", 1);
  EXPECT_EQ(ipc_send(tz_service, ipc_cmd(101).u64(1720000000)).out32(0x18), 1u);
  EXPECT_EQ(ipc_send(tz_service, ipc_cmd(101).u64(1705000000)).out32(0x18), 0u);
  unsetenv("TZ");
  // The epoch: Thursday, day 0.
  ipc_reply epoch = ipc_send(tz_service, ipc_cmd(100).u64(0));
  // Year 0x07B2 is 1970, low byte first. The four zeros cover hour, minute, second and the byte
  // after them; weekday 4 is Thursday.
  EXPECT_EQ(epoch.output, le().u8(0xB2).u8(0x07).u8(1).u8(1).zeros(4).u32(4).u32(0).text("UTC", 8).u32(0).u32(0).b);
}

TEST(TimeService, UnknownZoneCommandsLoggedOnce) {
  uint32_t tz_service = ipc_path("time:u", {3});
  stderr_capture cap;
  for (int i = 0; i < 3; i++) ipc_send(tz_service, ipc_cmd(7)), ipc_send(tz_service, ipc_cmd(300));
  std::string log = cap.finish();
  std::string once = "[time] ITimeZoneService cmd 7 (ok; logged once)\n";
  // Needed before the next check: if the line were missing, find and rfind would both answer npos
  // and compare equal.
  EXPECT_NE(log.find(once), std::string::npos);
  EXPECT_EQ(log.find(once), log.rfind(once));
  // Different first and last positions mean that command 300 is logged more than once, unlike
  // command 7.
  EXPECT_NE(log.find("cmd 300"), log.rfind("cmd 300"));
}

TEST(TimeService, SharedMemoryFilledAtEachMap) {
  uint32_t ss = ipc_service("time:u");
  // Both requests must answer the same handle, so that there is one shared memory however often it
  // is asked for.
  ipc_reply a = ipc_send(ss, ipc_cmd(20)), b = ipc_send(ss, ipc_cmd(20));
  ASSERT_EQ(a.copies.size(), 1u);
  EXPECT_EQ(a.copies, b.copies);
  const uint32_t at = 0x7B00000;
  guest_cpu c{};
  // Filled with 0xCC first, so the zeros checked at the end cannot be left over from before the
  // map.
  memset(kmem(at), 0xCC, 0x1000);
  ASSERT_EQ(svc(&c, 0x13, {a.copies[0], at, 0x1000, 1}), 0u);
  const uint8_t *m = kmem(at);
  EXPECT_EQ(std::vector<uint8_t>(m + 0x10, m + 0x20), source_id().b);
  EXPECT_EQ(std::vector<uint8_t>(m + 0x50, m + 0x60), source_id().b);
  EXPECT_EQ(std::vector<uint8_t>(m + 0x98, m + 0xA8), source_id().b);
  // Each context has the layout of command 2, with the source id 16 bytes in: 0x40 + 0x10 = 0x50
  // and 0x88 + 0x10 = 0x98, the places checked above.
  for (uint32_t ctxat : {0x40u, 0x88u}) {
    int64_t offset, point;
    memcpy(&offset, m + ctxat, 8);
    memcpy(&point, m + ctxat + 8, 8);
    EXPECT_EQ(point, time_steady_seconds());
    EXPECT_LE(std::abs(offset + point - time(nullptr)), 1);
  }
  for (uint32_t i = 0; i < 0x10; i++) EXPECT_EQ(m[i], 0);
  for (uint32_t i = 0xA8; i < 0xD0; i++) EXPECT_EQ(m[i], 0);
}

TEST(TimeService, SteadyClockStandsStillWhilePaused) {
  // Small replacements for what the pause code calls, so that the test needs no overlay, language
  // setting or notices.
  g_pause_world.offline = [] { return true; };
  g_pause_world.writing = [] { return false; };
  g_pause_world.language = [] { return 0; };
  g_pause_world.notice = [](const char *, const char *) {};
  g_pause_world.overlay_frame = [](guest_cpu *) {};
  uint32_t steady = ipc_path("time:u", {2}), sys = ipc_path("time:u", {0});
  pause_toggle();
  // The pause takes hold when a frame arrives, so a second thread plays the game and stays in
  // pause_frame until pause_resume. The clocks are read only after pause_held says so.
  std::thread game([] { pause_frame(nullptr, [](void *) {}, nullptr); });
  while (!pause_held()) std::this_thread::yield();
  uint64_t t0 = ipc_send(steady, ipc_cmd(0)).out64(0), w0 = ipc_send(sys, ipc_cmd(0)).out64(0);
  // Longer than a second, so the wall clock must move by at least 1 while a steady clock that
  // still ran would show it too.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(ipc_send(steady, ipc_cmd(0)).out64(0), t0);
  EXPECT_GE(ipc_send(sys, ipc_cmd(0)).out64(0), w0 + 1);
  pause_resume();
  // Reached even when a check above fails, as EXPECT does not leave the test; destroying a thread
  // that was not joined would end the process.
  game.join();
}

TEST(TimeService, UserClockReplacement) {
  kernel_boot();
  host_fn fn = hle_lookup_impl("_ZN2nn4time23StandardUserSystemClock14GetCurrentTimeEPNS0_9PosixTimeE");
  ASSERT_NE(fn, nullptr);
  guest_cpu c{};
  // r0 carries the address for the time on entry and the result on return.
  c.r[0] = 0x7B00000;
  kmem_write64(c.r[0], 0);
  fn(&c);
  EXPECT_EQ(c.r[0], 0u);
  int64_t w;
  memcpy(&w, kmem(0x7B00000), 8);
  EXPECT_LE(std::abs(w - time(nullptr)), 1);
  c.r[0] = 0;
  fn(&c);  // null: nothing written
  EXPECT_EQ(c.r[0], 0u);
}

}  // namespace
