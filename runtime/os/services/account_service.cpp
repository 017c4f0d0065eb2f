// The account service "acc:u0" with its one local user, the user's profile and the account manager.
#include <cstdlib>
#include <cstring>

#include "net/ldn.h"
#include "os/services/services.h"
#include "shell/log.h"

// Answers account requests for a single fixed user. acc_u0 looks each command up in its table; two
// entries return further objects, for the profile and the account manager, which run the same way
// on tables of their own. Each answer that names the user copies these 16 bytes, and the applet
// service puts the same constant in its launch parameter, so ids obtained by different routes
// compare equal. The handlers keep nothing between requests, and the profile record is rebuilt for
// each one.
const uint8_t k_local_user_id[16] = {'V', 'O', 'R', 'N', 'R', 'e', 'c', 'o', 1, 0, 0, 0, 0, 0, 0, 1};

static void acc_user_count(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 1); }

static void acc_user_exists(service *, const ipc_request *rq, ipc_response *rs) {
  uint8_t id[16];
  bool whole = ipc_in_bytes(rq, 0, id, 16);
  // Testing whole first keeps memcmp off an id that was not fully read; such a request is answered
  // 0, as for an unknown user.
  ipc_out_u8(rs, whole && memcmp(id, k_local_user_id, 16) == 0);
}

// The user list into the output buffer: zeros, with the one user first when it fits.
static void acc_user_list(service *, const ipc_request *rq, ipc_response *) {
  ipc_buffer out = ipc_output_buffer(rq);
  // Zeroing has to come before the write, or it would wipe the id. A 15-byte buffer stays all
  // zeros, a 32-byte one holds the id and one empty slot.
  ipc_buffer_zero(out);
  if (out.size >= 16) ipc_buffer_write(out, 0, k_local_user_id, 16);
}

static void acc_user_id(service *, const ipc_request *, ipc_response *rs) { ipc_out(rs, 0, k_local_user_id, 16); }
static void acc_zero_u8(service *, const ipc_request *, ipc_response *rs) { ipc_out_u8(rs, 0); }
static void acc_nothing(service *, const ipc_request *, ipc_response *) {}

static void profile_record(uint8_t out[0x38]) {
  memset(out, 0, 0x38);
  memcpy(out, k_local_user_id, 16);
  uint64_t edited = 1600000000;
  memcpy(out + 0x10, &edited, 8);
  const char *nick = getenv("VORN_NICKNAME");
  if (!nick) nick = "Hunter";
  // The name field runs from 0x18 to the record's end at 0x38, 32 bytes. Copying at most 31 into
  // the zeroed record leaves a terminating NUL: "Hunter" fills 0x18 to 0x1D and the rest stays
  // zero.
  memcpy(out + 0x18, nick, strnlen(nick, 31));
}

static void profile_get(service *, const ipc_request *rq, ipc_response *rs) {
  uint8_t record[0x38];
  profile_record(record);
  ipc_out(rs, 0, record, sizeof record);
  // Both profile commands share this handler and return the same record; command 0 also clears the
  // caller's output buffer.
  if (rq->command == 0) ipc_buffer_zero(ipc_output_buffer(rq));
}
static void profile_zero_u32(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 0); }

static const ipc_command profile_commands[] = {
    {0, profile_get, "Get"},
    {1, profile_get, "GetBase"},
    {10, profile_zero_u32, "GetImageSize"},
    {11, profile_zero_u32, "LoadImage"},
};

static void profile(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(profile_commands, self, rq, rs)) log_printf("[acc] IProfile cmd %u (ok)\n", rq->command);
}

static void manager_account_id(service *, const ipc_request *, ipc_response *rs) { ipc_out_u64(rs, ldn_account_id()); }

static const ipc_command manager_commands[] = {
    {0, acc_nothing, "CheckAvailability"},
    {1, manager_account_id, "GetAccountId"},
};

static void acc_manager(service *self, const ipc_request *rq, ipc_response *rs) {
  if (IPC_RUN(manager_commands, self, rq, rs)) return;
  log_printf("[acc] IManagerForApplication cmd %u (ok)\n", rq->command);
  // An unlisted command still gets 16 zero bytes, so a caller that reads a result finds zeros.
  ipc_out_zeros(rs, 16);
}

static void acc_profile(service *, const ipc_request *, ipc_response *rs) { ipc_return_new(rs, "IProfile", profile, nullptr); }
static void acc_manager_get(service *, const ipc_request *, ipc_response *rs) {
  ipc_return_new(rs, "IManagerForApplication", acc_manager, nullptr);
}

static const ipc_command acc_commands[] = {
    {0, acc_user_count, "GetUserCount"},
    {1, acc_user_exists, "GetUserExistence"},
    {2, acc_user_list, "ListAllUsers"},
    {3, acc_user_list, "ListOpenUsers"},
    {4, acc_user_id, "GetLastOpenedUser"},
    {5, acc_profile, "GetProfile"},
    {50, acc_zero_u8, "IsUserRegistrationRequestPermitted"},
    {51, acc_user_id, "TrySelectUserWithoutInteraction"},
    {100, acc_nothing, "InitializeApplicationInfo"},
    {101, acc_manager_get, "GetBaasAccountManagerForApplication"},
    {140, acc_nothing, "InitializeApplicationInfoRestricted"},
    {141, acc_user_list, "ListQualifiedUsers"},
    {150, acc_zero_u8, "IsUserAccountSwitchLocked"},
};

static void acc_u0(service *self, const ipc_request *rq, ipc_response *rs) {
  if (IPC_RUN(acc_commands, self, rq, rs)) return;
  log_printf("[acc] acc:u0 cmd %u (ok)\n", rq->command);
  ipc_out_zeros(rs, 16);
}
SERVICE_DEF("acc:u0", acc_u0);
