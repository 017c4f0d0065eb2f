// The power service "apm": always the docked performance mode.
#include "os/ipc/ipc.h"

static void apm_session(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 1) ipc_out_u32(rs, 0x92220008);  // GetPerformanceConfiguration
}

static void apm(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 0) ipc_return_new(rs, "apm:ISession", apm_session, nullptr);  // OpenSession
  else if (rq->command == 1) ipc_out_u32(rs, 1);                                  // GetPerformanceMode
}
SERVICE_DEF("apm", apm);
