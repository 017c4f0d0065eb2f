// The movie library's shared pieces: the handle table, movie::MediaData key/value records with the guest
// copies of their strings, movie::Buffer, the library's global settings, and the guest virtual tables of
// the extractor and decoder classes with their tracing thunks.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "core/exit.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/movie/movie.h"
#include "shell/log.h"

// ---- Guest memory ----

bool movie_range_ok(uint32_t address, uint64_t length) { return address >= 0x1000 && kernel_range_ok(address, length); }

// Copies a guest C string into out and, for any nonzero size, leaves it terminated. An unreadable
// address gives an empty string; a long text is cut, so a 256-byte buffer holds at most 255
// characters.
void movie_guest_text(uint32_t address, char *out, size_t size) {
  if (!size) return;
  out[0] = 0;
  if (!movie_range_ok(address, 1)) return;
  size_t n = 0;
  // The range grows by one byte per character, so a string that ends just before unmapped memory
  // is still read up to its terminator. Checking the full buffer size at once would reject it.
  for (; n + 1 < size && kernel_range_ok(address, n + 1); n++) {
    char ch = (char)*kmem(address + (uint32_t)n);
    if (!ch) break;
    out[n] = ch;
  }
  out[n] = 0;
}

// Joins two consecutive registers, low word first: r[lo] = 0 and r[lo + 1] = 1 give 4294967296.
// The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t movie_pair(const guest_cpu *c, int lo) { return c->r[lo] | (uint64_t)c->r[lo + 1] << 32; }

// Reads the arguments that did not fit in registers; index 0 is the word at the stack pointer. An
// unreadable slot gives 0, which write32_if then skips as an address below 0x1000.
uint32_t movie_stack_word(const guest_cpu *c, uint32_t index) {
  uint32_t at = c->r[GUEST_SP] + 4 * index;
  return movie_range_ok(at, 4) ? kmem_read32(at) : 0;
}

static void write32_if(uint32_t address, uint32_t value) {
  if (movie_range_ok(address, 4)) kmem_write32(address, value);
}

bool movie_trace_on() {
  // The environment is read on the first call only, so setting the variable later changes nothing.
  static const bool on = getenv("VORN_MOVIE_TRACE") != nullptr;
  return on;
}

// ---- Handle table ----
// Lookups read the entries without the lock; the lock only makes the search for a free entry and its
// filling one step.
static std::atomic<movie_record *> g_handles[MOVIE_HANDLES];
static std::mutex g_handle_lock;

// Handles are the entry index plus one, so 0 stays free to mean "no record" in a guest object. The
// record's kind must be set before this call, since lookups can see the record as soon as it is
// stored.
uint32_t movie_handle_new(movie_record *record) {
  {
    std::lock_guard<std::mutex> g(g_handle_lock);
    for (uint32_t i = 0; i < MOVIE_HANDLES; i++)
      if (!g_handles[i].load(std::memory_order_relaxed)) {
        // Release here pairs with the acquire in movie_handle_get: a thread that reads the pointer
        // without the lock also sees the fields written before it was stored.
        g_handles[i].store(record, std::memory_order_release);
        return i + 1;
      }
  }
  log_printf("FATAL: [movie] out of handles\n");
  rt_fatal_trace();
}

// Callers cast the result to the type that belongs to kind, so the kind check is what keeps an
// extractor handle from being used as media data. Zero, out-of-range and cleared handles give
// nullptr too.
movie_record *movie_handle_get(uint32_t handle, uint8_t kind) {
  if (handle < 1 || handle > MOVIE_HANDLES) return nullptr;
  movie_record *r = g_handles[handle - 1].load(std::memory_order_acquire);
  return r && r->kind == kind ? r : nullptr;
}

// Empties the entry but leaves the record to the caller, which frees it. The number can be handed
// out again at once, so the guest word that held it has to be zeroed as well.
void movie_handle_clear(uint32_t handle) {
  if (handle >= 1 && handle <= MOVIE_HANDLES) g_handles[handle - 1].store(nullptr, std::memory_order_release);
}

// ---- Media data ----

static movie_media *media_new() {
  // Zeroed memory matters here: count starts at 0, params at null, and media_slot hands out new
  // entries whose text is expected to be null.
  movie_media *m = (movie_media *)calloc(1, sizeof(movie_media));
  m->kind = MOVIE_MEDIA;
  return m;
}

// Finds the record behind a guest object, or makes one. Only an unreadable address gives nullptr;
// any other word that names no live media record is overwritten with a fresh handle, so even a
// lookup can write to the object.
movie_media *movie_media_of(uint32_t object) {
  if (!movie_range_ok(object, 4)) return nullptr;
  if (movie_record *r = movie_handle_get(kmem_read32(object), MOVIE_MEDIA)) return (movie_media *)r;
  // A movie::MediaData the game built without the replaced constructor (a member of a bigger object).
  movie_media *m = media_new();
  kmem_write32(object, movie_handle_new(m));
  return m;
}

// Takes ownership of params and frees the previous set. Null is allowed and just drops what was
// held.
void media_set_params(movie_media *m, AVCodecParameters *params) {
  if (m->params) avcodec_parameters_free(&m->params);
  m->params = params;
}

// Empties the record but keeps it and its handle valid for refilling. Pointers from media_find or
// media_slot must not be used afterwards.
void media_clear(movie_media *m) {
  for (uint32_t i = 0; i < m->count; i++) {
    free(m->items[i].key);
    free(m->items[i].text);
  }
  memset(m->items, 0, sizeof m->items);
  m->count = 0;
  media_set_params(m, nullptr);
}

// Returns the entry for key with its old text already freed, or appends a new one, so a key occurs
// once even when its value changes between number and text. The caller must set the kind.
static movie_item *media_slot(movie_media *m, const char *key) {
  for (uint32_t i = 0; i < m->count; i++)
    if (strcmp(m->items[i].key, key) == 0) {
      free(m->items[i].text);
      m->items[i].text = nullptr;
      return &m->items[i];
    }
  if (m->count >= MEDIA_ITEMS) return nullptr;  // a full record drops the key
  movie_item *it = &m->items[m->count++];
  it->key = strdup(key);
  return it;
}

void media_set_number(movie_media *m, const char *key, int64_t value) {
  if (movie_item *it = media_slot(m, key)) {
    it->kind = ITEM_NUMBER;
    it->number = value;
  }
}

// The text must not be the one already stored under this key, because media_slot frees that before
// the copy is made.
void media_set_text(movie_media *m, const char *key, const char *text) {
  if (movie_item *it = media_slot(m, key)) {
    it->kind = ITEM_STRING;
    it->number = 0;
    it->text = strdup(text);
  }
}

// The kind must match as well as the key: "width" stored as a number is not found as a string. The
// result points into the record.
const movie_item *media_find(const movie_media *m, const char *key, uint8_t kind) {
  for (uint32_t i = 0; i < m->count; i++)
    if (m->items[i].kind == kind && strcmp(m->items[i].key, key) == 0) return &m->items[i];
  return nullptr;
}

// Lookup by the guest: the key is guest text.
static const movie_item *guest_find(guest_cpu *c, uint8_t kind, char *key, size_t size) {
  movie_guest_text(c->r[1], key, size);
  movie_media *m = movie_media_of(c->r[0]);
  if (movie_trace_on()) log_printf("[movie] MediaData lookup '%s'\n", key);
  const movie_item *it = m ? media_find(m, key, kind) : nullptr;
  static std::atomic<int> misses{0};
  // Only misses advance the counter, as the test stops early on a hit. The limit of 40 lines is
  // shared by all records and both kinds.
  if (!it && misses.fetch_add(1, std::memory_order_relaxed) < 40)
    log_printf("[movie] MediaData: no %s '%s'\n", kind == ITEM_NUMBER ? "number" : "string", key);
  return it;
}

// Guest copies of string values: the values are the few mime texts this library writes itself, so
// the cache by content stays small and the same text keeps one guest address.
namespace {
struct guest_string {
  char *text;
  uint32_t address;
};
guest_string s_strings[64];
int s_nstrings;
std::mutex s_string_lock;
}  // namespace

// Returns a guest address the game can keep after the MediaData is cleared, since the copy is not
// tied to the record. Once the 64 entries are taken, a new text still gets a copy, but a separate
// one on each call.
static uint32_t guest_copy(const char *text) {
  std::lock_guard<std::mutex> g(s_string_lock);
  for (int i = 0; i < s_nstrings; i++)
    if (strcmp(s_strings[i].text, text) == 0) return s_strings[i].address;
  // The terminator is copied too: "video/avc" takes 10 bytes.
  uint32_t n = (uint32_t)strlen(text) + 1;
  uint32_t address = hle_alloc(n);
  memcpy(kmem(address), text, n);
  if (s_nstrings < 64) s_strings[s_nstrings++] = {strdup(text), address};
  return address;
}

static void md_ctor(guest_cpu *c) {
  // The old word is not looked at, since the constructor may run on uninitialized memory.
  if (movie_range_ok(c->r[0], 4)) kmem_write32(c->r[0], movie_handle_new(media_new()));
}

static void md_dtor(guest_cpu *c) {
  if (!movie_range_ok(c->r[0], 4)) return;
  uint32_t h = kmem_read32(c->r[0]);
  // Uses movie_handle_get rather than movie_media_of, which would create a record just to destroy
  // it. The handle is cleared before the record is freed so that new lookups stop finding it.
  if (movie_media *m = (movie_media *)movie_handle_get(h, MOVIE_MEDIA)) {
    movie_handle_clear(h);
    media_clear(m);
    free(m);
  }
  // A repeated destructor call then reads handle 0 and frees nothing.
  kmem_write32(c->r[0], 0);
}

static void md_clear(guest_cpu *c) {
  if (movie_media *m = movie_media_of(c->r[0])) media_clear(m);
}

static void md_find_int32(guest_cpu *c) {
  char key[256];
  const movie_item *it = guest_find(c, ITEM_NUMBER, key, sizeof key);
  // Keeps the low 32 bits only: a durationUs of 5000000000 arrives as 705032704. The call reports
  // success whenever the key exists, even if the output address was skipped.
  if (it) write32_if(c->r[2], (uint32_t)it->number);
  c->r[0] = it != nullptr;
}

static void md_find_int64(guest_cpu *c) {
  char key[256];
  const movie_item *it = guest_find(c, ITEM_NUMBER, key, sizeof key);
  if (it && movie_range_ok(c->r[2], 8)) kmem_write64(c->r[2], (uint64_t)it->number);
  c->r[0] = it != nullptr;
}

static void md_find_string(guest_cpu *c) {
  char key[256];
  const movie_item *it = guest_find(c, ITEM_STRING, key, sizeof key);
  if (it && movie_range_ok(c->r[2], 4)) kmem_write32(c->r[2], guest_copy(it->text));
  c->r[0] = it != nullptr;
}

// No rectangle is stored; "crop" is derived from width and height with inclusive far edges, so
// 1280x720 gives 0, 0, 1279, 719. Any other key, or a missing dimension, fails without writing the
// outputs.
static void md_find_rect(guest_cpu *c) {
  char key[256];
  movie_guest_text(c->r[1], key, sizeof key);
  movie_media *m = movie_media_of(c->r[0]);
  const movie_item *width = nullptr, *height = nullptr;
  for (uint32_t i = 0; m && i < m->count; i++) {
    if (strcmp(m->items[i].key, "width") == 0) width = &m->items[i];
    if (strcmp(m->items[i].key, "height") == 0) height = &m->items[i];
  }
  if (strcmp(key, "crop") != 0 || !width || !height) {
    log_printf("[movie] MediaData: no rect '%s'\n", key);
    c->r[0] = 0;
    return;
  }
  write32_if(c->r[2], 0);
  write32_if(c->r[3], 0);
  // The object, the key and two output pointers fill r0 to r3, so the last two pointers are on the
  // stack.
  write32_if(movie_stack_word(c, 0), (uint32_t)(width->number - 1));
  write32_if(movie_stack_word(c, 1), (uint32_t)(height->number - 1));
  c->r[0] = 1;
}

HLE_IMPL_NAMED("_ZN5movie9MediaDataC1Ev", md_ctor);
HLE_IMPL_NAMED("_ZN5movie9MediaDataC2Ev", md_ctor);
HLE_IMPL_NAMED("_ZN5movie9MediaDataD1Ev", md_dtor);
HLE_IMPL_NAMED("_ZN5movie9MediaDataD2Ev", md_dtor);
HLE_IMPL_NAMED("_ZN5movie9MediaData5ClearEv", md_clear);
HLE_IMPL_NAMED("_ZNK5movie9MediaData9FindInt32EPKcPi", md_find_int32);
HLE_IMPL_NAMED("_ZNK5movie9MediaData9FindInt64EPKcPx", md_find_int64);
HLE_IMPL_NAMED("_ZNK5movie9MediaData10FindStringEPKcPS2_", md_find_string);
HLE_IMPL_NAMED("_ZNK5movie9MediaData8FindRectEPKcPiS3_S3_S3_", md_find_rect);

// ---- movie::Buffer ----

static void buf_ctor(guest_cpu *c) {
  if (movie_range_ok(c->r[0], BUF_BYTES)) memset(kmem(c->r[0]), 0, BUF_BYTES);
}
// Nothing to release: the buffer holds only the address of data set by the caller.
static void buf_dtor(guest_cpu *) {}
static void buf_size(guest_cpu *c) { c->r[0] = movie_range_ok(c->r[0], BUF_BYTES) ? kmem_read32(c->r[0] + BUF_SIZE) : 0; }
static void buf_offset(guest_cpu *c) {
  c->r[0] = movie_range_ok(c->r[0], BUF_BYTES) ? kmem_read32(c->r[0] + BUF_OFFSET) : 0;
}
static void buf_set_range(guest_cpu *c) {
  if (!movie_range_ok(c->r[0], BUF_BYTES)) return;
  kmem_write32(c->r[0] + BUF_OFFSET, c->r[1]);
  kmem_write32(c->r[0] + BUF_SIZE, c->r[2]);
}
// Offset and size keep their values here; ex_read_l sets them later and uses this capacity as its
// copy limit.
static void buf_set_data(guest_cpu *c) {
  if (!movie_range_ok(c->r[0], BUF_BYTES)) return;
  kmem_write32(c->r[0] + BUF_DATA, c->r[1]);
  kmem_write32(c->r[0] + BUF_CAPACITY, c->r[2]);
  *kmem(c->r[0] + BUF_FLAG) = 0;
}

HLE_IMPL_NAMED("_ZN5movie6BufferC1Ev", buf_ctor);
HLE_IMPL_NAMED("_ZN5movie6BufferC2Ev", buf_ctor);
HLE_IMPL_NAMED("_ZN5movie6BufferD1Ev", buf_dtor);
HLE_IMPL_NAMED("_ZN5movie6BufferD2Ev", buf_dtor);
HLE_IMPL_NAMED("_ZNK5movie6Buffer4SizeEv", buf_size);
HLE_IMPL_NAMED("_ZNK5movie6Buffer6OffsetEv", buf_offset);
HLE_IMPL_NAMED("_ZN5movie6Buffer8SetRangeEii", buf_set_range);
HLE_IMPL_NAMED("_ZN5movie6Buffer18SetDataAndCapacityEPvj", buf_set_data);

// ---- Global settings: accepted and ignored (decoding runs on the calling thread, in host memory) ----

static void movie_ignored(guest_cpu *c) { c->r[0] = 0; }
// The allocator's signature is the SDK's usual trio of allocate, free and reallocate with a user pointer;
// an import under another name binds to the loader's stub, which answers the same 0.
HLE_IMPL_NAMED("_ZN5movie12SetAllocatorEPFPvjjS0_EPFvS0_S0_EPFS0_S0_jS0_ES0_", movie_ignored);
HLE_IMPL_NAMED("_ZN5movie11SetCoreMaskEy", movie_ignored);

// ---- Virtual tables ----

void movie_log_slot(guest_cpu *c) {
  static std::atomic<int> logged{0};
  if (logged.fetch_add(1, std::memory_order_relaxed) < 20)
    log_printf("[movie] unimplemented virtual (lr=%x)\n", c->r[GUEST_LR]);
  c->r[0] = 0;
}

static const char *const k_class_names[2] = {"Extractor", "Decoder"};
// The real functions behind the tracing thunks, filled by movie_vtable before a thunk is
// registered.
static movie_op g_slot_fns[2][VT_SLOTS];
static std::atomic<int> g_trace_count{0};

// A guest call does not say which class or slot it came through, so each pair gets its own
// instantiation with both numbers built in.
template <int cls, int slot>
static void trace_thunk(guest_cpu *c) {
  int before = g_trace_count.fetch_add(1, std::memory_order_relaxed);
  if (before < 400)
    log_printf("[movie] %s slot %d (this %x, %x %x %x, lr %x) -> ", k_class_names[cls], slot, c->r[0], c->r[1], c->r[2],
               c->r[3], c->r[GUEST_LR]);
  g_slot_fns[cls][slot](c);
  // Reads the counter again, so a result is left out if other traced calls passed 400 meanwhile.
  // Call 400 alone prints both halves; call 401 prints neither.
  if (g_trace_count.load(std::memory_order_relaxed) <= 400) log_printf("%x\n", c->r[0]);
}

// Expands the slot numbers into one thunk each, so entry 3 of thunks_of<0> is trace_thunk<0, 3>.
template <int cls, size_t... slots>
static constexpr std::array<movie_op, VT_TRACED> thunks_of(std::index_sequence<slots...>) {
  return {trace_thunk<cls, (int)slots>...};
}
static const std::array<movie_op, VT_TRACED> k_thunks[2] = {thunks_of<0>(std::make_index_sequence<VT_TRACED>()),
                                                             thunks_of<1>(std::make_index_sequence<VT_TRACED>())};

// Builds one guest table per class on first use, and every later object of that class shares it.
// The ops of later calls are ignored, and cls must be 0 or 1, in the order of k_class_names.
uint32_t movie_vtable(int cls, const movie_op ops[VT_SLOTS]) {
  static std::mutex lock;
  static uint32_t tables[2];
  std::lock_guard<std::mutex> g(lock);
  if (tables[cls]) return tables[cls];
  uint32_t table = hle_alloc(VT_SLOTS * 4);
  for (uint32_t i = 0; i < VT_SLOTS; i++) {
    char name[64];
    snprintf(name, sizeof name, "<movie %s slot %d>", k_class_names[cls], (int)i);
    movie_op fn = ops[i];
    if (fn && movie_trace_on() && i < VT_TRACED) {
      g_slot_fns[cls][i] = fn;
      fn = k_thunks[cls][i];
    }
    // Entries are 4-byte guest words, so slot 5 lies at table + 20.
    kmem_write32(table + 4 * i, hle_register(name, fn));
  }
  tables[cls] = table;
  return table;
}
