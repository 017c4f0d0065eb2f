/* The enhancements' case of the test title (main_enh only): the game's shared objects at their fixed
   guest addresses (enh_data sections, placed by nso_enh.ld), and a monster loop that calls the game's
   hate update once a frame at the 60-fps step, as the game's monster code does. The update itself is
   a generated function of the title's game library (enh_gen.cpp), under the enhancements' hooks; it
   counts its runs and the monster step it saw in the monster record. */
#include "enh_title.h"
#include "title.h"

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
}
