// The add-on content service "aoc:u": there is no add-on content.
#include <cstdlib>

#include "game/game_constants.h"
#include "os/ipc/ipc.h"
#include "shell/log.h"

// Reports zero add-on items for both the count and the list, and hands out an event that is not
// signalled. Requests go through the table in aoc_u; unlisted commands are logged and answered
// with 16 zero bytes.
static void aoc_none(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 0); }
static void aoc_base_id(service *, const ipc_request *, ipc_response *rs) {
  // The program id is hexadecimal text, hence base 16; an id ending in 0000 gives a base id ending
  // in 1000.
  ipc_out_u64(rs, strtoull(VORN_GAME_PROGRAM_ID, nullptr, 16) + 0x1000);
}
static void aoc_event(service *, const ipc_request *, ipc_response *rs) { ipc_unsignalled_event(rs); }

static const ipc_command aoc_commands[] = {
    {2, aoc_none, "CountAddOnContent"},
    {3, aoc_none, "ListAddOnContent"},
    {5, aoc_base_id, "GetAddOnContentBaseId"},
    {8, aoc_event, "GetAddOnContentListChangedEvent"},
};

static void aoc_u(service *self, const ipc_request *rq, ipc_response *rs) {
  if (IPC_RUN(aoc_commands, self, rq, rs)) return;
  log_printf("[svc] %s cmd %u (ok)\n", self->name, rq->command);
  ipc_out_zeros(rs, 16);
}
SERVICE_DEF("aoc:u", aoc_u);
