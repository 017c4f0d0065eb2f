// Where the chat box meets the game: its objects, the functions it calls and the ones it hooks.
#pragma once
#include <cstdint>

namespace chat_addr {
// Objects.
constexpr uint32_t msg_root = 0x1A99220, msg_holder = 0x5C, msg_table = 0x48, msg_count = 0x88, msg_texts = 0x98;
constexpr uint32_t icon_root = 0x232668C, icon_fn = 0x48;
constexpr uint32_t network_word = 0x1A843F0;
constexpr uint32_t area_word = 0x1A8CA48, area_byte = 0x4C;
constexpr uint32_t hunter_list_word = 0x1A85B58;
constexpr uint32_t receive_flag = 0x1A64300;
constexpr uint32_t hunter_chat_record = 0x13C4, chat_record_sender = 0x514;
constexpr uint32_t guide_entries = 0x248, guide_slots = 0x228, guide_arg1 = 0x4C, guide_arg2 = 0x50;
constexpr uint32_t msg_type = 0x09, msg_mark = 0x0A;
// Message ids, the guide's entry kinds, its slot id of the label and the icon the label names.
constexpr uint32_t label_msg = 142, guide_msg = 95, label_slot_id = 999, icon_code = 111;
constexpr uint32_t kind_a = 129, kind_b = 5, chat_channel_kind = 107;
// Functions called.
constexpr uint32_t fn_connected = 0x427BA8, fn_peer = 0x427AE4, fn_channel = 0x427B3C, fn_hunter = 0x476278,
                   fn_send = 0x41E204, fn_guide = 0x85E758, fn_guide_show = 0x8439EC;
// Functions hooked.
constexpr uint32_t fn_receive = 0x41E580, fn_guide_slot = 0x844D08, fn_guide_extra = 0x844C34;
}  // namespace chat_addr
