/* The chat case of the enhancements' test title (main_enh only): the game's network object and hunter
   list behind their fixed words, and the five chat functions the chat box calls, as plain ARM code at
   the game's addresses (placed by nso_enh.ld; they are only called, so they run in the interpreter).
   When the test leaves its marker on the SD card, the title polls its controller until its send
   function has been called (or the marker's frames run out) and logs what it was given. */
#include "enh_title.h"
#include "title.h"
#include "title_gfx.h"

#define GAME_WORD(name) __attribute__((section(".game_word." #name), used)) unsigned enh_word_##name
GAME_WORD(network);
extern unsigned enh_word_hunter_list;

/* Zeroed objects big enough for every field the enhancements read through the same words. */
static unsigned char network[0x800] __attribute__((aligned(16)));
static unsigned char hunter_list[0x100] __attribute__((aligned(16)));
static unsigned char hunter[ENH_CHAT_RECORD + 0x10] __attribute__((aligned(16)));
static unsigned char chat_record[ENH_CHAT_SENDER + 0x40] __attribute__((aligned(16)));
static unsigned char channel[0x40] __attribute__((aligned(16)));

/* What the send function was given. */
static volatile unsigned sends, sent_r0, sent_r1, sent_r2, sent_fifth;
static char sent_text[ENH_CHAT_TEXT_MAX + 1];

#define GAME_FN(name) __attribute__((section(".game.chat_" #name), used, noinline))

GAME_FN(connected) unsigned enh_chat_connected(unsigned char *net) { return net == network; }
GAME_FN(peer) int enh_chat_peer(unsigned char *net) { return net == network ? ENH_CHAT_PEER : -1; }
GAME_FN(channel) unsigned char *enh_chat_channel(unsigned char *net, unsigned kind, unsigned a, unsigned b) {
  return net == network && kind == ENH_CHAT_CHANNEL_KIND && a == 0 && b == 0 ? channel : 0;
}
GAME_FN(hunter) unsigned char *enh_chat_hunter(unsigned char *list) { return list == hunter_list ? hunter : 0; }
GAME_FN(send) void enh_chat_send(unsigned char *to, unsigned who, unsigned char *sender, const char *text,
                                 unsigned fifth) {
  sent_r0 = (unsigned)to;
  sent_r1 = who;
  sent_r2 = (unsigned)sender;
  sent_fifth = fifth;
  unsigned n = 0;
  for (; n < ENH_CHAT_TEXT_MAX && text[n]; n++) sent_text[n] = text[n];
  sent_text[n] = 0;
  sends = sends + 1;
}

static unsigned put_text(char *line, unsigned at, unsigned size, const char *s) {
  for (; *s && at + 1 < size; s++) line[at++] = *s;
  return at;
}

void enh_chat_case(void (*report)(const char *name, unsigned got, unsigned want)) {
  static char marker_text[16];
  static const char marker[] = ENH_CHAT_MARKER;
  if (sd_read_text(marker, sizeof marker, marker_text, sizeof marker_text) < 0) return;
  unsigned frames = 0;
  for (const char *s = marker_text; *s >= '0' && *s <= '9'; s++) frames = frames * 10 + (unsigned)(*s - '0');
  *(unsigned char *volatile *)(hunter + ENH_CHAT_RECORD) = chat_record;
  enh_word_network = (unsigned)network;
  enh_word_hunter_list = (unsigned)hunter_list;
  report("enh_chat_ready", 1, 1);
  for (unsigned f = 0; f < frames && !sends; f++) {
    hid_buttons(); /* the chat box sends from the game's controller poll */
    svc_sleep_thread(16000000LL);
  }
  enh_word_network = 0;
  enh_word_hunter_list = 0;
  /* The message on one line, its line breaks shown as '|'. */
  static char line[ENH_CHAT_TEXT_MAX + 64];
  unsigned at = put_text(line, 0, sizeof line, "chat message \"");
  unsigned lines = sent_text[0] != 0;
  for (const char *s = sent_text; *s && at + 1 < sizeof line; s++) {
    line[at++] = *s == '\n' ? '|' : *s;
    if (*s == '\n') lines++;
  }
  at = put_text(line, at, sizeof line, "\"");
  line[at] = 0;
  if (sends) svc_output_debug_string(line, at);
  report("enh_chat_one_message", sends, 1);
  report("enh_chat_two_lines", lines, 2);
  report("enh_chat_channel", sent_r0, (unsigned)channel);
  report("enh_chat_peer_slot", sent_r1, ENH_CHAT_PEER + 6);
  report("enh_chat_sender", sent_r2, (unsigned)(chat_record + ENH_CHAT_SENDER));
  report("enh_chat_fifth_argument", sent_fifth, 1);
}
