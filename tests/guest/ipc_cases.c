/* The test title's IPC cases: the service manager, real and unknown services, a domain and its
   sub-objects, clocks and calendar, settings, account, applet messages, shared memory, the user-buffer
   form, vsync, and a few offline replacements. Messages are laid out here the way a console client lays
   them out; the expected values are the console's answers. */
#include "title.h"

/* ---- Supervisor calls of IPC ---- */
static unsigned svc_connect_to_named_port(unsigned *handle, const char *name) {
  register unsigned r0 __asm__("r0") = 0;
  register unsigned r1 __asm__("r1") = (unsigned)name;
  /* The call takes and returns values in fixed registers, so the variables are pinned to them and
     marked read-write. The memory clobber makes the compiler finish its stores before the call and
     reload afterwards. */
  __asm__ volatile("svc #0x1F" : "+r"(r0), "+r"(r1) : : "r2", "r3", "r12", "memory");
  *handle = r1;
  return r0;
}
/* Only the handle is passed. The request is taken from the thread's own buffer at tls(), and the
   reply overwrites it there, so build must run before this and parse after it. */
static unsigned svc_send_sync_request(unsigned handle) {
  register unsigned r0 __asm__("r0") = handle;
  __asm__ volatile("svc #0x21" : "+r"(r0) : : "r1", "r2", "r3", "r12", "memory");
  return r0;
}
/* Same exchange, but the message lies in the given buffer; here the handle is the third argument,
   not the first. */
static unsigned svc_send_sync_request_with_user_buffer(void *buffer, unsigned size, unsigned handle) {
  register unsigned r0 __asm__("r0") = (unsigned)buffer;
  register unsigned r1 __asm__("r1") = size;
  register unsigned r2 __asm__("r2") = handle;
  __asm__ volatile("svc #0x22" : "+r"(r0), "+r"(r1), "+r"(r2) : : "r3", "r12", "memory");
  return r0;
}
static unsigned svc_map_shared_memory(unsigned handle, unsigned address, unsigned size, unsigned perm) {
  register unsigned r0 __asm__("r0") = handle;
  register unsigned r1 __asm__("r1") = address;
  register unsigned r2 __asm__("r2") = size;
  register unsigned r3 __asm__("r3") = perm;
  __asm__ volatile("svc #0x13" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "r12", "memory");
  return r0;
}

static unsigned *tls(void) {
  unsigned v;
  /* Reads the thread register that holds the address of this thread's message buffer, so each
     thread gets its own. */
  __asm__ volatile("mrc p15, 0, %0, c13, c0, 3" : "=r"(v));
  return (unsigned *)v;
}

static void copy(void *to, const void *from, unsigned n) {
  for (unsigned i = 0; i < n; i++) ((unsigned char *)to)[i] = ((const unsigned char *)from)[i];
}
static int same(const void *a, const void *b, unsigned n) {
  for (unsigned i = 0; i < n; i++)
    if (((const unsigned char *)a)[i] != ((const unsigned char *)b)[i]) return 0;
  return 1;
}

/* ---- Messages ---- */
static void build(unsigned *m, const struct request *r) {
  /* Starts after the two header words and rounds the input up to whole words: 5 bytes take 2
     words. The finished message has to fit in the 64 words cleared below. */
  unsigned at = 2, words = (r->input_size + 3) / 4;
  for (unsigned i = 0; i < 64; i++) m[i] = 0;
  /* A zero type means an ordinary request, 4. Bits 16 and 24 each announce one descriptor, which
     must then follow in this order. A request with only x_size set gives 0x00010004. */
  m[0] = (r->type ? r->type : 4) | (r->x_size ? 1u << 16 : 0) | (r->b_size ? 1u << 24 : 0);
  if (r->x_size) {
    /* The size sits in the upper half of the word, so it must stay below 0x10000; 47 bytes give
       0x002F0000. */
    m[at++] = r->x_size << 16;
    m[at++] = r->x_address;
  }
  if (r->b_size) {
    m[at++] = r->b_size;
    m[at++] = r->b_address;
    m[at++] = 0;
  }
  unsigned raw_start = at;
  while (at % 4) at++; /* the buffer is 16-byte aligned */
  /* Rounding up moves index 2 to 4 when there are no descriptors, keeps 4 after an x descriptor
     and moves 5 to 8 after a b descriptor. The skipped words stay zero from the clearing loop. */
  unsigned payload = at;
  if (r->domain) {
    /* The upper half is the length in bytes of what follows the domain header: 16 for the command
       header plus the input. A 16-byte input gives 32, so the word is 0x00200001. */
    m[at++] = (r->domain_command ? r->domain_command : 1) | (16 + 4 * words) << 16;
    m[at++] = r->object;
    at += 2;
  }
  m[at++] = 0x49434653; /* "SFCI" */
  m[at++] = 0;
  m[at++] = r->command;
  m[at++] = 0;
  /* Copies the exact byte count; the unused tail of the last word is already zero. With no input
     the size is 0 and the null pointer is not read. */
  copy(m + at, r->input, r->input_size);
  at += words;
  /* Counted in words: a plain request with 8 bytes of input has 4 header words and 2 data words,
     so this stores 10. */
  m[1] = 4 + (at - payload); /* 16 bytes of alignment room, then the payload */
  (void)raw_start;
}

static void parse(const unsigned *m, int domain, struct reply *out) {
  unsigned at = 2;
  out->word1 = m[1];
  out->ncopies = out->nmoves = out->nids = 0;
  /* Bit 31 says that a handle descriptor follows. It has to be stepped over before aligning, or
     every later field would be read from the wrong place. */
  if (m[1] >> 31) {
    unsigned hd = m[at++];
    out->ncopies = (hd >> 1) & 15;
    out->nmoves = (hd >> 5) & 15;
    /* Copied handles come before moved ones. The mask keeps the index within 0 to 3, while the
       read position still advances past each handle. */
    for (unsigned i = 0; i < out->ncopies; i++) out->copies[i & 3] = m[at++];
    for (unsigned i = 0; i < out->nmoves; i++) out->moves[i & 3] = m[at++];
  }
  while (at % 4) at++;
  if (domain) {
    /* A domain reply has four extra words before the command header, the first being the number of
       object ids returned. */
    out->nids = m[at];
    at += 4;
  }
  out->magic = m[at];
  out->code = m[at + 2];
  at += 4;
  unsigned raw = m[1] & 0x3FF;
  /* Takes off 4 words of alignment room, 4 of header and, for a domain, its header and ids. A
     domain reply with one id and no data has raw 13, which leaves 13 - 8 - 5 = 0 words. */
  unsigned out_words = raw - 8 - (domain ? 4 + out->nids : 0);
  copy(out->out, m + at, out_words * 4 < sizeof out->out ? out_words * 4 : sizeof out->out);
  /* The ids come straight after the data, so their place depends on out_words; at most four are
     kept. */
  for (unsigned i = 0; i < out->nids && i < 4; i++) out->ids[i] = m[at + out_words + i];
}

/* Builds, sends and decodes in the thread's own buffer. Parsing also happens when the send fails,
   so result must be checked before the other fields mean anything. Bytes of out beyond the reply's
   data are left unset. */
struct reply call(unsigned handle, const struct request *r) {
  struct reply out;
  unsigned *m = tls();
  build(m, r);
  out.result = svc_send_sync_request(handle);
  parse(m, r->domain, &out);
  return out;
}

static struct reply cmd(unsigned handle, unsigned command) {
  struct request r = {0};
  r.command = command;
  return call(handle, &r);
}

/* The offset is in bytes, and copying bytewise lets it be unaligned. */
static unsigned out32(const struct reply *r, unsigned at) {
  unsigned v;
  copy(&v, r->out + at, 4);
  return v;
}

/* ---- Sessions ---- */
static unsigned sm(void) {
  unsigned h = 0;
  if (svc_connect_to_named_port(&h, "sm:") != 0) return 0;
  return h;
}

/* Names go out as exactly 8 bytes, zero-padded and cut at 8, so "appletOE" fills the field without
   a terminator. Returns 0 unless the reply succeeded with exactly one moved handle. */
unsigned get_service(const char *name) {
  char padded[8] = {0};
  for (unsigned i = 0; i < 8 && name[i]; i++) padded[i] = name[i];
  struct request r = {0};
  r.command = 1;
  r.input = padded;
  r.input_size = 8;
  struct reply rep = call(sm(), &r);
  return rep.result == 0 && rep.nmoves == 1 ? rep.moves[0] : 0;
}

/* Opens a sub-object through a command without input and returns its moved handle. A failure
   yields 0, which the chained calls simply pass on to the next request. */
unsigned sub(unsigned handle, unsigned command) {
  struct reply r = cmd(handle, command);
  return r.result == 0 && r.nmoves == 1 ? r.moves[0] : 0;
}

/* ---- Cases ---- */
static unsigned case_sm_port(void) {
  unsigned h = 0, other = 0;
  unsigned r = svc_connect_to_named_port(&h, "sm:");
  unsigned bad = svc_connect_to_named_port(&other, "nope:");
  /* Each check has its own bit, so the answer shows which one failed: 1 for the good connection, 2
     for the refusal of an unknown name. */
  return (r == 0 && h != 0) + 2 * (bad == 0xF201);
}

static unsigned case_register_client(void) {
  struct reply r = cmd(sm(), 0);
  /* The magic reads "SFCO" in memory, where a request has "SFCI", so a buffer still holding the
     request is not mistaken for an answer. */
  return r.result == 0 && r.magic == 0x4F434653 ? r.code : 0xBAD;
}

static unsigned case_get_service_reply(void) {
  char name[8] = "time:u";
  struct request r = {0};
  r.command = 1;
  r.input = name;
  r.input_size = 8;
  struct reply rep = call(sm(), &r);
  return rep.word1; /* raw size 8 and the handle flag */
}

static unsigned case_system_clock(void) {
  unsigned clock = sub(get_service("time:u"), 0);
  struct reply r = cmd(clock, 0);
  /* Treats the answer as 64 bits, low word first: the upper word must be zero and the lower one
     above 1600000000. */
  return out32(&r, 4) == 0 && out32(&r, 0) > 1600000000u;
}

static unsigned case_unknown_service(void) {
  unsigned h = get_service("nosuch");
  struct reply r = cmd(h, 7);
  unsigned zeros = 0;
  for (unsigned i = 0; i < 64; i++) zeros += r.out[i] == 0;
  /* An unknown service still answers with success and 16 words of data beyond the usual 8. All 64
     bytes must be zero, which makes the count 64. */
  return (r.word1 & 0x3FF) == 8 + 16 && r.code == 0 ? zeros : 0xBAD;
}

static unsigned domain_session(void) {
  unsigned h = get_service("acc:u0");
  struct request r = {0};
  r.type = 5; /* control: convert to domain */
  struct reply rep = call(h, &r);
  /* The reply carries the object id given to the session itself, 1, which domain_profile then
     addresses. The handle stays the same. */
  return out32(&rep, 0) == 1 ? h : 0;
}

static unsigned domain_profile(unsigned h) {
  static const unsigned char user[16] = {'V', 'O', 'R', 'N', 'R', 'e', 'c', 'o', 1, 0, 0, 0, 0, 0, 0, 1};
  struct request r = {0};
  r.command = 5;
  r.input = user;
  r.input_size = 16;
  r.domain = 1;
  r.object = 1;
  struct reply rep = call(h, &r);
  /* Inside a domain a new object comes back as an id in the message, not as a handle, so sub()
     cannot be used here. */
  return rep.nids == 1 ? rep.ids[0] : 0;
}

static unsigned case_domain_objects(void) {
  unsigned h = domain_session();
  unsigned a = domain_profile(h), b = domain_profile(h);
  struct request close = {0};
  close.domain = 1;
  close.object = a;
  /* Domain command 2 closes the object instead of sending it a command. */
  close.domain_command = 2;
  call(h, &close);
  unsigned again = domain_profile(h);
  /* Closing 2 while 3 is still open frees the number for the next object: 200 + 30 + 2 = 232. */
  return a * 100 + b * 10 + again; /* 2, 3, then 2 again */
}

static unsigned case_domain_sub_object(void) {
  unsigned h = domain_session();
  unsigned profile = domain_profile(h);
  struct request r = {0};
  r.command = 1; /* IProfile GetBase */
  r.domain = 1;
  r.object = profile;
  struct reply rep = call(h, &r);
  /* Seven bytes include the terminator, so a longer name starting with "Hunter" fails. */
  return same(rep.out + 0x18, "Hunter", 7) && same(rep.out, "VORNReco", 8);
}

static unsigned case_domain_missing_object(void) {
  unsigned h = domain_session();
  struct request r = {0};
  r.command = 0;
  r.domain = 1;
  r.object = 300;
  /* Works on the buffer directly, since call() hides whether the kernel touched it. Object 300 was
     never handed out. */
  unsigned *m = tls();
  build(m, &r);
  /* This request ends at word 11, so 16 words cover all of it. The send must fail with 0xE401 and
     leave them unchanged. */
  unsigned before[16];
  copy(before, m, sizeof before);
  unsigned result = svc_send_sync_request(h);
  return result == 0xE401 ? same(before, m, sizeof before) : 0xBAD;
}

static unsigned case_calendar_epoch(void) {
  unsigned tz = sub(get_service("time:u"), 3);
  unsigned long long zero = 0;
  struct request r = {0};
  r.command = 100;
  r.input = &zero;
  r.input_size = 8;
  struct reply rep = call(tz, &r);
  /* The year is a 16-bit little-endian value, followed by month, day and hour bytes. Time zero
     must give 1 January 1970, a Thursday, which is weekday 4 counting from Sunday as 0. */
  unsigned year = rep.out[0] | rep.out[1] << 8;
  return year == 1970 && rep.out[2] == 1 && rep.out[3] == 1 && rep.out[4] == 0 && out32(&rep, 8) == 4 &&
         out32(&rep, 12) == 0 && same(rep.out + 16, "UTC", 4);
}

static unsigned case_steady_clock(void) {
  unsigned clock = sub(get_service("time:s"), 2);
  struct reply r = cmd(clock, 0);
  /* Bytes 8 to 23 start like the user id used above, but the last byte is 8 instead of 1. */
  return same(r.out + 8, "VORNReco", 8) && r.out[16] == 1 && r.out[23] == 8;
}

static unsigned case_settings_language(void) {
  struct reply r = cmd(get_service("set"), 0);
  /* Compares the three padding zeros as well as the five letters. */
  return same(r.out, "en-US\0\0\0", 8);
}

static unsigned case_account_user(void) {
  static const unsigned char user[16] = {'V', 'O', 'R', 'N', 'R', 'e', 'c', 'o', 1, 0, 0, 0, 0, 0, 0, 1};
  struct request r = {0};
  r.command = 1;
  r.input = user;
  r.input_size = 16;
  struct reply rep = call(get_service("acc:u0"), &r);
  return rep.out[0];
}

static unsigned case_applet_messages(void) {
  unsigned proxy = sub(get_service("appletOE"), 0);
  unsigned csg = sub(proxy, 0);
  /* The initialisers run left to right, so the first request takes the one waiting message, 15,
     and the second finds none and gets 0x680. */
  struct reply first = cmd(csg, 1), second = cmd(csg, 1);
  return first.code == 0 && out32(&first, 0) == 15 && second.code == 0x680;
}

static unsigned case_apm_session(void) {
  struct reply r = cmd(sub(get_service("apm"), 0), 1);
  return out32(&r, 0);
}

static unsigned case_hid_shared_memory(void) {
  unsigned resource = sub(get_service("hid"), 0);
  struct reply a = cmd(resource, 0), b = cmd(resource, 0);
  /* Asking twice must give the same handle, not a fresh one each time. The two error values tell a
     wrong reply from a failed mapping. */
  if (a.ncopies != 1 || b.ncopies != 1 || a.copies[0] != b.copies[0]) return 0xBAD;
  if (svc_map_shared_memory(a.copies[0], 0x50000000, 0x40000, 1) != 0) return 0xBAD1;
  const unsigned *words = (const unsigned *)0x50000000;
  unsigned zero = 1;
  /* Steps 1024 words, or 4096 bytes, so one word in each of the 64 pages is read; a page that is
     not mapped would fault here. */
  for (unsigned i = 0; i < 0x40000 / 4; i += 1024) zero &= words[i] == 0;
  return zero;
}

static unsigned case_time_shared_memory(void) {
  struct reply a = cmd(get_service("time:a"), 20);
  /* Mapped above the range 0x50000000 to 0x5003FFFF used by the previous case, which is never
     unmapped. */
  if (a.ncopies != 1 || svc_map_shared_memory(a.copies[0], 0x50100000, 0x1000, 1) != 0) return 0xBAD;
  return same((const void *)0x50100010, "VORNReco", 8) && same((const void *)0x50100050, "VORNReco", 8);
}

/* One whole page, aligned to a page, so that address and size are both multiples of 0x1000. */
static unsigned char user_buffer[0x1000] __attribute__((aligned(0x1000)));
static unsigned case_user_buffer(void) {
  unsigned h = get_service("set");
  struct request r = {0};
  r.command = 0;
  build((unsigned *)user_buffer, &r);
  unsigned *own = tls();
  unsigned mark = own[0] = 0x5A5A5A5A; /* the thread's own buffer stays as it was */
  unsigned result = svc_send_sync_request_with_user_buffer(user_buffer, sizeof user_buffer, h);
  struct reply rep;
  /* The reply comes back in the same user buffer, so it is parsed from there and not from the
     thread's own. */
  parse((const unsigned *)user_buffer, 0, &rep);
  return result == 0 && own[0] == mark && same(rep.out, "en-US", 6);
}

static unsigned case_log_packet(void) {
  /* A 24-byte header left zero, two bytes of which the second is the text length, then 21
     characters without a terminator: 47 bytes. */
  unsigned char packet[24 + 2 + 21] = {0};
  packet[24] = 2;
  packet[25] = 21;
  copy(packet + 26, "hello from the title!", 21);
  unsigned logger = sub(get_service("lm"), 0);
  struct request r = {0};
  r.command = 0;
  r.x_address = (unsigned)packet;
  r.x_size = sizeof packet;
  return call(logger, &r).code;
}

/* Vsync: the game's own AttachReadableHandleToSystemEvent receives the readable handle. */
struct system_event {
  unsigned handle, managed, clear_mode;
};
/* The label gives this C function the C++ mangled name that the SDK's callers link against. It
   sits on a separate declaration because the compiler does not accept it on a definition. */
void attach_readable(struct system_event *event, unsigned handle, int managed, unsigned clear_mode)
    __asm__("_ZN2nn2os33AttachReadableHandleToSystemEventEPNS0_15SystemEventTypeEjbNS0_14EventClearModeE");
void attach_readable(struct system_event *event, unsigned handle, int managed, unsigned clear_mode) {
  event->handle = handle;
  event->managed = (unsigned)managed;
  event->clear_mode = clear_mode;
}
unsigned vi_get_display_vsync_event(struct system_event *event, void *display)
    __asm__("_ZN2nn2vi20GetDisplayVsyncEventEPNS_2os15SystemEventTypeEPNS0_7DisplayE");

static unsigned case_vsync_event(void) {
  /* The nines show whether the fields were really written: managed must become 0 and clear_mode 1. */
  struct system_event ev = {0, 9, 9};
  if (vi_get_display_vsync_event(&ev, 0) != 0 || ev.handle == 0 || ev.managed != 0 || ev.clear_mode != 1) return 0xBAD;
  int index = -1;
  /* Waits up to one second for the display's next signal, starting index at -1 so that 0 must come
     from the kernel. */
  return svc_wait_synchronization(&ev.handle, 1, 1000000000LL, &index) == 0 && index == 0;
}

unsigned nvn_bootstrap_loader(const char *name) __asm__("nvnBootstrapLoader");
unsigned nifm_is_network_available(void) __asm__("_ZN2nn4nifm18IsNetworkAvailableEv");
unsigned nifm_handle_result(void) __asm__("_ZN2nn4nifm26HandleNetworkRequestResultEv");

static unsigned case_bootstrap_loader(void) {
  /* Asking twice for one name must give the same address, aligned to 16 bytes. */
  unsigned a = nvn_bootstrap_loader("nvnDeviceGetProcAddress"), b = nvn_bootstrap_loader("nvnDeviceGetProcAddress");
  return a == b && a >= 0x3000000 && (a & 15) == 0 && nvn_bootstrap_loader("") == 0;
}

/* The expected 0x2586E lies below 0x100000, so it also proves that the first call answered 0; any
   other answer would show in the higher digits. */
static unsigned case_offline_network(void) { return nifm_is_network_available() * 0x100000 + nifm_handle_result(); }

/* Each row pairs a function with the exact value it must return. */
const struct guest_case ipc_cases[] = {
    {"ipc_sm_port", case_sm_port, 3},
    {"ipc_register_client", case_register_client, 0},
    {"ipc_get_service_reply", case_get_service_reply, 0x80000008u},
    {"ipc_system_clock", case_system_clock, 1},
    {"ipc_unknown_service", case_unknown_service, 64},
    {"ipc_domain_objects", case_domain_objects, 232},
    {"ipc_domain_sub_object", case_domain_sub_object, 1},
    {"ipc_domain_missing_object", case_domain_missing_object, 1},
    {"ipc_calendar_epoch", case_calendar_epoch, 1},
    {"ipc_steady_clock", case_steady_clock, 1},
    {"ipc_settings_language", case_settings_language, 1},
    {"ipc_account_user", case_account_user, 1},
    {"ipc_applet_messages", case_applet_messages, 1},
    {"ipc_apm_session", case_apm_session, 0x92220008u},
    {"ipc_hid_shared_memory", case_hid_shared_memory, 1},
    {"ipc_time_shared_memory", case_time_shared_memory, 1},
    {"ipc_user_buffer", case_user_buffer, 1},
    {"ipc_log_packet", case_log_packet, 0},
    {"ipc_vsync_event", case_vsync_event, 1},
    {"ipc_bootstrap_loader", case_bootstrap_loader, 1},
    {"ipc_offline_network", case_offline_network, 0x2586E},
};
const unsigned ipc_case_count = sizeof ipc_cases / sizeof ipc_cases[0];
