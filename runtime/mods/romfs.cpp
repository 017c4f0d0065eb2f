// The layered romfs: the game's romfs folder with the enabled mods' romfs folders laid over it, as one
// standard RomFS image. Only the header and the tables live in memory; file bytes come from the host
// files on demand, through a small cache of open descriptors.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "mods/mods.h"
#include "mods/mods_walk.h"
#include "mods/romfs_progress.h"
#include "shell/log.h"

namespace {

struct rdir;

struct rfile {
  std::string name, host, base, path;  // base: the game's own file, once a mod replaced or merged it
  uint64_t size = 0, data = 0;
  uint32_t entry = 0;
  rdir *parent = nullptr;
  rfile *next = nullptr;  // the next file of its folder, once laid out
  int check = 0;  // 0 not checked, 1 the mod's archive is partial, 2 it is not
  mutable std::atomic<int> hint{-1};  // the descriptor-cache slot it was last given
};

struct rdir {
  std::string name;
  rdir *parent = nullptr, *next = nullptr;
  std::vector<rdir *> dirs;
  std::vector<rfile *> files;
  uint32_t entry = 0;
  std::unordered_map<std::string, size_t> dir_index, file_index;  // lower-cased names, made on first lookup
  bool indexed = false;
};

// What the readers see, published once it is complete.
struct image {
  uint8_t header[0x200];
  std::vector<uint8_t> tables;
  uint64_t tables_at, size;
  std::vector<rfile *> files;  // in data order
};

std::atomic<const image *> g_image{nullptr};
std::atomic<int> g_phase{0}, g_done{0}, g_total{0};

const int k_max_depth = 32, k_max_layers = 64, k_slots = 64, k_check_threads = 16;

std::string lower(const std::string &s) {
  std::string r = s;
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c += 32;
  return r;
}

bool ends_arc(const std::string &name) { return name.size() >= 5 && mods_casecmp(name.c_str() + name.size() - 4, ".arc") == 0; }

void index(rdir *d) {
  if (d->indexed) return;
  for (size_t i = 0; i < d->dirs.size(); i++) d->dir_index.emplace(lower(d->dirs[i]->name), i);
  for (size_t i = 0; i < d->files.size(); i++) d->file_index.emplace(lower(d->files[i]->name), i);
  d->indexed = true;
}

rfile *find_file(rdir *d, const std::string &name) {
  index(d);
  auto it = d->file_index.find(lower(name));
  return it == d->file_index.end() ? nullptr : d->files[it->second];
}

rdir *find_dir(rdir *d, const std::string &name) {
  index(d);
  auto it = d->dir_index.find(lower(name));
  return it == d->dir_index.end() ? nullptr : d->dirs[it->second];
}

rdir *add_dir(rdir *d, const std::string &name) {
  rdir *n = new rdir;
  n->name = name;
  n->parent = d;
  if (d->indexed) d->dir_index.emplace(lower(name), d->dirs.size());
  d->dirs.push_back(n);
  return n;
}

rfile *add_file(rdir *d, const std::string &name, const std::string &host, uint64_t size) {
  rfile *f = new rfile;
  f->name = name;
  f->host = host;
  f->size = size;
  f->parent = d;
  if (d->indexed) d->file_index.emplace(lower(name), d->files.size());
  d->files.push_back(f);
  return f;
}

// ---- Scanning a folder into a tree ----

struct scan {
  std::vector<rdir *> at;
  int files = 0;
  bool count_progress;
};

void scan_file(void *ctx, const char *name, const char *host, uint64_t size) {
  scan *s = (scan *)ctx;
  add_file(s->at.back(), name, host, size);
  s->files++;
  if (s->count_progress) g_done.fetch_add(1, std::memory_order_relaxed);
}
bool scan_enter(void *ctx, const char *name, const char *) {
  scan *s = (scan *)ctx;
  s->at.push_back(add_dir(s->at.back(), name));
  return true;
}
void scan_leave(void *ctx) { ((scan *)ctx)->at.pop_back(); }

rdir *scan_tree(const char *root, bool layer, int *files) {
  rdir *top = new rdir;
  scan s{{top}, 0, layer};
  walk_ops ops{&s, scan_file, scan_enter, scan_leave};
  if (!mods_walk(root, k_max_depth, layer, &ops)) {
    delete top;
    return nullptr;
  }
  if (files) *files = s.files;
  return top;
}

// ---- Laying a mod over the game tree ----

struct check_item {
  std::string game;
  rfile *mod;
};

void gather_checks(rdir *layer, rdir *game, std::vector<check_item> *out) {
  for (rfile *f : layer->files) {
    if (!ends_arc(f->name)) continue;
    rfile *g = find_file(game, f->name);
    if (g && g->base.empty()) out->push_back({g->host, f});
  }
  for (rdir *d : layer->dirs)
    if (rdir *g = find_dir(game, d->name)) gather_checks(d, g, out);
}

void run_checks(std::vector<check_item> &items) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < items.size();) {
      items[i].mod->check = arc_partial(items[i].game.c_str(), items[i].mod->host.c_str()) ? 1 : 2;
      g_done.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> threads;
  if (items.size() >= 32)
    for (int i = 0; i < k_check_threads; i++) {
      try {
        threads.emplace_back(work);
      } catch (...) {
        break;  // as many as can be created
      }
    }
  work();
  for (std::thread &t : threads) t.join();
}

struct layer_counts {
  int checked = 0, merged = 0;
};

void replace(rfile *g, const rfile *m) {
  if (g->base.empty()) g->base = g->host;
  g->host = m->host;
  g->size = m->size;
}

bool merge_archive(rfile *g, const rfile *m, const std::string &base, layer_counts *n) {
  char out[128];
  struct stat st;
  if (!arc_merge(base.c_str(), g->host.c_str(), m->host.c_str(), out, sizeof out) || stat(out, &st) != 0) return false;
  n->merged++;
  if (g->base.empty()) g->base = g->host;
  g->host = out;
  g->size = (uint64_t)st.st_size;
  return true;
}

int merge_layer(rdir *layer, rdir *game, layer_counts *n) {
  int processed = 0;
  for (rfile *m : layer->files) {
    processed++;
    if (m->check == 0) g_done.fetch_add(1, std::memory_order_relaxed);
    rfile *g = find_file(game, m->name);
    if (!g) {
      add_file(game, m->name, m->host, m->size);
      continue;
    }
    if (ends_arc(m->name)) {
      if (!g->base.empty()) {
        if (merge_archive(g, m, g->base, n)) continue;
      } else {
        n->checked++;
        bool partial = m->check == 1 || (m->check == 0 && arc_partial(g->host.c_str(), m->host.c_str()));
        if (partial && merge_archive(g, m, g->host, n)) continue;
      }
    }
    replace(g, m);
  }
  for (rdir *d : layer->dirs) {
    rdir *g = find_dir(game, d->name);
    if (!g) g = add_dir(game, d->name);
    processed += merge_layer(d, g, n);
  }
  return processed;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ---- Layout ----

uint32_t buckets_for(uint32_t n) {
  if (n < 3) return 3;
  if (n < 19) return n | 1;
  for (uint32_t c = n;; c++)
    if (c % 2 && c % 3 && c % 5 && c % 7 && c % 11 && c % 13 && c % 17) return c;
}

uint32_t name_hash(uint32_t parent, const std::string &name) {
  uint32_t h = parent ^ 0x75BCD15u;
  for (unsigned char c : name) h = ((h >> 5) | (h << 27)) ^ c;
  return h;
}

uint32_t padded(size_t n) { return (uint32_t)((n + 3) & ~(size_t)3); }

void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
void put64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }

void sort_tree(rdir *d) {
  std::sort(d->dirs.begin(), d->dirs.end(), [](rdir *a, rdir *b) { return a->name < b->name; });
  std::sort(d->files.begin(), d->files.end(), [](rfile *a, rfile *b) { return a->name < b->name; });
  for (rdir *c : d->dirs) sort_tree(c);
}

void flatten(rdir *d, std::vector<rdir *> *dirs, std::vector<rfile *> *files) {
  for (size_t i = 0; i < d->files.size(); i++) {
    d->files[i]->next = i + 1 < d->files.size() ? d->files[i + 1] : nullptr;
    files->push_back(d->files[i]);
  }
  for (size_t i = 0; i < d->dirs.size(); i++) {
    d->dirs[i]->next = i + 1 < d->dirs.size() ? d->dirs[i + 1] : nullptr;
    dirs->push_back(d->dirs[i]);
  }
  for (rdir *c : d->dirs) flatten(c, dirs, files);
}

std::string folder_path(const rdir *d) {
  if (!d->parent) return "";
  std::string up = folder_path(d->parent);
  return up.empty() ? d->name : up + "/" + d->name;
}

image *lay_out(rdir *root, bool mods, double mods_time) {
  sort_tree(root);
  std::vector<rdir *> dirs{root};
  std::vector<rfile *> files;
  flatten(root, &dirs, &files);
  uint32_t dir_bytes = 0, file_bytes = 0;
  for (rdir *d : dirs) {
    d->entry = dir_bytes;
    dir_bytes += 24 + padded(d->name.size());
  }
  uint64_t data_end = 0;
  for (rfile *f : files) {
    f->entry = file_bytes;
    file_bytes += 32 + padded(f->name.size());
    f->data = (data_end + 15) & ~15ull;
    data_end = f->data + f->size;
    std::string up = folder_path(f->parent);
    f->path = up.empty() ? f->name : up + "/" + f->name;
  }
  uint32_t nd = buckets_for((uint32_t)dirs.size()), nf = buckets_for((uint32_t)files.size());
  image *im = new image;
  memset(im->header, 0, sizeof im->header);
  im->tables_at = (0x200 + data_end + 3) & ~3ull;
  uint64_t dir_hash = 0, dir_table = dir_hash + 4ull * nd, file_hash = dir_table + dir_bytes,
           file_table = file_hash + 4ull * nf, end = file_table + file_bytes;
  im->tables.assign(end, 0);
  uint8_t *t = im->tables.data();
  memset(t + dir_hash, 0xFF, 4ull * nd);
  memset(t + file_hash, 0xFF, 4ull * nf);
  const uint32_t none = 0xFFFFFFFFu;
  for (rdir *d : dirs) {
    uint8_t *e = t + dir_table + d->entry;
    uint32_t parent = d->parent ? d->parent->entry : 0;
    put32(e, parent);
    put32(e + 4, d->next ? d->next->entry : none);
    put32(e + 8, d->dirs.empty() ? none : d->dirs[0]->entry);
    put32(e + 12, d->files.empty() ? none : d->files[0]->entry);
    uint8_t *bucket = t + dir_hash + 4ull * (name_hash(parent, d->name) % nd);
    memcpy(e + 16, bucket, 4);
    put32(bucket, d->entry);
    put32(e + 20, (uint32_t)d->name.size());
    memcpy(e + 24, d->name.data(), d->name.size());
  }
  for (rfile *f : files) {
    uint8_t *e = t + file_table + f->entry;
    put32(e, f->parent->entry);
    put32(e + 4, f->next ? f->next->entry : none);
    put64(e + 8, f->data);
    put64(e + 16, f->size);
    uint8_t *bucket = t + file_hash + 4ull * (name_hash(f->parent->entry, f->name) % nf);
    memcpy(e + 24, bucket, 4);
    put32(bucket, f->entry);
    put32(e + 28, (uint32_t)f->name.size());
    memcpy(e + 32, f->name.data(), f->name.size());
  }
  uint64_t fields[10] = {80,
                         im->tables_at + dir_hash,
                         4ull * nd,
                         im->tables_at + dir_table,
                         dir_bytes,
                         im->tables_at + file_hash,
                         4ull * nf,
                         im->tables_at + file_table,
                         file_bytes,
                         0x200};
  memcpy(im->header, fields, sizeof fields);
  im->size = im->tables_at + end;
  im->files = std::move(files);
  char took[64] = "";
  if (mods) snprintf(took, sizeof took, " (the mods took %.1f s)", mods_time);
  log_printf("[romfs] %d files, %d folders, image %.1f GB%s\n", (int)im->files.size(), (int)dirs.size(),
             (double)im->size / 1e9, took);
  return im;
}

// ---- The descriptor cache ----
// A hit takes no lock: the reader counts itself on the slot its file was last given, then checks that
// the slot still serves that file. A slot is taken for another file under the mutex only after its file
// was cleared and no reader counted (both sides sequentially consistent, so one always sees the other);
// the descriptor is therefore never closed while a read goes through it. Opening and closing happen
// outside the mutex.

struct slot {
  std::atomic<const rfile *> file{nullptr};
  std::atomic<int> fd{-1};
  std::atomic<uint64_t> last{0};
  std::atomic<int> readers{0};
};

slot g_slots[k_slots];
std::atomic<uint64_t> g_uses{0};
std::mutex g_cache_lock;
std::atomic<bool> g_hold_lock{false};  // the benchmark's other way: the lock held across the read

// The use clock moves on at each claim only; a hit stamps its slot with the clock's value, so the slots
// used since the last miss are all newer than the rest (hits touch no shared line but their slot's).
void touch(slot &s) {
  uint64_t now = g_uses.load(std::memory_order_relaxed);
  if (s.last.load(std::memory_order_relaxed) != now) s.last.store(now, std::memory_order_relaxed);
}

// The slot that serves f with this reader counted on it, or -1.
int counted_on(const rfile *f, int i) {
  if (i < 0) return -1;
  slot &s = g_slots[i];
  s.readers.fetch_add(1);
  if (s.file.load() == f) return i;
  s.readers.fetch_sub(1);
  return -1;
}

// Under the mutex: gives the least recently used slot nobody reads through to f with `fd`, counts this
// reader on it, and returns the descriptor it held before (to be closed), or -1 when every slot is busy.
int claim(const rfile *f, int fd, int *index) {
  for (;;) {
    int best = -1;
    for (int i = 0; i < k_slots; i++)
      if (g_slots[i].readers.load() == 0 &&
          (best < 0 || g_slots[i].last.load(std::memory_order_relaxed) < g_slots[best].last.load(std::memory_order_relaxed)))
        best = i;
    if (best < 0) return -2;
    slot &s = g_slots[best];
    const rfile *old = s.file.exchange(nullptr);
    if (s.readers.load() != 0) {  // a reader of the old file counted itself meanwhile: it keeps the slot
      s.file.store(old);
      continue;
    }
    g_uses.fetch_add(1, std::memory_order_relaxed);
    int was = s.fd.exchange(fd);
    s.readers.fetch_add(1);  // an add, not a store: a reader that backs off just now subtracts its own
    touch(s);
    s.file.store(f);
    f->hint.store(best, std::memory_order_relaxed);
    *index = best;
    return was;
  }
}

int open_host(const rfile *f) {
  int fd = open(f->host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) log_printf("[romfs] cannot open %s\n", f->host.c_str());
  return fd;
}

// A slot serving f with this reader counted on it.
int slot_for(const rfile *f) {
  int i = counted_on(f, f->hint.load(std::memory_order_relaxed));
  if (i >= 0) {
    touch(g_slots[i]);
    return i;
  }
  int fd = open_host(f);
  for (;;) {
    int was;
    {
      std::lock_guard<std::mutex> l(g_cache_lock);
      for (int k = 0; k < k_slots && i < 0; k++) i = counted_on(f, k);  // another thread opened it meanwhile
      if (i >= 0) {
        touch(g_slots[i]);
        was = fd;
      } else {
        was = claim(f, fd, &i);
      }
    }
    if (i >= 0) {
      if (was >= 0) close(was);
      return i;
    }
    std::this_thread::yield();  // all 64 are being read through
  }
}

void pread_all(int fd, uint8_t *dst, uint64_t at, uint64_t n) {
  uint64_t got = 0;
  while (fd >= 0 && got < n) {
    ssize_t more = pread(fd, dst + got, n - got, (off_t)(at + got));
    if (more <= 0) break;
    got += (uint64_t)more;
  }
  if (got < n) memset(dst + got, 0, n - got);  // errors and shorter files read as zeros
}

void read_file(const rfile *f, uint8_t *dst, uint64_t at, uint64_t n) {
  if (g_hold_lock.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> l(g_cache_lock);
    int i = -1;
    for (int k = 0; k < k_slots && i < 0; k++) i = counted_on(f, k);
    if (i >= 0) {
      touch(g_slots[i]);
    } else {
      int fd = open_host(f), was = claim(f, fd, &i);
      if (was >= 0) close(was);
      if (i < 0) {  // no slot free (readers of the other way still running): read it on its own
        pread_all(fd, dst, at, n);
        if (fd >= 0) close(fd);
        return;
      }
    }
    pread_all(g_slots[i].fd.load(), dst, at, n);
    g_slots[i].readers.fetch_sub(1);
    return;
  }
  int i = slot_for(f);
  pread_all(g_slots[i].fd.load(), dst, at, n);
  g_slots[i].readers.fetch_sub(1);
}

const image *built() { return g_image.load(std::memory_order_acquire); }

// The last file whose data starts at or below `at` (relative to the data area), or -1.
long file_below(const image *im, uint64_t at) {
  auto it = std::upper_bound(im->files.begin(), im->files.end(), at, [](uint64_t a, const rfile *f) { return a < f->data; });
  return (long)(it - im->files.begin()) - 1;
}

}  // namespace

bool romfs_open(const char *game_romfs, char **layers, int count) {
  rdir *game = scan_tree(game_romfs, false, nullptr);
  if (!game) {
    log_printf("[romfs] cannot read %s\n", game_romfs);
    return false;
  }
  bool exact = false;
  for (rdir *d : game->dirs) exact |= d->name == "nativeNX";
  for (rdir *d : game->dirs)
    if (!exact && mods_casecmp(d->name.c_str(), "nativeNX") == 0) {
      log_printf("[romfs] the game files' %s folder is used as nativeNX\n", d->name.c_str());
      d->name = "nativeNX";
      game->indexed = false;
      game->dir_index.clear();
      game->file_index.clear();
      break;
    }
  count = std::min(std::max(count, 0), k_max_layers);
  std::vector<rdir *> trees((size_t)count, nullptr);
  std::vector<int> nfiles((size_t)count, 0);
  std::vector<double> took((size_t)count, 0);
  double mods_time = 0;
  if (count > 0) {
    auto start = std::chrono::steady_clock::now();
    g_done = 0;
    g_total = 0;
    g_phase = 1;
    for (int i = 0; i < count; i++) {
      log_printf("[romfs] mod %s: reading its files\n", layers[i]);
      auto t = std::chrono::steady_clock::now();
      trees[(size_t)i] = scan_tree(layers[i], true, &nfiles[(size_t)i]);
      took[(size_t)i] = seconds_since(t);
    }
    g_total = g_done.load();
    g_done = 0;
    g_phase = 2;
    for (int i = 0; i < count; i++) {
      if (!trees[(size_t)i]) continue;
      log_printf("[romfs] mod %s: %d files found in %.1f s, applying them\n", layers[i], nfiles[(size_t)i], took[(size_t)i]);
      auto t = std::chrono::steady_clock::now();
      layer_counts n;
      std::vector<check_item> checks;
      gather_checks(trees[(size_t)i], game, &checks);
      run_checks(checks);
      int processed = merge_layer(trees[(size_t)i], game, &n);
      log_printf("[romfs] mod %s: %d files in %.1f s (%d archive(s) checked against the game's, %d merged)\n", layers[i],
                 processed, seconds_since(t), n.checked, n.merged);
    }
    g_phase = 0;
    mods_time = seconds_since(start);
  }
  image *im = lay_out(game, count > 0, mods_time);
  g_image.store(im, std::memory_order_release);
  return true;
}

uint64_t romfs_size() {
  const image *im = built();
  return im ? im->size : 0;
}

uint64_t romfs_read(void *dst, uint64_t offset, uint64_t size) {
  const image *im = built();
  if (!im || offset >= im->size) return 0;
  size = std::min(size, im->size - offset);  // no sum near 2^64 wraps: the size is clamped first
  uint8_t *out = (uint8_t *)dst;
  for (uint64_t done = 0; done < size;) {
    uint64_t at = offset + done, left = size - done, n;
    if (at < 0x200) {
      n = std::min(left, 0x200 - at);
      memcpy(out + done, im->header + at, n);
    } else if (at >= im->tables_at) {
      n = left;
      memcpy(out + done, im->tables.data() + (at - im->tables_at), n);
    } else {
      uint64_t rel = at - 0x200, area_end = im->tables_at - 0x200;
      n = std::min(left, im->tables_at - at);
      long i = file_below(im, rel);
      const rfile *f = i >= 0 ? im->files[(size_t)i] : nullptr;
      if (f && rel < f->data + f->size) {
        n = std::min(n, f->data + f->size - rel);
        read_file(f, out + done, rel - f->data, n);
      } else {
        uint64_t next = (size_t)(i + 1) < im->files.size() ? im->files[(size_t)(i + 1)]->data : area_end;
        n = std::min(n, next - rel);
        memset(out + done, 0, n);
      }
    }
    done += n;
  }
  return size;
}

const char *romfs_file_at(uint64_t offset) {
  const image *im = built();
  if (!im || offset < 0x200 || offset >= im->tables_at) return nullptr;
  long i = file_below(im, offset - 0x200);
  if (i < 0) return nullptr;
  const rfile *f = im->files[(size_t)i];
  return offset - 0x200 < f->data + f->size ? f->path.c_str() : nullptr;
}

const char *romfs_host_path(const char *path) {
  const image *im = built();
  if (!im || !path) return nullptr;
  while (*path == '/') path++;
  for (const rfile *f : im->files)
    if (mods_casecmp(f->path.c_str(), path) == 0) return f->host.c_str();
  return nullptr;
}

bool romfs_mods_progress(uint32_t *done, uint32_t *total) {
  int phase = g_phase.load();
  if (done) *done = (uint32_t)g_done.load();
  if (total) *total = phase == 2 ? (uint32_t)g_total.load() : 0;
  return phase != 0;
}

void romfs_hold_lock_across_reads(bool hold) { g_hold_lock = hold; }
