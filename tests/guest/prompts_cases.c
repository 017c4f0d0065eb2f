/* The button prompts' case: when the test leaves "/prompts_case.bin" on the SD card (a button sheet's
   BC3 texels as the game's files hold them), the title puts those bytes into a texture that it draws
   each frame (draw_cases.c) and watches its own texture memory. After a controller press
   ("prompts_controller_pressed") it waits for the pristine bytes ("prompts_sheet_pristine"), then for
   the runtime's redraw of the sheet's cells ("prompts_sheet_rewritten"), then for the pristine bytes
   again ("prompts_sheet_restored"). Without the file the case is skipped. */
#include "title.h"

enum { SHEET_BYTES = 256 * 256 };
static unsigned char s_pristine[SHEET_BYTES];
/* 0 not running, 1 waiting for a controller press, 2 for the pristine bytes, 3 for the redraw, 4 for the
   restore, 5 done */
static int s_state;

unsigned prompts_case_load(unsigned char *storage) {
  static const char path[] = "/prompts_case.bin";
  unsigned fs, file = sd_open_file(path, sizeof path, &fs), done = 0;
  while (file && done < SHEET_BYTES) {
    int n = sd_read_at(file, done, s_pristine + done, 0x4000);
    if (n <= 0) break;
    done += (unsigned)n;
  }
  if (file) svc_close_handle(file);
  if (fs) svc_close_handle(fs);
  if (done != SHEET_BYTES) return 0;
  /* The game opens its romfs storage at start, before it draws. */
  unsigned romfs = sub(get_service("fsp-srv"), 200);
  if (romfs) svc_close_handle(romfs);
  for (unsigned i = 0; i < SHEET_BYTES; i++) storage[i] = s_pristine[i];
  s_state = 1;
  return 1;
}

/* After each frame: 1 while the case still waits. */
unsigned prompts_case_step(const unsigned char *storage, void (*report)(const char *name, unsigned got, unsigned want)) {
  static const char *const names[6] = {0, "prompts_controller_pressed", "prompts_sheet_pristine",
                                       "prompts_sheet_rewritten", "prompts_sheet_restored", 0};
  if (s_state < 1 || s_state > 4) return 0;
  unsigned differ = 0;
  for (unsigned i = 0; i < SHEET_BYTES && !differ; i++) differ = storage[i] != s_pristine[i];
  unsigned next = s_state == 1 ? (hid_buttons() & 0xFFFF) != 0 : s_state == 3 ? differ : !differ;
  if (next) report(names[s_state++], 1, 1);
  return s_state != 5;
}
