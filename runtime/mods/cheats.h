// Cheats: text files of the Atmosphere cheat format in the cheats folder, their on/off states, and the
// cheat virtual machine run once per presented frame by the main loop.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

enum { CHEATS_MAX = 4096, CHEAT_OPS_MAX = 1024, CHEAT_WORDS_MAX = 4096 };

struct cheat_op {
  uint16_t opcode;  // 0x0-0xA, 0xC0-0xC4, 0xFF0, 0xFF1, 0xFFF
  uint8_t nwords;
  uint8_t latch;  // 0xC4
  int32_t skip;   // the operation to go to when it jumps, -1 when it never does
  uint32_t w[4];
};

struct cheat {
  char name[96];
  char file[64];
  uint8_t master;
  cheat_op *ops;
  int nops;
  std::atomic<uint32_t> on;
  uint32_t applied;
  uint8_t turned_off;
  uint32_t *changed;  // guest addresses of code words this cheat wrote
  int nchanged, changed_cap;
};

extern cheat *g_cheats[CHEATS_MAX];
extern std::atomic<int> g_ncheats;
extern std::mutex cheats_mu;

// ---- Files and states ----
const char *cheats_dir();
void cheats_make_dir();
void cheats_init();
int cheats_count();
const char *cheats_name(int index);
const char *cheats_file(int index);
bool cheats_master(int index);
bool cheats_on(int index);
int cheats_set(const uint8_t *states, int count, char *message, size_t message_size);
int cheats_add(const char *text, char *message, size_t message_size);
void cheats_rescan();
// Reads one text of cheats as the files are read (file: the name the cheats are listed under).
void cheats_parse_text(const char *file, const char *text, size_t size);

// ---- The engine ----
// Decodes the gathered words into a cheat and appends it (or, in checking mode, only validates);
// error: the reader's own first error, or null. false when the cheat is left out.
bool cheats_decode(const char *file, const char *name, bool master, const uint32_t *words, int count, const char *error,
                   bool checking, const char **reason);
void cheats_run_all();
void cheats_undo(cheat *c);
void cheats_frame();  // the keys come from input_get
uint64_t cheats_arith(int op, int width, uint64_t a, uint64_t b);
void cheats_free(cheat *c);
// The keys of one frame from the console controller's state.
uint64_t cheats_keys(uint64_t buttons, const int32_t sticks[4]);
// The engine's registers, for tests.
extern uint64_t g_cheat_regs[16];
extern uint64_t g_cheat_statics[128];
