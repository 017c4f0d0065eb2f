/* The test title's file-system cases: a save written through fsp-srv as the game writes one (delete,
   create, open for writing, write, close, commit) and read back, and the previous run's save read back
   first when there is one. The expected values are the console's answers. */
#include "title.h"

static const char k_path[] = "/guest.sav";
static unsigned char s_data[300], s_back[300];

static void fill(void) {
  for (unsigned i = 0; i < sizeof s_data; i++) s_data[i] = (unsigned char)(i * 7 + 3);
}

static int same_bytes(const unsigned char *a, const unsigned char *b, unsigned n) {
  for (unsigned i = 0; i < n; i++)
    if (a[i] != b[i]) return 0;
  return 1;
}

/* The save data's file system through fsp-srv (0 when it did not mount); the plugin case's save-data
   mount function mounts it this way too. */
__attribute__((visibility("hidden"))) unsigned fs_mount_save(void) {
  unsigned char in[40] = {0};
  in[0] = 1;  /* the space id, then the save-data attribute */
  in[32] = 1; /* save_1 */
  struct request r = {0};
  r.command = 51;
  r.input = in;
  r.input_size = sizeof in;
  struct reply rep = call(get_service("fsp-srv"), &r);
  return rep.result == 0 && rep.code == 0 && rep.nmoves == 1 ? rep.moves[0] : 0;
}

/* A command with the save's path in the X buffer: the command's result (0xDEAD when the call failed). */
static unsigned with_path(unsigned fs, unsigned command, const void *input, unsigned size, struct reply *out) {
  struct request r = {0};
  r.command = command;
  r.input = input;
  r.input_size = size;
  r.x_address = (unsigned)k_path;
  r.x_size = sizeof k_path;
  *out = call(fs, &r);
  return out->result == 0 ? out->code : 0xDEAD;
}

static unsigned open_file(unsigned fs, unsigned mode) {
  unsigned in[1] = {mode};
  struct reply rep;
  return with_path(fs, 8, in, sizeof in, &rep) == 0 && rep.nmoves == 1 ? rep.moves[0] : 0;
}

/* IFile read or write of the whole buffer at offset 0: the read's count, or the write's result. */
static unsigned file_io(unsigned file, unsigned command, unsigned char *buffer, unsigned size) {
  unsigned in[6] = {0, 0, 0, 0, size, 0}; /* option, offset, size */
  struct request r = {0};
  r.command = command;
  r.input = in;
  r.input_size = sizeof in;
  if (command == 0) r.b_address = (unsigned)buffer, r.b_size = size;
  else r.x_address = (unsigned)buffer, r.x_size = size;
  struct reply rep = call(file, &r);
  if (rep.result || rep.code) return 0xDEAD;
  unsigned count = rep.out[0] | rep.out[1] << 8 | rep.out[2] << 16 | (unsigned)rep.out[3] << 24;
  return command == 0 ? count : 0;
}

/* 0 on a first run and when the previous run's save reads back whole; it logs which. */
static unsigned case_previous_run(void) {
  fill();
  unsigned fs = fs_mount_save(), file = open_file(fs, 1);
  unsigned result = 0;
  if (file) {
    unsigned n = file_io(file, 0, s_back, sizeof s_back);
    result = n == sizeof s_back && same_bytes(s_back, s_data, sizeof s_data) ? 0 : 1;
    if (!result) svc_output_debug_string("fs: the previous run's save read back", 38);
    svc_close_handle(file);
  }
  svc_close_handle(fs);
  return result;
}

/* 1 + 2 + 4 + 8 + 16: created, written, committed, read back whole, staging never listed. */
static unsigned case_save_commit(void) {
  fill();
  unsigned fs = fs_mount_save(), got = 0;
  struct reply rep;
  unsigned create[4] = {0, 0, 0, 0};
  with_path(fs, 1, 0, 0, &rep); /* a save from an earlier run goes first, as the game does it */
  if (with_path(fs, 0, create, sizeof create, &rep) == 0) got |= 1;
  unsigned file = open_file(fs, 2);
  if (file && file_io(file, 1, s_data, sizeof s_data) == 0) got |= 2;
  svc_close_handle(file);
  struct request commit = {0};
  commit.command = 10;
  rep = call(fs, &commit);
  if (rep.result == 0 && rep.code == 0) got |= 4;
  for (unsigned i = 0; i < sizeof s_back; i++) s_back[i] = 0;
  file = open_file(fs, 1);
  if (file && file_io(file, 0, s_back, sizeof s_back) == sizeof s_back && same_bytes(s_back, s_data, sizeof s_data))
    got |= 8;
  svc_close_handle(file);
  /* The root's listing: only the committed file, never its staging names. */
  unsigned filter[1] = {3};
  struct request dir = {0};
  dir.command = 9;
  dir.input = filter;
  dir.input_size = 4;
  dir.x_address = (unsigned)"/";
  dir.x_size = 2;
  rep = call(fs, &dir);
  if (rep.result == 0 && rep.nmoves == 1) {
    struct request count = {0};
    count.command = 1;
    struct reply n = call(rep.moves[0], &count);
    if (n.out[0] == 1 && n.out[1] == 0) got |= 16;
    svc_close_handle(rep.moves[0]);
  }
  svc_close_handle(fs);
  return got;
}

static const struct guest_case fs_cases[] = {
    {"fs_previous_run", case_previous_run, 0},
    {"fs_save_commit", case_save_commit, 31},
};

void fs_run_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  for (unsigned i = 0; i < sizeof fs_cases / sizeof fs_cases[0]; i++)
    report(fs_cases[i].name, fs_cases[i].run(), fs_cases[i].want);
}
