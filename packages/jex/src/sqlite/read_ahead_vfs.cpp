// The read-ahead VFS (see sqlite/read_ahead_vfs.h): every call goes to the default VFS and
// its files; only xRead of a main database with read-ahead on is served from the window.
#include "sqlite/read_ahead_vfs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace jex {

namespace {

constexpr const char* kVfsName = "jex-read-ahead";
// A file-control opcode of this VFS alone (SQLite's own are small numbers); its argument
// points to an int: 1 switches read-ahead on, 0 off.
constexpr int kReadAheadControl = 0x6a657801;
// 64 reads for a 16 MiB BLOB of 4 KiB pages instead of 4096; small enough to stay in cache.
constexpr sqlite3_int64 kWindowBytes = sqlite3_int64{256} * 1024;

struct File {
  sqlite3_file base;   // what SQLite holds; pMethods is kMethods
  sqlite3_file* real;  // the default VFS's file, in the same allocation right after this
  bool main_db;
  bool on;
  sqlite3_int64 size;  // the file's size, taken again after any change could have moved it
  bool size_known;
  unsigned char* window;
  sqlite3_int64 window_at;
  sqlite3_int64 window_bytes;  // 0: nothing held
  sqlite3_int64 next;          // where the previous read ended; -1: none yet
};

File* of(sqlite3_file* f) {
  return reinterpret_cast<File*>(f);
}
sqlite3_file* real(sqlite3_file* f) {
  return of(f)->real;
}
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// After anything that may have changed the file or what this connection may see of it.
void drop_window(File* f) {
  f->window_bytes = 0;
  f->size_known = false;
}

void switch_off(File* f) {
  std::free(f->window);
  f->window = nullptr;
  f->window_bytes = 0;
  f->on = false;
}

int switch_on(File* f) {
  if (f->window == nullptr) {
    f->window = static_cast<unsigned char*>(std::malloc(kWindowBytes));
    if (f->window == nullptr) return SQLITE_NOMEM;
  }
  drop_window(f);
  f->next = -1;
  f->on = true;
  return SQLITE_OK;
}

// How much of the file a window at `at` may hold: 0 when the size cannot be had.
sqlite3_int64 window_fill(File* f, sqlite3_int64 at) {
  if (!f->size_known) {
    if (f->real->pMethods->xFileSize(f->real, &f->size) != SQLITE_OK) return 0;
    f->size_known = true;
  }
  return std::clamp<sqlite3_int64>(f->size - at, 0, kWindowBytes);
}

// ---- the file's methods -------------------------------------------------------------

int x_close(sqlite3_file* file) {
  File* f = of(file);
  switch_off(f);
  return f->real->pMethods->xClose(f->real);
}

int x_read(sqlite3_file* file, void* into, int amount, sqlite3_int64 at) {
  File* f = of(file);
  sqlite3_file* r = f->real;
  if (!f->on || amount <= 0) return r->pMethods->xRead(r, into, amount, at);
  const sqlite3_int64 end = at + amount;
  if (f->window_bytes > 0 && at >= f->window_at && end <= f->window_at + f->window_bytes) {
    std::memcpy(into, f->window + (at - f->window_at), static_cast<std::size_t>(amount));
    f->next = end;
    return SQLITE_OK;
  }
  const bool sequential = at == f->next;
  f->next = end;
  f->window_bytes = 0;  // nothing changed: the size still holds
  const sqlite3_int64 fill = sequential ? window_fill(f, at) : 0;
  if (fill > amount) {
    if (r->pMethods->xRead(r, f->window, static_cast<int>(fill), at) == SQLITE_OK) {
      f->window_at = at;
      f->window_bytes = fill;
      std::memcpy(into, f->window, static_cast<std::size_t>(amount));
      return SQLITE_OK;
    }
  }
  return r->pMethods->xRead(r, into, amount, at);
}

int x_write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 at) {
  drop_window(of(file));
  return real(file)->pMethods->xWrite(real(file), bytes, amount, at);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  drop_window(of(file));
  return real(file)->pMethods->xTruncate(real(file), size);
}

int x_sync(sqlite3_file* file, int flags) {
  return real(file)->pMethods->xSync(real(file), flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real(file)->pMethods->xFileSize(real(file), size);
}

int x_lock(sqlite3_file* file, int level) {
  drop_window(of(file));
  return real(file)->pMethods->xLock(real(file), level);
}

int x_unlock(sqlite3_file* file, int level) {
  drop_window(of(file));
  return real(file)->pMethods->xUnlock(real(file), level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  File* f = of(file);
  if (op == kReadAheadControl) {
    if (!f->main_db) return SQLITE_NOTFOUND;
    if (*static_cast<int*>(arg) == 0) {
      switch_off(f);
      return SQLITE_OK;
    }
    return switch_on(f);
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) {
  return real(file)->pMethods->xSectorSize(real(file));
}

int x_device_characteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  drop_window(of(file));
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  drop_window(of(file));
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file) {
  drop_window(of(file));
  real(file)->pMethods->xShmBarrier(real(file));
}

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
  drop_window(of(file));
  return real(file)->pMethods->xShmUnmap(real(file), delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 at, int amount, void** out) {
  return real(file)->pMethods->xFetch(real(file), at, amount, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 at, void* page) {
  return real(file)->pMethods->xUnfetch(real(file), at, page);
}

// Version 3 like the default unix files; the open copies the real file's version in, so
// SQLite never calls a method the real file lacks.
constexpr sqlite3_io_methods methods_for(int version) {
  return sqlite3_io_methods{version,
                            x_close,
                            x_read,
                            x_write,
                            x_truncate,
                            x_sync,
                            x_file_size,
                            x_lock,
                            x_unlock,
                            x_check_reserved_lock,
                            x_file_control,
                            x_sector_size,
                            x_device_characteristics,
                            x_shm_map,
                            x_shm_lock,
                            x_shm_barrier,
                            x_shm_unmap,
                            x_fetch,
                            x_unfetch};
}

constexpr sqlite3_io_methods kMethods[] = {methods_for(1), methods_for(2), methods_for(3)};

// ---- the VFS's methods ---------------------------------------------------------------

int v_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = of(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->real->pMethods = nullptr;
  f->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  f->on = false;
  f->size = 0;
  f->size_known = false;
  f->window = nullptr;
  f->window_at = 0;
  f->window_bytes = 0;
  f->next = -1;
  sqlite3_vfs* under = real_vfs(vfs);
  const int rc = under->xOpen(under, name, f->real, flags, out_flags);
  // SQLite closes a file whose methods are set even when its open failed.
  if (const sqlite3_io_methods* m = f->real->pMethods) {
    f->base.pMethods = &kMethods[std::clamp(m->iVersion, 1, 3) - 1];
  }
  return rc;
}

int v_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}

int v_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}

int v_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, n, out);
}

void* v_dl_open(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name);
}

void v_dl_error(sqlite3_vfs* vfs, int n, char* out) {
  real_vfs(vfs)->xDlError(real_vfs(vfs), n, out);
}

void (*v_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}

void v_dl_close(sqlite3_vfs* vfs, void* handle) {
  real_vfs(vfs)->xDlClose(real_vfs(vfs), handle);
}

int v_randomness(sqlite3_vfs* vfs, int n, char* out) {
  return real_vfs(vfs)->xRandomness(real_vfs(vfs), n, out);
}

int v_sleep(sqlite3_vfs* vfs, int micros) {
  return real_vfs(vfs)->xSleep(real_vfs(vfs), micros);
}

int v_current_time(sqlite3_vfs* vfs, double* out) {
  return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out);
}

int v_get_last_error(sqlite3_vfs* vfs, int n, char* out) {
  return real_vfs(vfs)->xGetLastError(real_vfs(vfs), n, out);
}

int v_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}

int v_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return real_vfs(vfs)->xSetSystemCall(real_vfs(vfs), name, call);
}

sqlite3_syscall_ptr v_get_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xGetSystemCall(real_vfs(vfs), name);
}

const char* v_next_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xNextSystemCall(real_vfs(vfs), name);
}

sqlite3_vfs g_vfs;

// Registered over the default VFS as it is at the first call; a default below version 3
// (never the case for SQLite's unix VFS) is left alone.
bool register_vfs() {
  sqlite3_vfs* under = sqlite3_vfs_find(nullptr);
  if (under == nullptr || under->iVersion < 3) return false;
  g_vfs = sqlite3_vfs{3,
                      static_cast<int>(sizeof(File)) + under->szOsFile,
                      under->mxPathname,
                      nullptr,
                      kVfsName,
                      under,
                      v_open,
                      v_delete,
                      v_access,
                      v_full_pathname,
                      v_dl_open,
                      v_dl_error,
                      v_dl_sym,
                      v_dl_close,
                      v_randomness,
                      v_sleep,
                      v_current_time,
                      v_get_last_error,
                      v_current_time_int64,
                      v_set_system_call,
                      v_get_system_call,
                      v_next_system_call};
  return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
}

static_assert(sizeof(File) % 8 == 0, "the real file that follows must stay aligned");

}  // namespace

const char* read_ahead_vfs_name() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] { registered = register_vfs(); });
  return registered ? kVfsName : nullptr;
}

ScopedReadAhead::ScopedReadAhead(sqlite3* db) : db_(db) {
  int on = 1;
  on_ = db_ != nullptr && sqlite3_file_control(db_, "main", kReadAheadControl, &on) == SQLITE_OK;
}

ScopedReadAhead::~ScopedReadAhead() {
  if (!on_) return;
  int off = 0;
  (void)sqlite3_file_control(db_, "main", kReadAheadControl, &off);
}

}  // namespace jex
