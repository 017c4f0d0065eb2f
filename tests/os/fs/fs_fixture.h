// Fixtures of the file-system tests: a save folder (real or in the double), staged writes through the
// mount functions, save files that carry their generation and a CRC so a torn file is seen, and the live
// settings the backups and the bonus merge read.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "fs_double.h"
#include "os/fs/fs_internal.h"
#include "shell/config.h"
#include "shell/startup.h"
#include "support/child.h"

inline void fs_live_settings(int backups_kept, bool bonus) {
  Config c = config_defaults();
  c.Backups = backups_kept > 0;
  c.BackupsKept = backups_kept > 0 ? backups_kept : 10;
  c.BonusContent = bonus;
  config_store_loaded(&c);
  config_runtime_init(&c);
}

// Fresh process-wide state for one case: the save folder, nothing recovered, no backup to merge with.
inline void fs_fresh(const char *save_dir, int backups_kept = 0, bool bonus = false) {
  unsetenv("VORN_SAVE_DIR");
  unsetenv("VORN_BACKUP_DIR");
  g_save_dir = save_dir;
  fs_recover_reset();
  save_backup_reset();
  bonus_reset();
  g_fs_test_point = nullptr;
  fs_live_settings(backups_kept, bonus);
}

inline std::string fs_path(host_fs *fs, const char *guest) {
  char p[FS_PATH_MAX];
  EXPECT_EQ(fs_host_path(fs, guest, p, sizeof p), 0u) << guest;
  return p;
}

// Deletes and creates (stages) a file and writes its bytes, as the game does before a commit.
inline uint32_t fs_stage(host_fs *fs, const char *guest, const std::string &bytes) {
  std::string p = fs_path(fs, guest);
  fs_delete_file(fs, p.c_str());
  if (uint32_t r = fs_create_file(fs, p.c_str(), 0)) return r;
  open_file *f = nullptr;
  if (uint32_t r = fs_open_file(fs, p.c_str(), 3, &f)) return r;
  bool ok = fs_write_at(f->fd, bytes.data(), bytes.size(), 0);
  fs_close_file(f);
  return ok ? 0u : (uint32_t)FS_HOST_ERROR;
}

// A save of one generation: {generation, CRC32 of the rest} and size bytes in all.
inline std::string generation_bytes(uint32_t gen, size_t size = 2411724) {
  std::string s(size, 0);
  uint32_t x = gen * 2654435761u + 1;
  for (size_t i = 8; i < size; i++) x = x * 1103515245u + 12345u, s[i] = (char)(x >> 24);
  uint32_t crc = (uint32_t)crc32(0, (const Bytef *)s.data() + 8, (uInt)(size - 8));
  memcpy(&s[0], &gen, 4);
  memcpy(&s[4], &crc, 4);
  return s;
}
// The generation of a whole save, or -1 for a torn or missing one.
inline long generation_of(const std::string &s) {
  if (s.size() < 8) return -1;
  uint32_t gen, crc;
  memcpy(&gen, s.data(), 4);
  memcpy(&crc, s.data() + 4, 4);
  return (uint32_t)crc32(0, (const Bytef *)s.data() + 8, (uInt)(s.size() - 8)) == crc ? (long)gen : -1;
}
