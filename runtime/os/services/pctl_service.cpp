// The parental-control services "pctl", "pctl:s", "pctl:a" and "pctl:r": no restrictions.
#include "os/ipc/ipc.h"
#include "shell/log.h"

static void pctl_zero_u8(service *, const ipc_request *, ipc_response *rs) { ipc_out_u8(rs, 0); }
static void pctl_zero_u32(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 0); }

static const ipc_command pctl_service_commands[] = {
    {1018, pctl_zero_u8, "IsFreeCommunicationAvailable"},
    {1031, pctl_zero_u8, "IsRestrictionEnabled"},
    {1032, pctl_zero_u32, "GetSafetyLevel"},
    {1035, pctl_zero_u8, "GetCurrentSettings"},
};

// Unknown commands are logged once per id below 4096: the game polls some of them every frame.
static uint8_t pctl_seen[4096 / 8];

static void pctl_service(service *self, const ipc_request *rq, ipc_response *rs) {
  if (IPC_RUN(pctl_service_commands, self, rq, rs)) return;
  if (ipc_first_time(pctl_seen, 4096, rq->command))
    log_printf("[pctl] IParentalControlService cmd %u (ok; logged once)\n", rq->command);
  ipc_out_zeros(rs, 16);
}

static void pctl(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 0 || rq->command == 1) ipc_return_new(rs, "IParentalControlService", pctl_service, nullptr);
}
SERVICE_DEF("pctl", pctl);
SERVICE_DEF("pctl:s", pctl);
SERVICE_DEF("pctl:a", pctl);
SERVICE_DEF("pctl:r", pctl);
