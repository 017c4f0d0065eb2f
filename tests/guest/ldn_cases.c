/* The test title's local play: when the test leaves "/ldn_case.txt" on the SD card with "host",
   "room-host" or "station", the title plays that role through the SDK's nn::ldn functions, which the runtime replaces
   (their names come from the ARM C++ compiler, ldn_imports.h), waiting on the state event's handle as a
   game does. The host creates a network and waits for a station as node 1, then for it to leave; the
   station finds the host by a search, joins, plays the socket cases with the host (socket_cases.c; not in
   a room, which carries datagrams only), and leaves. A room host makes its network again until it lives in
   the room (the room is joined in the background after Initialize). Each step is reported through `report`;
   without the file nothing runs. */
#include "ldn_imports.h"
#include "title.h"
#include "title_gfx.h"

struct system_event {
  unsigned handle, managed, clear_mode;
};

unsigned ldn_initialize(void) __asm__(SYM_ldn_Initialize);
void ldn_finalize(void) __asm__(SYM_ldn_Finalize);
int ldn_get_state(void) __asm__(SYM_ldn_GetState);
void ldn_attach_event(struct system_event *event) __asm__(SYM_ldn_AttachStateChangeEvent);
unsigned ldn_get_network_info(unsigned char *info) __asm__(SYM_ldn_GetNetworkInfo);
unsigned ldn_open_ap(void) __asm__(SYM_ldn_OpenAccessPoint);
unsigned ldn_close_ap(void) __asm__(SYM_ldn_CloseAccessPoint);
unsigned ldn_create(const unsigned char *config, const unsigned char *security, const unsigned char *user)
    __asm__(SYM_ldn_CreateNetwork);
unsigned ldn_destroy(void) __asm__(SYM_ldn_DestroyNetwork);
unsigned ldn_open_station(void) __asm__(SYM_ldn_OpenStation);
unsigned ldn_close_station(void) __asm__(SYM_ldn_CloseStation);
unsigned ldn_scan(unsigned char *networks, int *count, int capacity, const unsigned char *filter, int channel)
    __asm__(SYM_ldn_Scan);
unsigned ldn_connect(const unsigned char *info, const unsigned char *security, const unsigned char *user, int version,
                     unsigned option) __asm__(SYM_ldn_Connect_Option);
unsigned ldn_disconnect(void) __asm__(SYM_ldn_Disconnect);

enum { INFO = 1152, SSID_LENGTH = 38, NODE_COUNT = 103, NODES = 104, NODE = 64, NODE_CONNECTED = 11, VERSION = 1 };
enum { ST_INITIALIZED = 1, ST_AP = 2, ST_HOSTING = 3, ST_STATION = 4, ST_CONNECTED = 5 };

void socket_cases_host(void (*report)(const char *name, unsigned got, unsigned want));
void socket_cases_station(unsigned host_ip, void (*report)(const char *name, unsigned got, unsigned want));

static unsigned char s_config[32], s_security[68], s_user[48], s_filter[96], s_info[INFO], s_found[4][INFO];
static struct system_event s_event;
static void (*s_report)(const char *name, unsigned got, unsigned want);

/* Waits on the state event until the state is `want` (or the time is up); true when it is. Every wait
   that sees the event signalled clears it, as the game does. */
static unsigned wait_state(int want, int seconds) {
  for (int i = 0; i < seconds * 4; i++) {
    if (ldn_get_state() == want) return 1;
    int index = -1;
    if (svc_wait_synchronization(&s_event.handle, 1, 250000000ll, &index) == 0) svc_reset_signal(s_event.handle);
  }
  return ldn_get_state() == want;
}

/* The host's node count, by GetNetworkInfo, once it is `want` (or the time is up). */
static unsigned wait_nodes(unsigned want, int seconds) {
  for (int i = 0; i < seconds * 4; i++) {
    if (ldn_get_network_info(s_info) == 0 && s_info[NODE_COUNT] == want) return want;
    int index = -1;
    if (svc_wait_synchronization(&s_event.handle, 1, 250000000ll, &index) == 0) svc_reset_signal(s_event.handle);
  }
  return ldn_get_network_info(s_info) == 0 ? s_info[NODE_COUNT] : 0xFF;
}

/* Whether the hub made lives in a room: its SSID is the room's. */
static unsigned in_room(void) {
  static const char room_ssid[] = "YuzuFakeSsidForLdn";
  if (ldn_get_network_info(s_info) != 0 || s_info[SSID_LENGTH] != 18) return 0;
  for (int i = 0; i < 18; i++)
    if (s_info[SSID_LENGTH + 1 + i] != (unsigned char)room_ssid[i]) return 0;
  return 1;
}

static void host(int room) {
  s_config[0] = 0x56, s_config[1] = 0x52;  /* the local communication id */
  s_config[18] = 4;                        /* at most four players */
  s_config[20] = VERSION;
  s_report("ldn_open_ap", ldn_open_ap(), 0);
  s_report("ldn_create", ldn_create(s_config, s_security, s_user), 0);
  int index = -1;
  s_report("ldn_create_signalled", svc_wait_synchronization(&s_event.handle, 1, 5000000000ll, &index), 0);
  svc_reset_signal(s_event.handle);
  s_report("ldn_hosting", wait_state(ST_HOSTING, 5), 1);
  if (room) {
    for (int i = 0; i < 120 && !in_room(); i++) {
      ldn_destroy();
      svc_sleep_thread(250000000ll);
      ldn_create(s_config, s_security, s_user);
    }
    s_report("ldn_room_hub", in_room(), 1);
  }
  s_report("ldn_host_sees_node1", wait_nodes(2, 90), 2);
  s_report("ldn_node1_connected", s_info[NODES + NODE + NODE_CONNECTED], 1);
  if (!room) socket_cases_host(s_report);
  s_report("ldn_host_sees_leave", wait_nodes(1, 60), 1);
  s_report("ldn_destroy", ldn_destroy(), 0);
  s_report("ldn_close_ap", ldn_close_ap(), 0);
}

static void station(void) {
  s_report("ldn_open_station", ldn_open_station(), 0);
  int count = 0;
  for (int i = 0; i < 120 && count < 1; i++) {
    count = 0;
    if (ldn_scan(s_found[0], &count, 4, s_filter, 0) != 0) count = 0;
    if (count < 1) svc_sleep_thread(500000000ll);
  }
  s_report("ldn_scan_found_host", count >= 1, 1);
  if (count < 1) return;
  s_report("ldn_connect", ldn_connect(s_found[0], s_security, s_user, VERSION, 0), 0);
  s_report("ldn_connected", wait_state(ST_CONNECTED, 5), 1);
  s_report("ldn_station_info", ldn_get_network_info(s_info) == 0 && s_info[NODE_COUNT] == 2, 1);
  s_report("ldn_station_node1", s_info[NODES + NODE + NODE_CONNECTED], 1);
  unsigned host_ip = (unsigned)s_info[NODES] | (unsigned)s_info[NODES + 1] << 8 | (unsigned)s_info[NODES + 2] << 16 |
                     (unsigned)s_info[NODES + 3] << 24;
  if (!in_room()) socket_cases_station(host_ip, s_report);
  s_report("ldn_disconnect", ldn_disconnect(), 0);
  s_report("ldn_left", wait_state(ST_STATION, 5), 1);
  s_report("ldn_close_station", ldn_close_station(), 0);
}

void ldn_cases_run(void (*report)(const char *name, unsigned got, unsigned want)) {
  static const char marker[] = "/ldn_case.txt";
  static char line[16];
  if (sd_read_text(marker, sizeof marker, line, sizeof line) < 0) return;
  s_report = report;
  int is_host = line[0] == 'h' || line[0] == 'r';
  const char *name = is_host ? "host" : "station";
  for (int i = 0; name[i]; i++) s_user[i] = (unsigned char)name[i];
  s_report("ldn_initialize", ldn_initialize(), 0);
  ldn_attach_event(&s_event);
  s_report("ldn_event", s_event.handle != 0, 1);
  s_report("ldn_initialized", ldn_get_state(), ST_INITIALIZED);
  if (is_host) host(line[0] == 'r');
  else station();
  ldn_finalize();
  s_report("ldn_finalized", ldn_get_state(), 0);
}
