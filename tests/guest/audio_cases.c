/* The audio case: the title opens "audren:u" as a game does, opens a renderer of one voice, sends an
   update that loops a 1 kHz PCM16 tone through that voice and the final mix into the device sink, starts
   the renderer, waits on its event for 100 frames with an update after each, and stops it. The host test
   measures what the renderer wrote to the debug wave file (frequency, level, no gaps). The update input
   is laid out here from the console's record layout, independently of the host code. */
#include "title.h"

enum {
  RATE = 48000,
  FRAME = 240,
  FRAMES = 100,
  TONE = 4800, /* samples: 100 periods of 1 kHz */
  HEADER = 64,
  BEHAVIOUR = 16,
  RESOURCE = 112,
  VOICE = 368,
  MIX = 2352,
  SINK = 320,
  AT_RESOURCE = HEADER + BEHAVIOUR,
  AT_VOICE = AT_RESOURCE + RESOURCE,
  AT_MIX = AT_VOICE + VOICE,
  AT_SINK = AT_MIX + MIX,
  TOTAL = AT_SINK + SINK,
  ONE = 0x3F800000, /* 1.0f */
};

/* One period of the tone at half of full scale. */
static const short k_period[48] = {0,      2139,   4240,   6270,   8192,   9974,   11585,  12998,  14189,  15137,
                                   15826,  16244,  16384,  16244,  15826,  15137,  14189,  12998,  11585,  9974,
                                   8192,   6270,   4240,   2139,   0,      -2139,  -4240,  -6270,  -8192,  -9974,
                                   -11585, -12998, -14189, -15137, -15826, -16244, -16384, -16244, -15826, -15137,
                                   -14189, -12998, -11585, -9974,  -8192,  -6270,  -4240,  -2139};

static short s_tone[TONE];
static unsigned char s_update[TOTAL] __attribute__((aligned(16)));
static unsigned char s_status[0x1000] __attribute__((aligned(16)));

static void put8(unsigned at, unsigned v) { s_update[at] = (unsigned char)v; }
static void put32(unsigned at, unsigned v) {
  for (int i = 0; i < 4; i++) s_update[at + i] = (unsigned char)(v >> (8 * i));
}

/* The whole update: its header, one channel resource to both final-mix buffers, the voice, the final mix
   (identity over two buffers) and the stereo device sink. The first update makes the voice and hands over
   its wave buffer; the later ones leave both as they are. */
static void lay_out(int first) {
  for (unsigned i = 0; i < TOTAL; i++) s_update[i] = 0;
  put32(0x00, 0x38564552); /* "REV8" */
  put32(0x04, BEHAVIOUR);
  put32(0x0C, VOICE);
  put32(0x10, RESOURCE);
  put32(0x18, MIX);
  put32(0x1C, SINK);
  put32(0x3C, TOTAL);

  put32(AT_RESOURCE + 0x00, 0);
  put32(AT_RESOURCE + 0x04, ONE);
  put32(AT_RESOURCE + 0x08, ONE);
  put8(AT_RESOURCE + 0x64, 1);

  unsigned v = AT_VOICE;
  put8(v + 0x08, first); /* new */
  put8(v + 0x09, 1);     /* in use */
  put8(v + 0x0A, 0);     /* play */
  put8(v + 0x0B, 2);     /* PCM16 */
  put32(v + 0x0C, RATE);
  put32(v + 0x18, 1);
  put32(v + 0x1C, ONE); /* pitch */
  put32(v + 0x20, ONE); /* volume */
  put32(v + 0x3C, 1);
  put32(v + 0x58, 0);           /* final mix */
  put32(v + 0x5C, 0xFFFFFFFFu); /* no splitter */
  for (unsigned j = 0; j < 4; j++) {
    unsigned w = v + 0x60 + 56 * j;
    if (j == 0 && first) {
      put32(w + 0x00, (unsigned)s_tone);
      put32(w + 0x08, sizeof s_tone);
      put32(w + 0x14, TONE);
      put8(w + 0x18, 1);           /* loop */
      put32(w + 0x1C, 0xFFFFFFFFu); /* for ever */
    } else {
      put8(w + 0x1A, 1); /* already sent */
    }
  }
  for (unsigned c = 0; c < 6; c++) put32(v + 0x140 + 4 * c, c);

  put32(AT_MIX + 0x00, ONE);
  put32(AT_MIX + 0x08, 2);
  put8(AT_MIX + 0x0C, 1);
  put32(AT_MIX + 0x24, ONE);                /* buffer 0 to 0 */
  put32(AT_MIX + 0x24 + 4 * (24 + 1), ONE); /* buffer 1 to 1 */
  put32(AT_MIX + 0x924, 0xFFFFFFFFu);
  put32(AT_MIX + 0x928, 0xFFFFFFFFu);

  put8(AT_SINK + 0x00, 1); /* device */
  put8(AT_SINK + 0x01, 1);
  put32(AT_SINK + 0x120, 2);
  for (unsigned c = 0; c < 6; c++) put8(AT_SINK + 0x124 + c, c);
}

static struct reply command(unsigned handle, unsigned number, const void *input, unsigned size) {
  struct request r = {0};
  r.command = number;
  r.input = input;
  r.input_size = size;
  return call(handle, &r);
}

/* RequestUpdate: the input in the pointer buffer, the status in the receive buffer. The status's total
   size, or 0 when the call failed. */
static unsigned update(unsigned renderer, int first) {
  lay_out(first);
  struct request r = {0};
  r.command = 4;
  r.x_address = (unsigned)s_update;
  r.x_size = TOTAL;
  r.b_address = (unsigned)s_status;
  r.b_size = sizeof s_status;
  struct reply rep = call(renderer, &r);
  if (rep.result || rep.code) return 0;
  return s_status[0x3C] | s_status[0x3D] << 8 | s_status[0x3E] << 16 | (unsigned)s_status[0x3F] << 24;
}

static unsigned out32(const struct reply *r) {
  return r->out[0] | r->out[1] << 8 | r->out[2] << 16 | (unsigned)r->out[3] << 24;
}

void audio_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  for (unsigned i = 0; i < TONE; i++) s_tone[i] = k_period[i % 48];
  unsigned params[16] = {0};
  params[0] = RATE;
  params[1] = FRAME;
  params[2] = 2; /* mix buffers */
  params[4] = 1; /* voices */
  params[5] = 1; /* sinks */
  params[12] = 0x38564552; /* revision "REV8" */
  struct reply open = command(get_service("audren:u"), 0, params, sizeof params);
  unsigned renderer = open.result == 0 && open.nmoves == 1 ? open.moves[0] : 0;
  report("audio_renderer_opened", renderer != 0, 1);
  if (!renderer) return;
  struct reply ev = command(renderer, 7, 0, 0);
  unsigned event = ev.result == 0 && ev.ncopies == 1 ? ev.copies[0] : 0;
  report("audio_renderer_event", event != 0, 1);
  struct reply rate = command(renderer, 0, 0, 0);
  report("audio_renderer_rate", out32(&rate), RATE);

  /* 64 header + 176 behaviour + one voice's 16 status bytes + sink status 32 + render info 16. */
  report("audio_update_status_size", update(renderer, 1), 64 + 176 + 16 + 32 + 16);
  command(renderer, 5, 0, 0); /* Start */
  svc_reset_signal(event);     /* the renderer signals its frames while stopped too */
  unsigned frames = 0, updates = 0;
  for (unsigned i = 0; i < FRAMES; i++) {
    int index;
    /* A frame comes every 5 ms; a loaded machine may hold the renderer's thread back for seconds. */
    if (svc_wait_synchronization(&event, 1, 10000000000LL, &index) != 0) break;
    svc_reset_signal(event);
    frames++;
    updates += update(renderer, 0) != 0;
  }
  command(renderer, 6, 0, 0); /* Stop */
  report("audio_frames_signalled", frames, FRAMES);
  report("audio_updates_answered", updates, FRAMES);
  struct reply state = command(renderer, 3, 0, 0);
  report("audio_stopped_state", out32(&state), 1);
  const char line[] = "audio tone played";
  svc_output_debug_string(line, sizeof line - 1);
}
