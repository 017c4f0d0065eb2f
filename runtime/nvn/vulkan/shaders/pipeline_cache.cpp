// The two pipeline files: cache/pipelines.bin, every pipeline state this installation drew with, keyed
// by program content key; and pipelines.list, the same keyed by code hashes, which travels with the
// program so a fresh installation builds pipelines as soon as the prewarm meets their programs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

// Turns saved pipeline states back into table entries ahead of their draws and saves new states as
// they come. pipecache_init reads the local file, finds each program by content key and hangs
// entries on its pending list; pipecache_store then appends to the same open file. plist_load
// attaches list records whose program is already cached; the rest wait for prewarm matches, which
// are queued in plist_matches and attached when plist_drain_matches runs. When an export is asked
// for, cache records are collected as they load and joined with the loaded list at the end.
static const char k_pipecache[] = "cache/pipelines.bin";
static FILE *pipecache_f;
static plist_record *plist;
// Runs parallel to plist: 1 marks a record that is unusable or whose program has been met, whether
// or not its pipeline could be made.
static uint8_t *plist_done;
uint32_t plist_n, plist_left;
static FILE *plist_ex;
static bool plist_ex_tried;
static std::unordered_set<uint64_t> *plist_ex_seen;
static uint32_t plist_ex_n;
static std::string *plist_ex_path;

// Matches the prewarm found, waiting for the executor.
struct plist_match {
  uint64_t code[2], size[2];
  uint64_t code_hashes[2];
};
// Guards plist_matches alone; entries on a program's pending list go under ready_lock instead.
static std::mutex plist_lock;
static std::vector<plist_match> *plist_matches;

// The program cache's version word with the device and driver mixed in: records carry formats that
// another GPU or driver may not take.
uint64_t pipecache_version(uint64_t program_cache_version) {
  // The size of a pipecache_record goes into the hash, so a changed record layout makes old files
  // fail the header comparison and start afresh.
  uint64_t n = 728;
  uint64_t h = hash_words(program_cache_version, &n, 8);
  uint32_t ids[3] = {g_vk.props.vendorID, g_vk.props.deviceID, g_vk.props.driverVersion};
  h = hash_words(h, ids, sizeof ids);
  return hash_words(h, g_vk.props.pipelineCacheUUID, VK_UUID_SIZE);
}

static VkRenderPass pass_for(const uint32_t color[8], uint32_t count, uint32_t depth, uint32_t samples) {
  return pass_for_formats ? pass_for_formats(color, count, depth, samples) : VK_NULL_HANDLE;
}

// Makes the entry for a state whose program and pass are set; null when the table is full or holds it.
static pipeline_entry *new_entry(const pipeline_state &s) {
  // The key covers the program and render pass handles, so a state must be final here; a later
  // change would leave its entry under a key no lookup computes.
  pipe_slot *slot = pipe_probe(pipe_key(s));
  if (!slot || slot->entry) return nullptr;
  pipeline_entry *e = new pipeline_entry();
  e->state = s;
  slot->key = pipe_key(s);
  slot->entry = e;
  return e;
}

static vk_program *cached_program(uint64_t content_key) {
  std::lock_guard<std::mutex> g(progcache_lock);
  prog_slot *s = prog_probe(progcache_tab, content_key);
  // The probe can end on a slot that does not hold this key, so the key is compared before the
  // program is believed.
  return s && s->key == content_key ? s->program : nullptr;
}

void pipecache_init(const progcache_header &header) {
  progcache_header want = header, got;
  want.version = pipecache_version(header.version);
  FILE *f = fopen(k_pipecache, "r+b");
  // A short header or any differing byte discards the whole file: it is reopened with "wb", which
  // empties it, and gets the wanted header.
  if (f && (fread(&got, sizeof got, 1, f) != 1 || memcmp(&got, &want, sizeof got) != 0)) {
    fclose(f);
    f = nullptr;
  }
  if (!f) {
    f = fopen(k_pipecache, "wb");
    if (!f || fwrite(&want, sizeof want, 1, f) != 1) {
      if (f) fclose(f);
      return;
    }
    fflush(f);
    pipecache_f = f;
    return;
  }
  long good_end = (long)sizeof want;
  int made = 0;
  pipecache_record r;
  while (fread(&r, sizeof r, 1, f) == 1 && memcmp(r.tag, "PIP1", 4) == 0 && r.state.color_count <= 8) {
    // Counted before the checks below, so records this run cannot use stay in the file.
    good_end += (long)sizeof r;
    vk_program *p = cached_program(r.content_key);
    if (!p) continue;
    // Exported before the device check, because another machine may be able to make what this one
    // cannot.
    plist_export_add(p, r);
    if (!pipe_state_valid(r.state, r.color, r.depth)) continue;  // this device could not make it
    pipeline_state s = r.state;
    s.program = (uint64_t)p;
    s.render_pass = (uint64_t)pass_for(r.color, s.color_count, r.depth, s.samples);
    if (!s.render_pass) continue;
    pipeline_entry *e = new_entry(s);
    if (!e) continue;
    // Pushed on the program's pending list, which prewarm_pipelines later empties into build jobs.
    e->next = p->pending;
    p->pending = e;
    made++;
  }
  fflush(f);
  // Cuts a half-written tail so that appended records start on a record boundary. With two whole
  // records and 100 stray bytes, the file ends at the header plus 1456 bytes. A record with a
  // wrong tag ends the reading too, and everything from it on is cut.
  if (ftruncate(fileno(f), good_end) != 0) log_printf("[vk] %s: cannot cut it at %ld bytes\n", k_pipecache, good_end);
  // C requires a reposition between reading and writing on one update stream, and new records
  // belong at the end.
  fseek(f, 0, SEEK_END);
  pipecache_f = f;
  if (made) log_printf("[vk] pipeline cache: %d pipelines to build\n", made);
}

void pipecache_store(pipeline_entry *e, const uint32_t color[8], uint32_t depth) {
  const vk_program *p = (const vk_program *)e->state.program;
  if (!pipecache_f || !p || !p->content_key) return;
  pipecache_record r = {};
  memcpy(r.tag, "PIP1", 4);
  r.content_key = p->content_key;
  memcpy(r.color, color, sizeof r.color);
  r.depth = depth;
  r.state = e->state;
  // Both handles mean something only in this process; loading fills them in again from the content
  // key and the target formats.
  r.state.program = r.state.render_pass = 0;
  fwrite(&r, sizeof r, 1, pipecache_f);
  // Flushed per record, so a run that is killed keeps what it has already stored.
  fflush(pipecache_f);
}

int plist_attach(vk_program *p, const plist_record &r) {
  uint32_t color[8];
  memcpy(color, r.color, sizeof color);
  uint32_t depth = r.depth;
  // The list may come from another GPU, so either combined depth-stencil format becomes the one
  // this device uses. Attribute formats are replaced below for the same reason, and both happen
  // before new_entry hashes the state.
  if (depth == VK_FORMAT_D24_UNORM_S8_UINT || depth == VK_FORMAT_D32_SFLOAT_S8_UINT) depth = vk_depth24_stencil8();
  if (!pipe_state_valid(r.state, color, depth)) return 0;
  pipeline_state s = r.state;
  s.program = (uint64_t)p;
  for (uint32_t i = 0; i < 32; i++)
    if (s.attr_mask >> i & 1) s.attr_format[i] = vertex_format((VkFormat)s.attr_format[i]);
  s.render_pass = (uint64_t)pass_for(color, s.color_count, depth, s.samples);
  if (!s.render_pass) return 0;
  pipeline_entry *e = new_entry(s);
  if (!e) return 0;
  int status;
  {
    // Reading the status and joining the pending list happen under the lock prewarm_pipelines uses
    // to take that list, so an entry cannot slip in between. A program already past building gets
    // its entry failed or built directly below.
    std::lock_guard<std::mutex> g(ready_lock);
    status = p->status.load();
    if (status == PROG_BUILDING || status == PROG_CACHED) {
      e->next = p->pending;
      p->pending = e;
    }
  }
  if (status == PROG_FAILED) set_status(e->status, 2);
  if (status == PROG_READY) vk_run_job(build_pipeline, e);
  return 1;
}

static uint64_t record_content_key(const plist_record &r) { return prog_content_key(r.code_hashes, r.vs_key, r.fs_key); }

static bool plist_record_usable(const plist_record &r) {
  return memcmp(r.tag, "PPL1", 4) == 0 && r.state.color_count <= 8;
}

void plist_load() {
  if (getenv("VORN_NO_PIPELIST")) return;
  std::string path;
  const char *env = getenv("VORN_PIPELIST");
  if (env && *env) {
    path = env;
  } else {
    char exe[1101];
    // readlink does not terminate its result, so one byte is kept back for the zero.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    const char *slash = strrchr(exe, '/');
    if (!slash) return;
    path.assign(exe, (size_t)(slash - exe + 1));
    path += "pipelines.list";
  }
  if (path.size() > 1100) return;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return;
  plist_header h;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (fread(&h, sizeof h, 1, f) != 1 || memcmp(h.magic, "VORNPL1", 8) != 0 || h.key_size != 52 ||
      h.state_size != 672 || h.record_size != 840 || h.count > PLIST_MAX) {
    log_printf("[vk] %s: not a pipeline list of this version, not used\n", path.c_str());
    fclose(f);
    return;
  }
  // The count is the file's word: never allocate for more records than the file can hold.
  uint64_t fits = size > (long)sizeof h ? (uint64_t)(size - (long)sizeof h) / sizeof(plist_record) : 0;
  // The smaller of the two counts wins: a 2644-byte file has 2620 bytes after the header, room for
  // 3 records of 840, so a header count of 5 still gives 3.
  uint32_t want = h.count < fits ? h.count : (uint32_t)fits;
  free(plist);
  free(plist_done);
  plist = (plist_record *)calloc(want ? want : 1, sizeof(plist_record));
  plist_done = (uint8_t *)calloc(want ? want : 1, 1);
  // The count actually read replaces the expected one, so a short read leaves no blank records in
  // use.
  plist_n = (uint32_t)fread(plist, sizeof(plist_record), want, f);
  fclose(f);
  int made = 0;
  uint32_t left = 0;
  for (uint32_t i = 0; i < plist_n; i++) {
    if (!plist_record_usable(plist[i])) {
      plist_done[i] = 1;
      continue;
    }
    vk_program *p = cached_program(record_content_key(plist[i]));
    if (p) {
      plist_done[i] = 1;
      made += plist_attach(p, plist[i]);
    } else {
      left++;
    }
  }
  plist_left = left;
  log_printf("[vk] pipeline list %s: %d pipelines, %d new to build now, %d when the prewarm meets their programs\n",
             path.c_str(), (int)plist_n, made, (int)left);
}

void plist_prewarm_match(uint64_t vs_code, uint64_t fs_code, uint64_t vs_size, uint64_t fs_size,
                         const uint64_t code_hashes[2]) {
  if (!plist_left) return;
  bool any = false;
  // Looks for a waiting record first, so programs the list does not name never enter the queue.
  for (uint32_t i = 0; i < plist_n && !any; i++)
    any = !plist_done[i] && plist[i].code_hashes[0] == code_hashes[0] && plist[i].code_hashes[1] == code_hashes[1];
  if (!any) return;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(plist_lock);
      if (!plist_matches) plist_matches = new std::vector<plist_match>;
      if (plist_matches->size() < 256) {
        plist_matches->push_back({{vs_code, fs_code}, {vs_size, fs_size}, {code_hashes[0], code_hashes[1]}});
        return;
      }
    }
    // With 256 matches waiting, the caller sleeps outside the lock until a drain empties the
    // queue. The draining thread must therefore not call this itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void plist_drain_matches() {
  std::vector<plist_match> take;
  {
    std::lock_guard<std::mutex> g(plist_lock);
    if (!plist_matches || plist_matches->empty()) return;
    // The swap empties the queue in one step, so prewarm threads can add matches again while these
    // are worked through.
    take.swap(*plist_matches);
  }
  bool any = false;
  for (const plist_match &m : take)
    for (uint32_t i = 0; i < plist_n; i++) {
      // One match may serve several records: the same code with different translation keys gives
      // different programs.
      if (plist_done[i] || plist[i].code_hashes[0] != m.code_hashes[0] || plist[i].code_hashes[1] != m.code_hashes[1])
        continue;
      plist_done[i] = 1;
      plist_left--;
      any = true;
      // The record's own keys name the program: the one the prewarm made has the empty ones.
      bool fresh;
      vk_program *p = prog_for_list(m.code, m.size, m.code_hashes, plist[i].vs_key, plist[i].fs_key, &fresh);
      plist_attach(p, plist[i]);
      // Only a program just created needs translating, and it is queued after the attach, so the
      // translation starts with this pipeline already known.
      if (fresh) enqueue(translate_q, JOB_TRANSLATE_WORKERS, false, translate_program, p);
    }
  if (any && !plist_left) log_printf("[vk] pipeline list: every program met\n");
}

static bool export_open() {
  if (!plist_ex_tried) {
    // Set before anything can fail, so the environment is read and the file opened at most once.
    plist_ex_tried = true;
    const char *path = getenv("VORN_PIPELIST_EXPORT");
    if (path && *path) {
      plist_ex_path = new std::string(path + std::string(".tmp"));
      plist_ex = fopen(plist_ex_path->c_str(), "wb");
      // The count is written as 0 for now; plist_export_finish goes back and fills it in.
      plist_header h = {{'V', 'O', 'R', 'N', 'P', 'L', '1', 0}, 52, 672, 840, 0};
      if (plist_ex && fwrite(&h, sizeof h, 1, plist_ex) != 1) {
        fclose(plist_ex);
        plist_ex = nullptr;
      }
      plist_ex_seen = new std::unordered_set<uint64_t>;
      plist_ex_seen->reserve(4096);
    }
  }
  return plist_ex != nullptr;
}

static void export_record(const plist_record &r) {
  // The hash covers every byte, so records must be zero-filled before their fields are set, or
  // equal ones would look different.
  uint64_t h = hash_words(0xcbf29ce484222325ull, &r, sizeof r);
  if (!plist_ex_seen->insert(h).second) return;
  if (fwrite(&r, sizeof r, 1, plist_ex) == 1) plist_ex_n++;
}

void plist_export_add(const vk_program *p, const pipecache_record &c) {
  if (!export_open() || !p) return;
  plist_record r = {};
  memcpy(r.tag, "PPL1", 4);
  r.code_hashes[0] = p->code_hashes[0];
  r.code_hashes[1] = p->code_hashes[1];
  r.vs_key = p->vs_key;
  r.fs_key = p->fs_key;
  memcpy(r.color, c.color, sizeof r.color);
  r.depth = c.depth;
  r.state = c.state;
  r.state.program = r.state.render_pass = 0;
  export_record(r);
}

// The list is written to a temporary file and renamed once whole, so a cut-off run leaves none.
void plist_export_finish() {
  if (!export_open()) return;
  // Adds the loaded list's records as well, so exporting again keeps pipelines this run never met;
  // duplicates drop out in export_record.
  for (uint32_t i = 0; i < plist_n; i++)
    if (memcmp(plist[i].tag, "PPL1", 4) == 0) export_record(plist[i]);
  plist_header h = {{'V', 'O', 'R', 'N', 'P', 'L', '1', 0}, 52, 672, 840, plist_ex_n};
  bool ok = fseek(plist_ex, 0, SEEK_SET) == 0 && fwrite(&h, sizeof h, 1, plist_ex) == 1;
  // fclose comes first in the expression so that it runs even after an earlier failure, and its
  // own result counts because buffered data may only fail to be written here.
  ok = fclose(plist_ex) == 0 && ok;
  plist_ex = nullptr;
  // Takes the four characters of ".tmp" off again: "a/x.list.tmp" becomes "a/x.list".
  std::string final_path = plist_ex_path->substr(0, plist_ex_path->size() - 4);
  if (ok && rename(plist_ex_path->c_str(), final_path.c_str()) == 0)
    log_printf("[vk] pipeline list exported: %s (%d pipelines)\n", final_path.c_str(), (int)plist_ex_n);
  else
    unlink(plist_ex_path->c_str());
}
