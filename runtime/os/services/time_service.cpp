// The time services "time:u", "time:a" and "time:s": the wall clock from the host, the steady clock from the
// guest counter (which stands still during a pause), time zones in UTC or the host's local zone, the time
// shared memory, and the host version of the game's user-clock read.
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/contract.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/ipc/ipc.h"
#include "os/services/time_service.h"
#include "shell/log.h"

// Gives the guest its time by two routes, IPC objects and shared memory, both fed by the same two
// clocks. A client opens a time service, static_service hands out clock and time-zone objects, and
// their handlers answer from time_wall_seconds, time_steady_seconds or the calendar functions. A
// clock context ties the clocks together: steady time plus its offset is wall time. This id marks
// the steady clock and must be the same in contexts, time points and shared memory, or a reader
// comparing them would see different clocks.
static const uint8_t clock_source_id[16] = {'V', 'O', 'R', 'N', 'R', 'e', 'c', 'o', 1, 2, 3, 4, 5, 6, 7, 8};

// The counter runs at 19,200,000 ticks a second and the division drops the fraction: 48,000,000
// ticks give 2.
int64_t time_steady_seconds() { return (int64_t)(rt_ticks() / 19200000u); }
int64_t time_wall_seconds() { return (int64_t)time(nullptr); }

// ---- Shared memory ----

// One clock context: w - t, t and the clock source id.
static void clock_context(uint8_t *out) {
  // With t = 100 and w = 1,700,000,000 the offset is 1,699,999,900. It is worked out afresh on
  // each call because the steady clock stops in a pause while the wall clock goes on, which makes
  // the offset grow.
  int64_t t = time_steady_seconds(), w = time_wall_seconds(), offset = w - t;
  memcpy(out, &offset, 8);
  memcpy(out + 8, &t, 8);
  memcpy(out + 16, clock_source_id, 16);
}

// Fills the block at the address where it was mapped; an unmapped or out-of-range block is left
// alone. It is assembled locally and copied in one go, with zeros in the fields not set here.
void time_shmem_map(kernel_shmem *shm) {
  if (!shm->mapped_at || !kernel_range_ok(shm->mapped_at, 0xE8)) return;
  uint8_t head[0xE8] = {};
  memcpy(head + 0x10, clock_source_id, 16);
  clock_context(head + 0x40);
  clock_context(head + 0x88);
  memcpy(kmem(shm->mapped_at), head, sizeof head);
}

static uint32_t g_shmem_handle;
static std::once_flag time_shmem_once;

uint32_t time_shared_memory() {
  // call_once makes one block for all sessions, and a thread arriving during the creation waits
  // for it, so the handle is set before anyone returns it.
  std::call_once(time_shmem_once, [] { kernel_create_shared_memory(4096, time_shmem_map, &g_shmem_handle); });
  return g_shmem_handle;
}

// ---- Calendar ----

void to_calendar(int64_t when, bool utc, uint8_t out[32]) {
  // Clears the gaps too: byte 7 and the tail of the zone name are never written below.
  memset(out, 0, 32);
  time_t t = (time_t)when;
  struct tm tm {};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    // localtime_r is not required to read the zone settings itself, so tzset does it first.
    tzset();
    localtime_r(&t, &tm);
  }
  // struct tm counts years from 1900 and months from 0, while the record holds calendar values:
  // March 2024 arrives as 124 and 2 and is stored as 2024 and 3.
  uint16_t year = (uint16_t)(tm.tm_year + 1900);
  memcpy(out, &year, 2);
  out[2] = (uint8_t)(tm.tm_mon + 1);
  out[3] = (uint8_t)tm.tm_mday;
  out[4] = (uint8_t)tm.tm_hour;
  out[5] = (uint8_t)tm.tm_min;
  out[6] = (uint8_t)tm.tm_sec;
  uint32_t wday = (uint32_t)tm.tm_wday, yday = (uint32_t)tm.tm_yday;
  memcpy(out + 0x08, &wday, 4);
  memcpy(out + 0x0C, &yday, 4);
  // Three letters without their terminator; the memset above supplies it.
  memcpy(out + 0x10, utc ? "UTC" : "LCL", 3);
  // tm_isdst is negative when unknown, which counts as no daylight saving time.
  uint32_t dst = !utc && tm.tm_isdst > 0;
  // Seconds east of UTC with any daylight saving included: 3600 for a zone one hour ahead.
  int32_t offset = utc ? 0 : (int32_t)tm.tm_gmtoff;
  memcpy(out + 0x18, &dst, 4);
  memcpy(out + 0x1C, &offset, 4);
}

// Reverses the local form of to_calendar, reading the record's first seven bytes. mktime carries
// over fields outside their range, so day 32 of January becomes 1 February, and it returns -1 for
// a time it cannot represent.
int64_t time_from_local_calendar(const uint8_t in[7]) {
  struct tm tm {};
  uint16_t year;
  memcpy(&year, in, 2);
  tm.tm_year = year - 1900;
  tm.tm_mon = in[2] - 1;
  tm.tm_mday = in[3];
  tm.tm_hour = in[4];
  tm.tm_min = in[5];
  tm.tm_sec = in[6];
  tm.tm_isdst = -1;  // daylight saving time as the host's zone has it
  tzset();
  return (int64_t)mktime(&tm);
}

// ---- Interfaces ----

static void sc_now(service *, const ipc_request *, ipc_response *rs) { ipc_out_u64(rs, (uint64_t)time_wall_seconds()); }

static void sc_context(service *, const ipc_request *, ipc_response *rs) {
  uint8_t context[32];
  clock_context(context);
  ipc_out(rs, 0, context, 32);
}

static const ipc_command system_clock_commands[] = {
    {0, sc_now, "GetCurrentTime"},
    {2, sc_context, "GetSystemClockContext"},
};

// An unknown command is only logged; unlike the other interfaces here, it writes no data to the
// response.
static void system_clock(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(system_clock_commands, self, rq, rs)) log_printf("[time] ISystemClock cmd %u (ok)\n", rq->command);
}

static void steady_clock(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 0) {  // GetCurrentTimePoint
    int64_t t = time_steady_seconds();
    ipc_out(rs, 0, &t, 8);
    // The id follows the 8 bytes of seconds, making a time point of 24 bytes.
    ipc_out(rs, 8, clock_source_id, 16);
    return;
  }
  ipc_out_u64(rs, 0);
  log_printf("[time] ISteadyClock cmd %u (ok)\n", rq->command);
}

static void tz_device_location(service *, const ipc_request *, ipc_response *rs) {
  uint8_t name[36] = "UTC";
  ipc_out(rs, 0, name, 36);
}

static void tz_to_calendar(service *, const ipc_request *rq, ipc_response *rs) {
  uint8_t record[32];
  // One handler serves both conversions: command 100 gives UTC, and 101 the host's local zone.
  // Only the time is read from the request, not a zone rule.
  to_calendar((int64_t)ipc_in_u64(rq, 0), rq->command == 100, record);
  ipc_out(rs, 0, record, 32);
}

static void tz_to_posix_time(service *, const ipc_request *rq, ipc_response *rs) {
  uint8_t calendar[7];
  // Seven bytes: a two-byte year, then five single bytes from month to second.
  ipc_in_bytes(rq, 0, calendar, 7);
  int64_t t = time_from_local_calendar(calendar);
  ipc_buffer out = ipc_output_buffer(rq);
  // The time itself goes to the output buffer; the response only carries the 1 below, which is
  // sent even when there is no buffer.
  if (out.size) ipc_buffer_write(out, 0, &t, 8);
  ipc_out_u32(rs, 1);
}

static const ipc_command timezone_commands[] = {
    {0, tz_device_location, "GetDeviceLocationName"},
    {100, tz_to_calendar, "ToCalendarTime"},
    {101, tz_to_calendar, "ToCalendarTimeWithMyRule"},
    {201, tz_to_posix_time, "ToPosixTimeWithMyRule"},
};

// Unknown commands are logged once per id below 256.
static uint8_t timezone_logged[256 / 8];

static void timezone_service(service *self, const ipc_request *rq, ipc_response *rs) {
  if (IPC_RUN(timezone_commands, self, rq, rs)) return;
  if (ipc_first_time(timezone_logged, 256, rq->command))
    log_printf("[time] ITimeZoneService cmd %u (ok; logged once)\n", rq->command);
  ipc_out_zeros(rs, 16);
}

// User, network, local and ephemeral clocks all get this object, so they agree on the host's wall
// time. It carries no state, hence the null.
static void ss_system_clock(service *, const ipc_request *, ipc_response *rs) {
  ipc_return_new(rs, "ISystemClock", system_clock, nullptr);
}
static void ss_steady_clock(service *, const ipc_request *, ipc_response *rs) {
  ipc_return_new(rs, "ISteadyClock", steady_clock, nullptr);
}
static void ss_timezone(service *, const ipc_request *, ipc_response *rs) {
  ipc_return_new(rs, "ITimeZoneService", timezone_service, nullptr);
}
static void ss_shared_memory(service *, const ipc_request *, ipc_response *rs) { ipc_copy_handle(rs, time_shared_memory()); }
static void ss_zero_u8(service *, const ipc_request *, ipc_response *rs) { ipc_out_u8(rs, 0); }

static const ipc_command static_commands[] = {
    {0, ss_system_clock, "GetStandardUserSystemClock"},
    {1, ss_system_clock, "GetStandardNetworkSystemClock"},
    {2, ss_steady_clock, "GetStandardSteadyClock"},
    {3, ss_timezone, "GetTimeZoneService"},
    {4, ss_system_clock, "GetStandardLocalSystemClock"},
    {5, ss_system_clock, "GetEphemeralNetworkSystemClock"},
    {20, ss_shared_memory, "GetSharedMemoryNativeHandle"},
    {100, ss_zero_u8, "IsStandardUserSystemClockAutomaticCorrectionEnabled"},
    {101, ss_zero_u8, "IsStandardNetworkSystemClockAccuracySufficient"},
};

static void static_service(service *self, const ipc_request *rq, ipc_response *rs) {
  if (IPC_RUN(static_commands, self, rq, rs)) return;
  log_printf("[time] IStaticService cmd %u (ok)\n", rq->command);
  ipc_out_zeros(rs, 16);
}
SERVICE_DEF("time:u", static_service);
SERVICE_DEF("time:a", static_service);
SERVICE_DEF("time:s", static_service);

// nn::time::StandardUserSystemClock::GetCurrentTime(nn::time::PosixTime*)
static void time_std_user_now(guest_cpu *ctx) {
  uint32_t out = ctx->r[0];
  // r0 holds the destination until the result replaces it below; a bad pointer is skipped and
  // success is still returned.
  if (out && kernel_range_ok(out, 8)) kmem_write64(out, (uint64_t)time_wall_seconds());
  ctx->r[0] = 0;
}
HLE_IMPL_NAMED("_ZN2nn4time23StandardUserSystemClock14GetCurrentTimeEPNS0_9PosixTimeE", time_std_user_now);
