// The program disk cache: cache/programs.bin holds one record per translated program (its keys, code
// hashes and translation results), cache/programs.src the GLSL texts. A later run finds programs there
// by content key and compiles them from the stored texts without translating again.
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "shell/log.h"
#include "shell/plat.h"

// Keeps translated programs across runs in a pair of files that belong together: records point
// into the texts by offset, so a header mismatch empties both. progcache_open reads the records
// into progcache_tab as PROG_CACHED programs without texts; load_program fetches the texts when a
// program is wanted and hands it to compile_program. New translations enter through
// progcache_append, and progcache_drop cancels a record in place. Appends and drops share
// s_append_lock, while text reads go through their own file handle under progcache_rlock.
struct progcache_record {
  char tag[4];  // "PRG1"
  uint32_t size;
  uint64_t content_key;
  uint64_t code_hashes[2];
  uint64_t vs_code, fs_code;
  uint64_t vs_size, fs_size;
  translation_key vs_key, fs_key;
  uint8_t vs_result[sizeof(translation_result)];  // the text pointer zero
  uint8_t fs_result[sizeof(translation_result)];
  uint64_t src_offset;
  uint32_t vs_len, fs_len;
};
static_assert(sizeof(progcache_header) == 16);
// The number 3512 is also written into each record and hashed into progcache_version, so a layout
// change has to update those places too. It is 64 bytes of head, two keys of 52, two results of
// 1664 and 16 bytes of text position.
static_assert(sizeof(progcache_record) == 3512);
static_assert(offsetof(progcache_record, size) == 4 && offsetof(progcache_record, content_key) == 8);
static_assert(offsetof(progcache_record, code_hashes) == 16 && offsetof(progcache_record, vs_code) == 32);
static_assert(offsetof(progcache_record, fs_code) == 40 && offsetof(progcache_record, vs_size) == 48);
static_assert(offsetof(progcache_record, fs_size) == 56 && offsetof(progcache_record, vs_key) == 64);
static_assert(offsetof(progcache_record, fs_key) == 116 && offsetof(progcache_record, vs_result) == 168);
static_assert(offsetof(progcache_record, fs_result) == 1832 && offsetof(progcache_record, src_offset) == 3496);
static_assert(offsetof(progcache_record, vs_len) == 3504 && offsetof(progcache_record, fs_len) == 3508);

// 16 MiB for one stage's text, enforced both when appending and when reading back.
enum : uint32_t { PROGCACHE_TEXT_MAX = 0x1000000 };
static const char k_bin[] = "cache/programs.bin", k_src[] = "cache/programs.src";

// The first two are the append handles; progcache_rf is a second handle on programs.src, so a load
// that seeks does not move the append position.
static FILE *progcache_f, *progsrc_f, *progcache_rf;
static std::mutex progcache_rlock, s_append_lock;
static std::condition_variable progcache_cond;
// s_ready is set even when the cache stays off, so a waiter still has to ask progcache_on.
static bool s_opened, s_ready;
static std::atomic<bool> s_on;

// The GNU build id of the running program (changes with every build), as 16 hex digits; the compile
// time when the linker gave none.
static int find_build_id(dl_phdr_info *info, size_t, void *out) {
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const uint8_t *at = (const uint8_t *)(info->dlpi_addr + ph.p_vaddr), *end = at + ph.p_memsz;
    while (at + 12 <= end) {
      uint32_t namesz, descsz, type;
      memcpy(&namesz, at, 4);
      memcpy(&descsz, at + 4, 4);
      memcpy(&type, at + 8, 4);
      // The name is padded to four bytes, as is the descriptor: with namesz 4 the descriptor
      // starts at byte 16 of the note.
      const uint8_t *desc = at + 12 + ((namesz + 3) & ~3u);
      if (desc + descsz > end) break;
      if (type == NT_GNU_BUILD_ID && namesz == 4 && memcmp(at + 12, "GNU", 4) == 0 && descsz >= 8) {
        char *text = (char *)out;
        // Each call writes two digits and a zero that the next call overwrites; the last zero
        // lands at index 16 of the 17-byte buffer.
        for (int k = 0; k < 8; k++) snprintf(text + 2 * k, 3, "%02x", desc[k]);
        return 1;
      }
      at = desc + ((descsz + 3) & ~3u);
    }
  }
  return 1;  // only the program itself, the first object listed
}

const char *progcache_build_id() {
  static char id[17];
  if (!id[0]) {
    dl_iterate_phdr(find_build_id, id);
    if (!id[0]) {
      static const char when[] = __DATE__ " " __TIME__;
      snprintf(id, sizeof id, "%016llx", (unsigned long long)hash_words(0, when, sizeof when));
    }
  }
  return id;
}

// Mixes the record size with the 16 digits of the build id, so a change of either makes the header
// differ and open_cache start both files anew.
uint64_t progcache_version() {
  uint64_t one = 1;
  return hash_words(hash_words(3512, &one, 8), progcache_build_id(), 16);
}

progcache_header progcache_expected_header() {
  progcache_header h;
  memcpy(h.magic, "VORNPRG", 8);
  h.version = progcache_version();
  return h;
}

// The acquire pairs with the release store in open_cache: whoever sees true also sees the file
// handles and the filled table.
bool progcache_on() { return s_on.load(std::memory_order_acquire); }

void progcache_wait_ready() {
  std::unique_lock<std::mutex> g(progcache_lock);
  progcache_cond.wait(g, [] { return s_ready; });
}

// Leaves the stream at its end, which progcache_append relies on for its text writes; -1 on
// failure.
static long file_size(FILE *f) {
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  return ftell(f);
}

// The identity a program and its record share, copied either way (reading the cache, appending to it).
template <class To, class From> static void copy_identity(To &to, const From &from) {
  to.content_key = from.content_key;
  to.code_hashes[0] = from.code_hashes[0];
  to.code_hashes[1] = from.code_hashes[1];
  to.vs_code = from.vs_code;
  to.fs_code = from.fs_code;
  to.vs_size = from.vs_size;
  to.fs_size = from.fs_size;
  to.vs_key = from.vs_key;
  to.fs_key = from.fs_key;
}

// The caller owns the copy. The text stays null until load_program reads it, and the error string
// is terminated here because the bytes come from a file.
static translation_result *result_copy(const uint8_t *image) {
  translation_result *r = (translation_result *)malloc(sizeof *r);
  memcpy(r, image, sizeof *r);
  r->text = nullptr;
  r->error[sizeof r->error - 1] = 0;
  return r;
}

// Whole, tagged, its texts within programs.src, and its results within their own tables (the binding
// stage indexes the texture slots by the count).
static bool record_good(const progcache_record &r, uint64_t src_size) {
  if (memcmp(r.tag, "PRG1", 4) != 0 || r.size != 3512) return false;
  if (r.vs_len > PROGCACHE_TEXT_MAX || r.fs_len > PROGCACHE_TEXT_MAX) return false;
  // The offset is tested first so that the subtraction cannot wrap. With 1000 bytes of texts and
  // an offset of 900, lengths 60 and 40 pass, 60 and 41 do not.
  if (r.src_offset > src_size || (uint64_t)r.vs_len + r.fs_len > src_size - r.src_offset) return false;
  translation_result v, f;
  memcpy(&v, r.vs_result, sizeof v);
  memcpy(&f, r.fs_result, sizeof f);
  return v.texture_count <= 64 && f.texture_count <= 64;
}

// Reads the good records into the cache table; answers the good end of programs.bin.
static long read_records(FILE *bin, uint64_t src_size, int *count) {
  long good_end = (long)sizeof(progcache_header);
  if (fseek(bin, good_end, SEEK_SET) != 0) return good_end;
  progcache_record *r = (progcache_record *)malloc(sizeof *r);
  // Stops at the first short or bad record; open_cache cuts off whatever follows it.
  while (fread(r, sizeof *r, 1, bin) == 1 && record_good(*r, src_size)) {
    long at = good_end;
    // Dropped and duplicate records advance the end too, since they keep their place in the file:
    // the first record is at 16, the second at 3528.
    good_end += (long)sizeof *r;
    if (!r->content_key) continue;  // dropped: its texts did not compile
    prog_slot *s = prog_probe(progcache_tab, r->content_key);
    // Null means the table is full; for a repeated key the earlier record stays.
    if (!s || s->program) continue;
    vk_program *p = new_program();
    p->vs_result = result_copy(r->vs_result);
    p->fs_result = result_copy(r->fs_result);
    copy_identity(*p, *r);
    p->src_offset = r->src_offset;
    p->vs_len = r->vs_len;
    p->fs_len = r->fs_len;
    p->in_cache = 1;
    p->rec_offset = (uint64_t)at;
    p->status.store(PROG_CACHED);
    s->key = r->content_key;
    s->program = p;
    (*count)++;
  }
  free(r);
  return good_end;
}

static void open_cache() {
  // Returning here leaves s_on false and the files untouched. save_glsl, for one, runs only after
  // a translation, which a cached program skips.
  if (getenv("VORN_NO_PROGRAM_CACHE") || getenv("VORN_SAVE_GLSL") || getenv("VORN_SAVE_MSL") ||
      getenv("VORN_NO_DISCARD"))
    return;
  uint64_t t0 = plat_now_ns();
  progcache_header want = progcache_expected_header(), got;
  mkdir("cache", 0755);
  FILE *bin = fopen(k_bin, "r+b"), *src = fopen(k_src, "r+b");
  int read = 0;
  if (bin && src && fread(&got, sizeof got, 1, bin) == 1 && memcmp(&got, &want, sizeof got) == 0) {
    long src_size = file_size(src);
    // An unknown text size counts as 0, so a record with any text fails record_good.
    long good_end = read_records(bin, src_size < 0 ? 0 : (uint64_t)src_size, &read);
    fflush(bin);
    // The next append has to start on a record boundary: behind half a record, nothing could be
    // read back.
    if (ftruncate(fileno(bin), good_end) != 0) log_printf("[shader] %s: cannot cut it at %ld bytes\n", k_bin, good_end);
  } else {
    if (bin) fclose(bin);
    if (src) fclose(src);
    bin = fopen(k_bin, "wb");
    src = bin ? fopen(k_src, "wb") : nullptr;
    if (!bin || !src || fwrite(&want, sizeof want, 1, bin) != 1) {
      if (bin) fclose(bin);
      if (src) fclose(src);
      return;
    }
    fflush(bin);
  }
  // An update stream needs a seek between reading and writing.
  fseek(bin, 0, SEEK_END);
  fseek(src, 0, SEEK_END);
  progcache_f = bin;
  progsrc_f = src;
  progcache_rf = fopen(k_src, "rb");
  // Stored after the handles and the table are in place, and before the calls below, in which
  // progcache_on is therefore already true.
  s_on.store(true, std::memory_order_release);
  pipecache_init(want);
  plist_load();
  plist_export_finish();
  int queued = 0;
  for (prog_slot &s : progcache_tab) {
    vk_program *p = s.program;
    if (!p || !p->pending || p->status.load() != PROG_CACHED) continue;
    // Marked before the job is queued, so a draw that finds the program does not see PROG_CACHED
    // and queue load_program a second time.
    set_status(p->status, PROG_BUILDING);
    vk_run_job(load_program, p);
    queued++;
  }
  log_printf("[shader] program cache: %d programs (%d used before: building on the workers), read in %.0f ms\n",
             read, queued, (double)(plat_now_ns() - t0) / 1e6);
}

void progcache_open() {
  if (s_opened) return;
  s_opened = true;
  open_cache();
  {
    std::lock_guard<std::mutex> g(progcache_lock);
    // Set under the lock that progcache_wait_ready holds while testing it, so the wake-up cannot
    // slip in between its test and its sleep.
    s_ready = true;
  }
  progcache_cond.notify_all();
}

// Writes the texts, then the record that points at them, so that a failed text write leaves only
// unused bytes in programs.src. Must run before compile_program frees the texts.
void progcache_append(vk_program *p) {
  if (!progcache_f || !p->vs_result->text || !p->fs_result->text) return;
  size_t vl = strlen(p->vs_result->text), fl = strlen(p->fs_result->text);
  if (vl > PROGCACHE_TEXT_MAX || fl > PROGCACHE_TEXT_MAX) return;  // a later run would not take it
  std::lock_guard<std::mutex> g(s_append_lock);
  long pos = file_size(progsrc_f);
  if (pos < 0) return;
  bool whole = fwrite(p->vs_result->text, 1, vl, progsrc_f) == vl && fwrite(p->fs_result->text, 1, fl, progsrc_f) == fl;
  fflush(progsrc_f);
  if (!whole) return;
  progcache_record *r = (progcache_record *)calloc(1, sizeof *r);
  memcpy(r->tag, "PRG1", 4);
  r->size = 3512;
  copy_identity(*r, *p);
  memcpy(r->vs_result, p->vs_result, sizeof(translation_result));
  memcpy(r->fs_result, p->fs_result, sizeof(translation_result));
  // Bytes 8 to 15 of a result hold its text pointer, which means nothing in another run.
  memset(r->vs_result + 8, 0, 8);
  memset(r->fs_result + 8, 0, 8);
  // The fragment text follows the vertex text directly: at position 1000 with lengths 300 and 200
  // it starts at 1300, and the next append at 1500.
  r->src_offset = (uint64_t)pos;
  r->vs_len = (uint32_t)vl;
  r->fs_len = (uint32_t)fl;
  long at = fseek(progcache_f, 0, SEEK_END) == 0 ? ftell(progcache_f) : -1;
  // A record cannot sit at 0, where the header is, which lets rec_offset 0 mean that there is no
  // record.
  if (at > 0 && fwrite(r, sizeof *r, 1, progcache_f) == 1) {
    p->rec_offset = (uint64_t)at;
    p->src_offset = (uint64_t)pos;
    p->in_cache = 1;
    p->vs_len = (uint32_t)vl;
    p->fs_len = (uint32_t)fl;
  }
  fflush(progcache_f);
  free(r);
}

void progcache_drop(vk_program *p) {
  std::lock_guard<std::mutex> g(s_append_lock);
  p->in_cache = 0;
  if (!progcache_f || !p->rec_offset) return;
  // The content key (at byte 8 of the record) set to 0: a record the loader reads past.
  const uint64_t zero = 0;
  // Buffered bytes go out first; flushed after the pwrite, they could put the old key back.
  fflush(progcache_f);
  if (pwrite(fileno(progcache_f), &zero, 8, (off_t)p->rec_offset + 8) != 8)
    log_printf("[shader] %s: cannot mark the record at %llu dropped\n", k_bin, (unsigned long long)p->rec_offset);
  p->rec_offset = 0;
}

// Reads from the current position, so the caller seeks first and holds progcache_rlock. Returns a
// terminated text to be freed, or null on a short read.
static char *read_text(uint32_t len) {
  char *t = (char *)malloc((size_t)len + 1);
  if (progcache_rf && fread(t, 1, len, progcache_rf) == len) {
    t[len] = 0;
    return t;
  }
  free(t);
  return nullptr;
}

void load_program(void *arg) {
  vk_program *p = (vk_program *)arg;
  char *vs = nullptr, *fs = nullptr;
  {
    // Held over the seek and both reads, which share one file position.
    std::lock_guard<std::mutex> g(progcache_rlock);
    if (progcache_rf && fseek(progcache_rf, (long)p->src_offset, SEEK_SET) == 0) {
      vs = read_text(p->vs_len);
      fs = vs ? read_text(p->fs_len) : nullptr;
    }
  }
  if (vs && fs) {
    p->vs_result->text = vs;
    p->fs_result->text = fs;
    // Lets compile_program blame a compile failure on the stored texts and have the program
    // translated again.
    p->stored_text = 1;
    compile_program(p);
    return;
  }
  free(vs);
  free(fs);
  // Texts that cannot be read end the program as failed, with the same closing steps as
  // compile_program.
  prog_add_latency(p);
  set_status(p->status, PROG_FAILED);
  prewarm_pipelines(p);
}
