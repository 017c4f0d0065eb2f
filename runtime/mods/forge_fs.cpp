// The plugin API's files and save data, done by the game's own nn::fs and nn::os functions called as
// guest code, so plugins see what the game sees and the file-system service serves both. Each call that
// runs inside the game's code leaves a description of itself in fs_call for the abort report, and the
// files plugins open are kept in open_files.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "game/game_constants.h"
#include "mods/forge.h"
#include "mods/forge_api.h"
#include "shell/log.h"

forge_save_fns g_forge_save = {VORN_FORGE_SAVE_MOUNT, VORN_FORGE_SAVE_FLAG, VORN_FORGE_SAVE_SINGLETON};

namespace {

constexpr const char *kOpen = "_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci";
constexpr const char *kSize = "_ZN2nn2fs11GetFileSizeEPxNS0_10FileHandleE";
constexpr const char *kRead = "_ZN2nn2fs8ReadFileENS0_10FileHandleExPvj";
constexpr const char *kClose = "_ZN2nn2fs9CloseFileENS0_10FileHandleE";
constexpr const char *kCommit = "_ZN2nn2fs14CommitSaveDataEPKc";
constexpr const char *kUnmount = "_ZN2nn2fs7UnmountEPKc";
constexpr const char *kLock = "_ZN2nn2os9LockMutexEPNS0_9MutexTypeE";
constexpr const char *kUnlock = "_ZN2nn2os11UnlockMutexEPNS0_9MutexTypeE";

// The 16 bytes just below the guest stack pointer (rounded down to 8) that a game function given their
// address writes its results to (a handle, a 64-bit size).
uint32_t scratch_of(const guest_cpu *ctx) { return (ctx->r[GUEST_SP] - 16) & ~7u; }

// Calls a game function with the registers given, the stack pointer lowered over the scratch for the
// call and restored after it. Returns r0.
uint32_t game_call(guest_cpu *ctx, uint32_t fn, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  uint32_t sp = ctx->r[GUEST_SP];
  ctx->r[GUEST_SP] = scratch_of(ctx);
  ctx->r[0] = r0, ctx->r[1] = r1, ctx->r[2] = r2, ctx->r[3] = r3;
  guest_call(ctx, fn);
  ctx->r[GUEST_SP] = sp;
  return ctx->r[0];
}

void set_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_call(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(fs_call, sizeof fs_call, format, ap);
  va_end(ap);
}

// The path a handle was opened with, or the text for a file the API did not open.
void describe(uint32_t handle, char *out, size_t size) {
  out[0] = 0;
  forge_lock();
  for (const forge_open_file &f : open_files)
    if (f.path[0] && f.handle == handle) {
      snprintf(out, size, "%s", f.path);
      break;
    }
  forge_unlock();
  if (!out[0]) snprintf(out, size, "a file not opened with forge_fs_openFile (handle %08x)", handle);
}

// The first slot that holds the handle (in use or freed earlier), else the last free one; none when
// every slot is in use.
void remember(uint32_t handle, uint32_t mode, const char *path, const char *plugin) {
  forge_lock();
  int at = -1;
  for (int i = 0; i < FORGE_OPEN_FILES && at < 0; i++)
    if (open_files[i].handle == handle) at = i;
  for (int i = FORGE_OPEN_FILES - 1; i >= 0 && at < 0; i--)
    if (!open_files[i].path[0]) at = i;
  if (at >= 0) {
    forge_open_file &f = open_files[at];
    f.handle = handle;
    f.mode = mode;
    snprintf(f.path, sizeof f.path, "%s", path[0] ? path : "?");
    snprintf(f.plugin, sizeof f.plugin, "%s", plugin);
  }
  forge_unlock();
}

void forget(uint32_t handle) {
  forge_lock();
  for (forge_open_file &f : open_files)
    if (f.handle == handle) f.path[0] = 0;
  forge_unlock();
}

uint32_t app_text;
std::once_flag app_made;

void f_save_mount_point(guest_cpu *ctx) { ctx->r[0] = forge_savedata_text(); }
void f_romfs_mount_point(guest_cpu *ctx) {
  std::call_once(app_made, [] {
    app_text = hle_alloc(4);
    memcpy(g_guest_base + app_text, "app", 4);
  });
  ctx->r[0] = app_text;
}

void f_file_exists(guest_cpu *ctx) {
  uint32_t open = gsym(kOpen), close = gsym(kClose), path = ctx->r[0];
  ctx->r[0] = 0;
  if (!open || !close) return;
  uint32_t scratch = scratch_of(ctx);
  if (game_call(ctx, open, scratch, path, 1, 0) != 0) {
    ctx->r[0] = 0;
    return;
  }
  game_call(ctx, close, forge_gword(scratch), 0, 0, 0);
  ctx->r[0] = 1;
}

void f_open_file(guest_cpu *ctx) {
  uint32_t fn = gsym(kOpen), path_at = ctx->r[0], mode = ctx->r[1], out = ctx->r[2];
  ctx->r[0] = 0;
  if (!fn) return;
  if (!forge_guest_ok(out, 4)) {
    flog(FORGE_WARN, "forge_fs_openFile: the handle pointer %08x is not writable", out);
    return;
  }
  char path[200], plugin[200];
  forge_gstr(path, 199, path_at);
  caller_plugin(ctx, plugin);
  set_call("forge_fs_openFile(\"%s\", mode %u) from plugin %s", path, mode, plugin);
  uint32_t scratch = scratch_of(ctx);
  uint32_t result = game_call(ctx, fn, scratch, path_at, mode, 0);
  fs_call[0] = 0;
  if (result != 0) {
    ctx->r[0] = 0;
    return;
  }
  uint32_t handle = forge_gword(scratch);
  memcpy(g_guest_base + out, &handle, 4);
  remember(handle, mode, path, plugin);
  ctx->r[0] = 1;
}

void f_file_size(guest_cpu *ctx) {
  uint32_t fn = gsym(kSize);
  if (!fn) {
    ctx->r[0] = 0;
    return;
  }
  // The game's order is (size address, handle): the plugin's two registers swapped.
  uint32_t handle = ctx->r[0], at = ctx->r[1];
  ctx->r[0] = at, ctx->r[1] = handle;
  guest_call(ctx, fn);
  ctx->r[0] = ctx->r[0] == 0;
}

void f_read_file(guest_cpu *ctx) {
  uint32_t fn = gsym(kRead);
  if (!fn) {
    ctx->r[0] = 0;
    return;
  }
  uint32_t saved[4];
  memcpy(saved, ctx->r, sizeof saved);
  uint32_t handle = saved[0], sp = ctx->r[GUEST_SP];
  int64_t offset = (int64_t)((uint64_t)saved[3] << 32 | saved[2]);
  uint32_t count = forge_gword(sp + 4);
  char what[200], plugin[200];
  describe(handle, what, sizeof what);
  caller_plugin(ctx, plugin);
  if (uint32_t size_fn = gsym(kSize)) {
    uint32_t scratch = scratch_of(ctx);
    if (game_call(ctx, size_fn, scratch, handle, 0, 0) == 0) {
      int64_t size;
      memcpy(&size, g_guest_base + scratch, 8);
      if (size >= 0 && (offset < 0 || (uint64_t)offset + count > (uint64_t)size)) {
        log_printf("FATAL: Tried to read past the end of a file! Plugin %s read %u bytes at offset %lld of %s, which is "
                   "%lld bytes long (forge_fs_readFile). nn::fs ends the game here, as it does on the console: the plugin "
                   "must read only what forge_fs_getFileSize says is there.\n",
                   plugin, count, (long long)offset, what, (long long)size);
        flog(FORGE_ERROR, "Plugin %s read past the end of %s (%u bytes at offset %lld, the file is %lld bytes)", plugin,
             what, count, (long long)offset, (long long)size);
      }
    }
  }
  set_call("forge_fs_readFile(%s, offset %lld, %u bytes) from plugin %s", what, (long long)offset, count, plugin);
  memcpy(ctx->r, saved, sizeof saved);
  ctx->r[GUEST_SP] = sp;
  guest_call(ctx, fn);
  fs_call[0] = 0;
  ctx->r[0] = ctx->r[0] == 0;
}

void f_close_file(guest_cpu *ctx) {
  uint32_t handle = ctx->r[0];
  char what[200], plugin[200];
  describe(handle, what, sizeof what);
  caller_plugin(ctx, plugin);
  set_call("forge_fs_closeFile(%s) from plugin %s", what, plugin);
  if (uint32_t fn = gsym(kClose)) game_call(ctx, fn, handle, 0, 0, 0);
  fs_call[0] = 0;
  forget(handle);
}

struct save_fns {
  uint32_t commit, unmount, lock, unlock;
};
bool save_functions(save_fns *f) {
  f->commit = gsym(kCommit), f->unmount = gsym(kUnmount), f->lock = gsym(kLock), f->unlock = gsym(kUnlock);
  return f->commit && f->unmount && f->lock && f->unlock;
}

void unmount_steps(guest_cpu *ctx, uint32_t save, const save_fns &f) {
  uint32_t count_at = save + 0xF1C;
  if (!forge_guest_ok(count_at, 4) || !forge_gword(count_at)) return;
  char plugin[200];
  caller_plugin(ctx, plugin);
  set_call("forge_fs_unmountSaveData() (its commit) from plugin %s", plugin);
  game_call(ctx, f.commit, forge_savedata_text(), 0, 0, 0);
  fs_call[0] = 0;
  uint32_t flag_at = g_forge_main_text + g_forge_save.flag;
  bool game_flag = forge_guest_ok(flag_at, 1) && g_guest_base[flag_at];
  bool own_flag = forge_guest_ok(save + 24, 1) && g_guest_base[save + 24];
  bool locked = game_flag || own_flag;
  if (locked) game_call(ctx, f.lock, save + 4, 0, 0, 0);
  uint32_t count = forge_gword(count_at) - 1;
  memcpy(g_guest_base + count_at, &count, 4);
  if (!count) game_call(ctx, f.unmount, forge_savedata_text(), 0, 0, 0);
  if (locked) game_call(ctx, f.unlock, save + 4, 0, 0, 0);
}

void f_mount_save(guest_cpu *ctx) {
  uint32_t save = singleton(ctx, g_forge_save.singleton_id);
  save_fns f;
  bool have = save_functions(&f);
  ctx->r[0] = 0;
  if (!save || !have) return;
  if (game_call(ctx, g_forge_main_text + g_forge_save.mount, save, 0, 0, 0) == 0) {
    ctx->r[0] = 1;
    return;
  }
  unmount_steps(ctx, save, f);
  ctx->r[0] = 0;
}

void f_unmount_save(guest_cpu *ctx) {
  uint32_t save = singleton(ctx, g_forge_save.singleton_id);
  save_fns f;
  if (!save || !save_functions(&f)) return;
  unmount_steps(ctx, save, f);
}

}  // namespace

HLE_IMPL_NAMED("forge_fs_getSaveDataMountPoint", f_save_mount_point);
HLE_IMPL_NAMED("forge_fs_getRomFsMountPoint", f_romfs_mount_point);
HLE_IMPL_NAMED("forge_fs_fileExists", f_file_exists);
HLE_IMPL_NAMED("forge_fs_openFile", f_open_file);
HLE_IMPL_NAMED("forge_fs_getFileSize", f_file_size);
HLE_IMPL_NAMED("forge_fs_readFile", f_read_file);
HLE_IMPL_NAMED("forge_fs_closeFile", f_close_file);
HLE_IMPL_NAMED("forge_fs_mountSaveData", f_mount_save);
HLE_IMPL_NAMED("forge_fs_unmountSaveData", f_unmount_save);
