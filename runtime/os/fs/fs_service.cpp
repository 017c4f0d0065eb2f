// The file-system service "fsp-srv": the SD card and each save-data file system as folders under the
// save folder (save-data mounts staged and committed, fs_commit.cpp), and the game's romfs as IStorage.
// The handlers read their arguments from the request and call the mount functions.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <vector>

#include "core/exit.h"
#include "os/fs/fs_deps.h"
#include "os/fs/fs_host.h"
#include "os/fs/fs_internal.h"
#include "os/ipc/ipc.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"
#include "shell/startup.h"

// Answers guest file-system requests by translating them to host files. fsp_srv hands out a
// file-system or storage object; fs_cmd turns a guest path into a host path and runs one command
// on it, which may hand out a file or directory object. File, directory and file-system objects
// keep their record in the service's state, and a close handler gives it up. File and storage
// transfers clamp the size to the guest's buffer and check the guest range before touching memory.
// The romfs image is built on the first storage request and shared by later ones.
static bool log_files() {
  static int on = -1;
  if (on < 0) on = getenv("VORN_LOG_FILES") != nullptr;
  return on;
}

// Guest memory about to be filled by a host read: touching each page first lets the on-demand commit
// of the guest window map it (a system call would only answer EFAULT).
static void touch_guest(uint32_t address, uint64_t size) {
  for (uint64_t at = 0; at < size; at += 4096) (void)*(volatile uint8_t *)kmem((uint32_t)(address + at));
  // The steps of 4096 can miss the last page when address is not page-aligned: 0x200 bytes at
  // 0x1F00 touch only 0x1F00 in the loop, and the end at 0x20FF lies one page further.
  if (size) (void)*(volatile uint8_t *)kmem((uint32_t)(address + size - 1));
}

// A path argument: the first (or second) X buffer, else A buffer, else "". A path without its NUL inside
// the buffer (or longer than any host path) is refused rather than cut.
static bool path_arg(const ipc_request *rq, int which, char *out, size_t size) {
  ipc_buffer b{0, 0};
  if (rq->x_count > (uint32_t)which) b = rq->x[which];
  else if (rq->a_count > (uint32_t)which) b = rq->a[which];
  out[0] = 0;
  // A request without a path buffer yields the empty string and succeeds, so commands that carry
  // no path still get through.
  if (!b.size) return true;
  uint64_t n = b.size < size ? b.size : size;
  if (!ipc_buffer_read(b, 0, out, n)) return false;
  // Only the n bytes just copied are searched; a NUL among them proves that the whole path fitted
  // into out.
  if (!memchr(out, 0, n)) {
    out[0] = 0;
    log_printf("[fs] a path without its end (or too long): refused\n");
    return false;
  }
  return true;
}

// ---- IFile ----

static void file_close(service *self) { fs_close_file((open_file *)self->state); }

static void file_read(service *self, const ipc_request *rq, ipc_response *rs) {
  open_file *f = (open_file *)self->state;
  int64_t offset = (int64_t)ipc_in_u64(rq, 8), size = (int64_t)ipc_in_u64(rq, 16);
  ipc_buffer out = ipc_output_buffer(rq);
  // The smaller of the requested size and the buffer wins, and a negative size counts as 0: a
  // request for 0x1000 bytes into a 0x800-byte buffer reads 0x800.
  uint64_t want = size < 0 ? 0 : (uint64_t)size < out.size ? (uint64_t)size : out.size;
  // The range check sees only the low 32 bits of the address, so the high half is tested
  // separately. A bad range or offset is answered as a read of 0 bytes, not as an error.
  if (!kernel_range_ok((uint32_t)out.address, want) || out.address >> 32 || offset < 0) want = 0;
  if (log_files())
    log_printf("[fs] read %s +%llx %llx -> guest %08x\n", f->path, (unsigned long long)offset,
               (unsigned long long)size, (uint32_t)out.address);
  touch_guest((uint32_t)out.address, want);
  int64_t got = want ? fs_read_at(f->fd, kmem((uint32_t)out.address), want, offset) : 0;
  if (got < 0) {
    log_printf("[fs] reading %s: %s\n", f->path, strerror(errno));
    rs->result = errno_result(errno);
    got = 0;
  }
  ipc_out_u64(rs, (uint64_t)got);
}

static void file_write(service *self, const ipc_request *rq, ipc_response *rs) {
  open_file *f = (open_file *)self->state;
  int64_t offset = (int64_t)ipc_in_u64(rq, 8), size = (int64_t)ipc_in_u64(rq, 16);
  ipc_buffer in = ipc_input_buffer(rq);
  uint64_t n = size < 0 ? 0 : (uint64_t)size < in.size ? (uint64_t)size : in.size;
  if (!kernel_range_ok((uint32_t)in.address, n) || in.address >> 32) n = 0;
  if (log_files())
    log_printf("[fs] write %s +%llx %llx <- guest %08x\n", f->path, (unsigned long long)offset,
               (unsigned long long)size, (uint32_t)in.address);
  // A negative offset takes the same path as a failed host write, with errno standing in for the
  // host's reason.
  if (offset < 0) {
    errno = EINVAL;
  } else {
    touch_guest((uint32_t)in.address, n);
    // On success the result stays as it was; n = 0 also ends here, since the write loop then has
    // nothing to do.
    if (fs_write_at(f->fd, kmem((uint32_t)in.address), n, offset)) return;
  }
  log_printf("[fs] writing %s: %s\n", f->path, strerror(errno));
  rs->result = errno_result(errno);
}

static void file_flush(service *self, const ipc_request *, ipc_response *) { fs_flush_file((open_file *)self->state); }

static void file_set_size(service *self, const ipc_request *rq, ipc_response *rs) {
  if (g_fs_host->ftruncate(((open_file *)self->state)->fd, (int64_t)ipc_in_u64(rq, 0)) != 0)
    rs->result = errno_result(errno);
}

static void file_size(service *self, const ipc_request *, ipc_response *rs) {
  open_file *f = (open_file *)self->state;
  fs_stat st{};
  // The descriptor's own size: its path is the one opened (staged copy or real file).
  int64_t size = g_fs_host->stat(f->path, &st) == 0 ? st.size : 0;
  ipc_out_u64(rs, (uint64_t)size);
}

static const ipc_command file_commands[] = {
    {0, file_read, "Read"}, {1, file_write, "Write"}, {2, file_flush, "Flush"},
    {3, file_set_size, "SetSize"}, {4, file_size, "GetSize"},
};

static void file(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(file_commands, self, rq, rs)) log_printf("[fs] IFile cmd %u (ok)\n", rq->command);
}

// ---- IDirectory ----

struct open_dir {
  // fs_cmd refuses paths of FS_DIR_PATH_MAX bytes or more before filling this, so the copy is
  // never cut.
  char path[FS_DIR_PATH_MAX];
  uint32_t filter;
  std::vector<std::string> names;  // the host stream's names, staging files left out
  // Index of the next name to look at. It lasts between Read commands, so a listing larger than
  // one buffer goes on where the last reply stopped.
  size_t next;
};

static bool staging_name(const char *name) {
  size_t n = strlen(name);
  // The suffixes are 9 and 12 characters long, and the length tests ask for at least one more in
  // front: "a.vorn-tmp" is hidden, a file named just ".vorn-tmp" is listed.
  return (n >= 10 && !strcmp(name + n - 9, ".vorn-tmp")) || (n >= 13 && !strcmp(name + n - 12, ".vorn-commit"));
}

static void dir_close(service *self) { delete (open_dir *)self->state; }

static void dir_read(service *self, const ipc_request *rq, ipc_response *rs) {
  open_dir *d = (open_dir *)self->state;
  ipc_buffer out = ipc_output_buffer(rq);
  // Only whole entries of 0x310 bytes are returned: a buffer of 0x1000 bytes has room for 5.
  uint64_t room = out.size / 0x310, written = 0;
  while (written < room && d->next < d->names.size()) {
    const std::string &name = d->names[d->next++];
    // The extra 260 bytes cover the slash, a host name of up to 255 bytes and the NUL.
    char path[FS_DIR_PATH_MAX + 260];
    snprintf(path, sizeof path, "%s/%s", d->path, name.c_str());
    fs_stat st;
    bool is_dir = g_fs_host->stat(path, &st) == 0 && st.kind == FS_DIR;
    // Bit 1 of the filter lets folders through and bit 2 lets files through, so 3 lists both. A
    // name filtered out is used up but takes no room in the reply.
    if (!(d->filter & (is_dir ? 1u : 2u))) continue;
    uint8_t entry[0x310] = {};
    // The entry starts zeroed and at most 768 name bytes are copied, so the byte after the name is
    // always 0.
    memcpy(entry, name.data(), name.size() < 768 ? name.size() : 768);
    entry[0x304] = is_dir ? 0 : 1;
    // A name whose stat fails, such as a link to nothing, is still listed, as a file of size 0.
    int64_t size = is_dir || g_fs_host->stat(path, &st) != 0 ? 0 : st.size;
    memcpy(entry + 0x308, &size, 8);
    if (!ipc_buffer_write(out, written * 0x310, entry, sizeof entry)) break;
    written++;
  }
  ipc_out_u64(rs, written);
}

static void dir_count(service *self, const ipc_request *, ipc_response *rs) {
  ipc_out_u64(rs, ((open_dir *)self->state)->names.size());
}

static const ipc_command directory_commands[] = {{0, dir_read, "Read"}, {1, dir_count, "GetEntryCount"}};

static void directory(service *self, const ipc_request *rq, ipc_response *rs) { IPC_RUN(directory_commands, self, rq, rs); }

// ---- IFileSystem ----

static void filesystem_close(service *self) { fs_unmount((host_fs *)self->state); }

// Recursive removal that never follows a link: a link is removed itself, never what it points at.
static int rm_rf(const char *path, bool keep_top, int depth) {
  fs_stat st;
  if (g_fs_host->lstat(path, &st) != 0) return -1;
  if (st.kind != FS_DIR) return g_fs_host->unlink(path);
  // The names are collected before anything is removed, so the folder does not change while its
  // stream is being read.
  std::vector<std::string> names;
  g_fs_host->readdir(path, [](void *c, const char *n) { ((std::vector<std::string> *)c)->push_back(n); }, &names);
  for (const std::string &n : names) {
    std::string child = std::string(path) + "/" + n;
    // The child's result is not needed: a child left behind, also one beyond the depth limit,
    // keeps its folder from being empty, so rmdir fails there and in each folder above it that is
    // to be removed.
    if (depth < 64) rm_rf(child.c_str(), false, depth + 1);
  }
  if (keep_top) return 0;
  return g_fs_host->rmdir(path);
}

static void fs_cmd(service *self, const ipc_request *rq, ipc_response *rs) {
  host_fs *fs = (host_fs *)self->state;
  uint32_t cmd = rq->command;
  if (cmd > 14) {
    log_printf("[fs] IFileSystem cmd %u (ok)\n", cmd);
    return;
  }
  char guest[FS_PATH_MAX], path[FS_PATH_MAX];
  // The first path is resolved before the switch, so no command below works on a guest path that
  // fs_host_path refused.
  if (!path_arg(rq, 0, guest, sizeof guest) || fs_host_path(fs, guest, path, sizeof path)) {
    rs->result = FS_HOST_ERROR;
    return;
  }
  if (log_files()) log_printf("[fs] IFileSystem cmd %u %s\n", cmd, path);
  switch (cmd) {
    case 10: rs->result = fs_commit(fs); break;
    case 11:
    // Both commands report a fixed 1 GiB; the host disk is not asked.
    case 12: ipc_out_u64(rs, 0x40000000); break;
    case 14: ipc_out_zeros(rs, 32); break;
    case 0: rs->result = fs_create_file(fs, path, (int64_t)ipc_in_u64(rq, 8)); break;
    case 1: rs->result = fs_delete_file(fs, path); break;
    // Folder commands and renames act on the host at once, unlike commands 0, 1, 7 and 8, which go
    // through the mount functions that know about staging.
    case 2: rs->result = g_fs_host->mkdir(path, 0755) == 0 ? FS_OK : errno_result(errno); break;
    case 3: rs->result = g_fs_host->rmdir(path) == 0 ? FS_OK : errno_result(errno); break;
    case 4: rs->result = rm_rf(path, false, 0) == 0 ? FS_OK : errno_result(errno); break;
    case 5:
    case 6: {
      char guest2[FS_PATH_MAX], path2[FS_PATH_MAX];
      if (!path_arg(rq, 1, guest2, sizeof guest2) || fs_host_path(fs, guest2, path2, sizeof path2)) {
        rs->result = FS_HOST_ERROR;
        break;
      }
      rs->result = g_fs_host->rename(path, path2) == 0 ? FS_OK : errno_result(errno);
      break;
    }
    case 7: {
      uint32_t type = 1;
      // FS_OK is 0, so the type goes into the reply only when the lookup succeeded.
      if (!(rs->result = fs_entry_type(fs, path, &type))) ipc_out_u32(rs, type);
      break;
    }
    case 8: {
      open_file *f = nullptr;
      if (!(rs->result = fs_open_file(fs, path, ipc_in_u32(rq, 0), &f))) {
        service *s = ipc_return_new(rs, "IFile", file, f);
        // From here the service owns the open file, and file_close is what releases it.
        s->close = file_close;
      }
      break;
    }
    case 9: {
      if (strlen(path) >= FS_DIR_PATH_MAX) {
        rs->result = FS_HOST_ERROR;
        break;
      }
      open_dir *d = new open_dir{};
      snprintf(d->path, sizeof d->path, "%s", path);
      d->filter = ipc_in_u32(rq, 0);
      // The lambda captures nothing, since readdir takes a plain function pointer; the record
      // reaches it through the context argument.
      auto add = [](void *c, const char *n) {
        if (!staging_name(n)) ((open_dir *)c)->names.push_back(n);
      };
      // No service owns d yet, so a failed listing has to free it here.
      if (g_fs_host->readdir(path, add, d) != 0) {
        rs->result = errno_result(errno);
        delete d;
        break;
      }
      service *s = ipc_return_new(rs, "IDirectory", directory, d);
      s->close = dir_close;
      break;
    }
    case 13: rm_rf(path, true, 0); break;
  }
}

// ---- IStorage(romfs) ----

static void storage(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 4) return ipc_out_u64(rs, romfs_size());
  if (rq->command != 0) {
    log_printf("[fs] IStorage cmd %u (ok)\n", rq->command);
    return;
  }
  uint64_t offset = ipc_in_u64(rq, 0), size = ipc_in_u64(rq, 8);
  ipc_buffer out = ipc_output_buffer(rq);
  // A request with no output buffer at all is an error, whereas a buffer of size 0 at a real
  // address is just an empty read.
  if (!out.address && !out.size) {
    rs->result = FS_NO_OUTPUT;
    return;
  }
  uint64_t n = size < out.size ? size : out.size;
  if (!kernel_range_ok((uint32_t)out.address, n) || out.address >> 32) return;
  if (log_files()) {
    static std::string last;  // the file named last, so a run of reads logs it once
    const char *file = romfs_file_at(offset);
    if (file && last != file) {
      last = file;
      const char *host = romfs_host_path(file);  // the host file that supplies it (a mod's, a merge)
      log_printf("[fs] read %s\n", host ? host : file);
    }
  }
  touch_guest((uint32_t)out.address, n);
  romfs_read(kmem((uint32_t)out.address), offset, n);
}

// Guest threads may open the storage at once: the image is built once, and the others wait for it.
static std::mutex romfs_build_lock;
static std::atomic<bool> romfs_built;

static void open_romfs_storage(ipc_response *rs) {
  // This acquire load pairs with the release store below: a thread that sees true also sees the
  // finished image and can skip the mutex.
  bool locked = !romfs_built.load(std::memory_order_acquire);
  if (locked) romfs_build_lock.lock();
  // Tested again because another thread may have built the image while this one waited for the
  // mutex. The mutex already orders the accesses, so a relaxed load is enough.
  if (!romfs_built.load(std::memory_order_relaxed)) {
    char folder[1100];
    snprintf(folder, sizeof folder, "%s/romfs", g_game_dir ? g_game_dir : ".");
    char *layers[64];
    int count = mods_romfs_layers(layers, 64);
    if (!romfs_open(folder, layers, count)) {
      rt_blame(30);
      log_printf("FATAL: cannot read the game's romfs folder (%s)\n", folder);
      rt_fatal_trace();
    }
    romfs_built.store(true, std::memory_order_release);
  }
  // The choice made at the top is reused, because the flag may have turned true since; testing the
  // flag here would leave the mutex locked.
  if (locked) romfs_build_lock.unlock();
  ipc_return_new(rs, "IStorage(romfs)", storage, nullptr);
}

// ---- fsp-srv ----

static void open_mount(ipc_response *rs, const char *name, bool transactional) {
  host_fs *fs = fs_mount(name, transactional);
  if (!fs) {
    rs->result = FS_HOST_ERROR;
    return;
  }
  service *s = ipc_return_new(rs, "IFileSystem", fs_cmd, fs);
  // Closing the service unmounts, which drops changes that were not committed.
  s->close = filesystem_close;
}

static void fsp_srv(service *, const ipc_request *rq, ipc_response *rs) {
  switch (rq->command) {
    // These commands are accepted without doing anything, and their result is left as it came.
    case 1: case 22: case 1003: case 1004: case 1006: return;
    case 18: return open_mount(rs, "sdcard", false);
    case 51:
    case 53: {
      // The byte at offset 32 of the arguments picks the save folder: 1 gives "save_1". It starts
      // as 0, and the longest name, "save_255", fits easily into 16 bytes.
      uint8_t byte = 0;
      ipc_in_bytes(rq, 32, &byte, 1);
      char name[16];
      snprintf(name, sizeof name, "save_%u", byte);
      return open_mount(rs, name, true);
    }
    case 200: case 203: return open_romfs_storage(rs);
    case 202:
      log_printf("[fs] OpenDataStorageByDataId %llx (not available)\n", (unsigned long long)ipc_in_u64(rq, 8));
      rs->result = FS_NO_DATA_STORAGE;
      return;
    case 1005: return ipc_out_u32(rs, 0);
    case 1011: return ipc_out_zeros(rs, 16);
    default: log_printf("[fs] fsp-srv cmd %u (ok)\n", rq->command);
  }
}

SERVICE_DEF("fsp-srv", fsp_srv);
