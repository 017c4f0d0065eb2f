// Module patches: IPS, IPS32 and text patches (.pchtxt) from the enabled mods' exefs folders, chosen by
// the module's build id. Data patches are written at once; patches of main's and sdk's code wait for the
// deferred code patcher. Places that two mods patch differently are reported.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "mods/mods.h"
#include "mods/mods_patch.h"
#include "mods/mods_walk.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

struct record {
  uint32_t offset, length, seq;
  const char *mod;
  std::vector<uint8_t> bytes;
};

std::vector<record> g_records;  // of the module being patched; reserved from 256
uint32_t g_seq;

bool ends_with(const char *name, const char *ext) {
  size_t n = strlen(name), e = strlen(ext);
  return n >= e && mods_casecmp(name + n - e, ext) == 0;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = tolower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Whether hex digits (at least 16, at most 64 compared) spell the start of the build id.
bool id_matches(const char *digits, size_t count, const char *id_hex) {
  if (count < 16) return false;
  for (size_t i = 0; i < count && i < 64; i++)
    if (tolower((unsigned char)digits[i]) != tolower((unsigned char)id_hex[i])) return false;
  return true;
}

size_t hex_run(const char *s) {
  size_t n = 0;
  while (hex_value((unsigned char)s[n]) >= 0) n++;
  return n;
}

// A patch file, up to a size no module's patch needs; a FIFO, a device or a larger file is refused with
// one line (a missing or unreadable one silently).
const uint64_t k_patch_file_max = 64ull << 20;
bool read_patch(const char *mod, const std::string &folder, const std::string &name, std::string *bytes) {
  int code = plat_read_file((folder + "/" + name).c_str(), k_patch_file_max, bytes);
  if (code == PLAT_READ_NOT_REGULAR || code == PLAT_READ_TOO_LARGE)
    log_printf("[mods] %s: %s is %s: skipped\n", mod, name.c_str(),
               code == PLAT_READ_TOO_LARGE ? "larger than 64 MiB" : "not a regular file");
  return code == PLAT_READ_OK;
}

uint32_t be(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// A file offset (the 0x100-byte header first) as an image offset, or false when it is below the image.
void apply_file_offset(patch_job *job, uint64_t file_offset, const uint8_t *bytes, uint64_t length) {
  if (file_offset < 0x100) {
    job->outside++;
    return;
  }
  mods_apply(job, file_offset - 0x100, bytes, length);
}

}  // namespace

void mods_apply(patch_job *job, uint64_t offset, const uint8_t *bytes, uint64_t length) {
  if (length == 0) return;
  guest_module *m = job->module;
  if (offset + length > m->image_size) {  // 64 bits: no offset near 2^32 wraps past the check
    job->outside++;
    return;
  }
  if (g_records.capacity() == 0) g_records.reserve(256);
  g_records.push_back({(uint32_t)offset, (uint32_t)length, g_seq++, job->mod, std::vector<uint8_t>(bytes, bytes + length)});
  bool translated = strcmp(m->name, "main") == 0 || strcmp(m->name, "sdk") == 0;
  if (translated && offset + length > m->text_offset && offset < (uint64_t)m->text_offset + m->text_size) {
    mods_queue_code(m, (uint32_t)offset, (uint32_t)length, bytes, job->mod, job->file);
    job->code++;
    return;
  }
  memcpy(kmem(m->base + (uint32_t)offset), bytes, length);
  job->data++;
}

void mods_parse_ips(patch_job *job, const uint8_t *b, size_t n) {
  int width;
  const char *end;
  if (n >= 5 && memcmp(b, "PATCH", 5) == 0) {
    width = 3;
    end = "EOF";
  } else if (n >= 5 && memcmp(b, "IPS32", 5) == 0) {
    width = 4;
    end = "EEOF";
  } else {
    job->outside++;
    return;
  }
  size_t end_len = strlen(end);
  for (size_t at = 5; at < n;) {
    if (n - at >= end_len && memcmp(b + at, end, end_len) == 0) return;
    if (n - at < (size_t)width + 2) return;  // a record that does not fit ends the parse
    uint64_t offset = be(b + at, width);
    uint32_t size = be(b + at + width, 2);
    at += (size_t)width + 2;
    if (size) {
      if (n - at < size) return;
      apply_file_offset(job, offset, b + at, size);
      at += size;
    } else {
      if (n - at < 3) return;
      uint32_t count = be(b + at, 2);
      std::vector<uint8_t> run(count, b[at + 2]);
      at += 3;
      if (count) apply_file_offset(job, offset, run.data(), count);
    }
  }
}

void mods_parse_pchtxt(patch_job *job, const char *text, size_t n, const char *id_hex) {
  bool matched = false, enabled = false, little = false;
  int64_t shift = 0;
  char line[4096];
  for (size_t at = 0; at < n;) {
    size_t len = 0;  // 4,095 bytes at a time, up to each line end
    while (len < sizeof line - 1 && at < n) {
      char c = text[at++];
      line[len++] = c;
      if (c == '\n') break;
    }
    line[len] = 0;
    char *s = line;
    while (*s == ' ' || *s == '\t') s++;
    if (char *c = strstr(s, "//")) *c = 0;  // even inside quotes
    s[strcspn(s, "\r\n")] = 0;
    if (!*s) continue;
    if (*s == '@') {
      if (strncasecmp(s, "@nsobid-", 8) == 0) {
        size_t digits = hex_run(s + 8);
        matched = id_matches(s + 8, digits, id_hex);
      } else if (strncasecmp(s, "@flag", 5) == 0) {
        char *p = s + 5;
        while (*p == ' ' || *p == '\t') p++;
        char *name = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        size_t name_len = (size_t)(p - name);
        while (*p == ' ' || *p == '\t') p++;
        if (name_len == 12 && strncasecmp(name, "offset_shift", 12) == 0 && *p) shift = strtoll(p, nullptr, 0);
      } else if (strncasecmp(s, "@little-endian", 14) == 0) {
        little = true;
      } else if (strncasecmp(s, "@big-endian", 11) == 0) {
        little = false;
      } else if (strncasecmp(s, "@enabled", 8) == 0) {
        enabled = true;
      } else if (strncasecmp(s, "@disabled", 9) == 0) {
        enabled = false;
      } else if (strncasecmp(s, "@stop", 5) == 0) {
        return;
      }
      continue;
    }
    if (!matched || !enabled) continue;
    char *p = s;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value((unsigned char)p[2]) >= 0) p += 2;
    size_t digits = hex_run(p);
    if (!digits || (p[digits] != ' ' && p[digits] != '\t')) continue;
    uint64_t offset = 0;
    for (size_t i = 0; i < digits; i++) offset = offset << 4 | (uint64_t)hex_value((unsigned char)p[i]);
    if (digits > 16) continue;  // no offset of a module has that many digits
    p += digits;
    while (*p == ' ' || *p == '\t') p++;
    std::vector<uint8_t> bytes;
    if (*p == '"') {
      for (p++; *p && *p != '"' && bytes.size() < 2048; p++) {
        char c = *p;
        if (c == '\\' && p[1]) {
          c = *++p;
          c = c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
        }
        bytes.push_back((uint8_t)c);
      }
    } else {
      while (bytes.size() < 2048 && hex_value((unsigned char)p[0]) >= 0 && hex_value((unsigned char)p[1]) >= 0) {
        bytes.push_back((uint8_t)(hex_value((unsigned char)p[0]) << 4 | hex_value((unsigned char)p[1])));
        p += 2;
      }
      if (little && bytes.size() >= 2) std::reverse(bytes.begin(), bytes.end());
    }
    __int128 target = (__int128)offset + shift;  // no sum wraps: the target is checked whole
    if (target <= 0xFF || target > (__int128)UINT64_MAX) {
      if (!bytes.empty()) job->outside++;
      continue;
    }
    mods_apply(job, (uint64_t)target - 0x100, bytes.data(), bytes.size());
  }
}

// Identical patches of one mod at one place are walked as one group and counted by their number, so a
// mod that repeats a record thousands of times costs one comparison; the walk over distinct patches
// stops after a fixed number of comparisons (said once), so no patch file can stall the start.
void mods_report_overlaps(const guest_module *m) {
  // By offset; at one offset the mods in load order (their sequence numbers never interleave), and
  // within a mod the same bytes next to each other.
  std::sort(g_records.begin(), g_records.end(), [](const record &a, const record &b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    if (strcmp(a.mod, b.mod) != 0) return a.seq < b.seq;
    if (a.length != b.length) return a.length < b.length;
    if (int c = memcmp(a.bytes.data(), b.bytes.data(), a.length)) return c < 0;
    return a.seq < b.seq;
  });
  struct group {
    const record *r;
    uint64_t n;
  };
  std::vector<group> groups;
  for (const record &r : g_records) {
    const record *last = groups.empty() ? nullptr : groups.back().r;
    if (last && last->offset == r.offset && last->length == r.length && strcmp(last->mod, r.mod) == 0 &&
        memcmp(last->bytes.data(), r.bytes.data(), r.length) == 0)
      groups.back().n++;
    else
      groups.push_back({&r, 1});
  }
  struct pair {
    const char *earlier, *later;
    uint64_t count;
    uint32_t examples[3];
  };
  std::vector<pair> pairs;
  const uint64_t k_comparisons = 1ull << 24;
  uint64_t compared = 0;
  for (size_t i = 0; i < groups.size() && compared < k_comparisons; i++) {
    const record &a = *groups[i].r;
    uint64_t a_end = (uint64_t)a.offset + a.length;
    for (size_t j = i + 1; j < groups.size() && groups[j].r->offset < a_end; j++) {
      if (++compared > k_comparisons) break;
      const record &b = *groups[j].r;
      if (strcmp(a.mod, b.mod) == 0) continue;
      uint64_t lo = b.offset, hi = std::min(a_end, (uint64_t)b.offset + b.length);
      if (memcmp(&a.bytes[lo - a.offset], &b.bytes[0], hi - lo) == 0) continue;
      const char *earlier = a.seq < b.seq ? a.mod : b.mod, *later = a.seq < b.seq ? b.mod : a.mod;
      pair *p = nullptr;
      for (pair &q : pairs)
        if (strcmp(q.earlier, earlier) == 0 && strcmp(q.later, later) == 0) p = &q;
      if (!p && pairs.size() < 32) {
        pairs.push_back({earlier, later, 0, {}});
        p = &pairs.back();
      }
      if (!p) continue;
      uint64_t places = groups[i].n * groups[j].n;
      for (uint64_t k = p->count; k < 3 && k < p->count + places; k++) p->examples[k] = b.offset;
      p->count += places;
    }
  }
  if (compared > k_comparisons)
    log_printf("[mods] %s: too many overlapping patches to compare them all: the places below are those of the first "
               "%llu comparisons\n",
               m->name, (unsigned long long)k_comparisons);
  for (const pair &p : pairs) {
    std::string places;
    for (uint64_t k = 0; k < p.count && k < 3; k++) {
      char one[96];
      snprintf(one, sizeof one, "%s%s+%x", k ? ", " : "", m->name, p.examples[k]);
      places += one;
    }
    if (p.count > 3) places += ", ...";
    log_printf("[mods] %s changes %llu place(s) of %s that %s changes too (%s): %s's changes are used there (it loads "
               "later). Fine if it was made to go with %s; if not, one of the two may not work right\n",
               p.later, (unsigned long long)p.count, m->name, p.earlier, places.c_str(), p.later, p.earlier);
  }
  g_records.clear();
  g_records.shrink_to_fit();
}

void mods_patch_module(guest_module *m, const uint8_t *build_id) {
  char id_hex[65];
  for (int i = 0; i < 32; i++) snprintf(id_hex + 2 * i, 3, "%02X", build_id[i]);
  for (int i = 0; i < mods_enabled_count(); i++) {
    const char *mod = mods_enabled_name(i);
    std::string folder = std::string(mods_dir()) + "/" + mod;
    char exefs[PATH_MAX + 16];
    if (!mods_find_dir(folder.c_str(), "exefs", 3, exefs, sizeof exefs)) continue;
    DIR *d = opendir(exefs);
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
      if (strchr(e->d_name, '.')) names.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : names) {
      bool ips = ends_with(name.c_str(), ".ips"), text = ends_with(name.c_str(), ".pchtxt");
      if (!ips && !text) continue;
      if (ips && !id_matches(name.c_str(), hex_run(name.c_str()), id_hex)) continue;
      std::string bytes;
      if (!read_patch(mod, exefs, name, &bytes)) continue;
      patch_job job = {m, mod, name.c_str(), 0, 0, 0};
      if (ips) mods_parse_ips(&job, (const uint8_t *)bytes.data(), bytes.size());
      else mods_parse_pchtxt(&job, bytes.data(), bytes.size(), id_hex);
      if (!job.data && !job.code && !job.outside) continue;
      char code[96] = "", outside[64] = "";
      if (job.code) snprintf(code, sizeof code, ", %d code patch(es) (applied once the game's code is set up)", job.code);
      if (job.outside) snprintf(outside, sizeof outside, ", %d outside the module (ignored)", job.outside);
      log_printf("[mods] %s: %s for %s: %d data patch(es) applied%s%s\n", mod, name.c_str(), m->name, job.data, code, outside);
    }
  }
  mods_report_overlaps(m);
}
