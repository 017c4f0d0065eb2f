// The chat box. The chat key opens the host text entry; a confirmed text is cut into messages the game's
// chat takes and sent through the game's own chat functions from the controller poll. While the key can
// be used, the game's button guide shows a line with the key's icon. The overlay draws the box where the
// player dragged it; the place is kept in chat_box.txt.
#include "game/chat.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/chat_addrs.h"
#include "game/enhance_input.h"
#include "input/game_call.h"
#include "os/services/swkbd.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/textinput.h"

namespace {
namespace ca = chat_addr;

constexpr float DEFAULT_LEFT = 0.016f, DEFAULT_BOTTOM = 0.74f;
// LABEL_SIZE covers the longest label chat_tick builds: 14 characters of icon tag, 140 of game
// text and the terminator make 155 bytes.
constexpr uint32_t LABEL_SIZE = 160, ONLINE_EVERY = 30;
constexpr uint32_t EMPTY_SLOT = 0xFFFFFFFFu;

// Shared between host input, the overlay and the game thread.
std::atomic<uint8_t> g_composing{0};
// The tick sets the wanted key, and guide_show sets the prompt to that key only while a slot holds
// the label. The two differ when the screen does not allow chat or all four slots are taken.
std::atomic<uint32_t> g_key_wanted{0}, g_key_prompt{0};
std::atomic<uint32_t> g_icon_state{0};  // 0 not yet hooked, 1 could not be hooked, else the hooked function
// The box: host input and the overlay each write it from their own frame.
std::atomic<float> g_left{DEFAULT_LEFT}, g_bottom{DEFAULT_BOTTOM};
// Left, top, right and bottom edges, in the order chat_set_box stores them.
std::atomic<float> g_box[4];
std::atomic<bool> g_loaded{false};
// The label and the online check: the game thread's (the tick and the guide hooks run on it).
uint32_t g_label, g_label_source;
// g_label_changed tells guide_show that the text behind g_label was rewritten in place. The
// address stays the same, so comparing pointers would not reveal it.
uint8_t g_label_changed, g_online;
uint32_t g_frames;

// ---- Guest reads ----

// The game's message table, 0 while any pointer on the way is missing.
uint32_t message_table() {
  uint32_t a = game_rd32(ca::msg_root);
  if (!a) return 0;
  uint32_t b = game_rd32(a + ca::msg_holder);
  if (!b) return 0;
  uint32_t c = game_rd32(b);
  return c ? c + ca::msg_table : 0;
}

// Entry id of the message table, 0 when the table is missing, too short or has no text array.
uint32_t message_text(uint32_t table, uint32_t id) {
  // An id equal to the count is already out of range: a table of 142 texts ends at id 141, so
  // label_msg needs a count of at least 143.
  if (!table || game_rd32(table + ca::msg_count) <= id) return 0;
  uint32_t texts = game_rd32(table + ca::msg_texts);
  return texts ? game_rd32(texts + 4 * id) : 0;
}

uint32_t icon_function() {
  uint32_t a = game_rd32(ca::icon_root);
  if (!a) return 0;
  uint32_t b = game_rd32(a);
  return b ? game_rd32(b + ca::icon_fn) : 0;
}

// Copies a game text, at most size - 1 bytes, reading no byte past its terminator.
void guest_text(uint32_t address, char *out, size_t size) {
  size_t n = 0;
  for (; n + 1 < size; n++) {
    out[n] = (char)g_guest_base[address + n];
    if (!out[n]) return;
  }
  out[n] = 0;
}

// ---- Hooks ----

void icon_code(guest_cpu *ctx) {
  static const char key[] = "CHATKEY";
  uint32_t text = ctx->r[1];
  // One byte more than the key needs. A longer name such as CHATKEYS is then copied with its
  // eighth letter and compares unequal, where an 8-byte buffer would cut it to CHATKEY and match.
  char seen[sizeof key + 1];
  if (text && (guest_text(text, seen, sizeof seen), strcmp(seen, key) == 0)) {
    ctx->r[0] = ca::icon_code;
    return;
  }
  // The function's address is found at run time, so the original is reached through the address
  // kept in g_icon_state, not through a constant.
  fnhook_call_original(ctx, g_icon_state.load(std::memory_order_relaxed));
}

void guide_slot(guest_cpu *ctx) {
  // Only the low 16 bits hold the message id and the upper half must survive: 0x0001008E (142)
  // becomes 0x0001005F (95).
  if ((ctx->r[3] & 0xFFFF) == ca::label_msg) ctx->r[3] = (ctx->r[3] & ~0xFFFFu) | ca::guide_msg;
  fnhook_call_original(ctx, ca::fn_guide_slot);
}

// Makes the same swap as guide_slot, but here the register holds a text pointer, so it is matched
// against the table's current pointer for label_msg. If either text is missing the argument passes
// through unchanged.
void guide_extra(guest_cpu *ctx) {
  uint32_t table = message_table();
  uint32_t label_text = message_text(table, ca::label_msg), shown = message_text(table, ca::guide_msg);
  if (label_text && ctx->r[2] == label_text && shown) ctx->r[2] = shown;
  fnhook_call_original(ctx, ca::fn_guide_extra);
}

// Looks through ten 8-byte entries, each a 32-bit kind followed by a 16-bit id. Both message ids
// count, because the guide hooks turn label_msg into guide_msg.
bool screen_allows_chat(uint32_t guide) {
  for (uint32_t i = 0; i < 10; i++) {
    uint32_t kind = game_rd32(guide + ca::guide_entries + 8 * i);
    uint16_t id = game_rd16(guide + ca::guide_entries + 8 * i + 4);
    if ((kind == ca::kind_a || kind == ca::kind_b) && (id == ca::guide_msg || id == ca::label_msg)) return true;
  }
  return false;
}

// Brings the guide's four slots in line with the wanted key before the game's own function runs. A
// slot is an id word and a text pointer, and ours is recognised by its pointer being g_label. At
// most one such slot is left, and slots with other texts are never touched.
void guide_show(guest_cpu *ctx) {
  uint32_t guide = ctx->r[0];
  if (guide && g_label && g_label_source) {
    uint32_t wanted = g_key_wanted.load(std::memory_order_relaxed);
    bool prompt = wanted != 0 && screen_allows_chat(guide);
    int free_slot = -1;
    bool kept = false, changed = false;
    for (int j = 0; j < 4; j++) {
      uint32_t slot = guide + ca::guide_slots + 8 * (uint32_t)j;
      uint32_t id = game_rd32(slot), text = game_rd32(slot + 4);
      if (id == EMPTY_SLOT) {
        if (free_slot < 0) free_slot = j;
        continue;
      }
      if (text != g_label) continue;
      // A stale, unwanted or duplicate label is cleared. The freed slot can be taken again below
      // in the same pass, which is how a rebuilt label gets back in.
      if (g_label_changed || !prompt || kept) {
        game_wr32(slot, EMPTY_SLOT);
        game_wr32(slot + 4, 0);
        changed = true;
        if (free_slot < 0) free_slot = j;
      } else {
        kept = true;
      }
    }
    if (!kept && prompt && free_slot >= 0) {
      uint32_t slot = guide + ca::guide_slots + 8 * (uint32_t)free_slot;
      game_wr32(slot, ca::label_slot_id);
      game_wr32(slot + 4, g_label);
      g_key_prompt.store(wanted, std::memory_order_relaxed);
      changed = true;
    } else {
      g_key_prompt.store(kept ? wanted : 0, std::memory_order_relaxed);
    }
    // Sets the fourth argument to 1, the value chat_tick passes when it calls this function
    // itself. It stays as the caller gave it when no slot changed.
    if (changed) ctx->r[3] = 1;
    g_label_changed = 0;
  }
  fnhook_call_original(ctx, ca::fn_guide_show);
}

// For message types 6 to 9 the mark byte is zero only while the original runs, then gets its old
// value back. The address is held in m because the call may change the registers.
void receive(guest_cpu *ctx) {
  uint32_t m = ctx->r[1];
  if (m && (int8_t)game_rd8(ca::receive_flag) >= 1) {
    uint8_t type = game_rd8(m + ca::msg_type);
    if (type >= 6 && type <= 9) {
      uint8_t kept = game_rd8(m + ca::msg_mark);
      game_wr8(m + ca::msg_mark, 0);
      fnhook_call_original(ctx, ca::fn_receive);
      game_wr8(m + ca::msg_mark, kept);
      return;
    }
  }
  fnhook_call_original(ctx, ca::fn_receive);
}

// ---- Sending ----

void not_sent(const char *why) { log_printf("[chat] not sent: %s\n", why); }

void send_one(guest_cpu *ctx, const char *message) {
  uint32_t net = game_rd32(ca::network_word), list = game_rd32(ca::hunter_list_word);
  if (!net || !list) {
    log_printf("[chat] not sent: no network or player yet\n");
    return;
  }
  // Without a connection n is 0. A negative peer number skips the channel lookup, so the message
  // ends as not sent.
  int32_t n = call1(ctx, ca::fn_connected, net) ? (int32_t)call1(ctx, ca::fn_peer, net) : 0;
  uint32_t channel = n >= 0 ? call4(ctx, ca::fn_channel, net, ca::chat_channel_kind, 0, 0) : 0;
  uint32_t hunter = call1(ctx, ca::fn_hunter, list);
  if (!hunter) return not_sent(channel ? "no hunter" : "no chat connection");
  if (!channel) return not_sent("no chat connection");
  uint32_t record = game_rd32(hunter + ca::hunter_chat_record);
  if (!record) return not_sent("no hunter");
  // All sixteen registers, the stack pointer included, are put back after the send, so the code
  // interrupted by the poll finds them as they were.
  uint32_t saved[16];
  memcpy(saved, ctx->r, sizeof saved);
  // The frame lies below the caller's stack, aligned to 8 bytes. The text takes 120 bytes from s -
  // 0xF0, above the new stack pointer at s - 0x100, so what the callee pushes cannot overwrite it.
  uint32_t s = ctx->r[GUEST_SP] & ~7u, text = s - 0xF0, sp = s - 0x100;
  memset(g_guest_base + text, 0, CHAT_MSG_MAX + 1);
  memcpy(g_guest_base + text, message, strlen(message));
  // The fifth argument goes on the stack, since the first four fill r0 to r3.
  game_wr32(sp, 1);
  ctx->r[0] = channel;
  ctx->r[1] = (uint32_t)(n + 6);
  ctx->r[2] = record + ca::chat_record_sender;
  ctx->r[3] = text;
  ctx->r[GUEST_SP] = sp;
  guest_call(ctx, ca::fn_send);
  memcpy(ctx->r, saved, sizeof saved);
  log_printf("[chat] sent \"%s\"\n", message);
}

// Sends until the splitter returns an empty message. 120 letters without a space go out as two:
// two lines of 40 joined by a newline are 81 bytes, a third would make 122 and pass the limit of
// 119, so it becomes the second message.
void send_text(guest_cpu *ctx, const char *text) {
  char message[CHAT_MSG_MAX + 1];
  for (;;) {
    text = chat_split_next(text, message);
    if (!message[0]) return;
    send_one(ctx, message);
  }
}

// ---- The position file ----

void load_position() {
  FILE *f = fopen(chat_position_file(), "rb");
  // No file is a normal start: the defaults stay and nothing is logged.
  if (!f) return;
  char text[256];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  float left, bottom;
  if (chat_parse_position(text, &left, &bottom)) {
    g_left.store(left);
    g_bottom.store(bottom);
  } else {
    log_printf("[chat] %s does not hold the box's place (two numbers from 0 to 1); the box starts at its default place\n",
               chat_position_file());
  }
}

}  // namespace

const char *chat_position_file() { return "chat_box.txt"; }

// ---- Host input ----

bool chat_active() { return g_composing.load() != 0; }

void chat_open(int) {
  if (g_composing.load()) return;
  // The entry must begin before the flag is set: chat_tick clears the flag when it finds it set
  // with no text entry active.
  textinput_begin("", CHAT_ENTRY_CHARS);
  g_composing.store(1);
}

bool chat_in_box(float x, float y) {
  return x >= g_box[0].load(std::memory_order_relaxed) && x <= g_box[2].load(std::memory_order_relaxed) &&
         y >= g_box[1].load(std::memory_order_relaxed) && y <= g_box[3].load(std::memory_order_relaxed);
}

// Moves the box by a drag and keeps it inside the work area. With a width of 0.3, a left edge of
// 0.65 moved by 0.1 stops at 0.7. The later clamp wins, so a box wider than the area sits at left
// 0 and one taller than it keeps its top at 0.
float chat_move(float dx, float dy) {
  float width = g_box[2].load(std::memory_order_relaxed) - g_box[0].load(std::memory_order_relaxed);
  float height = g_box[3].load(std::memory_order_relaxed) - g_box[1].load(std::memory_order_relaxed);
  float left = g_left.load(std::memory_order_relaxed) + dx, bottom = g_bottom.load(std::memory_order_relaxed) + dy;
  float right_limit = 1.0f - width;
  left = left < right_limit ? left : right_limit;
  left = left > 0.0f ? left : 0.0f;
  bottom = bottom < 1.0f ? bottom : 1.0f;
  bottom = bottom > height ? bottom : height;
  g_left.store(left, std::memory_order_relaxed);
  g_bottom.store(bottom, std::memory_order_relaxed);
  return bottom;
}

// Written beside the file and renamed over it, so a failed write leaves the place saved before.
void chat_save_position() {
  const char *target = chat_position_file();
  struct stat st;
  // lstat does not follow links, so a link or directory under this name is left alone; the rename
  // would replace a link with a plain file.
  if (lstat(target, &st) == 0 && !S_ISREG(st.st_mode)) return;
  char temp[64];
  // The process id keeps two running instances from writing the same temporary file.
  snprintf(temp, sizeof temp, "%s.%d.tmp", target, (int)getpid());
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  int n = chat_format_position(line, sizeof line, g_left.load(), g_bottom.load());
  bool ok = write(fd, line, (size_t)n) == n;
  // A write error may only show up at close, so its result also decides whether the file is
  // renamed.
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temp, target) != 0) unlink(temp);
}

// ---- The overlay ----

bool chat_composing(char *text, int size) {
  bool composing = g_composing.load() != 0;
  // With size 0 only the flag is asked for and text is not touched. Otherwise text comes back
  // empty when nobody is typing.
  if (size > 0) {
    text[0] = 0;
    if (composing) textinput_peek(text, (size_t)size);
  }
  return composing;
}

void chat_position(float *left, float *bottom) {
  // The exchange lets only the first call read the file; chat_reset makes the next call read it
  // again.
  if (!g_loaded.exchange(true)) load_position();
  *left = g_left.load(std::memory_order_relaxed);
  *bottom = g_bottom.load(std::memory_order_relaxed);
}

void chat_set_box(float x0, float y0, float x1, float y1) {
  g_box[0].store(x0, std::memory_order_relaxed);
  g_box[1].store(y0, std::memory_order_relaxed);
  g_box[2].store(x1, std::memory_order_relaxed);
  g_box[3].store(y1, std::memory_order_relaxed);
}

// ---- Others ----

int chat_key_prompt() { return (int)g_key_prompt.load(std::memory_order_relaxed); }

// Once the flag is down chat_tick returns before it polls, so the text typed so far is not sent.
void chat_close() { g_composing.store(0); }

void chat_tick(guest_cpu *ctx) {
  // The icon-code function is made late by the game: tried until the way to it is there, then never again.
  if (g_icon_state.load(std::memory_order_relaxed) == 0) {
    uint32_t fn = icon_function();
    // The value 1 marks a failed hook, and any value but 0 ends the attempts.
    if (fn) g_icon_state.store(fnhook_set(fn, hle_register("chat:icon_code", icon_code)) ? fn : 1);
  }
  // The check runs on the first tick and every 30th after it; in between g_online keeps its last
  // answer. With no area object the area reads 0xFF, which counts as offline.
  if (g_frames++ % ONLINE_EVERY == 0) {
    uint32_t area_object = game_rd32(ca::area_word);
    uint8_t area = area_object ? game_rd8(area_object + ca::area_byte) : 0xFF;
    uint32_t net = game_rd32(ca::network_word);
    g_online = (area == 0 || area == 7) && net && call1(ctx, ca::fn_connected, net) != 0;
  }
  bool rebuilt = false;
  uint32_t table = message_table();
  uint32_t source = table && game_rd32(table + ca::msg_count) >= ca::label_msg + 1 ? message_text(table, ca::label_msg) : 0;
  if (source && source != g_label_source && g_label) {
    char text[LABEL_SIZE];
    char game_text[141];
    guest_text(source, game_text, sizeof game_text);
    snprintf(text, sizeof text, "<ICON %s>%.140s", "CHATKEY", game_text);
    memcpy(g_guest_base + g_label, text, strlen(text) + 1);
    // The first build needs no refresh, since guide_show places no label until g_label_source is
    // set.
    rebuilt = g_label_source != 0;
    if (rebuilt) g_label_changed = 1;
    g_label_source = source;
  }
  uint32_t icon = g_icon_state.load(std::memory_order_relaxed);
  uint32_t want = icon > 1 && g_label_source && g_online && !g_composing.load() ? (uint32_t)config_live_chat_key() : 0;
  // The new key is stored before the guide is shown again, because guide_show reads it. The
  // guide's own two stored arguments are passed back to it.
  if (g_key_wanted.exchange(want) != want || rebuilt) {
    uint32_t guide = call4(ctx, ca::fn_guide, 0, 0, 0, 0);
    if (guide) call4(ctx, ca::fn_guide_show, guide, game_rd32(guide + ca::guide_arg1), game_rd32(guide + ca::guide_arg2), 1);
  }
  if (!g_composing.load()) return;
  // The entry was ended elsewhere, so composing stops and nothing is sent.
  if (!textinput_active()) {
    g_composing.store(0);
    return;
  }
  char text[512];
  int characters = 0;
  int event = textinput_poll(text, sizeof text, &characters);
  if (event != TEXT_CONFIRMED && event != TEXT_CANCELLED) return;
  // The text is already in the local buffer, so the entry can be closed before the messages go
  // out. A cancelled entry ends the same way, without sending.
  textinput_end();
  g_composing.store(0);
  if (event == TEXT_CONFIRMED) send_text(ctx, text);
}

// Hooks the functions with fixed addresses; the icon-code function is left to chat_tick, as its
// address comes from a game object.
void chat_init() {
  g_label = hle_alloc(LABEL_SIZE);
  fnhook_set(ca::fn_receive, hle_register("chat:receive", receive));
  fnhook_set(ca::fn_guide_slot, hle_register("chat:guide_slot", guide_slot));
  fnhook_set(ca::fn_guide_extra, hle_register("chat:guide_extra", guide_extra));
  fnhook_set(ca::fn_guide_show, hle_register("chat:guide_show", guide_show));
}

// The guest buffer for the label is kept. Clearing g_label_source makes the next tick with a
// message table fill it again as a first build.
void chat_reset() {
  g_composing.store(0);
  g_key_wanted.store(0);
  g_key_prompt.store(0);
  g_icon_state.store(0);
  g_left.store(DEFAULT_LEFT);
  g_bottom.store(DEFAULT_BOTTOM);
  for (auto &b : g_box) b.store(0.0f);
  g_loaded.store(false);
  g_label_source = 0;
  g_label_changed = 0;
  g_online = 0;
  g_frames = 0;
}
