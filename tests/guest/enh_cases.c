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

static unsigned char monster[ENH_MONSTER_SIZE] __attribute__((aligned(16)));
static unsigned char timing[0x100] __attribute__((aligned(16)));

static void put_f32(unsigned char *at, float v) { *(volatile float *)at = v; }
static unsigned get_u32(const unsigned char *at) { return *(volatile const unsigned *)at; }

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
  enh_chat_case(report);

  static char line[16];
  static const char marker[] = ENH_TITLE_MARKER;
  if (sd_read_text(marker, sizeof marker, line, sizeof line) < 0) return;
  unsigned frames = 0;
  for (const char *s = line; *s >= '0' && *s <= '9'; s++) frames = frames * 10 + (unsigned)(*s - '0');
  void (*title_update)(void *menu) = (void (*)(void *))ENH_TITLE_UPDATE;
  /* The game's menu objects live in its heap, where the hooks' pointer test expects them: the last page
     of a 2 MiB heap. */
  unsigned heap = 0;
  if (svc_set_heap_size(0x200000, &heap) != 0 || !heap) {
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
