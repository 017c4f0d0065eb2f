// Request messages and replies, sessions and domains. A message is copied out of guest memory once and
// parsed from that copy, so a guest thread that rewrites its buffer meanwhile cannot change what was
// checked; the reply is built in a copy too and never passes the 512-byte message buffer.
#include "os/ipc/ipc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/kernel/kernel.h"
#include "shell/log.h"
#include "shell/plat.h"

// Domain tables and the session fields change under this lock; handlers run without it.
static pthread_mutex_t s_ipc_lock = PTHREAD_MUTEX_INITIALIZER;

// The environment is read once, on the first call, and the answer is kept for the life of the
// process. The mere presence of the variable turns tracing on, whatever its value.
static bool trace_ipc() {
  static const bool on = getenv("VORN_TRACE_IPC") != nullptr;
  return on;
}

// A service name (possibly chosen by the guest) fit for one log line.
struct log_name {
  // The text lives inside the object, so a temporary log_name holds good only until the end of the
  // full expression that makes it. That covers a log_printf call or a reply function's argument,
  // but a text pointer must not be kept any longer. A null name is passed on with length 0.
  char text[96];
  explicit log_name(const char *name) { log_escape(text, sizeof text, name, name ? strlen(name) : 0); }
};

// ---- The link-time table ----

extern "C" {
// The linker supplies these two symbols for a section whose name is a valid C identifier, here
// vorn_services, which SERVICE_DEF fills. Weak linkage lets the program link with no record at
// all; both addresses are then null.
extern const service_def __start_vorn_services[] __attribute__((weak));
extern const service_def __stop_vorn_services[] __attribute__((weak));
}

const service_def *services_begin() { return __start_vorn_services; }
const service_def *services_end() { return __stop_vorn_services; }

const service_def *service_def_find(const char *name) {
  // The test of d covers a table without records, where the start address is null. A name that
  // occurs twice gives the record that comes first in link order.
  for (const service_def *d = services_begin(); d && d < services_end(); d++)
    if (d->name && strcmp(d->name, name) == 0) return d;
  return nullptr;
}

// ---- Services and sessions ----

service *service_new(const char *name, service_handler handler, void *state) {
  // Value initialisation leaves refs at 0 and close null: a new record has no holder until a
  // session or domain slot retains it. The name is duplicated because callers may pass a local
  // array, as sm_handler does.
  service *s = new service{};
  s->name = strdup(name ? name : "");
  s->handler = handler;
  s->state = state;
  return s;
}

// Every call makes a fresh record with null state, so two connections to one name share nothing
// through it. An unknown name still gets a usable service, whose stub handler answers success to
// every command.
service *service_lookup(const char *name) {
  if (const service_def *d = service_def_find(name)) return service_new(name, d->handler, nullptr);
  log_printf("[ipc] no HLE implementation for service '%s', using logging stub\n", log_name(name).text);
  return service_new(name, stub_handler, nullptr);
}

// One count stands for one holder: a session, or a filled domain slot. A converted session's
// service therefore carries two, one for the session and one for slot 1.
static void service_retain(service *s) { __atomic_add_fetch(&s->refs, 1, __ATOMIC_ACQ_REL); }

// A failed exchange reloads refs, so the test for 0 is made again on the fresh value before each
// attempt.
static void service_release(service *s) {
  uint32_t refs = __atomic_load_n(&s->refs, __ATOMIC_ACQUIRE);
  do {
    if (refs == 0) return;  // released more often than counted: never wrap round
  } while (!__atomic_compare_exchange_n(&s->refs, &refs, refs - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  // After the loop refs still holds the value from before the decrement. With two holders, the
  // first release sees 2 and leaves the object open; the second sees 1 and runs the callback, so
  // just one thread closes it.
  if (refs == 1 && s->close) s->close(s);
}

// A returned object that no session or domain slot took: nothing counts it, so its close callback runs
// now (an open file's object closes its file) instead of never.
static void service_dropped(service *s) {
  if (__atomic_load_n(&s->refs, __ATOMIC_ACQUIRE) == 0 && s->close) s->close(s);
}

// Makes a session that holds one count on svc. A null domain gives a plain session; a cloned
// session passes the table of the original, which both then share. The count is taken before the
// handle exists, so the service is already held when a guest can use it.
static uint32_t session_for(service *svc, service **domain) {
  kernel_session *s = new kernel_session{};
  s->kind = KOBJ_SESSION;
  s->svc = svc;
  s->domain = domain;
  service_retain(svc);
  return kernel_new_handle(s);
}

uint32_t session_new(service *svc) { return session_for(svc, nullptr); }

// The object is only listed here. It becomes a session or a domain slot when the reply is built,
// after the handler has returned, so its count may still be 0 until then.
void ipc_return_object(ipc_response *response, service *svc) {
  if (response->object_count < IPC_MAX_ENTRIES) {
    response->objects[response->object_count++] = svc;
  } else {
    log_printf("[ipc] %s: more than %u returned objects, dropped\n", log_name(svc->name).text, IPC_MAX_ENTRIES);
    service_dropped(svc);
  }
}

// The record comes back to the handler so that it can still fill in fields such as close before
// the reply takes its count.
service *ipc_return_new(ipc_response *response, const char *name, service_handler handler, void *state) {
  service *s = service_new(name, handler, state);
  ipc_return_object(response, s);
  return s;
}

uint32_t ipc_connect_named_port(const char *name) {
  // Only the service manager can be reached by port name. 0 stands for no handle, and the caller
  // has to check for it.
  if (strcmp(name, "sm:") != 0) {
    log_printf("[ipc] ConnectToNamedPort('%s') unsupported\n", log_name(name).text);
    return 0;
  }
  return session_new(service_lookup("sm:"));
}

// Success with 64 zero bytes lets a guest go on when it reads results from a command that has no
// implementation; it sees zeros, not leftovers.
void stub_handler(service *self, const ipc_request *rq, ipc_response *rs) {
  log_printf("[ipc] STUB %s cmd %u (in %u bytes, x%d a%d b%d c%d) -> ok\n", log_name(self->name).text, rq->command,
             rq->input_size, (int)rq->x_count, (int)rq->a_count, (int)rq->b_count, (int)rq->c_count);
  rs->result = 0;
  ipc_out_zeros(rs, 64);
}

void sm_handler(service *, const ipc_request *rq, ipc_response *rs) {
  switch (rq->command) {
    case 0:
      return;
    case 1: {
      // The name field is 8 bytes and need not end in a zero when all 8 are used. The ninth byte
      // stays 0, so the string is terminated for each input, and a short input is filled up with
      // zeros.
      char name[9] = {};
      ipc_in_bytes(rq, 0, name, 8);
      log_printf("[sm] GetService %s\n", log_name(name).text);
      ipc_return_object(rs, service_lookup(name));
      return;
    }
    default:
      // The result is left at 0, so the guest gets an empty success reply for an unknown command.
      log_printf("[sm] unknown cmd %u\n", rq->command);
  }
}
SERVICE_DEF("sm:", sm_handler);

// ---- Command tables and data helpers ----

bool ipc_run_command(const ipc_command *table, size_t rows, service *self, const ipc_request *rq, ipc_response *rs) {
  // The first row with a matching id wins, so a duplicate further down the table is never reached.
  // On false the response is untouched and the caller must answer.
  for (size_t i = 0; i < rows; i++)
    if (table[i].id == rq->command) {
      table[i].fn(self, rq, rs);
      return true;
    }
  return false;
}

bool ipc_first_time(uint8_t *bits, uint32_t nbits, uint32_t id) {
  if (id >= nbits) return true;
  uint8_t bit = (uint8_t)(1u << (id & 7));
  // The atomic OR returns the byte as it was before, so setting and testing are one step. For id
  // 10 the byte is bits[1] and the mask is 4; the first call finds that bit clear and returns
  // true, later ones false.
  return !(__atomic_fetch_or(&bits[id / 8], bit, __ATOMIC_RELAXED) & bit);
}

bool ipc_in_bytes(const ipc_request *rq, uint32_t offset, void *out, uint32_t length) {
  // Clearing the whole destination first is what makes missing bytes read as 0. With 6 input
  // bytes, a 4-byte read at offset 4 gets two real bytes and two zeros, and returns false.
  memset(out, 0, length);
  if (offset >= rq->input_size) return length == 0;
  uint32_t have = rq->input_size - offset;
  memcpy(out, rq->input + offset, have < length ? have : length);
  return have >= length;
}

// The result of the copy is ignored, so a handler cannot tell a missing word from a real 0 here;
// one that must know uses ipc_in_bytes.
uint32_t ipc_in_u32(const ipc_request *rq, uint32_t offset) {
  uint32_t v;
  ipc_in_bytes(rq, offset, &v, 4);
  return v;
}

uint64_t ipc_in_u64(const ipc_request *rq, uint32_t offset) {
  uint64_t v;
  ipc_in_bytes(rq, offset, &v, 8);
  return v;
}

void ipc_out(ipc_response *rs, uint32_t offset, const void *data, uint32_t length) {
  if (offset >= IPC_OUTPUT_MAX) return;
  // The subtraction cannot wrap because offset is already known to be below the maximum. Data past
  // the end is cut without a log line: 8 bytes at offset 508 store only 4.
  if (length > IPC_OUTPUT_MAX - offset) length = IPC_OUTPUT_MAX - offset;
  memcpy(rs->output + offset, data, length);
  // The size only grows, so fields may be written in any order. A first write of 4 bytes at offset
  // 8 gives size 12, and bytes 0 to 7 go out as the zeros the response was cleared to.
  if (rs->output_size < offset + length) rs->output_size = offset + length;
}

// These three write at offset 0, so a second call replaces the first value instead of following
// it. Replies with several fields need ipc_out with offsets.
void ipc_out_u8(ipc_response *rs, uint8_t value) { ipc_out(rs, 0, &value, 1); }
void ipc_out_u32(ipc_response *rs, uint32_t value) { ipc_out(rs, 0, &value, 4); }
void ipc_out_u64(ipc_response *rs, uint64_t value) { ipc_out(rs, 0, &value, 8); }

void ipc_out_zeros(ipc_response *rs, uint32_t length) {
  if (length > IPC_OUTPUT_MAX) length = IPC_OUTPUT_MAX;
  // Only the size is raised, nothing is cleared. The bytes are zero because the response is
  // cleared before each request, and data already written stays.
  if (rs->output_size < length) rs->output_size = length;
}

void ipc_copy_handle(ipc_response *rs, uint32_t handle) {
  // A handle that finds the list full is left out of the reply without a log line.
  if (rs->copy_count < IPC_MAX_ENTRIES) rs->copy_handles[rs->copy_count++] = handle;
}

void ipc_unsignalled_event(ipc_response *rs) {
  uint32_t writable, readable;
  kernel_create_event_pair(&writable, &readable);
  ipc_copy_handle(rs, readable);
}

ipc_buffer ipc_output_buffer(const ipc_request *rq) {
  // Size 0 also marks a descriptor that checked_buffer rejected, so a rejected B buffer falls back
  // to a C buffer that has room.
  if (rq->b_count && (rq->b[0].size || !rq->c_count || !rq->c[0].size)) return rq->b[0];
  if (rq->c_count) return rq->c[0];
  return {0, 0};
}

ipc_buffer ipc_input_buffer(const ipc_request *rq) {
  if (rq->a_count && (rq->a[0].size || !rq->x_count || !rq->x[0].size)) return rq->a[0];
  if (rq->x_count) return rq->x[0];
  return {0, 0};
}

// offset + length inside the buffer, and the buffer inside the window, all without wrap-around.
static bool buffer_span(ipc_buffer b, uint64_t offset, uint64_t length) {
  if (b.address >= (1ull << 32) || b.size > (1ull << 32)) return false;
  // Testing offset first keeps the subtraction from wrapping. For a buffer of 0x100 bytes, offset
  // 0xF0 with length 0x20 fails, since only 0x10 bytes remain.
  if (offset > b.size || length > b.size - offset) return false;
  return kernel_range_ok((uint32_t)b.address, offset + length);
}

bool ipc_buffer_write(ipc_buffer b, uint64_t offset, const void *data, uint64_t length) {
  // Nothing is written unless the whole range fits, so a caller never has to deal with a partial
  // copy.
  if (!buffer_span(b, offset, length)) return false;
  if (length) memcpy(kmem((uint32_t)(b.address + offset)), data, length);
  return true;
}

bool ipc_buffer_read(ipc_buffer b, uint64_t offset, void *out, uint64_t length) {
  if (!buffer_span(b, offset, length)) return false;
  if (length) memcpy(out, kmem((uint32_t)(b.address + offset)), length);
  return true;
}

bool ipc_buffer_zero(ipc_buffer b) {
  if (!buffer_span(b, 0, b.size)) return false;
  if (b.size) memset(kmem((uint32_t)b.address), 0, b.size);
  return true;
}

// ---- Parsing ----

namespace {
// The host copy of one message buffer; words outside it read as 0.
struct message {
  uint32_t base;  // guest address
  uint8_t bytes[IPC_BUFFER_SIZE];
  uint32_t word(uint32_t index) const {
    // Counts in a message come from the guest and can lead the parser past 512 bytes. Returning 0
    // there lets it walk on without bounds checks of its own, and the descriptors it finds come
    // out empty.
    if (index >= IPC_BUFFER_SIZE / 4) return 0;
    uint32_t v;
    memcpy(&v, bytes + 4 * index, 4);
    return v;
  }
  // Byte offset of the first 16-byte-aligned guest address at or after byte offset `at`.
  uint32_t align16(uint32_t at) const { return at + ((16 - ((base + at) & 15)) & 15); }
};
}  // namespace

// A descriptor's buffer, kept only when it lies inside the guest window (a buffer that does not is
// recorded as empty, so no handler ever reaches past the window through it).
static ipc_buffer checked_buffer(uint64_t address, uint64_t size) {
  // The size is compared with the space left above the address, which avoids overflow in address +
  // size. At 0xFFFFF000 a size of 0x1000 just fits, and 0x1001 is rejected.
  if (address >= (1ull << 32) || size > (1ull << 32) - address) {
    if (size) log_printf("[ipc] buffer %llx+%llx outside guest memory, ignored\n", (unsigned long long)address,
                         (unsigned long long)size);
    return {0, 0};
  }
  return {address, size};
}

// Entries past the eighth are dropped, but the parser still steps over their words; otherwise each
// later section would be read from the wrong place.
static void keep(ipc_buffer *list, uint32_t *count, ipc_buffer b) {
  if (*count < IPC_MAX_ENTRIES) list[(*count)++] = b;
}

// The parsed layout of a message: the request record and where its payload begins.
struct parsed {
  uint32_t payload;  // byte offset of the 16-byte-aligned payload start
  uint32_t raw_words;
};

// Walks the message in its fixed order, with at as the index of the next word: two header words,
// the optional handle section, X, A, B and exchange descriptors, raw data, then C descriptors.
// Each section starts where the one before ended, so at must advance by every entry's full size
// even when the entry is not kept. The request must be cleared beforehand, since the counts are
// only increased.
static parsed parse_message(const message &m, ipc_request *rq) {
  uint32_t w0 = m.word(0), w1 = m.word(1);
  rq->type = w0 & 0xFFFF;
  uint32_t nx = (w0 >> 16) & 15, na = (w0 >> 20) & 15, nb = (w0 >> 24) & 15, nw = w0 >> 28;
  uint32_t raw = w1 & 0x3FF, cflags = (w1 >> 10) & 15;
  uint32_t at = 2;
  // The top bit of the second word tells whether a handle section follows. In that section's first
  // word, bit 0 announces a two-word process id, and the copy and move counts sit in the two 4-bit
  // fields above it.
  if (w1 >> 31) {
    uint32_t hd = m.word(at++);
    if (hd & 1) {
      rq->pid = m.word(at) | (uint64_t)m.word(at + 1) << 32;
      at += 2;
    }
    uint32_t ncopy = (hd >> 1) & 15, nmove = (hd >> 5) & 15;
    for (uint32_t i = 0; i < ncopy; i++, at++)
      if (rq->copy_count < IPC_MAX_ENTRIES) rq->copy_handles[rq->copy_count++] = m.word(at);
    for (uint32_t i = 0; i < nmove; i++, at++)
      if (rq->move_count < IPC_MAX_ENTRIES) rq->move_handles[rq->move_count++] = m.word(at);
  }
  for (uint32_t i = 0; i < nx; i++, at += 2) {
    uint32_t d0 = m.word(at), d1 = m.word(at + 1);
    // An X descriptor spreads its address over both words: the low 32 bits in the second, bits 32
    // to 35 and 36 to 38 in fields of the first. The high bits are gathered so that checked_buffer
    // can refuse an address above 4 GiB instead of seeing it truncated.
    uint64_t address = d1 | (uint64_t)((d0 >> 12) & 15) << 32 | (uint64_t)((d0 >> 6) & 7) << 36;
    keep(rq->x, &rq->x_count, checked_buffer(address, d0 >> 16));
  }
  // A and B descriptors share one three-word layout, and all A entries come before the B entries.
  for (uint32_t kind = 0; kind < 2; kind++) {
    uint32_t n = kind == 0 ? na : nb;
    for (uint32_t i = 0; i < n; i++, at += 3) {
      uint32_t d0 = m.word(at), d1 = m.word(at + 1), d2 = m.word(at + 2);
      uint64_t address = d1 | (uint64_t)((d2 >> 28) & 15) << 32 | (uint64_t)((d2 >> 2) & 7) << 36;
      uint64_t size = d0 | (uint64_t)((d2 >> 24) & 15) << 32;
      if (kind == 0) keep(rq->a, &rq->a_count, checked_buffer(address, size));
      else keep(rq->b, &rq->b_count, checked_buffer(address, size));
    }
  }
  at += 3 * nw;  // exchange descriptors are not served, only stepped over
  parsed p;
  p.raw_words = raw;
  // Alignment is taken on the guest address, not on the offset in the copy. With the buffer at
  // 0x1000 and at = 5, byte 20 moves up to 32. The payload may lie beyond the copy, so later reads
  // test it.
  p.payload = m.align16(4 * at);
  // Values 0 and 1 give no C descriptors here, 2 gives one, and larger values give the value less
  // two, so 5 means three. They are found from at + raw, the unaligned start, because the raw word
  // count includes the alignment padding.
  uint32_t nc = cflags == 2 ? 1 : cflags > 2 ? cflags - 2 : 0;
  for (uint32_t i = 0, c = at + raw; i < nc; i++, c += 2) {
    uint32_t d0 = m.word(c), d1 = m.word(c + 1);
    keep(rq->c, &rq->c_count, checked_buffer(d0 | (uint64_t)(d1 & 0xFFFF) << 32, d1 >> 16));
  }
  return p;
}

// The command's input: the command header's end, with the size the raw data gives, cut at the end of
// the message copy.
static void set_input(const message &m, ipc_request *rq, uint32_t header_at, uint32_t raw_words) {
  uint32_t at = header_at + 16;
  // The 32 bytes taken off are 16 of alignment padding and the 16-byte command header. In a plain
  // message, 10 raw words leave 40 - 32 = 8 input bytes; 8 or fewer leave none, which also keeps
  // the subtraction from wrapping.
  uint32_t size = raw_words > 8 ? 4 * raw_words - 32 : 0;
  if (at > IPC_BUFFER_SIZE) at = IPC_BUFFER_SIZE;
  if (size > IPC_BUFFER_SIZE - at) size = IPC_BUFFER_SIZE - at;
  // The input points into the message copy that the reply is later built in, so a handler must not
  // keep this pointer after it returns.
  rq->input = m.bytes + at;
  rq->input_size = size;
}

static uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

static void commit_buffers(const ipc_buffer *list, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (list[i].size) plat_commit(kmem((uint32_t)list[i].address), list[i].size);
}

// ---- Replies ----

static void put32(uint8_t *out, uint32_t at, uint32_t v) {
  // A word that would pass the end of the message buffer is dropped.
  if (at <= IPC_BUFFER_SIZE - 4) memcpy(out + at, &v, 4);
}

// Writes the reply into the message copy (first 256 bytes zeroed first) and returns its length in bytes.
static uint32_t build_reply(message &m, const ipc_response *rs, const uint32_t *moves, uint32_t nmove,
                            const uint32_t *ids, uint32_t nids, bool domain, const char *who, uint32_t command) {
  uint8_t *out = m.bytes;
  memset(out, 0, 256);
  uint32_t ncopy = rs->copy_count < IPC_MAX_ENTRIES ? rs->copy_count : IPC_MAX_ENTRIES;
  bool handles = ncopy || nmove;
  uint32_t at = 8;
  if (handles) {
    // Same layout as the parser reads: one copy and two move handles give 0x42. Bit 0 stays clear,
    // as a reply carries no process id.
    put32(out, at, nmove << 5 | ncopy << 1);
    at += 4;
    for (uint32_t i = 0; i < ncopy; i++, at += 4) put32(out, at, rs->copy_handles[i]);
    for (uint32_t i = 0; i < nmove; i++, at += 4) put32(out, at, moves[i]);
  }
  at = m.align16(at);
  if (domain) {
    put32(out, at, nids);
    memset(out + at + 4, 0, 12);
    at += 16;
  }
  put32(out, at, IPC_SFCO);
  put32(out, at + 4, 0);
  put32(out, at + 8, rs->result);
  put32(out, at + 12, 0);
  at += 16;
  uint32_t size = rs->output_size < IPC_OUTPUT_MAX ? rs->output_size : IPC_OUTPUT_MAX;
  uint32_t room = IPC_BUFFER_SIZE - at - 4 * nids;
  // Room is rounded down to whole words, because the output is padded to a word and the object ids
  // follow it. Without this the padding could push the last id past the buffer.
  room &= ~3u;
  if (size > room) {
    log_printf("[ipc] %s cmd %u: %u output bytes cut to %u (message buffer)\n", who, command, size, room);
    size = room;
  }
  memcpy(out + at, rs->output, size);
  uint32_t words = (size + 3) / 4;
  if (size & 3) memset(out + at + size, 0, 4 * words - size);
  at += 4 * words;
  for (uint32_t i = 0; i < nids; i++, at += 4) put32(out, at, ids[i]);
  // Counts 4 words of padding, 4 of result header and the output; a domain reply adds its 4-word
  // header and the ids. With 8 output bytes that is 10 words for a plain reply and 15 for a domain
  // reply with one id.
  uint32_t raw = 8 + words + (domain ? 4 + nids : 0);
  put32(out, 0, 0);
  put32(out, 4, raw | (handles ? 1u << 31 : 0));
  return at;
}

// Places a returned object in the lowest free slot of a domain; 0 when every slot is taken.
static uint32_t domain_insert(service **domain, service *svc) {
  // The search and the store share one hold of the lock, so two threads cannot pick the same slot.
  // The search starts at 1, which leaves 0 free to mean failure.
  pthread_mutex_lock(&s_ipc_lock);
  uint32_t slot = 0;
  for (uint32_t i = 1; i < IPC_DOMAIN_SLOTS && !slot; i++)
    if (!domain[i]) slot = i;
  if (slot) {
    domain[slot] = svc;
    service_retain(svc);
  }
  pthread_mutex_unlock(&s_ipc_lock);
  return slot;
}

static void write_back(const message &m, uint32_t length) {
  // At least 256 bytes go back even for a short reply, so the cleared part of the copy overwrites
  // what the request left there.
  uint32_t n = length > 256 ? length : 256;
  memcpy(kmem(m.base), m.bytes, n);
}

static void reply_plain(message &m, const ipc_response *rs, const char *who, uint32_t command) {
  uint32_t moves[IPC_MAX_ENTRIES], nmove = 0;
  for (uint32_t i = 0; i < rs->move_count && i < IPC_MAX_ENTRIES; i++) moves[nmove++] = rs->move_handles[i];
  for (uint32_t i = 0; i < rs->object_count; i++) {
    if (nmove == IPC_MAX_ENTRIES) {
      log_printf("[ipc] %s cmd %u: no room for returned object %s\n", who, command, log_name(rs->objects[i]->name).text);
      service_dropped(rs->objects[i]);
      continue;
    }
    // In a plain reply each returned object travels as a move handle to a new session. Handles the
    // handler moved itself come first, and both share the 8 places.
    moves[nmove++] = session_new(rs->objects[i]);
  }
  write_back(m, build_reply(m, rs, moves, nmove, nullptr, 0, false, who, command));
}

static void reply_domain(message &m, const ipc_response *rs, service **domain, const char *who, uint32_t command) {
  uint32_t moves[IPC_MAX_ENTRIES], nmove = 0, ids[IPC_MAX_ENTRIES], nids = 0;
  for (uint32_t i = 0; i < rs->move_count && i < IPC_MAX_ENTRIES; i++) moves[nmove++] = rs->move_handles[i];
  for (uint32_t i = 0; i < rs->object_count && i < IPC_MAX_ENTRIES; i++) {
    uint32_t slot = domain_insert(domain, rs->objects[i]);
    if (!slot) {
      log_printf("[ipc] %s cmd %u: domain full, object %s not kept\n", who, command, log_name(rs->objects[i]->name).text);
      service_dropped(rs->objects[i]);
    }
    // A failed insert still records its 0, so the ids of later objects keep their position in the
    // reply.
    ids[nids++] = slot;
  }
  write_back(m, build_reply(m, rs, moves, nmove, ids, nids, true, who, command));
}

// Session control commands act on the session itself, not on its service. They carry no domain
// header, so the header is read at the payload and the answer is a plain reply even on a domain
// session.
static void control(message &m, kernel_session *session, service *own, const parsed &p, ipc_request *rq,
                    ipc_response *rs) {
  rq->command = p.payload + 12 <= IPC_BUFFER_SIZE ? rd32(m.bytes + p.payload + 8) : 0;
  switch (rq->command) {
    case 0: {
      // A domain stays one for the rest of its life: converting it again keeps its table and objects.
      pthread_mutex_lock(&s_ipc_lock);
      if (!session->domain) {
        service **domain = new service *[IPC_DOMAIN_SLOTS]();
        domain[1] = own;
        service_retain(own);
        session->domain = domain;
      }
      pthread_mutex_unlock(&s_ipc_lock);
      // The answer is the object id of the session's own service, which was placed in slot 1.
      uint32_t one = 1;
      ipc_out(rs, 0, &one, 4);
      break;
    }
    case 2:
    case 4: {
      pthread_mutex_lock(&s_ipc_lock);
      service **domain = session->domain;
      pthread_mutex_unlock(&s_ipc_lock);
      // The clone gets its own count on the service but the same domain table, so objects opened
      // through one session can be reached through the other.
      rs->move_handles[rs->move_count++] = session_for(own, domain);
      break;
    }
    case 3: {
      uint32_t size = 0x8000;
      ipc_out(rs, 0, &size, 4);
      break;
    }
    default:
      log_printf("[ipc] control cmd %u\n", rq->command);
  }
  reply_plain(m, rs, log_name(own->name).text, rq->command);
}

uint32_t ipc_handle_request(guest_cpu *ctx, uint32_t handle) {
  return ipc_handle_request_in(handle, ctx->tpidruro, IPC_BUFFER_SIZE);
}

uint32_t ipc_handle_request_in(uint32_t handle, uint32_t base, uint32_t size) {
  kernel_session *session = (kernel_session *)handle_get_kind(handle, KOBJ_SESSION);
  // The service pointer is read atomically because closing a plain session clears it from
  // whichever thread handles the close. A null here means the session is already closed.
  service *own = session ? __atomic_load_n(&session->svc, __ATOMIC_ACQUIRE) : nullptr;
  if (!own) {
    log_printf("[ipc] SendSyncRequest on bad handle %x\n", handle);
    return KRESULT_BAD_HANDLE;
  }
  // A reply may fill the whole 512 bytes: a smaller user buffer would be written past its end.
  if (size < IPC_BUFFER_SIZE) {
    log_printf("[ipc] message buffer %x of %u bytes is smaller than a message\n", base, size);
    return KRESULT_BAD_RANGE;
  }
  if (!kernel_range_ok(base, IPC_BUFFER_SIZE)) {
    log_printf("[ipc] message buffer %x passes the end of guest memory\n", base);
    return KRESULT_BAD_RANGE;
  }
  // Large records: kept off the stack of guest threads, which may be small; one per thread.
  static thread_local message m;
  static thread_local ipc_request rq;
  static thread_local ipc_response rs;
  m.base = base;
  memcpy(m.bytes, kmem(base), IPC_BUFFER_SIZE);
  // The records outlive the call, so both must be cleared for each message; counts, handles and
  // output of the thread's last request would otherwise leak into this one. One set per thread
  // also means a handler must not start another request on its own thread.
  memset(&rq, 0, sizeof rq);
  memset(&rs, 0, sizeof rs);
  parsed p = parse_message(m, &rq);
  // B and C buffers are the ones handlers write to, so they are passed to plat_commit before any
  // handler runs.
  commit_buffers(rq.b, rq.b_count);
  commit_buffers(rq.c, rq.c_count);
  log_name who(own->name);

  switch (rq.type) {
    case 2:
      log_printf("[ipc] close session %s (handle %x)\n", who.text, handle);
      pthread_mutex_lock(&s_ipc_lock);
      if (session->domain) own = nullptr;
      else __atomic_store_n(&session->svc, nullptr, __ATOMIC_RELEASE);  // later requests: a bad handle
      pthread_mutex_unlock(&s_ipc_lock);
      // The release happens after unlocking because it may run a close callback, and the lock is
      // not recursive.
      if (own) service_release(own);
      return KRESULT_OK;
    case 5:
    case 7:
      control(m, session, own, p, &rq, &rs);
      return KRESULT_OK;
    case 4:
    case 6:
      break;
    // Other message types are logged and get an empty success reply.
    default:
      log_printf("[ipc] message type %u\n", rq.type);
      reply_plain(m, &rs, who.text, 0);
      return KRESULT_OK;
  }

  pthread_mutex_lock(&s_ipc_lock);
  service **domain = session->domain;
  pthread_mutex_unlock(&s_ipc_lock);
  uint32_t header = p.payload;
  if (domain) {
    // The header position is clamped so that its 16 bytes lie inside the copy, even when the
    // descriptor counts push the payload past the end.
    const uint8_t *dh = m.bytes + (p.payload < IPC_BUFFER_SIZE - 16 ? p.payload : IPC_BUFFER_SIZE - 16);
    uint32_t dcmd = dh[0], nids = dh[1], psize = dh[2] | dh[3] << 8;
    rq.domain_object = rd32(dh + 4);
    if (dcmd == 2) {
      service *gone = nullptr;
      if (rq.domain_object < IPC_DOMAIN_SLOTS) {
        pthread_mutex_lock(&s_ipc_lock);
        gone = domain[rq.domain_object];
        // Emptying the slot makes its id available again to the next returned object. An id that
        // is out of range or already empty is answered with success as well.
        domain[rq.domain_object] = nullptr;
        pthread_mutex_unlock(&s_ipc_lock);
      }
      if (gone) service_release(gone);
      reply_domain(m, &rs, domain, who.text, 0);
      return KRESULT_OK;
    }
    // The ids of objects passed as arguments follow the domain header and the command data, whose
    // length the header gives. Ids beyond the copy are skipped.
    uint32_t ids_at = p.payload + 16 + psize;
    for (uint32_t i = 0; i < nids && rq.domain_id_count < IPC_MAX_ENTRIES; i++)
      if (ids_at + 4 * i + 4 <= IPC_BUFFER_SIZE) rq.domain_ids[rq.domain_id_count++] = rd32(m.bytes + ids_at + 4 * i);
    header += 16;
  }
  uint32_t magic = header + 16 <= IPC_BUFFER_SIZE ? rd32(m.bytes + header) : 0;
  if (magic != IPC_SFCI) {
    // Each of the 24 words prints as a space and 8 digits, with the terminator overwritten by the
    // next one; the last needs the extra byte. A wrong magic is only logged, and the command still
    // runs.
    char words[24 * 9 + 1];
    for (uint32_t i = 0; i < 24; i++) snprintf(words + 9 * i, 10, " %08x", m.word(i));
    log_printf("[ipc] bad SFCI magic on %s (domain=%d):%s\n", who.text, domain ? 1 : 0, words);
  }
  rq.command = header + 12 <= IPC_BUFFER_SIZE ? rd32(m.bytes + header + 8) : 0;
  set_input(m, &rq, header, p.raw_words);

  service *target = own;
  if (domain) {
    target = nullptr;
    if (rq.domain_object < IPC_DOMAIN_SLOTS) {
      pthread_mutex_lock(&s_ipc_lock);
      target = domain[rq.domain_object];
      pthread_mutex_unlock(&s_ipc_lock);
    }
    if (!target) {
      log_printf("[ipc] domain object %u missing\n", rq.domain_object);
      // No reply is written in this case: the guest's message buffer keeps the request, and only
      // the returned code reports the error.
      return KRESULT_BAD_HANDLE;
    }
  }
  if (trace_ipc()) log_printf("[ipc] %s cmd %u\n", log_name(target->name).text, rq.command);
  // No lock is held during the call, so a handler may block or use the session functions without
  // stalling other threads' requests.
  target->handler(target, &rq, &rs);
  if (trace_ipc())
    for (uint32_t i = 0; i < rs.copy_count && i < IPC_MAX_ENTRIES; i++)
      log_printf("[ipc]   %s cmd %u -> copy handle %x\n", who.text, rq.command, rs.copy_handles[i]);
  if (domain) reply_domain(m, &rs, domain, who.text, rq.command);
  else reply_plain(m, &rs, who.text, rq.command);
  return KRESULT_OK;
}
