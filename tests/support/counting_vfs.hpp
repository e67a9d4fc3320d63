#pragma once
// A SQLite VFS that wraps the default one and counts every call that changes a file on disk
// (xWrite, xSync, xTruncate, xDelete) across every file of every connection, so that a test can
// end the process with _exit at the k-th of them: inside a database commit, inside a ledger
// append, or anywhere between. Installed as the default VFS, it serves every connection opened
// afterwards, the program's own included. While disarmed it only forwards.
//
// Single-threaded use only: the program serves one request at a time and the tests that kill it
// use no threads in the killed process.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quillance::testing::counting_vfs {

// One counted call: 'w' write, 's' sync, 't' truncate, 'd' delete, and the file's base name.
struct Call {
  char kind;
  std::string file;
};

namespace detail {

struct Counter {
  bool armed = false;
  long calls = 0;
  long kill_at = 0;  // 0: never
  bool tracing = false;
  std::vector<Call> trace;
};
inline Counter& counter() {
  static Counter c;
  return c;
}

inline std::string base_name(const char* path) {
  if (path == nullptr) return "(temporary)";
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Counts one call; ends the process before it happens when it is the chosen one.
inline void count(char kind, const char* file) {
  Counter& c = counter();
  if (!c.armed) return;
  ++c.calls;
  if (c.tracing) c.trace.push_back({kind, file});
  if (c.kill_at != 0 && c.calls == c.kill_at) ::_exit(0);
}

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  char name[96];
};
// The real file lives right behind ours in the block SQLite allocates.
static_assert(sizeof(File) % 8 == 0);

inline sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
inline const char* name(sqlite3_file* f) { return reinterpret_cast<File*>(f)->name; }

inline int x_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
inline int x_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real(f)->pMethods->xRead(real(f), out, n, at);
}
inline int x_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  count('w', name(f));
  return real(f)->pMethods->xWrite(real(f), in, n, at);
}
inline int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  count('t', name(f));
  return real(f)->pMethods->xTruncate(real(f), size);
}
inline int x_sync(sqlite3_file* f, int flags) {
  count('s', name(f));
  return real(f)->pMethods->xSync(real(f), flags);
}
inline int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
inline int x_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
inline int x_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
inline int x_check_reserved(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
inline int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
inline int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
inline int x_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
inline int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
inline int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
inline void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
inline int x_shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
inline int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), at, n, out);
}
inline int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); }

// Version 3 methods: the default VFS's files offer all of them (WAL needs the shared-memory ones).
inline const sqlite3_io_methods kMethods = {
    3,           x_close,     x_read,        x_write,       x_truncate,  x_sync,
    x_file_size, x_lock,      x_unlock,      x_check_reserved, x_file_control, x_sector_size,
    x_device,    x_shm_map,   x_shm_lock,    x_shm_barrier, x_shm_unmap, x_fetch,
    x_unfetch};

inline sqlite3_vfs* below(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

inline int x_open(sqlite3_vfs* vfs, sqlite3_filename path, sqlite3_file* f, int flags, int* out_flags) {
  File* file = reinterpret_cast<File*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const std::string base = base_name(path);
  std::snprintf(file->name, sizeof file->name, "%s", base.c_str());
  const int rc = below(vfs)->xOpen(below(vfs), path, file->real, flags, out_flags);
  // SQLite calls xClose only on a file whose methods are set.
  file->base.pMethods = file->real->pMethods != nullptr ? &kMethods : nullptr;
  return rc;
}
inline int x_delete(sqlite3_vfs* vfs, const char* path, int sync_dir) {
  count('d', base_name(path).c_str());
  return below(vfs)->xDelete(below(vfs), path, sync_dir);
}
inline int x_access(sqlite3_vfs* vfs, const char* path, int flags, int* out) {
  return below(vfs)->xAccess(below(vfs), path, flags, out);
}
inline int x_full_pathname(sqlite3_vfs* vfs, const char* path, int n, char* out) {
  return below(vfs)->xFullPathname(below(vfs), path, n, out);
}
inline void* x_dl_open(sqlite3_vfs* vfs, const char* path) { return below(vfs)->xDlOpen(below(vfs), path); }
inline void x_dl_error(sqlite3_vfs* vfs, int n, char* out) { below(vfs)->xDlError(below(vfs), n, out); }
inline void (*x_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return below(vfs)->xDlSym(below(vfs), handle, symbol);
}
inline void x_dl_close(sqlite3_vfs* vfs, void* handle) { below(vfs)->xDlClose(below(vfs), handle); }
inline int x_randomness(sqlite3_vfs* vfs, int n, char* out) { return below(vfs)->xRandomness(below(vfs), n, out); }
inline int x_sleep(sqlite3_vfs* vfs, int micros) { return below(vfs)->xSleep(below(vfs), micros); }
inline int x_current_time(sqlite3_vfs* vfs, double* out) { return below(vfs)->xCurrentTime(below(vfs), out); }
inline int x_last_error(sqlite3_vfs* vfs, int n, char* out) { return below(vfs)->xGetLastError(below(vfs), n, out); }
inline int x_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return below(vfs)->xCurrentTimeInt64(below(vfs), out);
}
inline int x_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr p) {
  return below(vfs)->xSetSystemCall(below(vfs), name, p);
}
inline sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs* vfs, const char* name) {
  return below(vfs)->xGetSystemCall(below(vfs), name);
}
inline const char* x_next_system_call(sqlite3_vfs* vfs, const char* name) {
  return below(vfs)->xNextSystemCall(below(vfs), name);
}

}  // namespace detail

// Registers the counting VFS as the default, once per process; connections opened before keep
// the VFS they were opened with. Answers false when SQLite refused it.
inline bool install() {
  static sqlite3_vfs vfs{};
  static bool installed = false;
  if (installed) return true;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr || real->iVersion < 3) return false;
  vfs = *real;
  vfs.szOsFile = static_cast<int>(sizeof(detail::File)) + real->szOsFile;
  vfs.zName = "quillance-counting";
  vfs.pAppData = real;
  vfs.xOpen = detail::x_open;
  vfs.xDelete = detail::x_delete;
  vfs.xAccess = detail::x_access;
  vfs.xFullPathname = detail::x_full_pathname;
  vfs.xDlOpen = detail::x_dl_open;
  vfs.xDlError = detail::x_dl_error;
  vfs.xDlSym = detail::x_dl_sym;
  vfs.xDlClose = detail::x_dl_close;
  vfs.xRandomness = detail::x_randomness;
  vfs.xSleep = detail::x_sleep;
  vfs.xCurrentTime = detail::x_current_time;
  vfs.xGetLastError = detail::x_last_error;
  vfs.xCurrentTimeInt64 = detail::x_current_time_int64;
  vfs.xSetSystemCall = detail::x_set_system_call;
  vfs.xGetSystemCall = detail::x_get_system_call;
  vfs.xNextSystemCall = detail::x_next_system_call;
  installed = sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  return installed;
}

// Starts counting from zero. With kill_at > 0 the process ends (_exit(0)) just before that call;
// with `tracing` every call is kept for trace().
inline void arm(long kill_at, bool tracing = false) {
  detail::Counter& c = detail::counter();
  c.calls = 0;
  c.kill_at = kill_at;
  c.tracing = tracing;
  c.trace.clear();
  c.armed = true;
}
// Stops counting; answers how many calls were counted.
inline long disarm() {
  detail::Counter& c = detail::counter();
  c.armed = false;
  return c.calls;
}
inline const std::vector<Call>& trace() { return detail::counter().trace; }

}  // namespace quillance::testing::counting_vfs
