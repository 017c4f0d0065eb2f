// libFuzzer target for the file system's outside input on the in-memory double of the host-file layer.
// Byte 0 even: the bonus merge, with the donor's and the target's fields, content bytes and sizes taken
// from the input; the target must end as it was or exactly merged. Byte 0 odd: a save mount's recovery
// over a tree of leftovers (staged files, commit copies, folders) described by the input; afterwards no
// leftover remains unless its copy could not be applied, and every applied copy's bytes are the file's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "../os/fs/fs_double.h"
#include "fuzz_seeds.h"
#include "os/fs/fs_internal.h"

// What the three runtime files need of the rest of the program.
const char *g_save_dir = "/s";
std::atomic<int32_t> g_writing;
void fs_track_open(open_file *) {}
void fs_track_close(open_file *) {}
void save_backup(const char *) {}
int config_live_bonus_content() { return 1; }
bool plat_user_dir(char *, size_t) { return false; }

namespace {

fsd::double_fs *g_fs;

struct reader {
  const uint8_t *p;
  size_t n;
  uint8_t byte() { return n ? (n--, *p++) : 0; }
  uint32_t u32() { return byte() | byte() << 8 | byte() << 16 | (uint32_t)byte() << 24; }
};

// A save of the supported layout with fields from the input.
std::string fuzz_save(reader &r) {
  std::string s(5159100, '\0');
  uint32_t n = 1497206 + r.u32() % 3000000;
  if (r.byte() & 1) n = r.u32();  // sometimes any value at all
  uint32_t magic = r.byte() & 7 ? 0x4EB898 : r.u32();
  memcpy(&s[0x1C], &magic, 4);
  memcpy(&s[0x34], &n, 4);
  uint32_t w38 = r.byte() & 3, w3c = r.byte() & 3;
  memcpy(&s[0x38], &w38, 4);
  memcpy(&s[0x3C], &w3c, 4);
  for (int k = r.byte() % 8; k > 0; k--) s[0xB2A5 + r.byte() % 107] = (char)r.byte();
  for (int k = r.byte() % 8; k > 0; k--) s[0xC000 + r.u32() % (5159100 - 0xC000)] = (char)r.byte();
  for (int k = r.byte() % 4; k > 0; k--) {
    uint32_t v = r.u32();
    memcpy(&s[0xF899 + 0x1C00 * (r.byte() % 160)], &v, 4);
  }
  switch (r.byte() % 8) {
    case 0: s.resize(5159099); break;
    case 1: s.push_back('x'); break;
    case 2: s.resize(r.u32() % 70000); break;
    default: break;
  }
  return s;
}

void fuzz_bonus(reader &r) {
  std::string donor = fuzz_save(r), target = fuzz_save(r);
  g_fs->make_dirs("/bonus");
  g_fs->make_dirs("/s/save_0");
  g_fs->write_file("/bonus/system", donor);
  g_fs->write_file("/s/save_0/system", target);
  setenv("VORN_BONUS_DIR", "/bonus", 1);
  bonus_fill("/s/save_0/system");
  std::string after;
  if (!g_fs->read_file("/s/save_0/system", &after)) abort();
  if (after != target) {  // merged: exactly the donor's two parts over the target
    std::string want = target;
    uint32_t n;
    memcpy(&n, &donor[0x34], 4);
    memcpy(&want[0xB2A5], &donor[0xB2A5], 107);
    memcpy(&want[0xC000], &donor[0xC000], n + 0x24 - 0xC000);
    if (after != want) abort();
  }
  bonus_reset();
}

const char *k_names[] = {"system", "system_backup", "a", "sub", "system.vorn-tmp", "system.vorn-commit",
                         "a.vorn-commit", "sub.vorn-commit", ".vorn-tmp", ".vorn-commit", "x.vorn-tmp"};

void fuzz_recovery(reader &r) {
  g_fs->make_dirs("/s/save_0");
  std::map<std::string, std::string> copies;  // commit copy path -> its bytes
  for (int k = r.byte() % 24; k > 0; k--) {
    std::string dir = "/s/save_0";
    for (int depth = r.byte() % 3; depth > 0; depth--) dir += "/sub";
    if (!g_fs->make_dirs(dir.c_str())) continue;  // a file named "sub" stands in the way
    std::string name = k_names[r.byte() % (sizeof k_names / sizeof k_names[0])];
    std::string path = dir + "/" + name;
    if (r.byte() % 5 == 0) {
      g_fs->make_dirs(path.c_str());
      continue;
    }
    fs_stat st;
    if (g_fs->stat(path.c_str(), &st) == 0 && st.kind == FS_DIR) continue;
    std::string bytes(r.byte() % 64, (char)r.byte());
    if (!g_fs->write_file(path.c_str(), bytes)) continue;
    copies.erase(path);
    if (name.size() >= 13 && name.compare(name.size() - 12, 12, ".vorn-commit") == 0)
      copies[path] = bytes;
  }
  fs_recover_reset();
  host_fs *fs = fs_mount("save_0", true);
  fs_unmount(fs);
  for (auto &[path, bytes] : copies) {
    std::string target = path.substr(0, path.size() - 12), got;
    if (g_fs->read_file(path.c_str(), &got)) {
      fs_stat st;  // kept only when it could not be applied: its target is a folder
      if (g_fs->stat(target.c_str(), &st) != 0 || st.kind != FS_DIR) abort();
    } else if (!g_fs->read_file(target.c_str(), &got) || got != bytes) {
      abort();
    }
  }
}

}  // namespace

// Seeds in the reader's order. The bonus merge: two saves of the supported layout with the usual
// fields, unchanged, with edits in the parts the merge copies, cut one byte short, one byte long. The
// recovery: the leftovers a cut-off commit leaves (a staged file, commit copies of the save and of a file
// in a sub-folder, a commit copy beside a folder of the same name, stray names).
void fuzz_write_seeds() {
  auto save = [](std::string *b, uint8_t tail, uint8_t edits) {
    b->append(4, '\0');   // count offset 0: the smallest valid count
    b->push_back(0);      // not any value
    b->push_back(1);      // the layout's magic
    b->push_back(0), b->push_back(0);
    b->push_back((char)edits);
    for (int k = 0; k < edits; k++) b->push_back((char)(k * 13)), b->push_back((char)(0x40 + k));
    b->push_back(0), b->push_back(0);
    b->push_back((char)tail);
  };
  struct { const char *name; uint8_t donor_tail, target_tail, edits; } bonus[] = {
      {"bonus_plain", 3, 3, 0}, {"bonus_edited", 3, 3, 5}, {"bonus_short_donor", 0, 3, 0}, {"bonus_long_target", 3, 1, 2}};
  for (auto &row : bonus) {
    std::string b(1, '\0');
    save(&b, row.donor_tail, row.edits);
    save(&b, row.target_tail, 0);
    fuzz_seed(row.name, b);
  }
  // Each leftover: depth, name index (k_names), kind (0: a folder), then a file's size and fill byte.
  struct leftover { uint8_t depth, name, kind, size, fill; };
  struct { const char *name; std::vector<leftover> items; } trees[] = {
      {"recovery_staged", {{0, 0, 1, 40, 'a'}, {0, 4, 1, 40, 'b'}}},
      {"recovery_commit", {{0, 0, 1, 40, 'a'}, {0, 5, 1, 40, 'c'}, {1, 6, 1, 10, 'd'}, {1, 2, 1, 10, 'e'}}},
      {"recovery_folder_in_the_way", {{0, 7, 1, 8, 'f'}, {0, 3, 0, 0, 0}, {1, 6, 1, 8, 'g'}}},
      {"recovery_stray_names", {{0, 8, 1, 1, 'h'}, {0, 9, 1, 1, 'i'}, {2, 10, 1, 3, 'j'}, {2, 5, 1, 3, 'k'}}},
  };
  for (auto &t : trees) {
    std::string b = {1, (char)t.items.size()};
    for (const leftover &l : t.items) {
      b += std::string{(char)l.depth, (char)l.name, (char)l.kind};
      if (l.kind) b += std::string{(char)l.size, (char)l.fill};  // a folder has neither
    }
    fuzz_seed(t.name, b);
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fsd::use_double u;
  g_fs = &u.fs;
  reader r{data, size};
  uint8_t mode = r.byte();
  if (mode & 1)
    fuzz_recovery(r);
  else
    fuzz_bonus(r);
  return 0;
}
