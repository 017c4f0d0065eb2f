/* The enhancements' case of the test title (main_enh only): the game's shared objects at their fixed
   guest addresses (enh_data sections, placed by nso_enh.ld), and a monster loop that calls the game's
   hate update once a frame at the 60-fps step, as the game's monster code does. The update itself is
   a generated function of the title's game library (enh_gen.cpp), under the enhancements' hooks; it
   counts its runs and the monster step it saw in the monster record. When the test leaves its marker on
   the SD card, the title then shows its title screen's Main Menu for the frames the marker gives, calling
   the game's title-menu update (a generated function under the title exit's hook) once a frame after
   polling its controller. */
#include "enh_title.h"
#include "title.h"
#include "title_gfx.h"

void enh_chat_case(void (*report)(const char *name, unsigned got, unsigned want));

#define GAME_WORD(name) __attribute__((section(".game_word." #name), used)) unsigned enh_word_##name
GAME_WORD(monster_list);
GAME_WORD(hunter_list);
GAME_WORD(local_slot);
GAME_WORD(timing);
GAME_WORD(quest_selector);

static unsigned char monster[ENH_MONSTER_SIZE] __attribute__((aligned(16)));
static unsigned char timing[0x100] __attribute__((aligned(16)));

static void put_f32(unsigned char *at, float v) { *(volatile float *)at = v; }
static unsigned get_u32(const unsigned char *at) { return *(volatile const unsigned *)at; }
static void put_u32(unsigned char *at, unsigned v) { *(volatile unsigned *)at = v; }

/* The game's objects live in its heap, where the hooks' pointer test expects them: a 2 MiB heap, 0 when
   there is none. */
static unsigned heap_base(void) {
  static unsigned heap;
  if (!heap && svc_set_heap_size(0x200000, &heap) != 0) heap = 0;
  return heap;
}

/* The marker's numbers (separated by spaces): the first, and the second in *second when asked for. */
static unsigned marker_number(const char *marker, unsigned size, unsigned *second) {
  static char line[32];
  if (sd_read_text(marker, size, line, sizeof line) < 0) return 0;
  unsigned n[2] = {0, 0}, k = 0;
  for (const char *s = line; *s && k < 2; s++) {
    if (*s >= '0' && *s <= '9') n[k] = n[k] * 10 + (unsigned)(*s - '0');
    else if (*s == ' ') k++;
    else break;
  }
  if (second) *second = n[1];
  return n[0];
}

/* When the test leaves its marker: a large monster in the zone's monster list and the game's per-frame
   monster function called once a frame until the set-action function has been called (by the tracer's
   forced action) or the marker's frames have passed; then what set-action was given. */
static void enh_em_case(void (*report)(const char *name, unsigned got, unsigned want)) {
  static const char marker[] = ENH_EM_MARKER;
  unsigned frames = marker_number(marker, sizeof marker, 0), heap = frames ? heap_base() : 0;
  if (!frames) return;
  if (!heap) {
    report("enh_em_ready", 0, 1);
    return;
  }
  unsigned char *list = (unsigned char *)(heap + 0x100000), *monster = list + 0x1000, *body = monster + ENH_EM_MONSTER_SIZE;
  for (unsigned i = 0; i < 0x1000 + ENH_EM_MONSTER_SIZE + 0x200; i++) list[i] = 0;
  put_u32(list + 0x1C, (unsigned)monster);
  put_u32(monster + ENH_EM_BODY, (unsigned)body);
  *(volatile unsigned short *)(body + ENH_EM_KIND) = 7; /* a large monster */
  put_u32(monster + ENH_EM_ACTION, 0x0101);
  enh_word_monster_list = (unsigned)list;
  void (*em_frame)(void) = (void (*)(void))ENH_EM_FRAME;
  report("enh_em_ready", 1, 1);
  for (unsigned f = 0; f < frames && !get_u32(monster + ENH_EM_SEEN + 12); f++) {
    em_frame();
    svc_sleep_thread(16000000LL);
  }
  report("enh_em_forced", get_u32(monster + ENH_EM_SEEN + 12), 1);
  report("enh_em_group", get_u32(monster + ENH_EM_SEEN), 3);
  report("enh_em_index", get_u32(monster + ENH_EM_SEEN + 4), 5);
  report("enh_em_mode", get_u32(monster + ENH_EM_SEEN + 8), 0);
  enh_word_monster_list = 0;
}

/* When the test leaves its marker, a hunt: the title screen waits on the pad for A; in the town its idle
   update runs every frame until the quest selector has a quest ordered with both state bits (with no
   quest asked for, 60 frames); on the quest a large monster is in the zone and the quest update runs every
   frame until the monster's HP is 0. */
static void enh_hunt_case(void (*report)(const char *name, unsigned got, unsigned want)) {
  static const char marker[] = ENH_HUNT_MARKER;
  unsigned quest = 0, frames = marker_number(marker, sizeof marker, &quest), heap = frames ? heap_base() : 0;
  if (!frames) return;
  if (!heap) {
    report("enh_hunt_ready", 0, 1);
    return;
  }
  unsigned char *town = (unsigned char *)(heap + 0x120000), *selector = town + 0x1000, *quest_object = town + 0x3000,
                *list = town + 0x4000, *monster = town + 0x5000, *body = monster + 0x2000;
  for (unsigned i = 0; i < 0x8000; i++) town[i] = 0;
  enh_word_quest_selector = (unsigned)selector;
  void (*town_idle)(void *) = (void (*)(void *))ENH_TOWN_IDLE, (*quest_update)(void *) = (void (*)(void *))ENH_QUEST_UPDATE;
  report("enh_hunt_ready", 1, 1);
  unsigned f = 0;
  for (; f < frames && !(hid_buttons() & 1); f++) svc_sleep_thread(16000000LL);
  report("enh_hunt_town", f < frames, 1);
  unsigned ordered = 0;
  for (unsigned t = 0; f < frames && (quest || t < 60); f++, t++) {
    town_idle(town);
    if ((selector[ENH_SELECTOR_STATE] & 0x09) == 0x09) {
      ordered = get_u32(selector + ENH_SELECTOR_QUEST);
      break;
    }
    svc_sleep_thread(16000000LL);
  }
  if (!quest) {
    report("enh_hunt_town_only", ordered == 0 && get_u32(town) >= 60, 1);
    return;
  }
  report("enh_hunt_ordered", ordered, quest);
  put_u32(list + 0x1C, (unsigned)monster);
  put_u32(monster + ENH_EM_BODY, (unsigned)body);
  *(volatile unsigned short *)(body + ENH_EM_KIND) = 7; /* a large monster */
  put_u32(body + ENH_BODY_HP, 3000);
  enh_word_monster_list = (unsigned)list;
  for (; f < frames && get_u32(body + ENH_BODY_HP); f++) {
    quest_update(quest_object);
    svc_sleep_thread(16000000LL);
  }
  report("enh_hunt_done", get_u32(body + ENH_BODY_HP) == 0 && get_u32(quest_object) > 0, 1);
  enh_word_monster_list = 0;
}

void enh_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  void (*hate_update)(void *monster) = (void (*)(void *))ENH_HATE_UPDATE;
  put_f32(timing + ENH_TIMING_STEP, 1.0f);
  enh_word_timing = (unsigned)timing;
  put_f32(monster + ENH_MONSTER_STEP, 1.0f);
  unsigned every_second = 1, steps_back = 1;
  for (unsigned frame = 1; frame <= ENH_FRAMES; frame++) {
    hate_update(monster);
    if (get_u32(monster + ENH_HATE_RUNS) != (frame + 1) / 2) every_second = 0;
    if (get_u32(monster + ENH_MONSTER_STEP) != 0x3F800000u) steps_back = 0;
  }
  report("enh_hate_runs", get_u32(monster + ENH_HATE_RUNS), ENH_FRAMES / 2);
  report("enh_hate_every_second_frame", every_second, 1);
  report("enh_hate_saw_step_2", get_u32(monster + ENH_HATE_STEP_SEEN), 0x40000000u);
  report("enh_monster_step_restored", steps_back, 1);
  enh_em_case(report);
  enh_hunt_case(report);
  enh_chat_case(report);

  static const char marker[] = ENH_TITLE_MARKER;
  unsigned frames = marker_number(marker, sizeof marker, 0);
  if (!frames) return;
  void (*title_update)(void *menu) = (void (*)(void *))ENH_TITLE_UPDATE;
  /* The menu object: the last page of the heap. */
  unsigned heap = heap_base();
  if (!heap) {
    report("enh_title_menu", 0, 1);
    return;
  }
  unsigned char *title_menu = (unsigned char *)(heap + 0x1FF000);
  for (unsigned i = 0; i < ENH_TITLE_SIZE; i++) title_menu[i] = 0;
  title_menu[ENH_TITLE_PAGE] = 0x11; /* the Main Menu, with the page's low bit set */
  report("enh_title_menu", frames > 0, 1);
  for (unsigned f = 0; f < frames; f++) {
    hid_buttons(); /* the game polls its controller every frame */
    title_update(title_menu);
    svc_sleep_thread(16000000LL);
  }
  report("enh_title_menu_runs", get_u32(title_menu + ENH_TITLE_RUNS), frames);
}
