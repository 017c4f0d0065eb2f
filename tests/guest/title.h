/* Declarations shared by the test title's modules. */
#ifndef TITLE_H
#define TITLE_H
extern char sdk_table[32];
extern int sdk_inits;
extern int sdk_init_order;
extern int sdk_dt_inits;
extern int g_init_clock;
int sdk_add(int a, int b);
void svc_exit_process(void) __attribute__((noreturn));
void svc_output_debug_string(const char *text, unsigned length);
void call_ldivmod(long long a, long long b, long long out[2]);

/* Supervisor calls: r0 of each is its result code. */
unsigned svc_set_heap_size(unsigned size, unsigned *address);
unsigned svc_query_memory(void *record, unsigned address);
unsigned svc_create_thread(unsigned *handle, void (*entry)(unsigned), unsigned arg, unsigned stack_top, int priority,
                           int core);
unsigned svc_start_thread(unsigned handle);
void svc_exit_thread(void) __attribute__((noreturn));
void svc_sleep_thread(long long ns);
unsigned svc_signal_event(unsigned handle);
unsigned svc_close_handle(unsigned handle);
unsigned svc_reset_signal(unsigned handle);
unsigned svc_wait_synchronization(const unsigned *handles, int count, long long timeout, int *index);
unsigned svc_cancel_synchronization(unsigned handle);
unsigned svc_arbitrate_lock(unsigned owner, unsigned *mutex, unsigned tag);
unsigned svc_arbitrate_unlock(unsigned *mutex);
unsigned svc_wait_process_wide_key(unsigned *mutex, unsigned *key, unsigned tag, long long timeout);
unsigned svc_signal_process_wide_key(unsigned *key, int count);
unsigned svc_get_thread_id(unsigned long long *id, unsigned handle);
unsigned svc_break(unsigned reason, unsigned info, unsigned size);
unsigned svc_get_info(unsigned long long *value, unsigned id, unsigned handle, unsigned long long sub);
unsigned svc_wait_for_address(volatile int *address, unsigned type, int value, long long timeout);
unsigned svc_signal_to_address(volatile int *address, unsigned type, int value, int count);
unsigned svc_create_event(unsigned *writable, unsigned *readable);

/* The kernel cases (kernel_cases.c), run by main's table with the main thread's handle. */
struct guest_case {
  const char *name;
  unsigned (*run)(void);
  unsigned want;
};
extern const struct guest_case kernel_cases[];
extern const unsigned kernel_case_count;
extern unsigned g_main_handle;
/* The IPC cases (ipc_cases.c). */
extern const struct guest_case ipc_cases[];
extern const unsigned ipc_case_count;
/* The controller cases (hid_cases.c): the replaced nn::hid functions. */
extern const struct guest_case hid_cases[];
extern const unsigned hid_case_count;
void hid_watch(void);
/* The graphics API cases (nvn_cases.c), reported through main's report. */
void nvn_cases_run(void (*report)(const char *name, unsigned got, unsigned want));
/* The picture the title draws through the graphics API (draw_cases.c), reported through main's report. */
void draw_cases_run(void (*report)(const char *name, unsigned got, unsigned want));
/* The 3D scene (scene_cases.c), drawn when the test leaves its marker on the SD card. */
void scene_cases_run(void (*report)(const char *name, unsigned got, unsigned want));
/* The menu of 2D pieces (menu_cases.c), drawn when the test leaves its marker on the SD card. */
void menu_cases_run(void (*report)(const char *name, unsigned got, unsigned want));
/* The movie cases (movie_cases.c), reported through main's table. */
void movie_cases(void (*report)(const char *name, unsigned got, unsigned want));
/* The plugin host's case (forge_cases.c, in the title main main_forge only): the hooked game functions,
   reported through report. */
void forge_cases(void (*report)(const char *name, unsigned got, unsigned want)) __attribute__((weak));
/* The enhancements' case (enh_cases.c, in the title main main_enh only): the game's monster loop under
   the enhancements' hooks, reported through report. */
void enh_cases(void (*report)(const char *name, unsigned got, unsigned want)) __attribute__((weak));
/* Local play (ldn_cases.c, in the title mains main and main_forge): a host or a station when the test leaves
   its marker. */
void ldn_cases_run(void (*report)(const char *name, unsigned got, unsigned want)) __attribute__((weak));
/* The audio case (audio_cases.c): a tone through a voice into the device sink, reported through report. */
void audio_cases(void (*report)(const char *name, unsigned got, unsigned want));
/* A request and its reply as the IPC cases build and read them; the other cases' files send theirs the
   same way. */
struct request {
  unsigned type; /* 0 means 4, a plain request */
  unsigned command;
  const void *input;
  unsigned input_size;
  unsigned b_address, b_size; /* one receive buffer */
  unsigned x_address, x_size; /* one pointer buffer */
  int domain;
  unsigned object;
  unsigned domain_command; /* 0 means 1, send message */
};

struct reply {
  unsigned result;     /* of the supervisor call */
  unsigned word1;      /* raw size and handle flag */
  unsigned copies[4], ncopies;
  unsigned moves[4], nmoves;
  unsigned nids, ids[4];
  unsigned magic, code; /* "SFCO" and the command's result */
  unsigned char out[64];
};

struct reply call(unsigned handle, const struct request *r);
unsigned get_service(const char *name);
unsigned sub(unsigned handle, unsigned command);
/* The function mods patch (patch_cases.c): logs what it returns. */
void patch_cases(void);
/* The romfs case (romfs_cases.c), run when the test leaves its list of files on the SD card. */
void romfs_cases(void (*report)(const char *name, unsigned got, unsigned want));
/* Files on the SD card through fsp-srv (title_gfx.c): a file opened for reading (0: none; *fs the SD
   card's handle, 0 when it did not mount; the caller closes both), and a read at an offset (the bytes
   read, -1 on failure). */
unsigned sd_open_file(const char *path, unsigned path_size, unsigned *fs);
int sd_read_at(unsigned file, unsigned offset, void *dst, unsigned size);
/* The file-system cases (fs_cases.c): each reported through report. */
void fs_run_cases(void (*report)(const char *name, unsigned got, unsigned want));
/* The sdk's nn::fs stand-ins (sdk_fs.c): the save data's file system handed over by the title's mount
   function, and what the commit and unmount calls saw. */
void sdk_fs_mount_save(unsigned fs);
unsigned fs_mount_save(void) __attribute__((visibility("hidden"))); /* fs_cases.c */
extern unsigned sdk_fs_commits, sdk_fs_commit_result, sdk_fs_unmounts;
extern unsigned sdk_os_locks; /* sdk_os.c: how often nn::os::LockMutex ran */
/* The button prompts' case (prompts_cases.c): its sheet's bytes into a texture's storage (0: no case),
   then after each frame 1 while it still waits for the runtime's redraw or restore. */
/* The controller's buttons as the game polls them now (hid_cases.c). */
unsigned long long hid_buttons(void);
unsigned prompts_case_load(unsigned char *storage);
unsigned prompts_case_step(const unsigned char *storage, void (*report)(const char *name, unsigned got, unsigned want));
#endif
