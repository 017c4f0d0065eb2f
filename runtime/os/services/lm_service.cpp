// The log service "lm": the game's log packets become "[lm] ..." lines (guest text escaped).
#include <cstring>

#include "os/ipc/ipc.h"
#include "shell/log.h"

enum { LM_LINE = 1024, LM_HEADER = 24 };

// Prints the text fields (types 2 and 4-7) of one packet as one line, joined by " | ".
void lm_print_packet(const uint8_t *packet, uint64_t size) {
  if (size < LM_HEADER + 2) return;
  char line[LM_LINE + 1];
  size_t used = 0;
  bool any = false;
  for (uint64_t at = LM_HEADER; at + 2 <= size;) {
    uint8_t type = packet[at], length = packet[at + 1];
    if (length > size - at - 2) break;
    const uint8_t *data = packet + at + 2;
    at += 2 + (uint64_t)length;
    if (type != 2 && (type < 4 || type > 7)) continue;
    const char *sep = any ? " | " : "";
    for (const char *p = sep; *p && used < LM_LINE; p++) line[used++] = *p;
    // Each field is printed as "%.*s" would: up to its first NUL.
    size_t take = strnlen((const char *)data, length < LM_LINE - used ? length : LM_LINE - used);
    memcpy(line + used, data, take);
    used += take;
    any = true;
    if (used >= LM_LINE) break;
  }
  if (!used) return;
  char safe[4 * LM_LINE + 1];
  log_escape(safe, sizeof safe, line, used);
  log_printf("[lm] %s\n", safe);
}

static void lm_log(service *, const ipc_request *rq, ipc_response *) {
  static thread_local uint8_t packet[0x10000];
  ipc_buffer in = ipc_input_buffer(rq);
  uint64_t size = in.size < sizeof packet ? in.size : sizeof packet;
  if (ipc_buffer_read(in, 0, packet, size)) lm_print_packet(packet, size);
}

static void lm_logger(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 0) lm_log(nullptr, rq, rs);
}

static void lm(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 0) ipc_return_new(rs, "lm:ILogger", lm_logger, nullptr);  // OpenLogger
}
SERVICE_DEF("lm", lm);
