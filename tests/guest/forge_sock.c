/* The local-play test's Forge plugin: its sockets go through the plugin API to the runtime's virtual
   sockets, the table the title's own nn::socket calls use. When the title has played its socket cases
   (socket_cases.c) it names its role and the other player's address in title_ldn_plugin_role and
   title_ldn_plugin_peer and plays one more frame. On the station the plugin then trades a UDP datagram
   with the host's title and sends a TCP stream that the host's title echoes; on the host it listens,
   trades a UDP datagram with the station's title and echoes the stream the station's title sends. What
   it saw goes into title_ldn_plugin. */
extern int forge_socket_create(int domain, int type, int protocol);
extern int forge_socket_destroy(int *s);
extern int forge_socket_bind(int *s, const void *address, unsigned length);
extern int forge_socket_connect(int *s, const void *address, unsigned length);
extern int forge_socket_listen(int *s, int backlog);
extern int forge_socket_accept(int *s, void *address, unsigned *length);
extern int forge_socket_send(int *s, const void *data, unsigned length, int flags);
extern int forge_socket_recv(int *s, void *data, unsigned length, int flags);
extern int forge_socket_setSockOpt(int *s, int level, int name, const void *value, unsigned length);
extern void forge_log(int level, const char *format, ...);

/* [0] loaded; station: [1] answered by UDP, [2] connected, [3] stream echoed whole; host: [1] listening,
   [2] answered by UDP, [3] accepted, [4] bytes echoed */
extern unsigned title_ldn_plugin[8], title_ldn_plugin_role, title_ldn_plugin_peer;

enum { ROLE_HOST = 1, ROLE_STATION = 2 };
enum { TITLE_UDP = 5003, TITLE_TCP = 7100, PLUGIN_TCP = 7200, TITLE_REPLY = 5007, STREAM = 48 * 1024 };

static unsigned char s_out[STREAM], s_in[STREAM], s_buf[64];

static void address(unsigned char *a, unsigned ip, unsigned port) {
  a[0] = 16, a[1] = 2, a[2] = (unsigned char)(port >> 8), a[3] = (unsigned char)port;
  a[4] = (unsigned char)(ip >> 24), a[5] = (unsigned char)(ip >> 16), a[6] = (unsigned char)(ip >> 8), a[7] = (unsigned char)ip;
  for (int i = 8; i < 16; i++) a[i] = 0;
}

static void receive_timeout(int *s, int seconds) {
  int tv[2] = {seconds, 0};
  forge_socket_setSockOpt(s, 0xFFFF, 0x1006, tv, 8);
}

static int is(const unsigned char *b, const char *word) {
  for (int i = 0; i < 4; i++)
    if (b[i] != (unsigned char)word[i]) return 0;
  return 1;
}

/* Sends `word` on a connected UDP socket once a second until `answer` comes back (a minute at most). */
static unsigned trade(int *u, const char *word, const char *answer) {
  receive_timeout(u, 1);
  for (int i = 0; i < 60; i++) {
    forge_socket_send(u, word, 4, 0);
    if (forge_socket_recv(u, s_buf, sizeof s_buf, 0) == 4 && is(s_buf, answer)) return 1;
  }
  return 0;
}

static void station(unsigned host) {
  unsigned char a[16];
  int u = forge_socket_create(2, 2, 0);
  address(a, host, TITLE_UDP);
  forge_socket_connect(&u, a, 16);
  title_ldn_plugin[1] = trade(&u, "plug", "gulp");
  forge_socket_destroy(&u);
  int c = forge_socket_create(2, 1, 0);
  address(a, host, TITLE_TCP);
  title_ldn_plugin[2] = forge_socket_connect(&c, a, 16) == 0;
  for (unsigned i = 0; i < STREAM; i++) s_out[i] = (unsigned char)(i * 13 + (i >> 9));
  unsigned sent = 0;
  while (title_ldn_plugin[2] && sent < STREAM) {
    int n = forge_socket_send(&c, s_out + sent, STREAM - sent, 0);
    if (n <= 0) break;
    sent += (unsigned)n;
  }
  receive_timeout(&c, 30);
  unsigned back = 0;
  while (sent == STREAM && back < STREAM) {
    int n = forge_socket_recv(&c, s_in + back, STREAM - back, 0);
    if (n <= 0) break;
    back += (unsigned)n;
  }
  unsigned same = back == STREAM;
  for (unsigned i = 0; same && i < STREAM; i++) same = s_in[i] == s_out[i];
  title_ldn_plugin[3] = same;
  forge_socket_destroy(&c);
  forge_log(1, "station: %u bytes sent over the plugin's socket, %u echoed", sent, back);
}

static void host(unsigned station) {
  unsigned char a[16];
  int l = forge_socket_create(2, 1, 0);
  address(a, 0, PLUGIN_TCP);
  title_ldn_plugin[1] = forge_socket_bind(&l, a, 16) == 0 && forge_socket_listen(&l, 1) == 0;
  int u = forge_socket_create(2, 2, 0);
  address(a, station, TITLE_REPLY);
  forge_socket_connect(&u, a, 16);
  title_ldn_plugin[2] = trade(&u, "hplg", "tack");
  forge_socket_destroy(&u);
  int c = forge_socket_accept(&l, 0, 0);
  title_ldn_plugin[3] = c >= 3;
  receive_timeout(&c, 30);
  unsigned echoed = 0;
  while (c >= 3 && echoed < STREAM) {
    int got = forge_socket_recv(&c, s_in, sizeof s_in, 0);
    if (got <= 0) break;
    int off = 0;
    while (off < got) {
      int n = forge_socket_send(&c, s_in + off, (unsigned)(got - off), 0);
      if (n <= 0) break;
      off += n;
    }
    echoed += (unsigned)got;
  }
  /* the station's title closes first */
  if (c >= 3) forge_socket_recv(&c, s_in, 16, 0);
  title_ldn_plugin[4] = echoed;
  forge_socket_destroy(&c);
  forge_socket_destroy(&l);
  forge_log(1, "host: %u bytes echoed over the plugin's socket", echoed);
}

void forge_onLoad(unsigned char *info) {
  static const char name[] = "Socket Plugin";
  info[0] = 2, info[1] = 0, info[2] = 0, info[3] = 0;
  for (int i = 0; i < (int)sizeof name; i++) info[6 + i] = (unsigned char)name[i];
}

void forge_onInit(void) { title_ldn_plugin[0] = 1; }

void forge_onUpdate(float value) {
  (void)value;
  unsigned role = title_ldn_plugin_role;
  if (!role) return;
  title_ldn_plugin_role = 0;
  if (role == ROLE_STATION) station(title_ldn_plugin_peer);
  else host(title_ldn_plugin_peer);
}
