// SPDX-License-Identifier: MIT
// A library the blob-open tests preload into the fonora tool: it counts the tool's blob opens on
// SQLite, appending one byte per sqlite3_blob_open call ('r' for reading, 'w' for writing) to the
// file that FONORA_TEST_BLOB_OPENS names, then hands the call to SQLite.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int sqlite3_blob_open(sqlite3* Db, const char* Schema, const char* Table,
                                 const char* Column, sqlite3_int64 Row, int Flags,
                                 sqlite3_blob** Blob) {
  using Open =
      int (*)(sqlite3*, const char*, const char*, const char*, sqlite3_int64, int, sqlite3_blob**);
  static const Open real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "sqlite3_blob_open"));
  if (const char* path = std::getenv("FONORA_TEST_BLOB_OPENS")) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const char mark = Flags ? 'w' : 'r';
      if (::write(fd, &mark, 1) != 1) std::abort();
      ::close(fd);
    }
  }
  if (real == nullptr) return SQLITE_ERROR;
  return real(Db, Schema, Table, Column, Row, Flags, Blob);
}
