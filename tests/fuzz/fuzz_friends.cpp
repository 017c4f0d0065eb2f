// libFuzzer target for the friends service's readers: a hub server answer read section by section, a
// friends.txt text, and friend shares from hub players. The first byte picks the reader. The lists stay
// within their bounds, every name is terminated, and a request's or sharer's name holds printable bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_seeds.h"
#include "net/friends_internal.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"

static std::string id_of(uint8_t tag) { return std::string(9, (char)tag) + (char)1; }

void fuzz_write_seeds() {
  std::string answer = std::string(1, 2) + id_of(1) + '\x01' + "ABCD1234" + id_of(2) + '\x03' + std::string(8, 0) +
                       std::string(1, 1) + id_of(3) + '\x04' + "Name" + std::string(1, 1) + id_of(2);
  fuzz_seed("answer", std::string(1, 0) + answer);
  char c1[17], c2[17];
  friend_code((const uint8_t *)id_of(1).data(), c1);
  friend_code((const uint8_t *)id_of(2).data(), c2);
  fuzz_seed("file", std::string(1, 1) + "# header\n" + c1 + " One\nremoved " + c2 + " Two\r\n");
  std::string share = std::string("\xE9\x01\x04\x00", 4) + "\x02\x01\xFE\xA9" + id_of(1) + "Name";
  fuzz_seed("share", std::string(1, 2) + share);
}

static void check() {
  if (F.nfriends < 0 || F.nfriends > FRIENDS_MAX || F.nrequests.load() < 0 || F.nrequests.load() > REQUESTS_MAX ||
      F.nsharers < 0 || F.nsharers > SHARERS_MAX || F.nremoved < 0 || F.nremoved > FRIENDS_MAX ||
      F.nnoticed.load() < 0 || F.nnoticed.load() > FRIENDS_MAX)
    abort();
  for (int i = 0; i < F.nfriends; i++)
    if (!memchr(F.friends[i].name, 0, 33) || !memchr(F.friends[i].session, 0, 9) || F.friends[i].state < 0 ||
        F.friends[i].state > 4)
      abort();
  for (int i = 0; i < F.nrequests.load(); i++)
    for (const char *p = F.requests[i].name; *p; p++)
      if ((uint8_t)*p < 0x20 || *p == 0x7F) abort();
  for (int i = 0; i < F.nsharers; i++)
    for (const char *p = F.sharers[i].name; *p; p++)
      if ((uint8_t)*p < 0x20 || *p == 0x7F) abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  g_alone.friend_requests = 1;
  // Saves go to a folder that never exists: each one fails with its log line, and nothing is written.
  snprintf(g_alone.save_dir, sizeof g_alone.save_dir, "/nonexistent/vorn-fuzz-friends");
  pthread_mutex_lock(&friends_mu);
  friends_load_locked();
  pthread_mutex_unlock(&friends_mu);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t n = size - 1;
  // An exact copy, so that reading past the end is caught.
  uint8_t *d = (uint8_t *)malloc(n ? n : 1);
  memcpy(d, data + 1, n);
  switch (data[0] % 3) {
    case 0: {
      pthread_mutex_lock(&friends_mu);
      // A known list to read presence and removals against.
      std::string file = "";
      for (uint8_t t = 1; t < 4; t++) {
        char c[17];
        friend_code((const uint8_t *)id_of(t).data(), c);
        file += std::string(c) + " f\n";
      }
      friends_parse_locked(file.data(), file.size());
      friends_notes notes = {};
      friends_apply_locked(d, n, &notes);
      if (notes.n < 0 || notes.n > 6) abort();
      check();
      pthread_mutex_unlock(&friends_mu);
      break;
    }
    case 1:
      pthread_mutex_lock(&friends_mu);
      friends_parse_locked((const char *)d, n);
      check();
      pthread_mutex_unlock(&friends_mu);
      break;
    default:
      friends_aux_received(d, (uint32_t)n);
      pthread_mutex_lock(&friends_mu);
      check();
      pthread_mutex_unlock(&friends_mu);
      break;
  }
  free(d);
  return 0;
}
