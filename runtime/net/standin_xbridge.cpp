// Stand-ins for the bridge between a RyuLDN hub and room players until it lands: never active.
#include "game/standin_record.h"
#include "net/room_hub.h"

bool xb_active() { return false; }  // stand-in until the bridge lands
void xb_room_ldn(uint8_t, const uint8_t *, const uint8_t *, uint8_t, const uint8_t *, uint32_t) {
  standin_record("xb_room_ldn");
}
void xb_room_proxy(const uint8_t *, uint16_t, const uint8_t *, uint16_t, uint8_t, uint8_t, const uint8_t *, uint32_t) {
  standin_record("xb_room_proxy");
}
void xb_room_members(const uint32_t *, int) { standin_record("xb_room_members"); }
void xb_end() { standin_record("xb_end"); }
